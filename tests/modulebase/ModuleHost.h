#pragma once

#include "common/ModuleContract.h"
#include "modulebase/BaseModule.h"
#include "modulebase/ModuleExports.h"
#include "modulebase/ModuleHandle.h"
#include "tests/harness/RecordingLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A host for the module exports compiled into a test program: the bus entry points and the unload function it hands
// to InitializeModule record every call. The program's module factory makes the module objects.
namespace test {

struct BusCall {
  std::string entry;
  MessageManagerHandle* handle = nullptr;
  void* context = nullptr;
  const void* callback = nullptr;
  std::wstring name;
  std::wstring sender;  // the subscriber name of the subscribe calls
  std::wstring payload;
  std::uint32_t id = 0;
};

struct UnloadCall {
  void* context;
  std::wstring moduleName;
};

// The recorded calls of the bus entry points and the unload function since the last Reset.
class RecordingHost {
 public:
  static RecordingHost& Instance();

  void Reset();
  std::vector<BusCall> Calls();
  std::vector<std::string> Entries();
  std::vector<UnloadCall> Unloads();

  void Record(const BusCall& call);
  void RecordUnload(void* context, const wchar_t* moduleName);
  std::uint32_t NextSubscriptionId() { return ++lastSubscriptionId_; }

  std::atomic<std::uint32_t> unloadResult{MODULE_STATUS_SUCCESS};
  std::atomic<std::uint32_t> publishResult{MODULE_STATUS_SUCCESS};
  std::atomic<bool> refuseSubscriptions{false};  // both subscribe calls answer 0
  // Unload requests, counted before anything is recorded, so that a test that makes allocations fail still sees
  // every request.
  std::atomic<int> unloadRequests{0};

 private:
  std::mutex mutex_;
  std::vector<BusCall> calls_;
  std::vector<UnloadCall> unloads_;
  std::atomic<std::uint32_t> lastSubscriptionId_{0};
};

MessageManagerHandle* const kBusHandle = reinterpret_cast<MessageManagerHandle*>(0xB05);
void* const kUnloadContext = reinterpret_cast<void*>(0xC0);

std::uint32_t HostPublish(MessageManagerHandle* handle, const MessageHeader* header, const wchar_t* name,
                          const wchar_t* sender, const wchar_t* payload);
std::uint32_t HostRequest(MessageManagerHandle* handle, std::uint64_t replyIndex, void* replyContext,
                          QuorlinkReplyCallback callback, const MessageHeader* header, const wchar_t* name,
                          const wchar_t* sender, const wchar_t* payload, std::uint64_t value);
std::uint32_t HostInvalidateReplyCallback(MessageManagerHandle* handle, QuorlinkReplyCallback callback);
std::uint32_t HostSubscribe(MessageManagerHandle* handle, void* context, QuorlinkMessageCallback callback,
                            const wchar_t* messageName, const wchar_t* subscriberName);
std::uint32_t HostSubscribeFilter(MessageManagerHandle* handle, void* context, QuorlinkMessageCallback callback,
                                  const wchar_t* messageNameRegex, const wchar_t* subscriberName);
std::uint32_t HostUnsubscribe(MessageManagerHandle* handle, std::uint32_t id);
ModuleStatus HostUnload(void* context, const wchar_t* moduleName);

// A module object whose operations count their calls and run what the test hooked in.
class RecordingModule : public Vorlund::BaseModule {
 public:
  using Hook = std::function<ModuleStatus(RecordingModule&)>;

  explicit RecordingModule(std::shared_ptr<Zephrane::IOCContainer> container = nullptr)
      : BaseModule(std::move(container)) {
    ++live;
  }
  ~RecordingModule() override { --live; }

  ModuleStatus initialize() override { return Run(onInitialize, initializeCalls); }
  ModuleStatus start() override { return Run(onStart, startCalls); }
  ModuleStatus stop() override { return Run(onStop, stopCalls); }
  ModuleStatus uninitialize() override { return Run(onUninitialize, uninitializeCalls); }

  const std::wstring& Name() const { return name; }
  const std::wstring& ConfigFilePath() const { return configFilePath; }
  const ModuleParameters& Parameters() const { return parameters; }
  const std::shared_ptr<Zephrane::IOCContainer>& Container() const { return ioc; }

  Hook onInitialize;
  Hook onStart;
  Hook onStop;
  Hook onUninitialize;
  int initializeCalls = 0;
  int startCalls = 0;
  int stopCalls = 0;
  int uninitializeCalls = 0;

  // Module objects alive in this program.
  static std::atomic<int> live;

 private:
  ModuleStatus Run(const Hook& hook, int& calls) {
    ++calls;
    return hook ? hook(*this) : MODULE_STATUS_SUCCESS;
  }
};

// A module object that is not a BaseModule: its operations answer with fixed statuses.
class PlainModule : public Vorlund::Module {
 public:
  explicit PlainModule(ModuleStatus result) : result_(result) {}
  ModuleStatus initialize() override { return result_; }
  ModuleStatus start() override { return result_; }
  ModuleStatus stop() override { return result_; }
  ModuleStatus uninitialize() override { return result_; }

 private:
  ModuleStatus result_;
};

RecordingModule& RecordingModuleOf(ModuleHandle* handle);

// The log holds exactly one record, a level-4 one with these values.
void ExpectOneRecord(const std::wstring& sourceFile, const std::wstring& function, std::uint32_t line,
                     const std::wstring& message);

// InitializeModule with this host's bus and unload function.
ModuleStatus InitializeWith(ModuleHandle* handle, const wchar_t* moduleName, const wchar_t* configFilePath,
                            std::uint32_t count = 0, const wchar_t* const* names = nullptr,
                            const wchar_t* const* values = nullptr);

// Each test starts with an empty log, a reset host and a module object of the program's factory, made by NewModule
// and destroyed after the test.
class HostedModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Destroys the module object and starts again as a new test does, for a table of cases run by one test.
  void Restart();

  ModuleHandle* handle = nullptr;
};

}  // namespace test
