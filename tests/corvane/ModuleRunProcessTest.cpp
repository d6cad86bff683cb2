// The data commands run as processes with the two module libraries on a provisioned machine, with the platform
// sources provisioned.
#include "corvane/DataPoints.h"
#include "tests/corvane/ModuleRunFixture.h"
#include "tests/corvane/ProbeConfiguration.h"
#include "tests/moduleshared/DeepJson.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using test::ComClass;
using test::Members;
using test::MembersOf;
using test::ModuleRunTest;

// Both the record's app_id and the enrollment's applicationId are checked against this id.
constexpr const wchar_t* kApplicationId = test::kModuleRunApplicationId;

// The record holds every key the program asks for, in its order, with what the platform sources gathered.
void ExpectProgramRecord(const std::wstring& record) {
  const std::map<std::wstring, std::wstring> gathered = {
      {L"client_id", L"dev-1"}, {L"app_id", kApplicationId}, {L"cohort_id", L"7"}};
  const std::optional<Members> members = MembersOf(record);
  ASSERT_TRUE(members.has_value()) << record;
  std::vector<std::wstring> programKeys;
  // The key names, their order and their count all come from the program's own list.
  Corvane::DataPoints::createDataKeysList(programKeys);
  // Asserting the count first keeps the indexed loop below within `members`.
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
  // A record that does not parse gives no members. Otherwise {"a":"","b":"x"} gives only (b, x).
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
  // The flag is compared as the trace writes it.
  EXPECT_EQ(enrollments[0].at(L"flag"), L"0x0000FFFF");
  // An enrollment record that does not parse never equals the purged members.
  EXPECT_EQ(MembersOf(enrollments[0].at(L"record")), Purged(record));
  EXPECT_EQ(client_.Calls(L"SendEnrollmentData")[0].result, L"0x00000000");
  ASSERT_EQ(cache_.Calls(L"GetData").size(), 1u);
  // The cohort object is read once, for this application.
  EXPECT_EQ(test::TraceArguments(cache_.Calls(L"GetData")[0].arguments).at(L"applicationId"), kApplicationId);
  // This command stores nothing through the broker. `SetUp` deleted "GatheredData", so no value
  // may appear either.
  EXPECT_TRUE(broker_.Calls(L"SetValue").empty());
  EXPECT_FALSE(test::GatheredData().has_value());

  // The lines a user looks for.
  const std::vector<test::FileLogRecord> published = RecordsAt(L"Harvelt.dll", L"HarveltImpl", 76);
  // The published line is logged once, with its message.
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

// Platform answers that are deep, or that are no JSON, and the keys that the gathering module takes from them.
struct PlatformAnswers {
  const char* label;
  std::string appInfo;
  std::string cohortObject;
  // The expected client_id, which is empty when the app answer is deep or does not parse.
  std::wstring clientId;
  // The expected cohort_id, which is empty when the cohort object is deep or does not parse.
  std::wstring cohortId;
  // The platform-source error places that are expected, in log order.
  std::vector<std::pair<std::wstring, std::uint32_t>> errors;  // source and line of each platform source's error
};

// Gives gtest a readable name for the case in failure output.
void PrintTo(const PlatformAnswers& answers, std::ostream* stream) { *stream << answers.label; }

// `kDeepNesting` opening brackets, then as many closing ones: a depth of 3 gives "[[[]]]".
std::string Deep() { return std::string(test::kDeepNesting, '[') + std::string(test::kDeepNesting, ']'); }

// In the first case, the deep app answer leaves client_id empty, while the cohort id "7" still
// parses beside a deep member. In the second, dev-2 parses beside a deep member and the deep
// cohort object leaves cohort_id empty. In the third, a lone low surrogate empties both.
const PlatformAnswers kPlatformAnswers[] = {
    {"deep app information", Deep(), R"({"old":"{\"id\":\"7\"}","other":)" + Deep() + "}", L"", L"7",
     {{L"HarveltImpl", 686}}},
    {"deep cohort object", R"([{"deviceid":"dev-2","other":)" + Deep() + "}]", Deep(), L"dev-2", L"",
     {{L"JSONParser", 18}, {L"GetCohortData", 36}}},
    {"escaped low surrogate without its high one", R"([{"deviceid":"\udc00"}])", R"({"old":"\udc00"})", L"", L"",
     {{L"HarveltImpl", 694}, {L"JSONParser", 13}, {L"GetCohortData", 36}}},
};

class PlatformAnswersRunTest : public ModuleRunTest, public ::testing::WithParamInterface<PlatformAnswers> {};

TEST_P(PlatformAnswersRunTest, LeaveOnlyTheirOwnKeysEmptyAndTheRestIsSent) {
  client_.SetSettings("AppInfoResponse=" + GetParam().appInfo + "\n");
  cache_.SetSettings("Object.Yssel_Cohort_V1=" + GetParam().cohortObject + "\n");
  Run(L"/setenrollmentdata");

  const std::wstring record = BuiltRecord();
  const std::optional<Members> members = MembersOf(record);
  ASSERT_TRUE(members.has_value()) << record;
  // `std::map` keeps the first of any duplicate keys.
  const std::map<std::wstring, std::wstring> gathered(members->begin(), members->end());
  EXPECT_EQ(gathered.at(L"client_id"), GetParam().clientId);
  EXPECT_EQ(gathered.at(L"cohort_id"), GetParam().cohortId);
  EXPECT_EQ(gathered.at(L"app_id"), kApplicationId);
  std::vector<std::pair<std::wstring, std::uint32_t>> errors;
  for (const test::FileLogRecord& line : RecordsOf(L"Harvelt.dll")) {
    // This filter is narrower than the one in the first test: only HarveltImpl lines are taken by
    // number here.
    const bool platformSource = line.sourceFile == L"JSONParser" || line.sourceFile == L"GetCohortData" ||
                                (line.sourceFile == L"HarveltImpl" && (line.line == 599 || line.line >= 686));
    if (line.levelName == L"Error" && platformSource) errors.emplace_back(line.sourceFile, line.line);
  }
  EXPECT_EQ(errors, GetParam().errors);
  const auto enrollments = Enrollments();
  ASSERT_EQ(enrollments.size(), 1u);
  // The failed sources leave their keys empty, and the purge drops those keys before sending.
  EXPECT_EQ(MembersOf(enrollments[0].at(L"record")), Purged(record)) << "the rest of the record is sent";
}

INSTANTIATE_TEST_SUITE_P(DeepOrNotJson, PlatformAnswersRunTest, ::testing::ValuesIn(kPlatformAnswers));

TEST_F(ModuleRunTest, RelayedRecordKeepsItsNumbersAndMayBeDeep) {
  const std::string deep = std::string(test::kDeepNesting, '[') + "1e400" + std::string(test::kDeepNesting, ']');
  // The purge drops only members whose value is an empty string. Numbers keep their exact text,
  // such as the long integer, -0 and 1.50 with its trailing zero, even past double range. A record
  // that does not parse is relayed unchanged, keeping its empty "b".
  const struct {
    std::string published;
    std::string sent;
  } cases[] = {
      {R"({"a":"","c":2e308,"d":"x","n":1e2,"big":12345678901234567890123,"z":-0,"f":1.50})",
       R"({"c":2e308,"d":"x","n":1e2,"big":12345678901234567890123,"z":-0,"f":1.50})"},
      {R"({"e":"","d":)" + deep + "}", R"({"d":)" + deep + "}"},
      // An escaped low surrogate without its high one: no JSON, sent as published.
      {R"({"a":"\udc00","b":""})", R"({"a":"\udc00","b":""})"},
  };
  // A probe module publishes the record from a file; the relaying module hands it to the platform service.
  const std::wstring payload = folder_.PathOf(L"payload.json");
  test::ProbeConfiguration modules(folder_.Path());
  // Harvelt.dll is left out, so the sender probe is the only publisher and Corvaner.dll the only
  // relay.
  modules.Write(L"relay.xml", {{L"Sender", L"Publish=Context.Retrieved\nPayloadFile=" + payload + L"\n"},
                               {L"Corvaner", L"", L"Corvaner.dll"}});
  // Enrollments add up across runs, so the count is i + 1 and the newest call is last.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].published.substr(0, 40));
    // Each case overwrites the payload in binary mode, so its bytes reach the module unchanged.
    std::ofstream(payload.c_str(), std::ios::binary | std::ios::trunc) << cases[i].published;
    Run(L"/gatherdata relay.xml");
    const auto enrollments = Enrollments();
    ASSERT_EQ(enrollments.size(), i + 1);
    // The narrow text is widened byte by byte, which holds because every case is ASCII.
    EXPECT_EQ(enrollments.back().at(L"record"), std::wstring(cases[i].sent.begin(), cases[i].sent.end()));
  }
}

TEST_F(ModuleRunTest, RecordEscapesControlCharactersOfAGatheredValue) {
  // The app answer's device id carries a tab, a newline, two control characters, a quote and a
  // backslash, all escaped.
  client_.SetSettings(R"(AppInfoResponse=[{"deviceid":"a\tb\nc\u0001\u001fd\"e\\f"}])" "\n");
  Run(L"/setenrollmentdata");

  const std::wstring member = LR"("client_id":"a\tb\nc\u0001\u001Fd\"e\\f")";
  const std::wstring record = BuiltRecord();
  EXPECT_NE(record.find(member), std::wstring::npos) << record;
  const std::optional<Members> members = MembersOf(record);
  ASSERT_TRUE(members.has_value()) << record;
  const std::map<std::wstring, std::wstring> gathered(members->begin(), members->end());
  // The literal is split because "\x1Fd" would read d as another hex digit.
  EXPECT_EQ(gathered.at(L"client_id"), L"a\tb\nc\x01\x1F" L"d\"e\\f");
  const auto enrollments = Enrollments();
  ASSERT_EQ(enrollments.size(), 1u);
  EXPECT_NE(enrollments[0].at(L"record").find(member), std::wstring::npos) << "the relaying module escapes alike";
}

TEST_F(ModuleRunTest, GatherDataToRegistryStoresTheRecordBeforePublishingIt) {
  // A receiver that reads "GatheredData" when the record reaches it.
  test::ProbeConfiguration modules(folder_.Path());
  // The receiver unloads on the record's topic and reads "GatheredData" when the record reaches
  // it.
  modules.Write(L"toreg.xml",
                {{L"Harvelt", L"", L"Harvelt.dll"},
                 {L"Receiver", L"UnloadOn=Context.Retrieved\nReadValue=Software\\Kestrane\\Corvane\\GatheredData\n"}});
  Run(L"/gatherdatatoreg toreg.xml");

  const std::wstring record = BuiltRecord();
  ExpectProgramRecord(record);
  // The stored value is the built record itself.
  EXPECT_EQ(test::GatheredData(), record);
  const std::vector<test::TraceLine> writes = broker_.Calls(L"SetValue");
  ASSERT_EQ(writes.size(), 1u);
  const auto arguments = test::TraceArguments(writes[0].arguments);
  EXPECT_EQ(arguments.at(L"root"), L"HKEY_LOCAL_MACHINE");
  EXPECT_EQ(arguments.at(L"keyPath"), L"Software\\Kestrane\\Corvane\\");
  EXPECT_EQ(arguments.at(L"valueName"), L"GatheredData");
  // Type 1 is REG_SZ.
  EXPECT_EQ(arguments.at(L"type"), L"1");
  // Wide characters plus the NUL, at 2 bytes each: a 10-character record gives 22.
  EXPECT_EQ(arguments.at(L"byteCount"), std::to_wstring((record.size() + 1) * 2));

  std::vector<test::TraceCall> received;
  for (const test::TraceCall& call : modules.Trace(L"Receiver")) {
    if (call.exportName == L"received") received.push_back(call);
  }
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Field(L"payload"), record);
  // The value read on receipt equals the record, so the store came before the publish.
  EXPECT_EQ(received[0].Field(L"value"), record) << "the value was stored when the record went out";
}

TEST_F(ModuleRunTest, WithoutTheRelayingModuleNothingIsSent) {
  test::ProbeConfiguration modules(folder_.Path());
  modules.Write(L"gather.xml", {{L"Harvelt", L"", L"Harvelt.dll"}});
  Run(L"/gatherdata gather.xml");
  ExpectProgramRecord(BuiltRecord());
  // The app information is still asked for once, for the record.
  EXPECT_EQ(client_.Calls(L"GetAppInfo").size(), 1u);
  EXPECT_TRUE(client_.Calls(L"SendEnrollmentData").empty());
  // The record is still published, even though no module relays it.
  EXPECT_EQ(RecordsAt(L"Harvelt.dll", L"HarveltImpl", 76).size(), 1u);
}

TEST_F(ModuleRunTest, FailedEnrollmentIsLoggedAndTheRunEnds) {
  client_.SetSettings("DeviceId=dev-1\nFail.SendEnrollmentData=0x80004005\n");
  Run(L"/setenrollmentdata");
  // One call only, and `Run` still expects exit code 0.
  EXPECT_EQ(Enrollments().size(), 1u) << "no retry";
  ExpectError(L"Corvaner.dll", L"CorvanerImpl", 33, L"Failed setEnrollmentData.Execute() with result 0x80004005");
}

TEST_F(ModuleRunTest, UnregisteredPlatformClientLeavesClientIdEmptyAndSendsNothing) {
  // The client is registered again when `unregistered` leaves scope, at the end of the test.
  test::ScopedUnregistration unregistered(ComClass::PlatformClient);
  Run(L"/setenrollmentdata");
  // No client object was created, so its trace stays empty.
  EXPECT_TRUE(client_.Trace().empty());

  const auto record = MembersOf(BuiltRecord());
  ASSERT_TRUE(record.has_value());
  // client_id is expected as the fourth member, left empty.
  EXPECT_EQ((*record)[3], std::make_pair(std::wstring(L"client_id"), std::wstring()));
  // The same failure code shows up in all three modules' errors.
  ExpectError(L"Harvelt.dll", L"HarveltImpl", 599, L"Failed to initialize YsselClientAPI, error code: 0x80040154");
  ExpectError(L"Corvaner.dll", L"SetEnrollmentData", 25, L"SetEnrollmentData failed with result 0x80040154");
  ExpectError(L"Corvaner.dll", L"CorvanerImpl", 33, L"Failed setEnrollmentData.Execute() with result 0x80040154");
}

TEST_F(ModuleRunTest, UnregisteredBrokerStoresNothingAndTheRecordStillGoesOut) {
  test::ScopedUnregistration unregistered(ComClass::RegistryBroker);
  Run(L"/gatherdatatoreg CorvaneModules.xml");
  // Nothing is stored, yet the record is still published and sent once.
  EXPECT_FALSE(test::GatheredData().has_value());
  ExpectError(L"Harvelt.dll", L"HarveltImpl", 708, L"Failed to SAVE Corvane registry key, error is 2147746132");
  ExpectError(L"Harvelt.dll", L"HarveltImpl", 71, L"Failed to save data to registry.");
  EXPECT_EQ(RecordsAt(L"Harvelt.dll", L"HarveltImpl", 76).size(), 1u);
  EXPECT_EQ(Enrollments().size(), 1u);
}

// Another module publishes a burst of records at once: the relaying module goes on receiving them on the bus's
// thread while its own request to leave is carried out. Each run ends normally, and every record the module began
// on was sent whole before the module went.
TEST_F(ModuleRunTest, BurstOfRecordsWhileTheRelayingModuleLeaves) {
  // Five runs of 300 records each, so 1500 publishes in all.
  constexpr int kRuns = 5;
  constexpr std::size_t kBurst = 300;
  // `lang_id` is empty, so the purge drops it from every sent record.
  folder_.WriteFile(L"record.json", R"({"accnt_id":"a-1","lang_id":"","client_id":"dev-1"})");
  test::ProbeConfiguration modules(folder_.Path());
  modules.Write(L"burst.xml", {{L"Publisher", L"Publish=Context.Retrieved\nPublishCount=" + std::to_wstring(kBurst) +
                                                  L"\nPayloadFile=" + folder_.PathOf(L"record.json") + L"\n"},
                               {L"Corvaner", L"", L"Corvaner.dll"}});
  // Enrollments add up across runs; `sentBefore` marks where this run's calls begin.
  std::size_t sentBefore = 0;
  for (int run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Run(L"/gatherdata burst.xml");
    const std::vector<std::map<std::wstring, std::wstring>> enrollments = Enrollments();
    const std::size_t sent = enrollments.size() - sentBefore;
    // The module may leave before the burst ends, so at least one record and at most 300 are sent
    // per run.
    EXPECT_GE(sent, 1u);
    EXPECT_LE(sent, kBurst);
    for (std::size_t i = sentBefore; i < enrollments.size(); ++i) {
      // Each record sent is the purged record whole.
      EXPECT_EQ(enrollments[i].at(L"record"), LR"({"accnt_id":"a-1","client_id":"dev-1"})");
    }
    sentBefore = enrollments.size();
  }
  EXPECT_EQ(RecordsAt(L"Corvaner.dll", L"CorvanerImpl", 27).size(), sentBefore)
      << "a record the module began on was not sent";
  std::size_t published = 0;
  for (const test::TraceCall& call : modules.Trace(L"Publisher")) {
    // Only successful publishes are counted.
    if (call.exportName == L"publish" && call.result == 0) ++published;
  }
  EXPECT_EQ(published, kRuns * kBurst);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new test::ComStandInsRegistered());
  return RUN_ALL_TESTS();
}
