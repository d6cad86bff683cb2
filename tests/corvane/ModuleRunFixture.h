#pragma once

#include "tests/corvane/InstallDirValue.h"
#include "tests/harness/ComStandIns.h"
#include "tests/harness/FileLogging.h"
#include "tests/harness/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The data commands run as processes with the two module libraries on a provisioned machine: the install folder,
// the bus stand-in, Harvelt.dll and Corvaner.dll beside Corvane.exe, and the vendor's COM servers registered as
// their stand-ins (for the whole test program, by test::ComStandInsRegistered). What happened is read from the
// stand-ins' traces, the registry and the log files.
namespace test {

constexpr wchar_t kModuleRunApplicationId[] = L"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80";

using Members = std::vector<std::pair<std::wstring, std::wstring>>;

// The members of a flat JSON object of strings, in order; none when the text is not such an object.
std::optional<Members> MembersOf(const std::wstring& json);

// HKLM "Software\Kestrane\Corvane" value "GatheredData"; none when it is missing.
std::optional<std::wstring> GatheredData();
void DeleteGatheredData();

// Ends a test with a stand-in registered again that the test unregistered.
class ScopedUnregistration {
 public:
  explicit ScopedUnregistration(ComClass which);
  ~ScopedUnregistration();
  ScopedUnregistration(const ScopedUnregistration&) = delete;
  ScopedUnregistration& operator=(const ScopedUnregistration&) = delete;

 private:
  ComClass which_;
};

class ModuleRunTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs Corvane.exe to its end; module failures never fail the run.
  void Run(const std::wstring& arguments);

  // The records one module library wrote, in order.
  static std::vector<FileLogRecord> RecordsOf(const std::wstring& library);
  static std::vector<FileLogRecord> RecordsAt(const std::wstring& library, const std::wstring& sourceFile,
                                              std::uint32_t line);
  // The one record of a library at that place, an error one with this text.
  static void ExpectError(const std::wstring& library, const std::wstring& sourceFile, std::uint32_t line,
                          const std::wstring& message);
  // The record the gathering module built, as it logged it.
  static std::wstring BuiltRecord();
  // The enrollment calls the platform client stand-in received, as their argument maps.
  std::vector<std::map<std::wstring, std::wstring>> Enrollments() const;

  ScopedFileLogging fileLogging_;
  InstallDirValue installDir_;
  ScratchFolder folder_{L"corvane_modules"};
  ScopedComStandIn client_{ComClass::PlatformClient, folder_, "DeviceId=dev-1\n"};
  // The cohort object as the platform cache object keeps it for the application.
  ScopedComStandIn cache_{ComClass::PlatformCache, folder_,
                          "Object.Yssel_Cohort_V1={\"old\":\"{\\\"id\\\":\\\"7\\\",\\\"name\\\":\\\"Alpha\\\"}\"}\n"};
  ScopedComStandIn broker_{ComClass::RegistryBroker, folder_};
};

}  // namespace test
