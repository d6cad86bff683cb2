// A module library built on the module base, for tests that run a host (Corvane.exe among them) against real
// module libraries. Each module object is steered by its configuration file, an INI file read at initialize:
//   [Probe]
//   FailInitialize=<status>   initialize returns that status (decimal or 0x hex)
//   FailStart=<status>        start returns that status
//   Publish=<topic>           start publishes a message on that topic, its payload the "data_keys" parameter
//   PublishCount=<n>          start publishes that message n times, as fast as the bus takes them (default once)
//   PayloadFile=<path>        the message's payload is the text of that UTF-8 file in place of "data_keys"
//   HangIn=initialize|start|callback
//                             initialize, start, or every received message's callback, blocks for ever once it has
//                             recorded its event (a stuck component)
//   UnloadOn=<topic>          initialize subscribes to the topic; each message is recorded, the first one asks to
//                             be unloaded
//   StayLoaded=1              start does not ask to be unloaded (without UnloadOn, start always asks at its end)
//   ReadValue=<key>\<name>    each received message is recorded with the text of that HKLM registry value as it
//                             is at that moment ("value" field; absent when the value cannot be read)
// and records what happens to it, one line per event, in "<configuration file>.trace", in the format that
// tests/testmodule/TestModuleTrace.h reads: sequence|thread id|event|result|key=value|...
// Events: initialize (name, config, one "param:<name>" per parameter, in name order), start, publish (topic),
// received (name, sender, payload), unload, stop, uninitialize, destroyed. A module without a configuration file
// records nothing and asks to be unloaded at the end of start.

#include "framework/message/Message.h"
#include "modulebase/BaseModule.h"
#include "modulebase/ModuleObjectFactory.h"
#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/RegValueHelpers.h"
#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

using Field = std::pair<std::wstring, std::wstring>;

std::mutex g_traceMutex;
std::atomic<std::uint32_t> g_sequence{0};

std::string Utf8(const std::wstring& text) {
  std::int32_t size = 0;
  if (RegValueHelpers::WideToAnsi(CP_UTF8, text.c_str(), nullptr, &size) != 0 || size <= 1) return std::string();
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (RegValueHelpers::WideToAnsi(CP_UTF8, text.c_str(), &bytes[0], &size) != 0) return std::string();
  bytes.resize(std::strlen(bytes.c_str()));
  return bytes;
}

class ProbeModule : public Vorlund::BaseModule {
 public:
  ~ProbeModule() override { Record(L"destroyed", MODULE_STATUS_SUCCESS); }

  ModuleStatus initialize() override {
    LogRecord(LOG_LEVEL_NORMAL, L"ProbeModule", L"ProbeModule::initialize", 1, L"Probe module %ls initialized.",
              name.c_str());
    if (!configFilePath.empty()) tracePath_ = configFilePath + L".trace";
    std::vector<Field> fields = {{L"name", name}, {L"config", configFilePath}};
    for (const auto& parameter : std::map<std::wstring, std::wstring>(parameters.begin(), parameters.end())) {
      fields.emplace_back(L"param:" + parameter.first, parameter.second);
    }
    const ModuleStatus forced = Setting(L"FailInitialize");
    if (forced != MODULE_STATUS_SUCCESS) return Record(L"initialize", forced, fields);

    const std::wstring topic = Text(L"UnloadOn");
    ModuleStatus status = MODULE_STATUS_SUCCESS;
    if (!topic.empty()) {
      unloadOnMessage_ = true;
      status = subscribe(topic, [this](std::shared_ptr<Vorlund::Message> message) { return Received(*message); });
      fields.emplace_back(L"subscribed", topic);
    }
    Record(L"initialize", status, fields);
    if (Text(L"HangIn") == L"initialize") HangForEver();
    return status;
  }

  ModuleStatus start() override {
    const ModuleStatus forced = Setting(L"FailStart");
    if (forced != MODULE_STATUS_SUCCESS) return Record(L"start", forced);
    Record(L"start", MODULE_STATUS_SUCCESS);
    if (Text(L"HangIn") == L"start") HangForEver();
    const std::wstring topic = Text(L"Publish");
    if (!topic.empty()) {
      const std::wstring payload = Payload();
      const std::uint32_t count = Text(L"PublishCount").empty() ? 1 : Setting(L"PublishCount");
      for (std::uint32_t i = 0; i < count; ++i) {
        Record(L"publish", publish(Vorlund::Message::create(topic, name, payload)), {{L"topic", topic}});
      }
    }
    if (!unloadOnMessage_ && Setting(L"StayLoaded") == 0) Record(L"unload", unload());
    return MODULE_STATUS_SUCCESS;
  }

  // The host may stop the module as soon as a callback has asked to leave: it waits here until that callback has
  // recorded its request, so that the trace keeps the order of events and the callback touches no member after.
  ModuleStatus stop() override {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    return Record(L"stop", MODULE_STATUS_SUCCESS);
  }
  ModuleStatus uninitialize() override {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    return Record(L"uninitialize", MODULE_STATUS_SUCCESS);
  }

 private:
  ModuleStatus Received(const Vorlund::Message& message) {
    std::vector<Field> fields = {{L"name", message.name}, {L"sender", message.sender}, {L"payload", message.payload}};
    std::wstring value;
    if (ReadValue(Text(L"ReadValue"), value)) fields.emplace_back(L"value", value);
    Record(L"received", MODULE_STATUS_SUCCESS, fields);
    if (Text(L"HangIn") == L"callback") HangForEver();
    std::lock_guard<std::mutex> lock(callbackMutex_);
    if (!unloadRequested_.exchange(true)) Record(L"unload", unload());
    return MODULE_STATUS_SUCCESS;
  }

  [[noreturn]] static void HangForEver() {
    for (;;) ::Sleep(INFINITE);
  }

  // The published payload: the text of PayloadFile when one is named, else the "data_keys" parameter.
  std::wstring Payload() const {
    const std::wstring path = Text(L"PayloadFile");
    if (path.empty()) {
      const auto found = parameters.find(L"data_keys");
      return found != parameters.end() ? found->second : std::wstring();
    }
    Zephrane::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    if (!file || !::GetFileSizeEx(file.get(), &size)) return std::wstring();
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() && !::ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr)) {
      return std::wstring();
    }
    bytes.resize(read);
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    if (length > 0) ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], length);
    return text;
  }

  // The text of the HKLM value named by "<key path>\<value name>"; false when there is none.
  static bool ReadValue(const std::wstring& path, std::wstring& value) {
    const std::size_t split = path.rfind(L'\\');
    if (split == std::wstring::npos) return false;
    const std::wstring key = path.substr(0, split);
    const std::wstring name = path.substr(split + 1);
    DWORD size = 0;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS) {
      return false;
    }
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, &text[0], &size) !=
        ERROR_SUCCESS) {
      return false;
    }
    text.resize(std::wcslen(text.c_str()));
    value = std::move(text);
    return true;
  }

  std::wstring Text(const wchar_t* key) const {
    if (configFilePath.empty()) return std::wstring();
    wchar_t value[256] = {};
    ::GetPrivateProfileStringW(L"Probe", key, L"", value, 256, configFilePath.c_str());
    return value;
  }

  std::uint32_t Setting(const wchar_t* key) const {
    return static_cast<std::uint32_t>(std::wcstoul(Text(key).c_str(), nullptr, 0));
  }

  ModuleStatus Record(const wchar_t* event, ModuleStatus result, const std::vector<Field>& fields = {}) {
    if (tracePath_.empty()) return result;
    std::wstring line = std::to_wstring(++g_sequence) + L"|" + std::to_wstring(::GetCurrentThreadId()) + L"|" + event +
                        L"|" + std::to_wstring(result);
    for (const Field& field : fields) line += L"|" + field.first + L"=" + field.second;
    const std::string bytes = Utf8(line) + "\n";
    std::lock_guard<std::mutex> lock(g_traceMutex);
    Zephrane::UniqueFileHandle file(::CreateFileW(tracePath_.c_str(), FILE_APPEND_DATA,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
      DWORD written = 0;
      ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    return result;
  }

  std::wstring tracePath_;
  bool unloadOnMessage_ = false;
  std::atomic<bool> unloadRequested_{false};
  std::mutex callbackMutex_;
};

}  // namespace

namespace Vorlund {

Module* createModuleObject() { return new (std::nothrow) ProbeModule(); }

}  // namespace Vorlund
