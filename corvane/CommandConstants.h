#pragma once

#include <string>

// Command-line commands of the program; each unit that includes this header holds its own copies.
namespace Corvane {

const std::wstring kProgramName = L"Corvane";

const std::wstring kSetupCommand = L"/setup";
const std::wstring kCleanupCommand = L"/cleanup";
const std::wstring kSetEnrollmentDataCommand = L"/setenrollmentdata";
const std::wstring kGatherDataCommand = L"/gatherdata";
const std::wstring kGatherDataToRegistryCommand = L"/gatherdatatoreg";

}  // namespace Corvane
