#pragma once

#include <string>

// Names shared by the program and both module libraries; each unit that includes this header holds its own copies.
namespace Corvane {

// Module parameters handed to every module.
const std::wstring kDataKeysParameter = L"data_keys";
const std::wstring kHarveltTargetParameter = L"harvelt_target";
const std::wstring kSaveToRegistryTarget = L"for_saving_to_registry";

// The gathered record's topic on the bus.
const std::wstring kContextRetrievedMessage = L"Context.Retrieved";

// Under HKEY_LOCAL_MACHINE.
const std::wstring kCorvaneRegistryKey = L"Software\\Kestrane\\Corvane\\";
const std::wstring kInstallDirValue = L"Install Dir";
const std::wstring kGatheredDataValue = L"GatheredData";

const std::wstring kCorvaneFileName = L"Corvane.exe";

}  // namespace Corvane
