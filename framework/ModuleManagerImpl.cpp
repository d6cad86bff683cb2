/*
 * Implements the module engine: a configuration yields a bus library and a set of module
 * libraries, each wrapped in a Library whose own lock hands out the Token that every state call on
 * that module needs. moduleLibs holds every library the manager knows, by name; loadedModules
 * holds those imported and running; triggers maps each trigger topic to the on-demand libraries it
 * loads. lifecycleLock orders initialize, start and stop, and where a module's lock is taken
 * together with modulesLock, modulesLock is taken first. Queued unload and purge requests are
 * carried out by the unload worker, and trigger messages by the on-demand worker. A removed
 * module's file stays mapped in fileReferences until the bus has stopped.
 */
#include "framework/ModuleManagerImpl.h"

#include "framework/ModuleState.h"
#include "framework/QuorlinkBridge.h"
#include "framework/quorlink/QuorlinkClientImpl.h"
#include "framework/quorlink/QuorlinkShim.h"
#include "support/etwlogging/LogMessage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace Vorlund {
namespace {

constexpr wchar_t kSource[] = L"ModuleManagerImpl";
constexpr wchar_t kInvalidModuleInstance[] = L"Invalid module instance.";
constexpr wchar_t kNotInitialized[] = L"Module Manager has not been initialized. Returning.";
constexpr wchar_t kAlreadyPartOfTheSystem[] = L"Module with name: %ls already part of the system.";
constexpr wchar_t kTriggerAliasPrefix[] = L"ModuleManagerImpl_";
// Name of the bus client that initialize creates in on-demand mode to carry every trigger
// subscription.
constexpr wchar_t kInternalBridgeName[] = L"ModuleManager";

// A bus client that keeps the bus library loaded for as long as the client lives: the client, which ends its
// subscriptions and reply callbacks at the bus when it goes, is destroyed before the library is let go.
struct BusBoundClient {
  // Takes one reference to the bus library and the shim the client is built on.
  BusBoundClient(std::shared_ptr<QuorlinkLib> busLibrary, std::shared_ptr<QuorlinkShim> shim)
      : bus(std::move(busLibrary)), client(std::move(shim)) {}

  // Declared before client on purpose: members are destroyed in reverse order, so swapping these
  // two fields would free the library while the client still ends its subscriptions through it.
  std::shared_ptr<QuorlinkLib> bus;
  QuorlinkClientImpl client;
};

// Alias under which a trigger topic is subscribed and later unsubscribed: topic L"Ping" gives
// L"ModuleManagerImpl_Ping". Both directions build it here, so they always agree.
std::wstring TriggerAlias(const std::wstring& topic) { return kTriggerAliasPrefix + topic; }

// The records of one of the five module wrappers: the refusal of a null library, and the failure of its one call,
// whose text names the module first when withName is set.
struct WrapperRecords {
  // Name of the calling wrapper, written into both records.
  const wchar_t* function;
  // The numbers written with the refusal record and the failure record respectively.
  std::uint32_t invalidLine;
  std::uint32_t failedLine;
  // Format of the failure record: it takes the module name and then the status when withName is
  // set, otherwise the status only.
  const wchar_t* failed;
  bool withName;
};

// A null library gives INVALID_STATE without running call. Otherwise call's status is returned
// unchanged, so the wrapper's caller decides what a failure leads to, such as removal; the record
// is only a side effect.
ModuleStatus RunWrapper(const WrapperRecords& records, ModuleLib* library, const std::function<ModuleStatus()>& call) {
  if (library == nullptr) {
    LogRecord(LOG_LEVEL_WARNING, kSource, records.function, records.invalidLine, kInvalidModuleInstance);
    return MODULE_STATUS_INVALID_STATE;
  }
  const ModuleStatus status = call();
  if (status != MODULE_STATUS_SUCCESS && records.withName) {
    LogRecord(LOG_LEVEL_WARNING, kSource, records.function, records.failedLine, records.failed,
              library->getName().c_str(), status);
  } else if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_WARNING, kSource, records.function, records.failedLine, records.failed, status);
  }
  return status;
}

}  // namespace

// A C callback handed to every module through unloadCallback. context is the manager's OwnerCell,
// which teardown blanks, so a module that still calls while being destroyed gets INVALID_PARAMETER
// instead of reaching a manager on its way out.
ModuleStatus Unload(void* context, const wchar_t* moduleName) {
  auto* const cell = static_cast<ModuleManager::_Impl::OwnerCell*>(context);
  ModuleManager* const manager = cell != nullptr ? cell->load() : nullptr;
  if (manager == nullptr || moduleName == nullptr) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Unload", 45, L"Invalid handle.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  // Always queued (immediate false): a module may call from inside its own initialize or start. At
  // that point this thread already holds modulesLock and the module's lock, and the queued path
  // takes only unloadQueueLock.
  return invokeGuarded([&] { return manager->unloadModule(moduleName, false); });
}

// A null factory or path search is replaced by a default-constructed one. The owner cell is a
// separate allocation whose address unloadCallback carries as Unload's context, so teardown can
// blank the owner without moving what modules already hold.
ModuleManager::_Impl::_Impl(ModuleManager* ownerManager, bool onDemandMode, std::shared_ptr<LibraryFactory> libraries,
                            std::shared_ptr<PathSearch> paths)
    : onDemand(onDemandMode),
      factory(libraries ? std::move(libraries) : std::make_shared<LibraryFactory>()),
      pathSearch(paths ? std::move(paths) : std::make_shared<PathSearch>()),
      owner(std::make_unique<OwnerCell>(ownerManager)),
      unloadCallback{owner.get(), &Unload} {}

ModuleManager::_Impl::~_Impl() = default;

// ---------------------------------------------------------------------------------------------------------------
// Life cycle

ModuleStatus ModuleManager::_Impl::initialize(std::shared_ptr<AppConfig> configuration,
                                              const ModuleParameters& moduleParameters) {
  // Serializes initialize, start and stop against each other.
  std::lock_guard lifecycle(lifecycleLock);
  if (initializeCalled) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::initialize", 98,
              L"Module Manager has already been initialized. Returning.");
    return MODULE_STATUS_INVALID_STATE;
  }
  if (!configuration) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::initialize", 103,
              L"Module Manager Agent cannot initialize: Null Config passed as parameter. Returning");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  // Set before anything can fail, so an initialize that failed half-way still refuses a retry.
  // initialized, set only at the end, is what start and the loaders check.
  initializeCalled = true;
  config = std::move(configuration);
  parameters = moduleParameters;

  ModuleStatus status = config->load();
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::initialize", 114,
              L"Module Manager Agent cannot initialize: Cannot load config. Returning with error code %lu", status);
    return status;
  }
  // The configured search paths go in before the bus and module libraries are looked up, since
  // both lookups may search them.
  pathSearch->addPaths(config->getSearchPaths());

  status = initializeQuorlinkLib();
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::initialize", 123,
              L"Failed to initialize message bus lib. Error code %lu.", status);
    return status;
  }

  // The internal bridge must exist before subscribeAllTriggers runs. Its creation is guarded, and
  // a missing bridge ends initialize with INVALID_STATE, leaving initialized false.
  if (onDemand) {
    std::shared_ptr<QuorlinkClient> bridge;
    invokeGuarded([&] {
      bridge = makeQuorlinkBridge(kInternalBridgeName, nullptr);
      return MODULE_STATUS_SUCCESS;
    });
    if (!bridge) {
      LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::initialize", 134,
                L"ModuleManagerImpl could not create internal QuorlinkBridge - no on-demand trigger messages will be "
                L"subscribed to.");
      return MODULE_STATUS_INVALID_STATE;
    }
    internalBridge = std::move(bridge);
  }

  // Its result is not checked: it always returns SUCCESS, and a library that fails is only left
  // out.
  initializeModuleLibs();
  // Subscribes each trigger topic once. initializeModuleLibs registered the topics with
  // subscribeNow false so that this single pass does it.
  if (onDemand) subscribeAllTriggers();

  {
    std::lock_guard modules(modulesLock);
    // runOnEveryModule removes each module whose initialize fails, so initialize still succeeds
    // with fewer modules.
    runOnEveryModule(&_Impl::initializeModule, L"Vorlund::ModuleManager::_Impl::initialize", 157,
                     L"Failed to initialize module. Unloading. Module name: %ls. Error code: %lu.");
  }
  initialized = true;
  return MODULE_STATUS_SUCCESS;
}

ModuleStatus ModuleManager::_Impl::start() {
  std::lock_guard lifecycle(lifecycleLock);
  // Refused until an initialize has succeeded.
  if (refusesBeforeInitialize(L"Vorlund::ModuleManager::_Impl::start", 171)) return MODULE_STATUS_INVALID_STATE;
  if (started) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::start", 175,
              L"Module Manager has already been started. Returning.");
    return MODULE_STATUS_SUCCESS;
  }
  // The bus starts before any module. If it fails, start returns with no module started and no
  // worker running.
  const ModuleStatus status = busLib->start();
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::start", 182,
              L"Failed to start message bus. Error code: %lu.", status);
    return status;
  }
  busRunning = true;

  // From here on a failure (an exception) must not leave a worker running or the bus started.
  bool startedWell = false;
  // The destructor runs on every exit from start. startedWell turns true only just before the
  // successful return, so the rollback acts only when an exception leaves start after the bus
  // started: it joins any worker begun and stops the bus.
  struct Rollback {
    _Impl& impl;
    const bool& done;
    ~Rollback() {
      if (done) return;
      invokeGuarded([this] {
        impl.stopUnloadWorker();
        impl.stopOnDemandWorker();
        return impl.stopBus();
      });
    }
  } rollback{*this, startedWell};

  {
    std::lock_guard modules(modulesLock);
    // A module that loadModule brought in before start is running already.
    const LibraryOperation startInitialized = [](_Impl& impl, const Library& library, Token& token) {
      // Only INITIALIZED modules are started; STARTED ones and any other state are skipped. A
      // failed start removes the module.
      if (library->getState(token) != MODULE_STATE_INITIALIZED) return MODULE_STATUS_SUCCESS;
      return impl.startModule(library, token);
    };
    runOnEveryModule(startInitialized, L"Vorlund::ModuleManager::_Impl::start", 197,
                     L"Failed to start module. Unloading. Module name: %ls. Error code: %lu.");
  }

  // A manager stopped before may start again: its workers must not find the stop flags of the last run.
  stopUnload = false;
  unloadThread = std::thread([this] {
    invokeGuarded([this] {
      unloadModuleWorker();
      return MODULE_STATUS_SUCCESS;
    });
  });
  if (onDemand) {
    // stopOnDemandWorker stopped this queue; it is reopened before a new worker pops from it.
    onDemandQueue.reopen();
    onDemandThread = std::thread([this] {
      invokeGuarded([this] {
        onDemandLoadModuleWorker();
        return MODULE_STATUS_SUCCESS;
      });
    });
  }
  startedWell = true;
  // Set only on full success; stop returns early while it is false.
  started = true;
  return MODULE_STATUS_SUCCESS;
}

ModuleStatus ModuleManager::_Impl::wait() {
  // In on-demand mode modules come and go with triggers, so there is no end to wait for.
  if (onDemand) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::wait", 270,
              L"Module Manager wait called when on demand mode is enabled. Returning.");
    return MODULE_STATUS_ON_DEMAND_ENABLED;
  }
  // The emptiness test is repeated after each wake. emptySignal is released each time
  // loadedModules turns empty, so a release left from an earlier emptiness can wake this loop
  // while modules are loaded again. wait takes no lifecycleLock, so stop on another thread can run
  // and release it.
  for (;;) {
    {
      std::lock_guard modules(modulesLock);
      if (loadedModules.empty()) return MODULE_STATUS_SUCCESS;
    }
    emptySignal.acquire();
  }
}

ModuleStatus ModuleManager::_Impl::stop() {
  std::lock_guard lifecycle(lifecycleLock);
  // Covers a manager never started, already stopped, or whose initialize failed.
  if (!started) {
    LogRecord(LOG_LEVEL_NORMAL, kSource, L"Vorlund::ModuleManager::_Impl::stop", 224,
              L"Module Manager has already been stopped. Returning.");
    return MODULE_STATUS_SUCCESS;
  }
  // The workers are joined first, so no queued unload or trigger load runs against modules being
  // removed below.
  stopUnloadWorker();
  if (onDemand) stopOnDemandWorker();
  // The bus stops before the modules. A failure is only logged: the modules are removed anyway and
  // busRunning stays true.
  const ModuleStatus status = stopBus();
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::stop", 237,
              L"Failed to stop the message bus. Error code %lu", status);
  }
  {
    std::lock_guard modules(modulesLock);
    // The names are copied first because removeModule erases from loadedModules, which would
    // invalidate the loop's iterator.
    std::vector<std::wstring> names;
    for (const auto& entry : loadedModules) names.push_back(entry.first);
    for (const std::wstring& name : names) removeModule(name);
  }
  // Kept files are freed only once the bus has stopped; otherwise they wait for teardown.
  if (!busRunning) releaseFileReferences();
  // Lets start run again later.
  started = false;
  return MODULE_STATUS_SUCCESS;
}

// Runs stop, blanks the owner, then empties every map and queue and releases the bus library last.
// Each step runs inside invokeGuarded.
void ModuleManager::_Impl::teardown() noexcept {
  invokeGuarded([this] { return stop(); });
  *owner = nullptr;
  invokeGuarded([this] {
    // stop has joined both workers unless it failed half-way; a joinable thread must not reach its destructor.
    stopUnloadWorker();
    stopOnDemandWorker();
    internalBridge.reset();
    onDemandQueue.takeAll();
    {
      std::lock_guard queue(unloadQueueLock);
      unloadQueue.clear();
    }
    // The maps are emptied under their locks and the libraries let go outside them: a module that is destroyed
    // now may still call Unload, which is refused.
    std::unordered_map<std::wstring, Library> libraries;
    std::unordered_map<std::wstring, std::list<Library>> triggered;
    std::unordered_map<std::wstring, Library> loaded;
    {
      std::lock_guard lock(moduleLibsLock);
      libraries.swap(moduleLibs);
    }
    {
      std::lock_guard lock(triggersLock);
      triggered.swap(triggers);
    }
    {
      std::lock_guard lock(modulesLock);
      loaded.swap(loadedModules);
    }
    // A running bus means a module may still be inside a bus callback. Every library's file is
    // then kept loaded until the process ends instead of being freed below, and the number of
    // files is logged.
    if (busRunning) {
      std::vector<Library> left;
      for (const auto& entry : libraries) left.push_back(entry.second);
      for (const auto& entry : triggered) left.insert(left.end(), entry.second.begin(), entry.second.end());
      for (const auto& entry : loaded) left.push_back(entry.second);
      const std::size_t kept = keepFilesForever(left);
      if (kept > 0) {
        LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::teardown", 250,
                  L"Message bus not stopped: keeping %lu module library files loaded until the process ends.",
                  static_cast<unsigned long>(kept));
      }
    }
    // The manager's references to the libraries go first. releaseFileReferences then frees the
    // files keepFile held, and busLib is released after every module library.
    libraries.clear();
    triggered.clear();
    loaded.clear();
    releaseFileReferences();
    busLib.reset();
    return MODULE_STATUS_SUCCESS;
  });
}

void ModuleManager::_Impl::runOnEveryModule(const LibraryOperation& operation, const wchar_t* function,
                                            std::uint32_t line, const wchar_t* failure) {
  // Requires modulesLock. Failures are gathered and removed after the loop, since removal erases
  // from the map being iterated. Example: with A, B and C loaded and B failing, B is logged during
  // the loop and removed afterwards, while A and C keep their new state.
  assertHeld(modulesLock);
  std::vector<std::wstring> failed;
  for (const auto& entry : loadedModules) {
    const ModuleStatus result = invokeModuleLibMethod(entry.second, operation);
    if (result != MODULE_STATUS_SUCCESS) {
      LogRecord(LOG_LEVEL_WARNING, kSource, function, line, failure, entry.first.c_str(), result);
      failed.push_back(entry.first);
    }
  }
  for (const std::wstring& name : failed) removeModule(name);
}

bool ModuleManager::_Impl::refusesBeforeInitialize(const wchar_t* function, std::uint32_t line) {
  // true, after writing a record, when no initialize has succeeded; callers then return
  // INVALID_STATE.
  if (initialized) return false;
  LogRecord(LOG_LEVEL_WARNING, kSource, function, line, kNotInitialized);
  return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Libraries

ModuleStatus ModuleManager::_Impl::initializeQuorlinkLib() {
  const QuorlinkConfig busConfig = config->getQuorlinkConfig();
  std::wstring directory;
  // An explicit binary_path must hold the file itself: binary_path L"D" with binary_file L"q.dll"
  // checks L"D\\q.dll" and loads from L"D". An empty binary_path instead asks pathSearch for a
  // directory holding the file.
  if (!busConfig.binary_path.empty()) {
    if (!pathSearch->checkIfExists(busConfig.binary_path + L"\\" + busConfig.binary_file)) {
      LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::initializeQuorlinkLib", 525,
                L"Failed to find valid message bus dll in specified path.");
      return MODULE_STATUS_NOT_FOUND;
    }
    directory = busConfig.binary_path;
  } else if (!pathSearch->findFilePath(busConfig.binary_file, directory)) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::initializeQuorlinkLib", 533,
              L"Failed to find valid message bus dll in search paths.");
    return MODULE_STATUS_NOT_FOUND;
  }
  // busLib is kept even when import or initialize fails, so teardown still releases it.
  busLib = factory->createQuorlinkLib(busConfig, directory);
  ModuleStatus status = busLib->import();
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::initializeQuorlinkLib", 545,
              L"Module Manager Agent cannot initialize: Unable to load Message Bus (operation returned error code %lu)",
              status);
    return status;
  }
  // The bus gets the same pathSearch, the configured search paths included.
  status = busLib->initialize(pathSearch);
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::initializeQuorlinkLib", 552,
              L"Failed to initialize message bus. Error code: %lu", status);
    return status;
  }
  return MODULE_STATUS_SUCCESS;
}

ModuleStatus ModuleManager::_Impl::initializeModuleLibs() {
  for (const ModuleConfig& moduleConfig : config->getModuleConfigs()) {
    // makeModuleLib registers the library in moduleLibs first, so a library whose import fails
    // stays known by name. A later addModule of that name then gives DUPLICATE_MODULE.
    const Library library = makeModuleLib(moduleConfig);
    if (!library) {
      LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::initializeModuleLibs", 568,
                L"Failed to initialize module library: %ls.", moduleConfig.name.c_str());
      continue;
    }
    // Only the triggers are registered here, with subscribeNow false, because initialize
    // subscribes them all afterwards.
    if (onDemand && library->isOnDemand()) {
      // A second module of the same name is not kept, so its triggers would load nothing.
      if (holdsModuleLib(library)) addOnDemandModule(library, false);
      continue;
    }
    // The import runs under the library's lock alone; modulesLock is taken only afterwards, for
    // the insertion.
    const ModuleStatus status = invokeModuleLibMethod(library, &_Impl::loadModuleLib);
    if (status != MODULE_STATUS_SUCCESS) {
      LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::initializeModuleLibs", 584,
                L"Failed to import module. Module name: %ls. Error code: %lu.", moduleConfig.name.c_str(), status);
      continue;
    }
    std::lock_guard modules(modulesLock);
    // A library purged while it loaded, or a second one of a name known already (its import failed or not), is
    // not kept: its module is destroyed and its file freed when this pass lets it go.
    if (holdsModuleLib(library)) loadedModules.emplace(library->getName(), library);
  }
  return MODULE_STATUS_SUCCESS;
}

// Uses the same path rules as the bus lookup. Returns null when the file is not found or the
// factory gives no library.
ModuleManager::_Impl::Library ModuleManager::_Impl::makeModuleLib(const ModuleConfig& moduleConfig) {
  std::wstring directory;
  if (!moduleConfig.binary_path.empty()) {
    if (!pathSearch->checkIfExists(moduleConfig.binary_path + L"\\" + moduleConfig.binary_file)) {
      LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::makeModuleLib", 613,
                L"Failed to find valid module dll in specified path. Module name: %ls.", moduleConfig.name.c_str());
      return nullptr;
    }
    directory = moduleConfig.binary_path;
  } else if (!pathSearch->findFilePath(moduleConfig.binary_file, directory)) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::makeModuleLib", 622,
              L"Failed to find valid module dll in search paths. Module name: %ls.", moduleConfig.name.c_str());
    return nullptr;
  }
  Library library = factory->createModuleLib(moduleConfig, directory);
  if (!library) return nullptr;
  std::lock_guard libraries(moduleLibsLock);
  // emplace keeps an existing entry of the same name, so the returned library may not be the one
  // registered. Callers check that with holdsModuleLib.
  moduleLibs.emplace(moduleConfig.name, library);
  return library;
}

// Brackets operation with the library's lock, handing it the Token the library's state calls
// require. A null library gives INVALID_STATE without locking.
ModuleStatus ModuleManager::_Impl::invokeModuleLibMethod(const Library& library, const LibraryOperation& operation) {
  if (!library) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::invokeModuleLibMethod", 641,
              kInvalidModuleInstance);
    return MODULE_STATUS_INVALID_STATE;
  }
  Token token = library->lock();
  const ModuleStatus status = operation(*this, library, token);
  library->unlock(token);
  return status;
}

ModuleStatus ModuleManager::_Impl::loadModuleLib(const Library& library, Token& token) {
  // Of the five wrappers, only this one names the module in its failure record.
  static const WrapperRecords kRecords = {L"Vorlund::ModuleManager::_Impl::loadModuleLib", 656, 664,
                                          L"Failed to import module %ls. Error code: %lu", true};
  return RunWrapper(kRecords, library.get(), [&] { return library->import(token); });
}

ModuleStatus ModuleManager::_Impl::initializeModule(const Library& library, Token& token) {
  static const WrapperRecords kRecords = {L"Vorlund::ModuleManager::_Impl::initializeModule", 674, 682,
                                          L"Failed to initialize module. Error code: %lu.", false};
  return RunWrapper(kRecords, library.get(), [&] {
    // The module receives the search paths, the stored parameters, the bus API table and
    // unloadCallback, through which it can ask to be removed.
    return library->initialize(token, pathSearch, parameters, busLib->getApiTable(), &unloadCallback);
  });
}

ModuleStatus ModuleManager::_Impl::startModule(const Library& library, Token& token) {
  static const WrapperRecords kRecords = {L"Vorlund::ModuleManager::_Impl::startModule", 693, 700,
                                          L"Failed to start module. Error code: %lu.", false};
  return RunWrapper(kRecords, library.get(), [&] { return library->start(token); });
}

ModuleStatus ModuleManager::_Impl::stopModule(const Library& library, Token& token) {
  static const WrapperRecords kRecords = {L"Vorlund::ModuleManager::_Impl::stopModule", 711, 718,
                                          L"Failed to stop module. Error code: %lu.", false};
  return RunWrapper(kRecords, library.get(), [&] { return library->stop(token); });
}

ModuleStatus ModuleManager::_Impl::uninitializeModule(const Library& library, Token& token) {
  static const WrapperRecords kRecords = {L"Vorlund::ModuleManager::_Impl::uninitializeModule", 729, 736,
                                          L"Failed to uninitialize module. Error code: %lu.", false};
  return RunWrapper(kRecords, library.get(), [&] { return library->uninitialize(token); });
}

// Requires modulesLock. Gives NOT_FOUND for a name not loaded; otherwise tears the module down
// under its own lock.
ModuleStatus ModuleManager::_Impl::removeModule(const std::wstring& name) {
  assertHeld(modulesLock);
  const auto found = loadedModules.find(name);
  if (found == loadedModules.end()) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::removeModule", 472, L"Module %ls not found.",
              name.c_str());
    return MODULE_STATUS_NOT_FOUND;
  }
  Library library = found->second;
  Token token = library->lock();
  const ModuleStatus status = removeModuleLib(library, token);
  library->unlock(token);
  return status;
}

ModuleStatus ModuleManager::_Impl::removeModuleLib(const Library& library, Token& token) {
  assertHeld(modulesLock);
  // The teardown follows the state: STARTED means stop then uninitialize, INITIALIZED or STOPPED
  // means uninitialize only, any other state nothing. The results are ignored, so a module that
  // fails to stop is still removed.
  switch (library->getState(token)) {
    case MODULE_STATE_STARTED:
      stopModule(library, token);
      uninitializeModule(library, token);
      break;
    case MODULE_STATE_INITIALIZED:
    case MODULE_STATE_STOPPED:
      uninitializeModule(library, token);
      break;
    default:
      break;
  }
  const std::wstring name = library->getName();
  const auto found = loadedModules.find(name);
  // Compares the held pointer as well as the name, so a newer library loaded under the same name
  // is not erased in its place.
  if (found == loadedModules.end() || found->second != library) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::removeModuleLib", 493,
              L"Could not find module %ls from ModuleLib - not holding lock?", name.c_str());
    return MODULE_STATUS_NOT_FOUND;
  }
  loadedModules.erase(found);
  // The module may still be returning from a bus callback of its own: its file stays mapped until the bus has
  // stopped.
  keepFile(library, token);
  // An on-demand library stays known, with its triggers, so that the next trigger loads it afresh.
  if (!(onDemand && library->isOnDemand())) dropModuleLib(name, library.get());
  // Wakes wait once per time the map turns empty.
  if (loadedModules.empty()) emptySignal.release(1);
  return MODULE_STATUS_SUCCESS;
}

void ModuleManager::_Impl::keepFile(const Library& library, Token& token) {
  // modulesLock also guards fileReferences.
  assertHeld(modulesLock);
  // The module object goes now, while the file is surely mapped, not with the last reference to the library: a
  // thread that still holds one (a purge that looked the library up) may let it go after the bus has stopped and
  // the files were freed. One load per file is enough; the load of a module loaded again is given back at once.
  LibraryReference file = library->unloadKeepingFile(token);
  // fileReferences is keyed by the module handle, so repeated removals of one file keep a single
  // reference.
  if (file) fileReferences.emplace(file.module(), std::move(file));
}

ModuleStatus ModuleManager::_Impl::unloadModuleLocked(const std::wstring& name) {
  assertHeld(modulesLock);
  // Requires modulesLock; a failure is logged and returned.
  const ModuleStatus status = removeModule(name);
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::unloadModule", 308,
              L"Failed to unload module.");
  }
  return status;
}

// A non-null only restricts the drop to that very library, so a newer library registered under the
// name survives.
ModuleStatus ModuleManager::_Impl::dropModuleLib(const std::wstring& name, const ModuleLib* only) {
  // Declared before the lock guard, so it is destroyed after the guard unlocks: the library's
  // destruction runs without moduleLibsLock held.
  Library dropped;  // let go after the lock
  std::lock_guard libraries(moduleLibsLock);
  const auto found = moduleLibs.find(name);
  if (found == moduleLibs.end() || (only != nullptr && found->second.get() != only)) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::dropModuleLib", 999,
              L"Could not find module %ls in the list of monitored modules", name.c_str());
    return MODULE_STATUS_NOT_FOUND;
  }
  dropped = std::move(found->second);
  moduleLibs.erase(found);
  return MODULE_STATUS_SUCCESS;
}

ModuleManager::_Impl::Library ModuleManager::_Impl::findModuleLib(const std::wstring& name) {
  std::lock_guard libraries(moduleLibsLock);
  const auto found = moduleLibs.find(name);
  // Returns a new reference, or null for an unknown name.
  return found == moduleLibs.end() ? nullptr : found->second;
}

bool ModuleManager::_Impl::hasModuleLib(const std::wstring& name) {
  std::lock_guard libraries(moduleLibsLock);
  return moduleLibs.count(name) > 0;
}

bool ModuleManager::_Impl::holdsModuleLib(const Library& library) {
  // true only when library is the very object registered under its name. It is false, for example,
  // for a second config of a known name that makeModuleLib did not register.
  return findModuleLib(library->getName()) == library;
}

// With loadNow false an on-demand module in on-demand mode only gets its triggers; with true it is
// loaded at once as well.
ModuleStatus ModuleManager::_Impl::doLoadModule(const ModuleConfig& moduleConfig, bool loadNow) {
  if (refusesBeforeInitialize(L"Vorlund::ModuleManager::_Impl::doLoadModule", 957)) return MODULE_STATUS_INVALID_STATE;
  // A quick refusal by name. The registration in makeModuleLib is a separate lock section, hence
  // the second check below.
  if (hasModuleLib(moduleConfig.name)) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::doLoadModule", 961, kAlreadyPartOfTheSystem,
              moduleConfig.name.c_str());
    return MODULE_STATUS_DUPLICATE_MODULE;
  }
  const Library library = makeModuleLib(moduleConfig);
  if (!library) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::doLoadModule", 968,
              L"Failed to create module lib. Module name: %ls.", moduleConfig.name.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  if (!holdsModuleLib(library)) {
    // Another thread added a module of this name since the test above.
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::doLoadModule", 961, kAlreadyPartOfTheSystem,
              moduleConfig.name.c_str());
    return MODULE_STATUS_DUPLICATE_MODULE;
  }
  const bool waitsForTrigger = onDemand && library->isOnDemand();
  if (waitsForTrigger) {
    // subscribeNow is true here because initialize's subscribeAllTriggers has already run.
    addOnDemandModule(library, true);
    if (!loadNow) return MODULE_STATUS_SUCCESS;
  }
  // modulesLock, then the library's lock: the same order as the on-demand worker, so a trigger
  // load and this load of one module are serialized.
  std::lock_guard modules(modulesLock);
  Token token = library->lock();
  ModuleStatus status = MODULE_STATUS_SUCCESS;
  // A trigger may have loaded an on-demand module already.
  if (!(waitsForTrigger && library->isLoaded(token))) {
    status = loadInitializeStartModule(library, token);
    if (status != MODULE_STATUS_SUCCESS) {
      LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::doLoadModule", 986,
                L"Could not load, initialize and start module %ls.", moduleConfig.name.c_str());
    }
  }
  library->unlock(token);
  return status;
}

ModuleStatus ModuleManager::_Impl::loadInitializeStartModule(const Library& library, Token& token) {
  // Requires modulesLock and the library's lock, through token.
  assertHeld(modulesLock);
  const std::wstring name = library->getName();
  if (loadedModules.count(name) > 0) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::loadInitializeStartModule", 909,
              kAlreadyPartOfTheSystem, name.c_str());
    return MODULE_STATUS_DUPLICATE_MODULE;
  }
  ModuleStatus status = loadModuleLib(library, token);
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::loadInitializeStartModule", 914,
              L"Failed to import module. Module name: %ls. Error code: %lu.", name.c_str(), status);
    return status;
  }
  // Inserted before initialize because removeModuleLib gives NOT_FOUND for a module not in
  // loadedModules. Without this, a module whose initialize or start fails could not be torn down
  // and erased.
  loadedModules.emplace(name, library);
  status = initializeModule(library, token);
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::loadInitializeStartModule", 928,
              L"Failed to initialize module. Unloading. Module name: %ls. Error code: %lu.", name.c_str(), status);
  } else {
    status = startModule(library, token);
    if (status == MODULE_STATUS_SUCCESS) return MODULE_STATUS_SUCCESS;
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::loadInitializeStartModule", 938,
              L"Failed to start module. Unloading. Module name: %ls. Error code: %lu.", name.c_str(), status);
  }
  // Removal uninitializes the module as its state requires, erases it and keeps its file. The
  // failing status is returned, not the removal's.
  removeModuleLib(library, token);
  return status;
}

void ModuleManager::_Impl::releaseFileReferences() {
  // Declared before the lock guard, so the references are freed after modulesLock is unlocked.
  std::map<HMODULE, LibraryReference> released;
  std::lock_guard modules(modulesLock);
  released.swap(fileReferences);
}

// Moves every given library's file into fileReferences. release is then called on each entry
// before the map is cleared, so clearing does not free them, and the count of distinct files is
// returned.
std::size_t ModuleManager::_Impl::keepFilesForever(const std::vector<Library>& libraries) {
  std::lock_guard modules(modulesLock);
  for (const Library& library : libraries) {
    Token token = library->lock();
    keepFile(library, token);
    library->unlock(token);
  }
  const std::size_t kept = fileReferences.size();
  for (auto& entry : fileReferences) entry.second.release();
  fileReferences.clear();
  return kept;
}

ModuleStatus ModuleManager::_Impl::stopBus() {
  const ModuleStatus status = busLib->stop();
  // busRunning falls only on success, so stop and teardown treat a failed stop as a still-running
  // bus.
  if (status == MODULE_STATUS_SUCCESS) busRunning = false;
  return status;
}

ModuleStatus ModuleManager::_Impl::createQuorlinkBridge(const std::wstring& name,
                                                        std::shared_ptr<Zephrane::IOCContainer> container,
                                                        std::shared_ptr<QuorlinkClient>& out) {
  // out is left unchanged when refused.
  if (refusesBeforeInitialize(L"Vorlund::ModuleManager::_Impl::createQuorlinkBridge", 1011))
    return MODULE_STATUS_INVALID_STATE;
  out = makeQuorlinkBridge(name, std::move(container));
  return MODULE_STATUS_SUCCESS;
}

std::shared_ptr<QuorlinkClient> ModuleManager::_Impl::makeQuorlinkBridge(
    const std::wstring& name, std::shared_ptr<Zephrane::IOCContainer> container) {
  auto shim = std::make_shared<QuorlinkShim>(*busLib->getApiTable());
  auto holder = std::make_shared<BusBoundClient>(busLib, std::move(shim));
  // Aliasing constructor: the pointer addresses holder->client but shares holder's ownership.
  // Every copy of the client therefore keeps the BusBoundClient, and with it the bus library,
  // alive.
  std::shared_ptr<QuorlinkClientImpl> client(holder, &holder->client);
  return std::make_shared<QuorlinkBridge>(name, std::move(client), std::move(container));
}

// ---------------------------------------------------------------------------------------------------------------
// Unload requests

ModuleStatus ModuleManager::_Impl::unloadModule(const std::wstring& name, bool immediate) {
  // Unloads on the calling thread, under modulesLock.
  if (immediate) {
    std::lock_guard modules(modulesLock);
    return unloadModuleLocked(name);
  }
  {
    std::lock_guard queue(unloadQueueLock);
    // A queued request returns SUCCESS whatever the name. The signal is released once per request.
    unloadQueue.push_back({name, false});
  }
  unloadSignal.release(1);
  return MODULE_STATUS_SUCCESS;
}

ModuleStatus ModuleManager::_Impl::purgeModule(const std::wstring& name, bool immediate) {
  if (!immediate) {
    {
      std::lock_guard queue(unloadQueueLock);
      unloadQueue.push_back({name, true});
    }
    unloadSignal.release(1);
    return MODULE_STATUS_SUCCESS;
  }
  // Looked up in moduleLibs, not loadedModules, so an on-demand module that is not loaded can be
  // purged too.
  Library library = findModuleLib(name);
  if (!library) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::purgeModule", 333,
              L"Could not find module %ls for purge.", name.c_str());
    return MODULE_STATUS_NOT_FOUND;
  }
  {
    // Under modulesLock throughout, so that the on-demand worker either loads the module before the purge, which
    // then removes it, or finds it purged.
    std::lock_guard modules(modulesLock);
    // Fails, and is only logged, when the module is not loaded, for example an on-demand module
    // whose trigger never came.
    ModuleStatus status = unloadModuleLocked(name);
    if (status != MODULE_STATUS_SUCCESS) {
      LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::purgeModule", 340,
                L"Failed to unload module %ls for purge: %lu.  Continuing.", name.c_str(), status);
    }
    // Removes the library from its trigger lists and unsubscribes each topic no other library
    // shares.
    if (onDemand && library->isOnDemand()) removeOnDemandModule(library);
    status = dropModuleLib(name, library.get());
    if (status != MODULE_STATUS_SUCCESS) {
      LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleManager::_Impl::purgeModule", 351,
                L"Module %ls already removed: %lu.", name.c_str(), status);
    }
  }
  // Once the library was found, purge reports SUCCESS whatever the steps above returned.
  return MODULE_STATUS_SUCCESS;
}

void ModuleManager::_Impl::unloadModuleWorker() {
  // One request per pass, then a wait on unloadSignal. Each queued request released it once and
  // stopUnloadWorker once more, so pending work or a stop always wakes the worker. Requests still
  // queued when the flag is seen stay queued.
  while (!stopUnload) {
    UnloadRequest request;
    bool taken = false;
    {
      std::lock_guard queue(unloadQueueLock);
      if (!unloadQueue.empty()) {
        request = std::move(unloadQueue.front());
        unloadQueue.pop_front();
        taken = true;
      }
    }
    if (taken) {
      // Runs the immediate variant, so the removal happens on this worker thread.
      const ModuleStatus status = invokeGuarded(
          [&] { return request.purge ? purgeModule(request.name, true) : unloadModule(request.name, true); });
      if (status != MODULE_STATUS_SUCCESS && request.purge) {
        LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::unloadModuleWorker", 407,
                  L"Unload worker thread unable to purge module %ls: %lu", request.name.c_str(), status);
      } else if (status != MODULE_STATUS_SUCCESS) {
        LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::unloadModuleWorker", 416,
                  L"Unload worker thread unable to unload module %ls: %lu", request.name.c_str(), status);
      }
    }
    unloadSignal.acquire();
  }
}

void ModuleManager::_Impl::stopUnloadWorker() {
  // The flag is set before the signal so the woken worker sees it. join only runs while a thread
  // is joinable, so teardown can call this again after stop.
  stopUnload = true;
  unloadSignal.release(1);
  if (unloadThread.joinable()) unloadThread.join();
}

// ---------------------------------------------------------------------------------------------------------------
// On-demand loading

void ModuleManager::_Impl::addOnDemandModule(const Library& library, bool subscribeNow) {
  // Keeps each bus subscribe and unsubscribe in the same order as the map changes that called for
  // them. The bus calls run outside triggersLock, which onDemandLoadCallback takes for every
  // trigger.
  std::lock_guard subscriptions(triggerSubscriptionsLock);
  std::vector<std::wstring> topics;
  {
    std::lock_guard lock(triggersLock);
    for (const SubscriptionConfig& subscription : library->getConfig().subscriptions) {
      if (!subscription.trigger_load) continue;
      triggers[subscription.name].push_back(library);
      // Every trigger subscription asks for its topic, subscribed before or not: the bus client keeps them all
      // under the one alias.
      if (subscribeNow && triggers.count(subscription.name) == 1) topics.push_back(subscription.name);
    }
  }
  for (const std::wstring& topic : topics) onDemandLoadSubscribe(topic);
}

// Removes this library from each of its topic lists. A topic is unsubscribed only when its list
// becomes empty, so another library sharing the topic is still loaded by it.
void ModuleManager::_Impl::removeOnDemandModule(const Library& library) {
  std::lock_guard subscriptions(triggerSubscriptionsLock);
  std::vector<std::wstring> topics;
  {
    std::lock_guard lock(triggersLock);
    for (const SubscriptionConfig& subscription : library->getConfig().subscriptions) {
      if (!subscription.trigger_load) continue;
      const auto found = triggers.find(subscription.name);
      if (found == triggers.end()) continue;
      std::list<Library>& libraries = found->second;
      const auto entry = std::find(libraries.begin(), libraries.end(), library);
      if (entry == libraries.end()) continue;
      libraries.erase(entry);
      if (libraries.empty()) {
        triggers.erase(found);
        topics.push_back(subscription.name);
      }
    }
  }
  for (const std::wstring& topic : topics) onDemandLoadUnsubscribe(topic);
}

// The topics are copied under triggersLock and subscribed outside it.
void ModuleManager::_Impl::subscribeAllTriggers() {
  std::lock_guard subscriptions(triggerSubscriptionsLock);
  std::vector<std::wstring> topics;
  {
    std::lock_guard lock(triggersLock);
    for (const auto& entry : triggers) topics.push_back(entry.first);
  }
  for (const std::wstring& topic : topics) onDemandLoadSubscribe(topic);
}

void ModuleManager::_Impl::onDemandLoadSubscribe(const std::wstring& topic) {
  // Without an internal bridge this counts as INVALID_STATE and is only logged.
  const ModuleStatus status = internalBridge
                                  ? internalBridge->subscribe(topic, TriggerAlias(topic),
                                                              [this](std::shared_ptr<Message> message) {
                                                                // The callback captures this; teardown resets
                                                                // internalBridge before the maps and libraries go.
                                                                return onDemandLoadCallback(std::move(message));
                                                              })
                                  : MODULE_STATUS_INVALID_STATE;
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::onDemandLoadSubscribe", 862,
              L"Attempt to subscribe to on-demand trigger message \"%ls\". Error code: %lu. Continuing.", topic.c_str(),
              status);
    return;
  }
  LogRecord(LOG_LEVEL_NORMAL, kSource, L"Vorlund::ModuleManager::_Impl::onDemandLoadSubscribe", 866,
            L"Subscribed to on-demand trigger message \"%ls\".", topic.c_str());
}

void ModuleManager::_Impl::onDemandLoadUnsubscribe(const std::wstring& topic) {
  const ModuleStatus status =
      internalBridge ? internalBridge->unsubscribe(TriggerAlias(topic)) : MODULE_STATUS_INVALID_STATE;
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::onDemandLoadUnsubscribe", 877,
              L"Attempt to unsubscribe to on-demand trigger message \"%ls\". Error code: %lu. Continuing.",
              topic.c_str(), status);
    return;
  }
  LogRecord(LOG_LEVEL_NORMAL, kSource, L"Vorlund::ModuleManager::_Impl::onDemandLoadUnsubscribe", 881,
            L"Unubscribed to on-demand trigger message \"%ls\".", topic.c_str());
}

// Runs on whatever thread the bus delivers on and only queues loads, reporting SUCCESS in every
// case. Example: topic T with libraries A (loaded) and B (not) logs A and queues B with the
// message.
ModuleStatus ModuleManager::_Impl::onDemandLoadCallback(std::shared_ptr<Message> message) {
  invokeGuarded([&] {
    if (!message) return MODULE_STATUS_SUCCESS;
    std::lock_guard lock(triggersLock);
    const auto found = triggers.find(message->name);
    if (found == triggers.end()) return MODULE_STATUS_SUCCESS;
    for (const Library& library : found->second) {
      if (library->isLoaded()) {
        LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::onDemandLoadCallback", 764,
                  L"Module %ls already loaded", library->getName().c_str());
        continue;
      }
      onDemandQueue.push({library, message});
    }
    return MODULE_STATUS_SUCCESS;
  });
  return MODULE_STATUS_SUCCESS;
}

// The worker's loop ends when this returns false.
bool ModuleManager::_Impl::popTrigger(TriggerQueue::Trigger& out) { return onDemandQueue.pop(out); }

void ModuleManager::_Impl::onDemandLoadModuleWorker() {
  TriggerQueue::Trigger trigger;
  // Each trigger is handled under modulesLock, then the library's lock.
  while (popTrigger(trigger)) {
    invokeGuarded([&] {
      std::lock_guard modules(modulesLock);
      Token token = trigger.first->lock();
      loadForTrigger(trigger, token);
      trigger.first->unlock(token);
      return MODULE_STATUS_SUCCESS;
    });
    // The last reference to a purged library may go here, with no lock held.
    trigger = TriggerQueue::Trigger();
  }
}

void ModuleManager::_Impl::loadForTrigger(const TriggerQueue::Trigger& trigger, Token& token) {
  assertHeld(modulesLock);
  const Library& library = trigger.first;
  // Several triggers may queue one library before it loads; only the first one loads it.
  if (library->isLoaded(token)) return;                      // an earlier trigger loaded it
  if (!holdsModuleLib(library)) return;  // purged after the trigger came
  const ModuleStatus status = loadInitializeStartModule(library, token);
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleManager::_Impl::onDemandLoadModuleWorker", 452,
              L"Failed to on-demand load module %ls.  Status: %lu", library->getName().c_str(), status);
    return;
  }
  // The module gets the message that caused the load, which it could not have received itself,
  // since it was not loaded when the message came.
  library->directMessage(token, *trigger.second);
}

void ModuleManager::_Impl::stopOnDemandWorker() {
  // The queue is stopped before the join so that the worker's popTrigger loop ends.
  onDemandQueue.stop();
  if (onDemandThread.joinable()) onDemandThread.join();
}

}  // namespace Vorlund
