#pragma once

#include "common/ModuleContract.h"
#include "common/ModuleStatus.h"
#include "framework/AppConfig.h"
#include "framework/CountingSemaphore.h"
#include "framework/LibraryFactory.h"
#include "framework/LibraryReference.h"
#include "framework/ModuleConfig.h"
#include "framework/ModuleLib.h"
#include "framework/ModuleManager.h"
#include "framework/PathSearch.h"
#include "framework/QuorlinkLib.h"
#include "framework/RankedMutex.h"
#include "framework/TriggerQueue.h"
#include "framework/message/Message.h"
#include "framework/quorlink/QuorlinkClient.h"
#include "support/zephrane/IOCContainer.h"
#include "support/zephrane/WindowsHeaders.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Vorlund {

// The unload function handed to every module: queues an unload request for moduleName with the manager whose
// owner cell context is, through its public unloadModule, and returns that status. Takes no lock of the manager
// but the unload queue's, so a module may call it from inside any of its exports and from any bus callback. A null
// context or name, or a cell whose manager is being destroyed, gives MODULE_STATUS_INVALID_PARAMETER.
ModuleStatus Unload(void* context, const wchar_t* moduleName);

// What ModuleManager does. Threads that come in: the owner (initialize, start, wait, stop, teardown, and
// NewModule, InitializeModule and StartModule of every configured module), the unload worker (removals that
// modules asked for), the bus library's threads (modules' callbacks calling Unload; the trigger callback), the
// on-demand worker (loading on a trigger), and any thread that calls the public operations.
//
// Lock order. A thread that holds a lock waits only for locks to its right; helpers that are called with a lock
// held never take it again:
//
//   lifecycleLock ──> modulesLock ──> a module's token ──> moduleLibsLock
//                          │
//                          └──> triggerSubscriptionsLock ──> triggersLock ──> onDemandQueue's lock
//
//   unloadQueueLock and the two semaphores' locks are leaves, held for one step each: a module asking to leave
//   from inside StartModule (lifecycleLock, modulesLock and its token held) or from a bus callback waits for
//   nothing else.
//
// RankedMutex.h ranks these locks in one line that keeps both branches: lifecycleLock 1, modulesLock 2, a module's
// token 3, moduleLibsLock 4, triggerSubscriptionsLock 5, triggersLock 6, unloadQueueLock 7; the lock-checking build
// of the framework holds every thread to them, and checks that a helper documented as called with modulesLock held
// is. The on-demand queue's and the semaphores' locks are private to their classes, which call nothing while they
// hold them, so they need no rank.
//
// - lifecycleLock serialises initialize, start and stop (so two stops stop once); it is never taken under
//   another lock, and stop joins the workers while it holds it, which is safe because neither worker takes it.
// - modulesLock guards loadedModules and fileReferences; every module export runs under it and under the
//   module's token, so the loops of initialize and start, each removal and each on-demand load are serialised.
// - Bus callbacks take no lock of the manager but triggersLock, the on-demand queue's lock and unloadQueueLock.
//   So a thread may wait for the bus to let running callbacks finish (Unsubscribe, StopMessageManager, or a
//   module's own Unsubscribe inside StopModule, UninitializeModule or DestroyModule) while it holds modulesLock,
//   a token or triggerSubscriptionsLock, but never while it holds triggersLock or the queue's lock: trigger
//   subscriptions are made and ended under triggerSubscriptionsLock (which keeps their order) after triggersLock
//   is released.
class ModuleManager::_Impl {
 public:
  // Holds the owning manager, for Unload; emptied when the manager's teardown begins.
  using OwnerCell = std::atomic<ModuleManager*>;

  _Impl(ModuleManager* owner, bool onDemand, std::shared_ptr<LibraryFactory> factory,
        std::shared_ptr<PathSearch> pathSearch);
  ~_Impl();
  _Impl(const _Impl&) = delete;
  _Impl& operator=(const _Impl&) = delete;

  ModuleStatus initialize(std::shared_ptr<AppConfig> configuration, const ModuleParameters& moduleParameters);
  ModuleStatus start();
  ModuleStatus stop();
  ModuleStatus wait();
  ModuleStatus doLoadModule(const ModuleConfig& moduleConfig, bool loadNow);
  ModuleStatus unloadModule(const std::wstring& name, bool immediate);
  ModuleStatus purgeModule(const std::wstring& name, bool immediate);
  // out is set only on success.
  ModuleStatus createQuorlinkBridge(const std::wstring& name, std::shared_ptr<Zephrane::IOCContainer> container,
                                    std::shared_ptr<QuorlinkClient>& out);

  // The manager's end, run by the facade's destructor while every member is alive: stop; late Unload calls are
  // refused from here on; the bridge, queues and libraries go (modules still loaded are destroyed without
  // StopModule or UninitializeModule); the held library files are freed; last the bus library. When the bus did
  // not stop, no module library file is freed: the files of the libraries that go are kept loaded to the end of
  // the process, with a record.
  void teardown() noexcept;

 private:
  using Library = std::shared_ptr<ModuleLib>;
  using Token = ModuleLib::LockToken;
  using LibraryOperation = std::function<ModuleStatus(_Impl&, const Library&, Token&)>;

  struct UnloadRequest {
    std::wstring name;
    bool purge;
  };

  ModuleStatus initializeQuorlinkLib();
  ModuleStatus initializeModuleLibs();
  // Finds the library file and makes its object, entered in moduleLibs unless the name is there already; the new
  // object is returned either way. Empty when the file is not found.
  Library makeModuleLib(const ModuleConfig& moduleConfig);
  // Runs operation with the library's token held.
  ModuleStatus invokeModuleLibMethod(const Library& library, const LibraryOperation& operation);
  // modulesLock held: runs operation on every loaded module, in map order, then removes the modules it failed on,
  // each after a record (function, line, failure with the module's name and the status).
  void runOnEveryModule(const LibraryOperation& operation, const wchar_t* function, std::uint32_t line,
                        const wchar_t* failure);

  // The five wrappers: one ModuleLib call each, with the token held.
  ModuleStatus loadModuleLib(const Library& library, Token& token);
  ModuleStatus initializeModule(const Library& library, Token& token);
  ModuleStatus startModule(const Library& library, Token& token);
  ModuleStatus stopModule(const Library& library, Token& token);
  ModuleStatus uninitializeModule(const Library& library, Token& token);

  // modulesLock held. Stops and uninitializes the module as its state needs, destroys its module object and
  // forgets it; its file stays loaded until releaseFileReferences.
  ModuleStatus removeModule(const std::wstring& name);
  // modulesLock and the library's token held.
  ModuleStatus removeModuleLib(const Library& library, Token& token);
  // modulesLock and the library's token held: destroys the module object, if there is one, and takes over the load
  // of its file into fileReferences.
  void keepFile(const Library& library, Token& token);
  // modulesLock held: removeModule with its failure record.
  ModuleStatus unloadModuleLocked(const std::wstring& name);
  // Erases the name from moduleLibs; with only set, only when the entry holds that very library.
  ModuleStatus dropModuleLib(const std::wstring& name, const ModuleLib* only = nullptr);
  Library findModuleLib(const std::wstring& name);
  bool hasModuleLib(const std::wstring& name);
  // Whether the entry of the library's name in moduleLibs holds that very library: one made beside a library of
  // its name, or purged since, is not the manager's to run.
  bool holdsModuleLib(const Library& library);
  // modulesLock and the library's token held.
  ModuleStatus loadInitializeStartModule(const Library& library, Token& token);
  // Frees the loads of the files of removed modules; only once the bus can no longer run a module's callback.
  void releaseFileReferences();
  // For a bus that did not stop: the files of libraries (their module objects destroyed), and of removed modules,
  // stay loaded to the end of the process. How many files that is.
  std::size_t keepFilesForever(const std::vector<Library>& libraries);
  // StopMessageManager; success clears busRunning.
  ModuleStatus stopBus();
  std::shared_ptr<QuorlinkClient> makeQuorlinkBridge(const std::wstring& name,
                                                     std::shared_ptr<Zephrane::IOCContainer> container);
  // True, after a record of function at line, before a successful initialize.
  bool refusesBeforeInitialize(const wchar_t* function, std::uint32_t line);

  void unloadModuleWorker();
  void stopUnloadWorker();

  void addOnDemandModule(const Library& library, bool subscribeNow);
  void removeOnDemandModule(const Library& library);
  void subscribeAllTriggers();
  void onDemandLoadSubscribe(const std::wstring& topic);
  void onDemandLoadUnsubscribe(const std::wstring& topic);
  ModuleStatus onDemandLoadCallback(std::shared_ptr<Message> message);
  void onDemandLoadModuleWorker();
  // modulesLock and the library's token held: loads the library for its trigger unless it is loaded already or
  // was purged since the trigger came.
  void loadForTrigger(const TriggerQueue::Trigger& trigger, Token& token);
  void stopOnDemandWorker();
  bool popTrigger(TriggerQueue::Trigger& out);

  const bool onDemand;
  std::shared_ptr<LibraryFactory> factory;
  std::shared_ptr<PathSearch> pathSearch;
  std::shared_ptr<AppConfig> config;
  ModuleParameters parameters;
  std::unique_ptr<OwnerCell> owner;
  UnloadCallback unloadCallback;
  std::shared_ptr<QuorlinkLib> busLib;
  // The loads of the files of removed modules, by module handle, taken over from their libraries: a module may
  // still be returning from its own bus callback after the unload worker has destroyed it, so its file stays
  // mapped until StopMessageManager has let every callback finish, and when it fails, to the end of the process.
  // Guarded by modulesLock.
  std::map<HMODULE, LibraryReference> fileReferences;
  std::unordered_map<std::wstring, Library> loadedModules;
  RankedMutex<LockRank::modules> modulesLock;
  std::unordered_map<std::wstring, std::list<Library>> triggers;
  RankedMutex<LockRank::triggers> triggersLock;
  RankedMutex<LockRank::triggerSubscriptions> triggerSubscriptionsLock;
  std::unordered_map<std::wstring, Library> moduleLibs;
  RankedMutex<LockRank::moduleLibs> moduleLibsLock;
  std::shared_ptr<QuorlinkClient> internalBridge;
  std::deque<UnloadRequest> unloadQueue;
  RankedMutex<LockRank::unloadQueue> unloadQueueLock;
  TriggerQueue onDemandQueue;
  std::thread unloadThread;
  std::atomic<bool> stopUnload{false};
  std::thread onDemandThread;
  CountingSemaphore unloadSignal{0, 0};
  CountingSemaphore emptySignal{0, 1};
  std::atomic<bool> started{false};
  // From a successful StartMessageManager to a successful StopMessageManager: the bus may run a module's callback.
  std::atomic<bool> busRunning{false};
  RankedMutex<LockRank::lifecycle> lifecycleLock;
  bool initializeCalled = false;         // guarded by lifecycleLock
  std::atomic<bool> initialized{false};  // initialize succeeded
};

}  // namespace Vorlund
