#include "support/etwlogging/CETWLogging.h"

#include "support/etwlogging/CETWConfigurationListener.h"
#include "support/etwlogging/EventPayload.h"
#include "support/etwlogging/ImageInformation.h"
#include "support/zephrane/CriticalSectionLock.h"
#include "support/zephrane/ProcessHelpers.h"

#include <cstdarg>
#include <cstddef>
#include <new>

namespace ETWLogging {
namespace {

constexpr std::uint32_t kAlreadyInitialized = 20001;
constexpr std::uint32_t kDefaultLevel = 3;
constexpr std::uint32_t kLowestLevel = 1;
constexpr std::uint32_t kHighestLevel = 6;
constexpr UCHAR kEventType = 1;
constexpr TRACEHANDLE kInvalidTraceHandle = static_cast<TRACEHANDLE>(-1);

// {CD1DAAD0-54CC-11E0-B8AF-0800200C9A66}
constexpr GUID kEventClassGuid = {0xCD1DAAD0, 0x54CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};

// What TraceEvent receives: the header followed by the one field that points at the payload.
struct TraceEventBlock {
  EVENT_TRACE_HEADER header;
  MOF_FIELD payload;
};
static_assert(sizeof(TraceEventBlock) == 64, "the event header and its payload field take 64 bytes");

}  // namespace

CETWLogging::CETWLogging(ETWTraceAPI* traceApi)
    : traceApi_(traceApi != nullptr ? traceApi : &SystemETWTraceAPI()) {
  ::InitializeCriticalSectionAndSpinCount(&criticalSection_, 4000);
}

CETWLogging::~CETWLogging() {
  Uninitialize();
  if (registrationHandle_ != 0) {
    traceApi_->UnregisterTraceGuids(registrationHandle_);
    registrationHandle_ = 0;
  }
  listener_.reset();
  ::DeleteCriticalSection(&criticalSection_);
}

std::uint32_t CETWLogging::Initialize(const wchar_t* groupName, HINSTANCE moduleInstance, const wchar_t* hostName,
                                      LoggingConfigListenerIf* listener) {
  return Initialize_ex(nullptr, groupName, moduleInstance, hostName, listener);
}

std::uint32_t CETWLogging::Register() {
  if (registered_.load(std::memory_order_acquire)) return ERROR_SUCCESS;
  Zephrane::CriticalSectionLock lock(criticalSection_);
  if (registered_.load(std::memory_order_relaxed)) return ERROR_SUCCESS;

  TRACE_GUID_REGISTRATION registration{&eventClassGuid_, nullptr};
  TRACEHANDLE handle = 0;
  const ULONG result = traceApi_->RegisterTraceGuidsW(&CETWLogging::ControlCallbackEntry, this,
                                                      &properties_.providerGuid, 1, &registration, nullptr,
                                                      nullptr, &handle);
  if (registrationHandle_ != 0) traceApi_->UnregisterTraceGuids(registrationHandle_);
  registrationHandle_ = handle;
  // A failed registration is reported to this one caller and not retried; events then go nowhere.
  registered_.store(true, std::memory_order_release);
  return result;
}

void CETWLogging::GetComponentPath(std::wstring& componentPath) { componentPath = componentPath_; }

void CETWLogging::GetGroupName(std::wstring& groupName) { groupName = groupName_; }

std::uint32_t CETWLogging::Uninitialize() {
  if (!registered_.load(std::memory_order_acquire)) return ERROR_SUCCESS;
  return Shutdown();
}

void CETWLogging::SetEnabled(bool enabled) { enabled_.store(enabled); }

bool CETWLogging::IsEnabled() { return enabled_.load(); }

void CETWLogging::LogV(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                       const wchar_t* format, ...) {
  if (!enabled_.load() || !IsLevelEnabled(level) || format == nullptr || *format == L'\0') return;
  va_list args;
  va_start(args, format);
  try {
    const std::wstring message = FormatRecordTextV(format, args);
    SendRecord(level, sourceFile, function, line, message);
  } catch (const std::bad_alloc&) {
    // A record that cannot be built is dropped: logging never stops its caller.
  }
  va_end(args);
}

// The message is the front's finished text: it is sent as it stands, as LogV would send the expansion of "%s" with
// it, whose "(null)" stands for a missing text.
std::uint32_t CETWLogging::Log(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                               std::uint32_t level, const wchar_t* message) {
  if (!enabled_.load() || !IsLevelEnabled(level)) return ERROR_SUCCESS;
  SendRecord(level, sourceFile, function, line, CutRecordText(message != nullptr ? message : L"(null)"));
  return ERROR_SUCCESS;
}

bool CETWLogging::IsLevelEnabled(std::uint32_t level) {
  return level >= severity_.load() || level == kDefaultLevel;
}

void CETWLogging::SetMaxEntries(std::uint32_t) {}

std::uint32_t CETWLogging::GetMaxEntries() { return 0; }

void CETWLogging::SetMaxSize(std::uint32_t) {}

std::uint32_t CETWLogging::GetMaxSize() { return 0; }

void CETWLogging::SetSeverity(std::uint32_t severity) {
  if (severity < kLowestLevel) severity = kLowestLevel;
  if (severity > kHighestLevel) severity = kHighestLevel;
  severity_.store(severity);
}

std::uint32_t CETWLogging::GetSeverity() { return severity_.load(); }

std::uint32_t CETWLogging::AddRef() { return 0; }

std::uint32_t CETWLogging::Release() { return 0; }

std::uint32_t CETWLogging::Initialize_ex(const wchar_t* configName, const wchar_t* groupName,
                                         HINSTANCE moduleInstance, const wchar_t* hostName,
                                         LoggingConfigListenerIf* listener) {
  if (registered_.load()) return kAlreadyInitialized;
  if (groupName != nullptr && *groupName == L'\0') return ERROR_INVALID_PARAMETER;
  groupName_ = groupName != nullptr ? groupName : L"";
  if (hostName != nullptr && *hostName == L'\0') return ERROR_INVALID_PARAMETER;
  if (!properties_.Load(configName)) return ERROR_INVALID_PARAMETER;

  GetModuleName(nullptr, processFileName_, false);
  GetModuleName(moduleInstance, moduleName_, true);
  BuildComponentPath();

  listener_.reset();
  if (listener != nullptr) {
    listener_.reset(listener);
  } else {
    listener_.reset(new (std::nothrow) CETWConfigurationListener(properties_, this));
  }
  if (listener_ != nullptr) listener_->OnEnable(true, kDefaultLevel, 0);

  processId_ = ::GetCurrentProcessId();
  const internal::ImageInformation& image = internal::ImageInformation::ForThisImage();
  imageFileName_ = image.FileName();
  imageVersion_ = image.Version();
  SetEventClassGuid();
  return ERROR_SUCCESS;
}

bool CETWLogging::IsOwnLoggerHandle(std::uint64_t handle) { return handle == sessionHandle_.load(); }

std::uint32_t CETWLogging::ControlCallback(std::uint32_t requestCode, void* buffer) {
  switch (requestCode) {
    case WMI_ENABLE_EVENTS: {
      ::SetLastError(ERROR_SUCCESS);
      const TRACEHANDLE handle = traceApi_->GetTraceLoggerHandle(buffer);
      if (handle == kInvalidTraceHandle) return ::GetLastError();
      std::uint64_t current = 0;
      // The first session keeps the provider; another session's enable is ignored.
      if (!sessionHandle_.compare_exchange_strong(current, handle) && current != handle) return ERROR_SUCCESS;
      if (listener_ != nullptr) {
        const UCHAR level = traceApi_->GetTraceEnableLevel(handle);
        if (level == 0) return ::GetLastError();
        const ULONG flags = traceApi_->GetTraceEnableFlags(handle);
        listener_->OnEnable(true, level, flags);
      }
      return ERROR_SUCCESS;
    }
    case WMI_DISABLE_EVENTS: {
      if (listener_ != nullptr) listener_->OnEnable(false, severity_.load(), 0);
      const TRACEHANDLE handle = traceApi_->GetTraceLoggerHandle(buffer);
      if (handle != kInvalidTraceHandle && handle != 0) {
        std::uint64_t expected = handle;
        sessionHandle_.compare_exchange_strong(expected, 0);
      }
      return ERROR_SUCCESS;
    }
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

void CETWLogging::SetEventClassGuid() { eventClassGuid_ = kEventClassGuid; }

void CETWLogging::GetModuleName(HMODULE module, std::wstring& out, bool stripExtension) {
  std::wstring directory;
  std::wstring fileName;
  if (!getModuleDirectoryAndName(module, directory, false, fileName)) return;
  if (stripExtension) {
    const std::size_t dot = fileName.rfind(L'.');
    if (dot != std::wstring::npos) fileName.erase(dot);
  }
  out = fileName;
}

void CETWLogging::BuildComponentPath() {
  componentPath_ = groupName_;
  if (!moduleName_.empty()) componentPath_ += L"\\" + moduleName_;
}

std::uint32_t CETWLogging::UnregisterProvider() {
  Zephrane::CriticalSectionLock lock(criticalSection_);
  if (registrationHandle_ == 0) return ERROR_SUCCESS;
  const ULONG result = traceApi_->UnregisterTraceGuids(registrationHandle_);
  registrationHandle_ = 0;
  registered_.store(false);
  return result;
}

std::uint32_t CETWLogging::Shutdown() {
  SetEnabled(false);
  return UnregisterProvider();
}

void CETWLogging::FillEventRecord(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                                  EventRecord& record) {
  record.processId = processId_;
  record.threadId = ::GetCurrentThreadId();
  record.sourceFile = sourceFile != nullptr ? std::wstring_view(sourceFile) : std::wstring_view();
  record.function = function != nullptr ? std::wstring_view(function) : std::wstring_view();
  record.line = line;
  record.groupName = groupName_;
  if (record.imageFileName.empty()) record.imageFileName = imageFileName_;
  record.imageVersion = imageVersion_;
  record.processFileName = processFileName_;
}

ULONG WINAPI CETWLogging::ControlCallbackEntry(WMIDPREQUESTCODE requestCode, PVOID context, ULONG*,
                                               PVOID buffer) {
  if (context == nullptr) return ERROR_INVALID_PARAMETER;
  return static_cast<CETWLogging*>(context)->ControlCallback(static_cast<std::uint32_t>(requestCode), buffer);
}

void CETWLogging::SendRecord(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function,
                             std::uint32_t line, std::wstring_view message) {
  if (level == kHighestLevel) level = kDefaultLevel;
  EventRecord record;
  FillEventRecord(sourceFile, function, line, record);
  record.message = message;
  SendEvent(level, record);
}

void CETWLogging::SendEvent(std::uint32_t level, const EventRecord& record) {
  EventPayload payload;
  if (!payload.Build(record)) return;

  TraceEventBlock block{};
  block.header.Size = sizeof(block);
  block.header.Class.Type = kEventType;
  block.header.Class.Level = static_cast<UCHAR>(level >= 1 && level <= 5 ? level : kDefaultLevel);
  block.header.Class.Version = 1;
  block.header.Guid = eventClassGuid_;
  block.header.Flags = WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_MOF_PTR;
  block.payload.DataPtr = reinterpret_cast<ULONG64>(payload.Data());
  block.payload.Length = payload.Size();
  block.payload.DataType = 0;
  // Without an enabling session the handle is 0 and the system drops the event.
  traceApi_->TraceEvent(sessionHandle_.load(), &block.header);
}

}  // namespace ETWLogging
