#pragma once

// A world of fake libraries for the module manager's tests: a library loader over in-memory libraries, each fake
// module library with export functions of its own and its own load count, a fake bus library whose subscriptions a
// test delivers to on a thread of its choosing, and one journal of everything that happened, in order, with the
// thread that did it. Only one world exists at a time: the export functions find it through a global.

#include "common/ModuleContract.h"
#include "common/QuorlinkApi.h"
#include "framework/AppConfig.h"
#include "framework/DllAPI.h"
#include "framework/ModuleManager.h"
#include "support/zephrane/WindowsHeaders.h"
#include "tests/framework/LibraryFakes.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace test {

// The most fake module libraries one world offers.
constexpr std::size_t kMaxFakeLibraries = 200;

// One thing that happened in the world: a library loaded or freed ("load", "free"), an export called (its name),
// a subscription delivered to ("deliver").
struct FakeEvent {
  std::string what;
  std::wstring library;  // file name, "Quorlink.dll" for the bus
  DWORD thread = 0;
  std::wstring detail;  // an export's own detail: the message name of a DirectMessage, a topic
};

class FakeModuleLibrary;

// What NewModule makes. Never freed while the world lives, so that a call with a destroyed handle is seen.
struct FakeModule {
  FakeModuleLibrary* library = nullptr;
  std::atomic<bool> destroyed{false};
  std::wstring name;
  void* unloadContext = nullptr;
  UnloadFunction unloadFunction = nullptr;

  // Asks the host to unload moduleName, as a module does through its unload function; this module's own name
  // when moduleName is null. MODULE_STATUS_INVALID_STATE before InitializeModule.
  ModuleStatus Unload(const wchar_t* moduleName = nullptr);
};

// One fake module library: its file, its exports (a test may remove some), forced results and a hook that runs
// inside every export but NewModule. Every call checks what the module may rely on and files a violation
// otherwise: its file is loaded, its module object is not destroyed, and no other export of the module runs.
class FakeModuleLibrary {
 public:
  explicit FakeModuleLibrary(std::size_t index);

  std::wstring Name() const;      // "Mod<index>"
  std::wstring FileName() const;  // "Mod<index>.dll"
  HMODULE Handle() const;
  int Loads() const { return loads_.load(); }

  // Set before the manager runs; read by the exports on any thread.
  std::map<std::string, void*> exports;
  std::map<std::string, ModuleStatus> results;
  bool loadFails = false;
  std::function<void(const std::string& exportName, FakeModule& module)> hook;

  // The module object of the last NewModule.
  FakeModule* LastModule();

  // What a bus callback of this module does: runs in the library's own code, so it files a violation when the file
  // is not loaded at its start or its end; body runs in between (it may ask to leave).
  void RunCallback(const std::function<void(FakeModule& module)>& body);

  // The export bodies, called through the per-library export functions.
  ModuleStatus NewModule(ModuleHandle** out);
  ModuleStatus Export(const char* name, ModuleHandle* handle, const std::wstring& detail = std::wstring());
  ModuleStatus InitializeModule(ModuleHandle* handle, const wchar_t* moduleName, void* unloadContext,
                                UnloadFunction unloadFunction);

  // Loader side.
  void Loaded();
  void Freed();

 private:
  std::size_t index_;
  std::atomic<int> loads_{0};
  std::atomic<int> running_{0};
  std::mutex mutex_;
  std::vector<std::unique_ptr<FakeModule>> modules_;
};

// The fake bus library "Quorlink.dll": records every export call in the journal, can be told to fail an export,
// keeps subscriptions, and delivers to them only when a test calls Deliver, on the test's thread. It keeps the bus's
// promise: Unsubscribe returns only when no callback of that subscription runs on another thread.
class FakeBus {
 public:
  struct Subscription {
    std::uint32_t id;
    void* context;
    QuorlinkMessageCallback callback;
    std::wstring name;
    std::wstring subscriber;
  };

  std::map<std::string, ModuleStatus> results;  // forced results by export name, set before the manager runs
  std::atomic<int> loads{0};
  bool loadFails = false;
  std::string missingExport;  // an export the library lacks

  std::vector<Subscription> Subscriptions();
  // Calls every subscription of name on this thread; the number of callbacks made.
  std::size_t Deliver(const std::wstring& name, const std::wstring& payload = L"payload");

  // Export bodies.
  std::uint32_t Call(const char* exportName);
  std::uint32_t Subscribe(void* context, QuorlinkMessageCallback callback, const wchar_t* name,
                          const wchar_t* subscriber);
  std::uint32_t Unsubscribe(std::uint32_t id);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::uint32_t lastId_ = 0;
  std::map<std::uint32_t, Subscription> subscriptions_;
  std::multiset<std::pair<std::uint32_t, DWORD>> running_;  // subscription id, thread
};

// The application configuration of a test: what it is given, nothing loaded from a file.
class FakeAppConfig : public Vorlund::AppConfig {
 public:
  ModuleStatus loadResult = MODULE_STATUS_SUCCESS;
  std::vector<std::wstring> searchPaths;
  Vorlund::QuorlinkConfig quorlink;
  std::vector<Vorlund::ModuleConfig> modules;

  ModuleStatus load() override { return loadResult; }
  std::wstring getAppCode() override { return L"test"; }
  std::vector<std::wstring> getSearchPaths() override { return searchPaths; }
  Vorlund::QuorlinkConfig getQuorlinkConfig() override { return quorlink; }
  std::vector<Vorlund::ModuleConfig> getModuleConfigs() override { return modules; }
};

// The loader's view of the world: the bus and the module libraries by full path, each load counted per library.
class FakeWorldDllAPI : public Vorlund::DllAPI {
 public:
  bool loadLibrary(const wchar_t* path, HMODULE* out) override;
  void* getProcAddress(HMODULE module, const char* name) override;
  bool freeLibrary(HMODULE module) override;
};

class FakeWorld {
 public:
  static constexpr wchar_t kFolder[] = L"C:\\fakes";

  // A world of count module libraries (at most kMaxFakeLibraries) and the bus; the configuration names the bus
  // and, in order, every library in moduleCount (all by default).
  explicit FakeWorld(std::size_t count, std::size_t moduleCount = SIZE_MAX);
  ~FakeWorld();
  FakeWorld(const FakeWorld&) = delete;
  FakeWorld& operator=(const FakeWorld&) = delete;

  static FakeWorld& Current();

  FakeModuleLibrary& Library(std::size_t index) { return *libraries_.at(index); }
  std::size_t LibraryCount() const { return libraries_.size(); }
  FakeBus& Bus() { return bus_; }
  static HMODULE BusHandle();

  // The configuration of module library index, found in the search paths.
  Vorlund::ModuleConfig ModuleConfigOf(std::size_t index) const;
  std::shared_ptr<Vorlund::ModuleManager> MakeManager(bool onDemand = false);

  std::shared_ptr<FakeAppConfig> config = std::make_shared<FakeAppConfig>();
  std::shared_ptr<FakePathSearch> paths = std::make_shared<FakePathSearch>();
  std::shared_ptr<FakeWorldDllAPI> api = std::make_shared<FakeWorldDllAPI>();

  void Record(const std::string& what, const std::wstring& library, const std::wstring& detail = std::wstring());
  void Violation(const std::string& text);
  std::vector<FakeEvent> Events();
  // The events of one library (file name), in order.
  std::vector<FakeEvent> EventsOf(const std::wstring& library);
  // The names of the exports called in one module library, in order.
  std::vector<std::string> CallsOf(const std::wstring& library);
  // The position of the first event matching what (and library, when given); -1 when none.
  int IndexOf(const std::string& what, const std::wstring& library = std::wstring());
  std::vector<std::string> Violations();
  // Blocks until count events match what and library (any library when empty). Runs under the test's watchdog.
  void WaitFor(const std::string& what, const std::wstring& library = std::wstring(), std::size_t count = 1);
  std::size_t CountOf(const std::string& what, const std::wstring& library = std::wstring());
  // Every library's load count is zero, the bus's included.
  bool AllFreed();
  // What every run must leave: no violation, and every load given back.
  void ExpectClean();

 private:
  std::vector<std::unique_ptr<FakeModuleLibrary>> libraries_;
  FakeBus bus_;
  std::mutex mutex_;
  std::condition_variable recorded_;
  std::vector<FakeEvent> events_;
  std::vector<std::string> violations_;
};

}  // namespace test
