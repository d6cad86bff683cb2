// The exports of the stand-in utility library. Each one reads the settings beside the library, honours a forced
// failure, does its work inside a guard (no exception leaves the library) and writes one trace line.

#include "standins/common/TraceWriter.h"
#include "standins/ksutil/KsUtilContract.h"
#include "standins/ksutil/Settings.h"
#include "standins/ksutil/TaskScheduler.h"
#include "support/zephrane/WindowsHeaders.h"

#include <algorithm>
#include <exception>
#include <string>

using KsUtilStandIn::Settings;
using StandIn::TraceWriter;

namespace {

constexpr std::int32_t kTaskFailed = 0;
constexpr std::int32_t kTaskDone = 1;
// The longest repeat, in whole days, that refusal accepts; 32767 days is 2831068800 seconds, which
// still fits in 32 bits.
constexpr std::uint32_t kLongestDaysInterval = 32767;

// The folder this copy of the library was loaded from, without a trailing backslash; empty when unknown.
std::wstring libraryFolder() {
  HMODULE self = nullptr;
  // Asks for the module that holds this very function, without adding a reference, so the folder
  // is this copy of the library's and not the host executable's.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<const wchar_t*>(&libraryFolder), &self)) {
    return std::wstring();
  }
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(self, path, MAX_PATH);
  // Zero means an error and MAX_PATH means the path was cut, so both give an empty folder rather
  // than a wrong one.
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  std::wstring folder(path, length);
  // With no backslash rfind gives npos and min keeps the whole path; otherwise everything from the
  // last backslash goes, so C:\lib\x.dll becomes C:\lib.
  folder.erase(std::min(folder.rfind(L'\\'), folder.size()));
  return folder;
}

std::wstring hexResult(HRESULT hr) { return L"hr=" + TraceWriter::hex(static_cast<std::uint32_t>(hr)); }

// One call of an export: its settings, the arguments it was given and its trace line.
class Call {
 public:
  // Settings are read on every call, so a test may change the file between calls; folder is always
  // the first traced argument.
  explicit Call(const wchar_t* exportName) : exportName_(exportName), folder_(libraryFolder()) {
    settingsRead_ = Settings::load(folder_, settings_);
    arguments_ = L"folder=" + TraceWriter::quote(folder_.c_str());
  }

  bool settingsRead() const { return settingsRead_; }
  const Settings& settings() const { return settings_; }
  std::uint32_t forcedFailure() const { return settings_.forcedFailure(exportName_); }

  // Each argument is appended as a blank and name=value, giving for instance folder="C:\lib"
  // taskName="T" size=152.
  void add(const wchar_t* name, const std::wstring& value) { arguments_ += L" " + std::wstring(name) + L"=" + value; }
  void addText(const wchar_t* name, const wchar_t* text) { add(name, TraceWriter::quote(text)); }
  void addNumber(const wchar_t* name, std::uint32_t value) { add(name, std::to_wstring(value)); }

  // Writes the trace line and returns result; reason says why a call failed.
  template <typename Result>
  Result finish(Result result, const std::wstring& reason = std::wstring()) {
    // Without a trace file nothing is written, but the result is still returned.
    if (!settings_.traceFile.empty()) {
      TraceWriter trace;
      trace.open(settings_.traceFile);
      // The result is written in decimal with any reason after a blank, for instance 0 refused:
      // repeatSeconds.
      trace.write(::GetCurrentProcessId(), exportName_, arguments_,
                  std::to_wstring(result) + (reason.empty() ? L"" : L" " + reason));
    }
    return result;
  }

 private:
  const wchar_t* exportName_;
  std::wstring folder_;
  Settings settings_;
  bool settingsRead_ = false;
  std::wstring arguments_;
};

template <typename Result, typename Body>
Result guarded(Result failure, const Body& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

bool isEmpty(const wchar_t* text) { return text == nullptr || *text == L'\0'; }

template <std::size_t Size>
bool allZero(const std::uint8_t (&bytes)[Size]) {
  return std::all_of(bytes, bytes + Size, [](std::uint8_t byte) { return byte == 0; });
}

// Why the stand-in cannot schedule this descriptor; empty when it can.
std::wstring refusal(const KsTaskDescriptor& descriptor) {
  // Checks run in this order and only the first failing field is named; size comes first, as
  // describe also reads the other fields only for a 152-byte descriptor.
  if (descriptor.size != sizeof(KsTaskDescriptor)) return L"size";
  if (descriptor.scheduleKind != KSUTIL_DAILY_SCHEDULE) return L"scheduleKind";
  if (isEmpty(descriptor.programPath)) return L"programPath";
  if (descriptor.programArguments == nullptr) return L"programArguments";
  // Whole days from 1 to 32767: 172800 passes as 2 days, 90000 fails the remainder test, 0 fails
  // at once.
  if (descriptor.repeatSeconds == 0 || descriptor.repeatSeconds % KSUTIL_SECONDS_PER_DAY != 0 ||
      descriptor.repeatSeconds / KSUTIL_SECONDS_PER_DAY > kLongestDaysInterval) {
    return L"repeatSeconds";
  }
  return std::wstring();
}

void describe(Call& call, const KsTaskDescriptor* descriptor) {
  if (descriptor == nullptr) {
    call.add(L"descriptor", L"null");
    return;
  }
  call.addNumber(L"size", descriptor->size);
  // A descriptor whose size is not 152 is never read past its size field.
  if (descriptor->size != sizeof(KsTaskDescriptor)) return;
  call.addNumber(L"scheduleKind", descriptor->scheduleKind);
  call.addText(L"programPath", descriptor->programPath);
  call.addText(L"programArguments", descriptor->programArguments);
  call.addNumber(L"startTime", descriptor->startTime);
  call.addNumber(L"repeatSeconds", descriptor->repeatSeconds);
  // A non-zero reserved byte only shows as no in the trace; refusal does not look at these bytes,
  // so the task is still scheduled.
  const bool reservedZero =
      allZero(descriptor->reserved8) && allZero(descriptor->reserved32) && allZero(descriptor->reserved48);
  call.add(L"reservedZero", reservedZero ? L"yes" : L"no");
}

// The identifier cut to count - 1 characters, with its NUL.
void writeIdentifier(const std::wstring& identifier, wchar_t* buffer, std::uint32_t count) {
  // count is at least 2 here, so count - 1 cannot wrap; a 10-character identifier with count 4
  // gives 3 characters and the NUL at buffer[3].
  const std::size_t length = std::min<std::size_t>(identifier.size(), count - 1);
  identifier.copy(buffer, length);
  buffer[length] = L'\0';
}

}  // namespace

extern "C" std::int32_t KsCreateTask(const wchar_t* taskName, const KsTaskDescriptor* descriptor) {
  return guarded(kTaskFailed, [&] {
    Call call(L"KsCreateTask");
    // Settings that cannot be read fail the call untraced, since the trace file would come from
    // them.
    if (!call.settingsRead()) return kTaskFailed;
    call.addText(L"taskName", taskName);
    // Arguments are collected before any check, so a forced or refused call is traced with
    // everything it was given.
    describe(call, descriptor);
    if (call.forcedFailure() != 0) return call.finish(kTaskFailed, L"forced");
    if (isEmpty(taskName)) return call.finish(kTaskFailed, L"refused: taskName");
    if (descriptor == nullptr) return call.finish(kTaskFailed, L"refused: descriptor");
    const std::wstring refused = refusal(*descriptor);
    if (!refused.empty()) return call.finish(kTaskFailed, L"refused: " + refused);

    const HRESULT hr = KsUtilStandIn::registerDailyTask(taskName, descriptor->programPath,
                                                        descriptor->programArguments, descriptor->startTime,
                                                        descriptor->repeatSeconds / KSUTIL_SECONDS_PER_DAY);
    return SUCCEEDED(hr) ? call.finish(kTaskDone) : call.finish(kTaskFailed, hexResult(hr));
  });
}

extern "C" std::int32_t KsDeleteTask(const wchar_t* taskName) {
  return guarded(kTaskFailed, [&] {
    Call call(L"KsDeleteTask");
    if (!call.settingsRead()) return kTaskFailed;
    call.addText(L"taskName", taskName);
    if (call.forcedFailure() != 0) return call.finish(kTaskFailed, L"forced");
    if (isEmpty(taskName)) return call.finish(kTaskFailed, L"refused: taskName");

    const HRESULT hr = KsUtilStandIn::deleteTask(taskName);
    // S_FALSE counts as SUCCEEDED, so it must be tested first to report a missing task as a
    // failure.
    if (hr == S_FALSE) return call.finish(kTaskFailed, L"no such task");
    return SUCCEEDED(hr) ? call.finish(kTaskDone) : call.finish(kTaskFailed, hexResult(hr));
  });
}

extern "C" std::uint32_t KsGetMachineID(wchar_t* hardwareId, std::uint32_t hardwareIdCount, wchar_t* softwareId,
                                        std::uint32_t softwareIdCount) {
  // Any exception in the body becomes ERROR_NOT_ENOUGH_MEMORY.
  return guarded<std::uint32_t>(ERROR_NOT_ENOUGH_MEMORY, [&] {
    Call call(L"KsGetMachineID");
    // Unreadable settings give ERROR_INVALID_DATA, untraced.
    if (!call.settingsRead()) return static_cast<std::uint32_t>(ERROR_INVALID_DATA);
    call.addNumber(L"hardwareIdCount", hardwareIdCount);
    call.addNumber(L"softwareIdCount", softwareIdCount);
    // The forced value itself is returned: Fail.KsGetMachineID=5 returns 5.
    if (const std::uint32_t forced = call.forcedFailure()) return call.finish(forced, L"forced");
    // Both buffers are checked before either is written, so a bad second buffer leaves the first
    // untouched.
    if (hardwareId == nullptr || softwareId == nullptr || hardwareIdCount < 2 || softwareIdCount < 2) {
      return call.finish(static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER), L"refused");
    }
    writeIdentifier(call.settings().hardwareId, hardwareId, hardwareIdCount);
    writeIdentifier(call.settings().softwareId, softwareId, softwareIdCount);
    return call.finish(static_cast<std::uint32_t>(ERROR_SUCCESS));
  });
}
