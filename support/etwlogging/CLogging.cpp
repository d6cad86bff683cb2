/*
 * Writes log records as UTF-16 lines into a rotating set of files that every logger of one
 * executable name shares, in any process. Initialize derives the executable and module names,
 * opens the named mutex, builds the folder and ini paths and loads the settings; Reset puts every
 * field back to its constructed value on failure, on Uninitialize and on destruction. Each Log
 * call takes the mutex, creates the log folder once through the write gate, has OpenLogFile pick
 * and open the file, composes the line and appends it. The index of the file in use is kept as
 * "LastLogIdx" in the module ini, and a copy in memory covers the times it cannot be stored or
 * read back.
 */
#include "support/etwlogging/CLogging.h"

#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/CObfuscatedIniReader.h"
#include "support/zephrane/ProcessHelpers.h"
#include "support/zephrane/WideFormat.h"

#include <shlobj.h>

#include <cstdarg>
#include <cwchar>
#include <new>

namespace ETWLogging {
namespace {

// Sizes are bytes per file: 0x40000 is 262144, so the default size is also the smallest allowed.
constexpr std::uint32_t kDefaultMaxSize = 0x40000;
constexpr std::uint32_t kMinMaxSize = 0x40000;
constexpr std::uint32_t kMaxMaxSize = 10485760;
// Counts of files in the rotation; with 3 the names end in 000, 001 and 002.
constexpr std::uint32_t kDefaultMaxEntries = 3;
constexpr std::uint32_t kMinMaxEntries = 2;
constexpr std::uint32_t kMaxMaxEntries = 100;
constexpr std::uint32_t kDefaultSeverity = 3;
constexpr std::uint32_t kMaxSeverity = 6;
// By default only the module piece (kOptionModule) is added to each line.
constexpr std::uint32_t kDefaultOptions = 0x10;
// Set as the threshold when the log folder cannot be made, so IsLevelEnabled refuses every level
// that has a name.
constexpr std::uint32_t kClosedSeverity = 10000;

constexpr DWORD kMutexWaitMs = 7000;
// Joined to the executable name with an underscore to name the mutex, so every process running an
// executable of that name opens the same mutex.
constexpr wchar_t kMutexSuffix[] = L"EFB6B40F99DF9615D5157D028F7859BA";
// The trailing backslash lets BuildPaths append the group or executable name directly.
constexpr wchar_t kLogRootTail[] = L"\\Kestrane\\KSLOGS\\";
constexpr wchar_t kIniName[] = L"log.ini";
constexpr wchar_t kIniSection[] = L"Config";
constexpr wchar_t kLastLogIndexKey[] = L"LastLogIdx";
constexpr wchar_t kLogExtension[] = L".log";
// Widths that FitToWidth cuts or pads the module name, the source file name and the function to.
constexpr std::size_t kModuleWidth = 15;
constexpr std::size_t kSourceWidth = 20;
constexpr std::size_t kFunctionWidth = 40;

// 87 and 14 are the system's invalid-parameter and out-of-memory codes; 20001 and 20002 are the
// logger's own.
constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kOutOfMemory = 14;
constexpr std::uint32_t kAlreadyInitialized = 20001;
constexpr std::uint32_t kNotInitialized = 20002;

// Owns the named mutex for one scope when the bounded wait gets it. A timed-out wait lets the scope run without
// it. The handle is read again on release because Initialize replaces it while it is held (same mutex object).
class NamedMutexScope {
 public:
  explicit NamedMutexScope(const Zephrane::UniqueHandle& mutex) : mutex_(mutex) {
    // Before the first Initialize the handle is empty: nothing is waited for and nothing is owned.
    if (!mutex_.valid()) return;
    const DWORD result = ::WaitForSingleObject(mutex_.get(), kMutexWaitMs);
    // WAIT_ABANDONED also grants ownership (an earlier holder ended without releasing it), so the
    // destructor must release in that case too.
    owned_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
  }
  NamedMutexScope(const NamedMutexScope&) = delete;
  NamedMutexScope& operator=(const NamedMutexScope&) = delete;
  ~NamedMutexScope() {
    if (owned_ && mutex_.valid()) ::ReleaseMutex(mutex_.get());
  }

 private:
  // A reference, not a copy, so the destructor sees the handle that Initialize may have put in
  // place while the scope held the mutex.
  const Zephrane::UniqueHandle& mutex_;
  bool owned_ = false;
};

// The file name part of a path: what follows its last backslash.
std::wstring FileNamePart(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  // A path without a backslash is returned whole; "C:\app\tool.exe" gives "tool.exe".
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// 0 with the module's full path, or the system's error; a path that does not fit is refused.
std::uint32_t ModulePath(HMODULE module, std::wstring& path) {
  wchar_t buffer[MAX_PATH];
  ::SetLastError(0);
  const DWORD length = ::GetModuleFileNameW(module, buffer, MAX_PATH);
  // A length of MAX_PATH means the name was cut off; error is cleared beforehand so that, should
  // the system set none, ERROR_INSUFFICIENT_BUFFER keeps the result from being 0.
  if (length == 0 || length >= MAX_PATH) {
    const DWORD error = ::GetLastError();
    return error != 0 ? error : ERROR_INSUFFICIENT_BUFFER;
  }
  path.assign(buffer, length);
  return kSuccess;
}

}  // namespace

// A new logger has size 262144, 3 files, threshold 3, module-only lines, and its write gate still
// has to check the folder.
CLogging::CLogging()
    : maxSize_(kDefaultMaxSize),
      maxEntries_(kDefaultMaxEntries),
      severity_(kDefaultSeverity),
      options_(kDefaultOptions),
      enabled_(true),
      writeGate_(WriteGate::kCheckFolder),
      haveRememberedIndex_(false),
      indexStoreFailed_(false),
      rememberedIndex_(0) {}

// Reset clears the fields; mutex_ is left to its own member destructor.
CLogging::~CLogging() { Reset(); }

std::uint32_t CLogging::Initialize(const wchar_t* groupName, HINSTANCE moduleInstance, const wchar_t* hostName,
                                   LoggingConfigListenerIf*) {
  // On a first call mutex_ is still empty and this scope does not wait; a later call waits on the
  // mutex made earlier.
  NamedMutexScope lock(mutex_);
  if (initialized_) return kAlreadyInitialized;
  std::uint32_t code = kOutOfMemory;
  try {
    code = InitializeLogger(groupName, moduleInstance, hostName);
  } catch (const std::bad_alloc&) {
    code = kOutOfMemory;
  }
  // Any failure, even one after the mutex was opened, clears every field so that a later
  // Initialize starts afresh.
  if (code != kSuccess) Reset();
  return code;
}

// Files need no provider, so there is nothing to register.
std::uint32_t CLogging::Register() { return kSuccess; }

std::uint32_t CLogging::Uninitialize() {
  NamedMutexScope lock(mutex_);
  if (!initialized_) return kNotInitialized;
  // Besides the names and paths, this drops the settings read from the ini files or set through
  // the setters.
  Reset();
  return kSuccess;
}

void CLogging::SetEnabled(bool enabled) { enabled_ = enabled; }

bool CLogging::IsEnabled() { return enabled_; }

void CLogging::LogV(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                    const wchar_t* format, ...) {
  // The threshold is applied here; Log does not test it.
  if (!enabled_ || !IsLevelEnabled(level)) return;
  va_list args;
  va_start(args, format);
  // The list is started here and ended only after LogFormattedV has returned.
  LogFormattedV(level, sourceFile, function, line, format, args);
  va_end(args);
}

std::uint32_t CLogging::Log(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                            std::uint32_t level, const wchar_t* message) {
  NamedMutexScope lock(mutex_);
  // The gate is tested before the message, so even a call with an empty message makes the first
  // attempt to create the folder.
  if (!PassWriteGate() || message == nullptr || *message == L'\0') return kInvalidParameter;

  try {
    Zephrane::UniqueFileHandle file;
    std::uint32_t code = OpenLogFile(file);
    if (code != kSuccess) return code;

    std::wstring text;
    code = FormatLine(sourceFile, function, line, level, message, text);
    if (code != kSuccess) return code;

    DWORD written = 0;
    // The byte count is characters times two; no terminator is written.
    if (!::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written,
                     nullptr)) {
      code = ::GetLastError();
    }
    // The line goes to the debugger when that option is set, even if the file write failed.
    if ((options_ & kOptionDebugger) != 0 && !text.empty()) ::OutputDebugStringW(text.c_str());
    return code;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

// With threshold 3, levels 3 and above pass; with 10000 none of the named levels do.
bool CLogging::IsLevelEnabled(std::uint32_t level) { return level >= severity_; }

void CLogging::SetMaxEntries(std::uint32_t maxEntries) {
  // Example: 1 becomes 2, 500 becomes 100, 7 stays 7.
  maxEntries_ = maxEntries < kMinMaxEntries ? kMinMaxEntries : (maxEntries > kMaxMaxEntries ? kMaxMaxEntries
                                                                                            : maxEntries);
}

std::uint32_t CLogging::GetMaxEntries() { return maxEntries_; }

void CLogging::SetMaxSize(std::uint32_t maxSize) {
  // Example: 1000 becomes 262144, 20971520 becomes 10485760.
  maxSize_ = maxSize < kMinMaxSize ? kMinMaxSize : (maxSize > kMaxMaxSize ? kMaxMaxSize : maxSize);
}

std::uint32_t CLogging::GetMaxSize() { return maxSize_; }

void CLogging::SetSeverity(std::uint32_t severity) {
  // Example: 0 becomes 1, 9 becomes 6.
  severity_ = severity < 1 ? 1 : (severity > kMaxSeverity ? kMaxSeverity : severity);
}

std::uint32_t CLogging::GetSeverity() { return severity_; }

std::uint32_t CLogging::AddRef() { return static_cast<std::uint32_t>(++refCount_); }

std::uint32_t CLogging::Release() {
  // The value tested is the one this decrement produced, so a concurrent AddRef cannot change it;
  // a Release without any AddRef gives -1 and deletes nothing.
  const std::int32_t count = --refCount_;
  if (count == 0) delete this;
  return static_cast<std::uint32_t>(count);
}

std::uint32_t CLogging::GetLogRoot(wchar_t* buffer) {
  // The shell accepts a null buffer; the caller would then go on without a root.
  if (buffer == nullptr) return kInvalidParameter;
  // CSIDL_FLAG_CREATE makes the shell create the folder when it is missing; the buffer must hold
  // MAX_PATH characters.
  const HRESULT result =
      ::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, buffer);
  // Every failing HRESULT is reported as 87.
  return SUCCEEDED(result) ? kSuccess : kInvalidParameter;
}

std::wstring CLogging::FormatTimestamp(const SYSTEMTIME& localTime) {
  WORD hour = localTime.wHour;
  const wchar_t* half = hour < 12 ? L"AM" : L"PM";
  hour = static_cast<WORD>(hour % 12);
  // Example: hour 0 shows as 12 AM, 12 as 12 PM, 13 as 1 PM.
  if (hour == 0) hour = 12;
  return Zephrane::FormatWide(L"%02hu/%02hu/%hu %02hu:%02hu:%02hu %s$", localTime.wMonth, localTime.wDay,
                              localTime.wYear, hour, localTime.wMinute, localTime.wSecond, half);
}

std::wstring CLogging::FitToWidth(const wchar_t* text, std::size_t width) {
  std::wstring fitted = text == nullptr ? std::wstring() : std::wstring(text);
  if (fitted.size() > width) fitted.resize(width);
  // Example with width 5: "abcdefg" gives "abcde", "ab" gives three blanks then "ab", null gives
  // five blanks.
  fitted.insert(0, width - fitted.size(), L' ');
  return fitted;
}

std::wstring CLogging::ComposeLine(const SYSTEMTIME& localTime, const wchar_t* levelName, std::uint32_t options,
                                   const wchar_t* moduleFileName, std::uint32_t processId, std::uint32_t threadId,
                                   const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                                   const wchar_t* message) {
  // Pieces follow the level in a fixed order: module, process and thread, source and line,
  // function, then the message.
  std::wstring text = Zephrane::FormatWide(L"%s -- (%s)$", FormatTimestamp(localTime).c_str(),
                                           levelName == nullptr ? L"" : levelName);
  // Each option's blank is written even when its piece is empty.
  if ((options & kOptionModule) != 0) {
    text += L' ';
    if (moduleFileName != nullptr && *moduleFileName != L'\0') {
      text += Zephrane::FormatWide(L"[%s]$", FitToWidth(moduleFileName, kModuleWidth).c_str());
    }
  }
  if ((options & kOptionProcessAndThread) != 0) {
    text += L' ';
    // Ids are padded to five places; a longer id widens the bracket.
    text += Zephrane::FormatWide(L"[PID:%5d TID:%5d]$", processId, threadId);
  }
  if ((options & kOptionSourceLine) != 0) {
    text += L' ';
    if (sourceFile != nullptr && *sourceFile != L'\0') {
      // Only the file name of the source path is shown.
      const std::wstring name = FileNamePart(sourceFile);
      text += Zephrane::FormatWide(L"[%s:%5d]$", FitToWidth(name.c_str(), kSourceWidth).c_str(), line);
    }
  }
  if ((options & kOptionFunction) != 0) {
    text += L' ';
    if (function != nullptr && *function != L'\0') {
      text += Zephrane::FormatWide(L"[%s()]$", FitToWidth(function, kFunctionWidth).c_str());
    }
  }
  text += L' ';
  if (message != nullptr) text += message;
  // A message ending in "\n" keeps its own ending, so "done\n" gets no "\r\n"; an empty message
  // still ends in a blank and "\r\n".
  if (text.empty() || text.back() != L'\n') text += L"\r\n";
  return text;
}

std::uint32_t CLogging::InitializeLogger(const wchar_t* groupName, HINSTANCE moduleInstance,
                                         const wchar_t* hostName) {
  // Cleared first, so a return part way through leaves the logger uninitialised.
  initialized_ = false;
  // A null group or host means none; only an empty string is refused.
  if ((groupName != nullptr && *groupName == L'\0') || (hostName != nullptr && *hostName == L'\0')) {
    return kInvalidParameter;
  }
  groupName_ = groupName != nullptr ? groupName : L"";

  std::wstring programPath;
  std::uint32_t code = ModulePath(nullptr, programPath);
  if (code != kSuccess) return code;
  const std::wstring programFile = FileNamePart(programPath);
  const std::size_t dot = programFile.rfind(L'.');
  // The extension is cut at the last dot: "svc.host.exe" gives "svc.host", a name with no dot
  // stays whole.
  exeName_ = dot == std::wstring::npos ? programFile : programFile.substr(0, dot);
  if (exeName_.empty()) return kOutOfMemory;

  // The mutex name depends on the executable name alone, so loggers of different groups and hosts
  // in that executable share it.
  code = CreateLogMutex(exeName_);
  if (code != kSuccess) return code;

  moduleFileName_ = programFile;
  std::wstring modulePath;
  // When the module's name cannot be read, the program's file name stays and Initialize still
  // succeeds.
  if (moduleInstance != nullptr && ModulePath(moduleInstance, modulePath) == kSuccess) {
    moduleFileName_ = FileNamePart(modulePath);
  }

  hostName_ = hostName != nullptr ? hostName : L"";

  code = BuildPaths();
  if (code != kSuccess) return code;

  // Runs after BuildPaths because it finds the two ini files through those paths.
  LoadSettings();

  processId_ = ::GetCurrentProcessId();
  initialized_ = true;
  return kSuccess;
}

std::uint32_t CLogging::CreateLogMutex(const std::wstring& exeName) {
  const std::wstring name = Zephrane::FormatWide(L"%s_%s", exeName.c_str(), kMutexSuffix);
  // When another process made the mutex first, this opens the same object; ownership is not taken
  // here.
  HANDLE created = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (created == nullptr) return ::GetLastError();
  // After an Uninitialize the old handle may be the one Initialize's scope waited on; this one
  // names the same mutex, and ownership belongs to the thread, so the scope's release through it
  // still works.
  mutex_.reset(created);
  return kSuccess;
}

std::uint32_t CLogging::BuildPaths() {
  if (exeName_.empty()) return kInvalidParameter;
  wchar_t root[MAX_PATH] = {};
  const std::uint32_t code = GetLogRoot(root);
  if (code != kSuccess) return code;
  // Ensures termination whatever the shell left in the buffer.
  root[MAX_PATH - 1] = L'\0';

  const std::wstring logRoot = std::wstring(root) + kLogRootTail;
  if (!groupName_.empty()) {
    // With group "G" and executable "tool": <root>\Kestrane\KSLOGS\G\tool; without a group,
    // <root>\Kestrane\KSLOGS\tool.
    logFolder_ = Zephrane::FormatWide(L"%s%s\\%s", logRoot.c_str(), groupName_.c_str(), exeName_.c_str());
  } else {
    logFolder_ = Zephrane::FormatWide(L"%s%s", logRoot.c_str(), exeName_.c_str());
  }
  moduleIniPath_ = Zephrane::FormatWide(L"%s\\%s", logFolder_.c_str(), kIniName);
  rootIniPath_ = Zephrane::FormatWide(L"%s%s", logRoot.c_str(), kIniName);
  return kSuccess;
}

void CLogging::LoadSettings() {
  // With neither file present nothing is read and the current settings stay.
  if (::GetFileAttributesW(moduleIniPath_.c_str()) == INVALID_FILE_ATTRIBUTES &&
      ::GetFileAttributesW(rootIniPath_.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return;
  }
  Zephrane::CObfuscatedIniReader moduleReader(true);
  Zephrane::CObfuscatedIniReader rootReader(true);
  moduleReader.Load(moduleIniPath_);
  rootReader.Load(rootIniPath_);

  std::uint32_t value = 0;
  if (ReadSetting(moduleReader, rootReader, L"Enable", 1, value)) enabled_ = value != 0;
  if (ReadSetting(moduleReader, rootReader, L"MaxSize", kDefaultMaxSize, value)) SetMaxSize(value);
  if (ReadSetting(moduleReader, rootReader, L"MaxEntries", kDefaultMaxEntries, value)) SetMaxEntries(value);
  // Severity is range-checked by IsValidSetting rather than clamped by SetSeverity, and Options is
  // taken as read.
  if (ReadSetting(moduleReader, rootReader, L"Severity", kDefaultSeverity, value)) severity_ = value;
  if (ReadSetting(moduleReader, rootReader, L"Options", kDefaultOptions, value)) options_ = value;
}

bool CLogging::ReadSetting(Zephrane::CObfuscatedIniReader& moduleReader, Zephrane::CObfuscatedIniReader& rootReader,
                           const wchar_t* key, std::uint32_t defaultValue, std::uint32_t& out) {
  if (key == nullptr || *key == L'\0') return false;
  std::int32_t stored = 0;
  // An invalid value is replaced in its own file by the default; the module level still gives way to a valid
  // root-level value then.
  if (moduleReader.GetInt(kIniSection, key, stored)) {
    if (IsValidSetting(key, static_cast<std::uint32_t>(stored))) {
      out = static_cast<std::uint32_t>(stored);
      return true;
    }
    out = defaultValue;
    // A failed rewrite ends the lookup with false, so the caller leaves the setting unchanged.
    if (!moduleReader.WriteInt(kIniSection, key, static_cast<std::int32_t>(defaultValue))) return false;
  }
  if (rootReader.GetInt(kIniSection, key, stored)) {
    if (IsValidSetting(key, static_cast<std::uint32_t>(stored))) {
      out = static_cast<std::uint32_t>(stored);
      return true;
    }
    out = defaultValue;
    return rootReader.WriteInt(kIniSection, key, static_cast<std::int32_t>(defaultValue));
  }
  // Neither file has the key: the default is applied, e.g. Enable becomes 1.
  out = defaultValue;
  return true;
}

bool CLogging::IsValidSetting(const wchar_t* key, std::uint32_t value) {
  if (key == nullptr || *key == L'\0') return false;
  // Keys are compared without case; Enable, Options and any other key accept every value.
  if (::_wcsicmp(key, L"MaxSize") == 0) return value >= kMinMaxSize && value <= kMaxMaxSize;
  if (::_wcsicmp(key, L"MaxEntries") == 0) return value >= kMinMaxEntries && value <= kMaxMaxEntries;
  if (::_wcsicmp(key, L"Severity") == 0) return value <= kMaxSeverity;
  return true;
}

bool CLogging::ReadStoredLogIndex(std::uint32_t& index) {
  if (!isFile(moduleIniPath_.c_str())) return false;
  Zephrane::CObfuscatedIniReader reader(true);
  if (!reader.Load(moduleIniPath_)) return false;
  std::int32_t stored = 0;
  if (!reader.GetInt(kIniSection, kLastLogIndexKey, stored)) return false;
  // A negative stored value becomes a large index, which OpenLogFile treats as past the end and
  // restarts at file 000.
  index = static_cast<std::uint32_t>(stored);
  return true;
}

std::uint32_t CLogging::ReadLastLogIndex() {
  std::uint32_t stored = 0;
  const bool haveStored = ReadStoredLogIndex(stored);
  // The remembered index wins when its last store failed or nothing can be read back; otherwise
  // the stored value, else 0.
  if (haveRememberedIndex_ && (indexStoreFailed_ || !haveStored)) return rememberedIndex_;
  return haveStored ? stored : 0;
}

std::uint32_t CLogging::WriteLastLogIndex(std::uint32_t index) {
  if (moduleIniPath_.empty()) return kInvalidParameter;
  Zephrane::CObfuscatedIniReader reader(true);
  reader.Load(moduleIniPath_);
  // The result of Load is not checked; success rests on WriteInt alone.
  return reader.WriteInt(kIniSection, kLastLogIndexKey, static_cast<std::int32_t>(index)) ? kSuccess
                                                                                         : kInvalidParameter;
}

void CLogging::RememberLogIndex(std::uint32_t index) {
  rememberedIndex_ = index;
  haveRememberedIndex_ = true;
  // Recording the failure makes ReadLastLogIndex prefer this index over an older value in the
  // file.
  indexStoreFailed_ = WriteLastLogIndex(index) != kSuccess;
}

std::uint32_t CLogging::OpenLogFile(Zephrane::UniqueFileHandle& file) {
  if (logFolder_.empty() || exeName_.empty()) return kInvalidParameter;

  std::uint32_t index = ReadLastLogIndex();
  std::wstring base = Zephrane::FormatWide(L"%s\\%s", logFolder_.c_str(), exeName_.c_str());
  if (!hostName_.empty()) base += L"_" + hostName_;
  const auto fileName = [&base](std::uint32_t i) {
    // Example: folder F, executable "tool", host "h", index 2 gives F\tool_h002.log.
    return base + Zephrane::FormatWide(L"%0.3u%s", i, kLogExtension);
  };

  const std::uint32_t maxEntries = maxEntries_;
  // An index at or past the count (e.g. 7 after MaxEntries dropped from 10 to 3) restarts at file
  // 000, emptied.
  if (index >= maxEntries) {
    const std::uint32_t code = OpenFile(file, fileName(0), CREATE_ALWAYS);
    RememberLogIndex(0);
    return code;
  }

  const std::wstring current = fileName(index);
  WIN32_FIND_DATAW found = {};
  Zephrane::UniqueFindHandle find(::FindFirstFileW(current.c_str(), &found));
  // A missing current file is created; the stored index already points at it.
  if (!find.valid()) return OpenFile(file, current, CREATE_ALWAYS);

  const std::uint64_t size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  // The size is checked before writing, so a file can grow past maxSize by the last line written
  // to it.
  if (size < maxSize_) return OpenFile(file, current, OPEN_EXISTING);

  // A full file moves on: with 3 files, index 2 wraps to 0 and 0 moves to 1; CREATE_ALWAYS empties
  // the next file.
  index = index + 1 >= maxEntries ? 0 : index + 1;
  const std::uint32_t code = OpenFile(file, fileName(index), CREATE_ALWAYS);
  RememberLogIndex(index);
  return code;
}

std::uint32_t CLogging::OpenFile(Zephrane::UniqueFileHandle& file, const std::wstring& name, DWORD disposition) {
  if (name.empty()) return kInvalidParameter;
  // Both share modes let other loggers open the same file while this handle is open.
  file.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE, nullptr));
  if (!file.valid()) return ::GetLastError();
  // An existing file is positioned at its end so the line is appended.
  if (disposition == OPEN_EXISTING) {
    ::SetFilePointerEx(file.get(), LARGE_INTEGER{}, nullptr, FILE_END);
  } else if (disposition == CREATE_NEW || disposition == CREATE_ALWAYS) {
    // Only files opened to be created or emptied begin with this mark, ahead of any line.
    static const BYTE kByteOrderMark[2] = {0xFF, 0xFE};
    DWORD written = 0;
    ::WriteFile(file.get(), kByteOrderMark, sizeof(kByteOrderMark), &written, nullptr);
  }
  return kSuccess;
}

std::uint32_t CLogging::FormatLine(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                                   std::uint32_t level, const wchar_t* message, std::wstring& text) {
  // These checks run after OpenLogFile, so a refused level can still have created or rotated a
  // file.
  if (message == nullptr || *message == L'\0') return kInvalidParameter;
  const wchar_t* levelName = GetLevelName(level);
  if (levelName == nullptr) return kInvalidParameter;
  SYSTEMTIME now = {};
  ::GetLocalTime(&now);
  try {
    // options_ is read once for the whole line; the thread id is that of Log's caller.
    text = ComposeLine(now, levelName, options_, moduleFileName_.c_str(), processId_, ::GetCurrentThreadId(),
                       sourceFile, function, line, message);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kSuccess;
}

bool CLogging::PassWriteGate() {
  const WriteGate gate = writeGate_;
  if (gate == WriteGate::kOpen) return true;
  if (gate == WriteGate::kClosed) return false;
  // The folder is made once per logger; success keeps the gate open for every later call.
  if (EnsureLogFolder() == kSuccess) {
    writeGate_ = WriteGate::kOpen;
    return true;
  }
  // Failure closes the gate and also stops LogV through enabled_ and the threshold, until Reset.
  enabled_ = false;
  severity_ = kClosedSeverity;
  writeGate_ = WriteGate::kClosed;
  return false;
}

std::uint32_t CLogging::EnsureLogFolder() {
  if (logFolder_.empty()) return kInvalidParameter;
  return createDirectoryPath(logFolder_.c_str(), nullptr) ? kSuccess : kInvalidParameter;
}

// Every field except refCount_ and mutex_ returns to its constructed value; the mutex handle stays
// so the scope around Uninitialize can still release it.
void CLogging::Reset() {
  initialized_ = false;
  groupName_.clear();
  exeName_.clear();
  moduleFileName_.clear();
  processId_ = 0;
  hostName_.clear();
  logFolder_.clear();
  rootIniPath_.clear();
  moduleIniPath_.clear();
  maxSize_ = kDefaultMaxSize;
  maxEntries_ = kDefaultMaxEntries;
  severity_ = kDefaultSeverity;
  options_ = kDefaultOptions;
  enabled_ = true;
  writeGate_ = WriteGate::kCheckFolder;
  haveRememberedIndex_ = false;
  indexStoreFailed_ = false;
  rememberedIndex_ = 0;
}

const wchar_t* CLogging::GetLevelName(std::uint32_t level) { return LogLevelName(level); }

}  // namespace ETWLogging
