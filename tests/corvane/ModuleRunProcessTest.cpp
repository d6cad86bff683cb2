// The data commands run as processes with the two module libraries on a provisioned machine: the install folder,
// the bus stand-in, Harvelt.dll and Corvaner.dll beside Corvane.exe, and the vendor's COM servers registered as
// their stand-ins. What happened is read from the stand-ins' traces, the registry and the log files.
#include "common/SharedConstants.h"
#include "corvane/DataPoints.h"
#include "tests/corvane/InstallDirValue.h"
#include "tests/corvane/ProbeConfiguration.h"
#include "tests/harness/ComStandIns.h"
#include "tests/harness/FileLogging.h"
#include "tests/harness/ProcessRunner.h"
#include "tests/harness/ScratchFolder.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using test::ComClass;

constexpr wchar_t kApplicationId[] = L"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80";
// The cohort object as the platform cache object keeps it for the application.
constexpr char kCacheSettings[] =
    "Object.Yssel_Cohort_V1={\"old\":\"{\\\"id\\\":\\\"7\\\",\\\"name\\\":\\\"Alpha\\\"}\"}\n";

using Members = std::vector<std::pair<std::wstring, std::wstring>>;

// The members of a flat JSON object of strings, in order; none when the text is not such an object.
std::optional<Members> MembersOf(const std::wstring& json) {
  rapidjson::GenericDocument<rapidjson::UTF16<>> document;
  if (document.Parse(json.c_str()).HasParseError() || !document.IsObject()) return std::nullopt;
  Members members;
  for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
    if (!member->value.IsString()) return std::nullopt;
    members.emplace_back(member->name.GetString(), member->value.GetString());
  }
  return members;
}

std::optional<std::wstring> GatheredData() {
  DWORD size = 0;
  const std::wstring key = L"Software\\Kestrane\\Corvane";
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), Corvane::kGatheredDataValue.c_str(), RRF_RT_REG_SZ, nullptr,
                     nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), Corvane::kGatheredDataValue.c_str(), RRF_RT_REG_SZ, nullptr,
                     &text[0], &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t) - 1);
  return text;
}

void DeleteGatheredData() {
  ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Kestrane\\Corvane", Corvane::kGatheredDataValue.c_str());
}

// Ends a test with a stand-in registered again that the test unregistered.
class ScopedUnregistration {
 public:
  explicit ScopedUnregistration(ComClass which) : which_(which) { EXPECT_EQ(test::UnregisterComStandIn(which), S_OK); }
  ~ScopedUnregistration() { EXPECT_EQ(test::RegisterComStandIn(which_), S_OK); }
  ScopedUnregistration(const ScopedUnregistration&) = delete;
  ScopedUnregistration& operator=(const ScopedUnregistration&) = delete;

 private:
  ComClass which_;
};

class ModuleRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installDir_.SetText(REG_SZ, folder_.Path());
    DeleteGatheredData();
    // The program's own module configuration, as it ships beside Corvane.exe.
    ASSERT_TRUE(::CopyFileW((test::BinaryFolder() + L"\\CorvaneModules.xml").c_str(),
                            folder_.PathOf(L"CorvaneModules.xml").c_str(), FALSE));
  }
  void TearDown() override { DeleteGatheredData(); }

  void Run(const std::wstring& arguments) {
    const test::ProcessResult result = test::RunDeliverable(L"Corvane.exe", arguments);
    EXPECT_TRUE(result.started) << "CreateProcessW error " << result.startError;
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0u) << "module failures never fail the run";
  }

  // The records one module library wrote, in order.
  static std::vector<test::FileLogRecord> RecordsOf(const std::wstring& library) {
    std::vector<test::FileLogRecord> records;
    for (const test::FileLogRecord& record : test::ReadFileLog(L"Corvane", L"Corvane")) {
      if (record.moduleName == library) records.push_back(record);
    }
    return records;
  }

  static std::vector<test::FileLogRecord> RecordsAt(const std::wstring& library, const std::wstring& sourceFile,
                                                    std::uint32_t line) {
    std::vector<test::FileLogRecord> found;
    for (const test::FileLogRecord& record : RecordsOf(library)) {
      if (record.sourceFile == sourceFile && record.line == line) found.push_back(record);
    }
    return found;
  }

  // The one record of a library at that place, an error one with this text.
  static void ExpectError(const std::wstring& library, const std::wstring& sourceFile, std::uint32_t line,
                          const std::wstring& message) {
    const std::vector<test::FileLogRecord> found = RecordsAt(library, sourceFile, line);
    ASSERT_EQ(found.size(), 1u) << sourceFile << ":" << line;
    EXPECT_EQ(found[0].levelName, L"Error");
    EXPECT_EQ(found[0].message, message);
  }

  // The record the gathering module built, as it logged it.
  static std::wstring BuiltRecord() {
    const std::vector<test::FileLogRecord> built = RecordsAt(L"Harvelt.dll", L"HarveltImpl", 651);
    EXPECT_EQ(built.size(), 1u);
    const std::wstring prefix = L"Json for Harvelt output: ";
    if (built.empty() || built[0].message.compare(0, prefix.size(), prefix) != 0) return std::wstring();
    return built[0].message.substr(prefix.size());
  }

  // The enrollment calls the platform client stand-in received, as their argument maps.
  std::vector<std::map<std::wstring, std::wstring>> Enrollments() const {
    std::vector<std::map<std::wstring, std::wstring>> calls;
    for (const test::TraceLine& line : client_.Calls(L"SendEnrollmentData")) {
      calls.push_back(test::TraceArguments(line.arguments));
    }
    return calls;
  }

  test::ScopedFileLogging fileLogging_;
  test::InstallDirValue installDir_;
  test::ScratchFolder folder_{L"corvane_modules"};
  test::ScopedComStandIn client_{ComClass::PlatformClient, folder_, "DeviceId=dev-1\n"};
  test::ScopedComStandIn cache_{ComClass::PlatformCache, folder_, kCacheSettings};
  test::ScopedComStandIn broker_{ComClass::RegistryBroker, folder_};
};

// The record holds every key the program asks for, in its order, with what the platform sources gathered.
void ExpectProgramRecord(const std::wstring& record) {
  const std::map<std::wstring, std::wstring> gathered = {
      {L"client_id", L"dev-1"}, {L"app_id", kApplicationId}, {L"cohort_id", L"7"}};
  const std::optional<Members> members = MembersOf(record);
  ASSERT_TRUE(members.has_value()) << record;
  std::vector<std::wstring> programKeys;
  Corvane::DataPoints::createDataKeysList(programKeys);
  ASSERT_EQ(members->size(), programKeys.size()) << record;
  for (std::size_t i = 0; i < programKeys.size(); ++i) {
    EXPECT_EQ((*members)[i].first, programKeys[i]);
    const auto value = gathered.find(programKeys[i]);
    if (value != gathered.end()) {
      EXPECT_EQ((*members)[i].second, value->second);
    }
  }
}

// What the relaying module sends: the members of the record whose value is not empty, in their order.
Members Purged(const std::wstring& record) {
  Members kept;
  for (const auto& member : MembersOf(record).value_or(Members())) {
    if (!member.second.empty()) kept.push_back(member);
  }
  return kept;
}

TEST_F(ModuleRunTest, SetEnrollmentDataSendsThePurgedRecordOnce) {
  Run(L"/setenrollmentdata");

  const std::wstring record = BuiltRecord();
  ExpectProgramRecord(record);
  const auto enrollments = Enrollments();
  ASSERT_EQ(enrollments.size(), 1u);
  EXPECT_EQ(enrollments[0].at(L"applicationId"), kApplicationId);
  EXPECT_EQ(enrollments[0].at(L"flag"), L"0x0000FFFF");
  EXPECT_EQ(MembersOf(enrollments[0].at(L"record")), Purged(record));
  EXPECT_EQ(client_.Calls(L"SendEnrollmentData")[0].result, L"0x00000000");
  ASSERT_EQ(cache_.Calls(L"GetData").size(), 1u);
  EXPECT_EQ(test::TraceArguments(cache_.Calls(L"GetData")[0].arguments).at(L"applicationId"), kApplicationId);
  EXPECT_TRUE(broker_.Calls(L"SetValue").empty());
  EXPECT_FALSE(GatheredData().has_value());

  // The lines a user looks for.
  const std::vector<test::FileLogRecord> published = RecordsAt(L"Harvelt.dll", L"HarveltImpl", 76);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].message, L"Message Published.");
  EXPECT_EQ(RecordsAt(L"Corvaner.dll", L"CorvanerImpl", 27).size(), 1u);
  EXPECT_EQ(RecordsAt(L"Corvaner.dll", L"SetEnrollmentData", 18).size(), 1u);
  for (const wchar_t* library : {L"Harvelt.dll", L"Corvaner.dll"}) {
    for (const test::FileLogRecord& line : RecordsOf(library)) {
      // The machine sources are not all provisioned here: only the platform sources must have worked.
      if (line.sourceFile == L"CorvanerImpl" || line.sourceFile == L"SetEnrollmentData" ||
          line.sourceFile == L"GetCohortData" || line.line == 599 || line.line >= 686) {
        EXPECT_NE(line.levelName, L"Error") << line.message;
      }
    }
  }
}

TEST_F(ModuleRunTest, GatherDataToRegistryStoresTheRecordBeforePublishingIt) {
  // A receiver that reads "GatheredData" when the record reaches it.
  test::ProbeConfiguration modules(folder_.Path());
  modules.Write(L"toreg.xml",
                {{L"Harvelt", L"", L"Harvelt.dll"},
                 {L"Receiver", L"UnloadOn=Context.Retrieved\nReadValue=Software\\Kestrane\\Corvane\\GatheredData\n"}});
  Run(L"/gatherdatatoreg toreg.xml");

  const std::wstring record = BuiltRecord();
  ExpectProgramRecord(record);
  EXPECT_EQ(GatheredData(), record);
  const std::vector<test::TraceLine> writes = broker_.Calls(L"SetValue");
  ASSERT_EQ(writes.size(), 1u);
  const auto arguments = test::TraceArguments(writes[0].arguments);
  EXPECT_EQ(arguments.at(L"root"), L"HKEY_LOCAL_MACHINE");
  EXPECT_EQ(arguments.at(L"keyPath"), L"Software\\Kestrane\\Corvane\\");
  EXPECT_EQ(arguments.at(L"valueName"), L"GatheredData");
  EXPECT_EQ(arguments.at(L"type"), L"1");
  EXPECT_EQ(arguments.at(L"byteCount"), std::to_wstring((record.size() + 1) * 2));

  std::vector<test::TraceCall> received;
  for (const test::TraceCall& call : modules.Trace(L"Receiver")) {
    if (call.exportName == L"received") received.push_back(call);
  }
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Field(L"payload"), record);
  EXPECT_EQ(received[0].Field(L"value"), record) << "the value was stored when the record went out";
}

TEST_F(ModuleRunTest, WithoutTheRelayingModuleNothingIsSent) {
  test::ProbeConfiguration modules(folder_.Path());
  modules.Write(L"gather.xml", {{L"Harvelt", L"", L"Harvelt.dll"}});
  Run(L"/gatherdata gather.xml");
  ExpectProgramRecord(BuiltRecord());
  EXPECT_EQ(client_.Calls(L"GetAppInfo").size(), 1u);
  EXPECT_TRUE(client_.Calls(L"SendEnrollmentData").empty());
  EXPECT_EQ(RecordsAt(L"Harvelt.dll", L"HarveltImpl", 76).size(), 1u);
}

TEST_F(ModuleRunTest, FailedEnrollmentIsLoggedAndTheRunEnds) {
  client_.SetSettings("DeviceId=dev-1\nFail.SendEnrollmentData=0x80004005\n");
  Run(L"/setenrollmentdata");
  EXPECT_EQ(Enrollments().size(), 1u) << "no retry";
  ExpectError(L"Corvaner.dll", L"CorvanerImpl", 33, L"Failed setEnrollmentData.Execute() with result 0x80004005");
}

TEST_F(ModuleRunTest, UnregisteredPlatformClientLeavesClientIdEmptyAndSendsNothing) {
  ScopedUnregistration unregistered(ComClass::PlatformClient);
  Run(L"/setenrollmentdata");
  EXPECT_TRUE(client_.Trace().empty());

  const auto record = MembersOf(BuiltRecord());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)[3], std::make_pair(std::wstring(L"client_id"), std::wstring()));
  ExpectError(L"Harvelt.dll", L"HarveltImpl", 599, L"Failed to initialize YsselClientAPI, error code: 0x80040154");
  ExpectError(L"Corvaner.dll", L"SetEnrollmentData", 25, L"SetEnrollmentData failed with result 0x80040154");
  ExpectError(L"Corvaner.dll", L"CorvanerImpl", 33, L"Failed setEnrollmentData.Execute() with result 0x80040154");
}

TEST_F(ModuleRunTest, UnregisteredBrokerStoresNothingAndTheRecordStillGoesOut) {
  ScopedUnregistration unregistered(ComClass::RegistryBroker);
  Run(L"/gatherdatatoreg CorvaneModules.xml");
  EXPECT_FALSE(GatheredData().has_value());
  ExpectError(L"Harvelt.dll", L"HarveltImpl", 708, L"Failed to SAVE Corvane registry key, error is 2147746132");
  ExpectError(L"Harvelt.dll", L"HarveltImpl", 71, L"Failed to save data to registry.");
  EXPECT_EQ(RecordsAt(L"Harvelt.dll", L"HarveltImpl", 76).size(), 1u);
  EXPECT_EQ(Enrollments().size(), 1u);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new test::ComStandInsRegistered());
  return RUN_ALL_TESTS();
}
