#include "tests/corvane/ModuleRunFixture.h"

#include "common/SharedConstants.h"
#include "tests/harness/ProcessRunner.h"

#include <rapidjson/document.h>

namespace test {

// Members keep their document order. A single non-string value, such as a number or a nested
// object, rejects the whole object.
std::optional<Members> MembersOf(const std::wstring& json) {
  rapidjson::GenericDocument<rapidjson::UTF16<>> document;
  // Arrays, scalars and text that does not parse all give none.
  if (document.Parse(json.c_str()).HasParseError() || !document.IsObject()) return std::nullopt;
  Members members;
  for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
    if (!member->value.IsString()) return std::nullopt;
    members.emplace_back(member->name.GetString(), member->value.GetString());
  }
  return members;
}

std::optional<std::wstring> GatheredData() {
  // The first call passes no buffer to learn the size in bytes, which includes the NUL. The second
  // call fills the string.
  DWORD size = 0;
  const std::wstring key = L"Software\\Kestrane\\Corvane";
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), Corvane::kGatheredDataValue.c_str(), RRF_RT_REG_SZ, nullptr,
                     nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), Corvane::kGatheredDataValue.c_str(), RRF_RT_REG_SZ, nullptr,
                     &text[0], &size) != ERROR_SUCCESS) {
    // If the value grew between the two calls, the second read fails and the result is none.
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t) - 1);
  return text;
}

// The result is ignored, so a missing value is no error.
void DeleteGatheredData() {
  ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Kestrane\\Corvane", Corvane::kGatheredDataValue.c_str());
}

// `which_` is stored first so the destructor re-registers the same class. It does so even when
// unregistering failed, since EXPECT does not stop the test.
ScopedUnregistration::ScopedUnregistration(ComClass which) : which_(which) {
  EXPECT_EQ(UnregisterComStandIn(which), S_OK);
}

ScopedUnregistration::~ScopedUnregistration() { EXPECT_EQ(RegisterComStandIn(which_), S_OK); }

void ModuleRunTest::SetUp() {
  installDir_.SetText(REG_SZ, folder_.Path());
  // A value left by an earlier test would otherwise pass the tests' GatheredData checks.
  DeleteGatheredData();
  // The program's own module configuration, as it ships beside Corvane.exe.
  ASSERT_TRUE(::CopyFileW((BinaryFolder() + L"\\CorvaneModules.xml").c_str(),
                          folder_.PathOf(L"CorvaneModules.xml").c_str(), FALSE));
}

void ModuleRunTest::TearDown() { DeleteGatheredData(); }

void ModuleRunTest::Run(const std::wstring& arguments) {
  const ProcessResult result = RunDeliverable(L"Corvane.exe", arguments);
  // EXPECT rather than ASSERT, so the timeout and exit-code checks still report.
  EXPECT_TRUE(result.started) << "CreateProcessW error " << result.startError;
  if (result.timedOut) {
    ADD_FAILURE() << "Corvane.exe did not end in time; its log:\n"
                  << DescribeFileLog(L"Corvane", L"Corvane") << "where its threads stood:\n"
                  << result.stacks;
  }
  EXPECT_EQ(result.exitCode, 0u) << "module failures never fail the run";
}

std::vector<FileLogRecord> ModuleRunTest::RecordsOf(const std::wstring& library) {
  std::vector<FileLogRecord> records;
  // The whole log is read on each call. Records from earlier runs in the same test are therefore
  // counted too.
  for (const FileLogRecord& record : ReadFileLog(L"Corvane", L"Corvane")) {
    if (record.moduleName == library) records.push_back(record);
  }
  return records;
}

std::vector<FileLogRecord> ModuleRunTest::RecordsAt(const std::wstring& library, const std::wstring& sourceFile,
                                                    std::uint32_t line) {
  std::vector<FileLogRecord> found;
  for (const FileLogRecord& record : RecordsOf(library)) {
    if (record.sourceFile == sourceFile && record.line == line) found.push_back(record);
  }
  return found;
}

void ModuleRunTest::ExpectError(const std::wstring& library, const std::wstring& sourceFile, std::uint32_t line,
                                const std::wstring& message) {
  const std::vector<FileLogRecord> found = RecordsAt(library, sourceFile, line);
  ASSERT_EQ(found.size(), 1u) << sourceFile << ":" << line;
  EXPECT_EQ(found[0].levelName, L"Error");
  EXPECT_EQ(found[0].message, message);
}

std::wstring ModuleRunTest::BuiltRecord() {
  const std::vector<FileLogRecord> built = RecordsAt(L"Harvelt.dll", L"HarveltImpl", 651);
  EXPECT_EQ(built.size(), 1u);
  const std::wstring prefix = L"Json for Harvelt output: ";
  // A missing record or another prefix gives an empty text, which `MembersOf` rejects.
  if (built.empty() || built[0].message.compare(0, prefix.size(), prefix) != 0) return std::wstring();
  return built[0].message.substr(prefix.size());
}

std::vector<std::map<std::wstring, std::wstring>> ModuleRunTest::Enrollments() const {
  std::vector<std::map<std::wstring, std::wstring>> calls;
  // `client_` lives for the whole test, so calls from every `Run` in it add up.
  for (const TraceLine& line : client_.Calls(L"SendEnrollmentData")) calls.push_back(TraceArguments(line.arguments));
  return calls;
}

}  // namespace test
