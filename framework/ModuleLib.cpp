/*
 * Drives one module library through its life: import loads the file with the DllLoader, resolves
 * the seven exports into functions_ and calls NewModule, then wraps the new module object and
 * those entry points in shim_. initialize, start, stop and uninitialize reach the module only
 * through shim_, so each gives MODULE_STATUS_INVALID_STATE until an import has succeeded; start,
 * stop and uninitialize share runLifeCycleStep and differ only in a static step table. Each
 * token-taking operation first checks that the token holds this library's BusyMutex, and a refused
 * call writes a warning and returns before touching anything. state_ and handle_ are atomics so
 * that isLoaded() and getHandle can read them without the lock. destroy and unloadKeepingFile both
 * end the module object, but only destroy frees the file.
 */
#include "framework/ModuleLib.h"

#include "framework/ConfigFileLookup.h"
#include "framework/ExportLookup.h"
#include "support/etwlogging/LogMessage.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace Vorlund {
namespace {

constexpr const wchar_t kSource[] = L"ModuleLib";
// One function text shared by the failure records of destroyModuleObject and destroy.
constexpr const wchar_t kDestroyBody[] = L"Vorlund::ModuleLib::destroy::<lambda_1>::operator ()";

// Of the states this class stores, imported, initialized, started and stopped count as loaded, so
// a stopped module still holds its file and its module object.
bool IsLoadedState(std::uint32_t state) { return state != MODULE_STATE_NONE && state != MODULE_STATE_UNINITIALIZED; }

// A single subscription with trigger_load makes the module on demand; a module with no
// subscriptions never is.
bool AnyTriggerLoad(const ModuleConfig& config) {
  return std::any_of(config.subscriptions.begin(), config.subscriptions.end(),
                     [](const SubscriptionConfig& subscription) { return subscription.trigger_load; });
}

}  // namespace

// An export that takes only the module object, with the records of its call and the state it reaches.
struct ModuleLib::LifeCycleStep {
  // Function name filed with the refusal record and the failure record alike.
  const wchar_t* function;
  std::uint32_t refusedLine;
  const wchar_t* refused;
  // Member pointer into ModuleShim, not an address in the file: runLifeCycleStep applies it to
  // shim_, so the static tables stay valid across imports of different loads.
  ModuleStatus (*ModuleShim::*entry)(ModuleHandle*);
  std::uint32_t failedLine;
  const wchar_t* failed;
  // Stored only after the export returned success; a failing step leaves the earlier state.
  ModuleState reached;
};

// A null loader is replaced by a default DllLoader, so loader_ is never null afterwards. onDemand_
// is computed once here from the const copy in config_.
ModuleLib::ModuleLib(std::shared_ptr<DllLoader> loader, const ModuleConfig& config, const std::wstring& directory)
    : loader_(loader ? std::move(loader) : std::make_shared<DllLoader>()),
      config_(config),
      directory_(directory),
      onDemand_(AnyTriggerLoad(config)) {}

// Runs destroy without a token; no StopModule or UninitializeModule is called on the way out.
ModuleLib::~ModuleLib() { destroy(); }

ModuleLib::LockToken ModuleLib::lock() { return LockToken(mutex_); }

// A foreign or already released token is left as it is, without a record, since validateToken
// writes none.
void ModuleLib::unlock(LockToken& token) {
  if (validateToken(token) == MODULE_STATUS_SUCCESS) token.unlock();
}

ModuleStatus ModuleLib::validateToken(LockToken& token) {
  // Both checks are needed: owns_lock alone would accept another library's token, and the mutex
  // match alone would accept a token already given back.
  return (token.owns_lock() && token.mutex() == &mutex_) ? MODULE_STATUS_SUCCESS : MODULE_STATUS_INVALID_STATE;
}

// Callers return at once on true, which is what makes a refused call change nothing.
bool ModuleLib::refusesToken(LockToken& token, const wchar_t* function, std::uint32_t line, const wchar_t* refusal) {
  if (validateToken(token) == MODULE_STATUS_SUCCESS) return false;
  LogRecord(LOG_LEVEL_WARNING, kSource, function, line, refusal);
  return true;
}

ModuleStatus ModuleLib::import(LockToken& token) {
  if (refusesToken(token, L"Vorlund::ModuleLib::import", 77, L"Tried to import without a valid token")) {
    return MODULE_STATUS_INVALID_STATE;
  }
  // A second import (an on-demand module loaded again after it left) must not lose the earlier module object or
  // the earlier reference to the file: the object is destroyed now and the load is used again.
  destroyModuleObject();
  // Dropping to none before loading means every failing step below leaves the state at none.
  state_ = MODULE_STATE_NONE;

  const std::wstring path = libraryPath();
  // On failure nothing after this runs, so shim_ stays empty and later operations answer
  // MODULE_STATUS_INVALID_STATE.
  if (!loadOnce(*loader_, path, module_)) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleLib::import", 84, L"Failed to load DLL %ls", path.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  // A missing export leaves the file loaded; it is freed only by destroy or handed over by
  // unloadKeepingFile.
  ModuleStatus status = importFunctions();
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleLib::import", 91,
              L"Failed to import module functions from %ls", path.c_str());
    return status;
  }
  // Runs only after all seven exports resolved, since it calls NewModule through functions_.
  status = instantiate();
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleLib::import", 98,
              L"Failed to instantiate module from %ls", path.c_str());
    return status;
  }
  // Imported is set only once the module object exists, so isLoaded never reports a load without
  // an object.
  state_ = MODULE_STATE_IMPORTED;
  return MODULE_STATUS_SUCCESS;
}

ModuleStatus ModuleLib::initialize(LockToken& token, std::shared_ptr<PathSearch> paths,
                                   const ModuleParameters& parameters, const QuorlinkApiTable* table,
                                   const UnloadCallback* unload) {
  if (refusesToken(token, L"Vorlund::ModuleLib::initialize", 114, L"Tried to initialize without a valid token")) {
    return MODULE_STATUS_INVALID_STATE;
  }
  // Before a successful import there is no module object to initialize.
  if (!shim_) return MODULE_STATUS_INVALID_STATE;
  std::wstring path;
  // An empty config_file means no configuration file: path stays empty and the export gets "".
  if (!config_.config_file.empty()) {
    // paths is moved because this call is its last use here.
    const ModuleStatus status = getConfigFilePath(std::move(paths), path);
    if (status != MODULE_STATUS_SUCCESS) {
      LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleLib::initialize", 124,
                L"Failed to get config file. Error code: %lu.", status);
      return status;
    }
  }
  const ModuleStatus status = shim_->initialize(config_.name, path, parameters, table, unload);
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleLib::initialize", 134,
              L"Failed to initialize module. Module Name: %ls. Error code: %lu.", config_.name.c_str(), status);
    return status;
  }
  // A failed InitializeModule leaves the state at imported.
  state_ = MODULE_STATE_INITIALIZED;
  return MODULE_STATUS_SUCCESS;
}

ModuleStatus ModuleLib::start(LockToken& token) {
  // Built once on first use; the step is the export, the state it reaches and the texts of its two
  // records.
  static const LifeCycleStep kStart = {L"Vorlund::ModuleLib::start",
                                       148,
                                       L"Tried to start() without a valid token",
                                       &ModuleShim::StartModule,
                                       156,
                                       L"Failed to start module. Module Name: %ls. Error code: %lu.",
                                       MODULE_STATE_STARTED};
  return runLifeCycleStep(token, kStart);
}

ModuleStatus ModuleLib::stop(LockToken& token) {
  static const LifeCycleStep kStop = {L"Vorlund::ModuleLib::stop",
                                      170,
                                      L"Tried to stop without a valid token",
                                      &ModuleShim::StopModule,
                                      178,
                                      L"Failed to stop module. Module Name: %ls. Error code: %lu.",
                                      MODULE_STATE_STOPPED};
  return runLifeCycleStep(token, kStop);
}

ModuleStatus ModuleLib::uninitialize(LockToken& token) {
  static const LifeCycleStep kUninitialize = {L"Vorlund::ModuleLib::uninitialize",
                                              192,
                                              L"Tried to uninitialize without a valid token",
                                              &ModuleShim::UninitializeModule,
                                              200,
                                              L"Failed to uninitialize module. Module Name: %ls. Error code: %lu.",
                                              MODULE_STATE_UNINITIALIZED};
  return runLifeCycleStep(token, kUninitialize);
}

ModuleStatus ModuleLib::runLifeCycleStep(LockToken& token, const LifeCycleStep& step) {
  if (refusesToken(token, step.function, step.refusedLine, step.refused)) return MODULE_STATUS_INVALID_STATE;
  if (!shim_) return MODULE_STATUS_INVALID_STATE;
  // Applies the step's member pointer to the shim and hands it the module object the shim holds,
  // so for kStart this calls the shim's StartModule with the module's handle.
  const ModuleStatus status = ((*shim_).*step.entry)(shim_->handle);
  if (status != MODULE_STATUS_SUCCESS) {
    // The failure text takes the module name then the status value; the state is not moved, so a
    // failed stop leaves the module started.
    LogRecord(LOG_LEVEL_WARNING, kSource, step.function, step.failedLine, step.failed, config_.name.c_str(), status);
    return status;
  }
  state_ = step.reached;
  return MODULE_STATUS_SUCCESS;
}

ModuleStatus ModuleLib::directMessage(LockToken& token, const Message& message) {
  if (refusesToken(token, L"Vorlund::ModuleLib::directMessage", 214,
                   L"Tried to send a directMessage without a valid token")) {
    return MODULE_STATUS_INVALID_STATE;
  }
  if (!shim_) return MODULE_STATUS_INVALID_STATE;
  // The header is passed as a raw pointer and the strings as C strings taken from message.
  const ModuleStatus status = shim_->DirectMessage(shim_->handle, message.header.get(), message.name.c_str(),
                                                   message.sender.c_str(), message.payload.c_str());
  // Unlike the life-cycle steps, the status is returned on success and failure alike, and the
  // state is never touched.
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::ModuleLib::directMessage", 222,
              L"Failed to send direct message to module. Module Name: %ls. Module Status: %ls(%lu).",
              config_.name.c_str(), moduleStatusName(status), status);
  }
  return status;
}

ModuleHandle* ModuleLib::getHandle(LockToken& token) {
  // The handle is answered to a caller without the token too; the attempt is only logged.
  refusesToken(token, L"Vorlund::ModuleLib::getHandle", 237, L"Tried to getHandle without a valid token");
  // Null before import and after destroyModuleObject, which clears it first.
  return handle_.load();
}

ModuleState ModuleLib::getState(LockToken& token) {
  if (refusesToken(token, L"Vorlund::ModuleLib::getState", 248, L"Tried to get state without a valid token")) {
    return MODULE_STATE_INVALID;
  }
  // state_ holds the enum as a plain integer so that it can be atomic; the cast restores it.
  return static_cast<ModuleState>(state_.load());
}

const ModuleConfig& ModuleLib::getConfig() { return config_; }

bool ModuleLib::isOnDemand() { return onDemand_; }

// Returns a copy, so the name stays valid after this object goes.
std::wstring ModuleLib::getName() { return config_.name; }

bool ModuleLib::isLoaded(LockToken& token) {
  // A bad token gives false without a record, unlike getState.
  return validateToken(token) == MODULE_STATUS_SUCCESS && IsLoadedState(state_.load());
}

bool ModuleLib::isLoaded() {
  // Answering false rather than waiting keeps this call from blocking, so a started module reads
  // as not loaded while another thread is inside one of its operations.
  if (mutex_.isBusy()) return false;
  // No lock is held, so the state may change as soon as this returns.
  return IsLoadedState(state_.load());
}

ModuleStatus ModuleLib::importFunctions() {
  // Generic over the slot type so that each export is written into its own typed member of
  // functions_.
  const auto resolve = [this](const char* name, std::uint32_t line, auto& slot) {
    return resolveExport(*loader_, module_, name, kSource, L"Vorlund::ModuleLib::importFunctions", line, slot);
  };
  // The chain short-circuits: the first export that does not resolve stops the lookup, and any
  // miss gives MODULE_STATUS_NOT_FOUND.
  const bool resolved = resolve("NewModule", 304, functions_.NewModule) &&
                        resolve("DestroyModule", 312, functions_.DestroyModule) &&
                        resolve("InitializeModule", 320, functions_.InitializeModule) &&
                        resolve("StartModule", 327, functions_.StartModule) &&
                        resolve("StopModule", 334, functions_.StopModule) &&
                        resolve("UninitializeModule", 342, functions_.UninitializeModule) &&
                        resolve("DirectMessage", 350, functions_.DirectMessage);
  return resolved ? MODULE_STATUS_SUCCESS : MODULE_STATUS_NOT_FOUND;
}

ModuleStatus ModuleLib::instantiate() {
  ModuleHandle* handle = nullptr;
  // handle is read only when NewModule reported success.
  const ModuleStatus status = invokeGuarded([&] { return functions_.NewModule(&handle); });
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::ModuleLib::instantiate", 363,
              L"Failed to construct module. Error code %lu. Aborting.", status);
    return status;
  }
  // The shim copies the entry points from functions_ and is given the handle before it is
  // published, so a non-null shim_ always carries its module object.
  handle_ = handle;
  auto shim = std::make_shared<ModuleShim>(functions_);
  shim->handle = handle;
  shim_ = std::move(shim);
  return MODULE_STATUS_SUCCESS;
}

void ModuleLib::destroyModuleObject() {
  // The exchange clears handle_ first, so a second call finds null and calls DestroyModule only
  // once for each object.
  ModuleHandle* const handle = handle_.exchange(nullptr);
  // shim_ is dropped even when there is no handle, so no operation can reach a module object that
  // is being destroyed.
  shim_.reset();
  if (handle == nullptr) return;
  // Uses functions_, which keeps the entry points of the load that made this object.
  const ModuleStatus status = functions_.DestroyModule(handle);
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_WARNING, kSource, kDestroyBody, 382, L"Failed to destroy module. Error code %lu.", status);
  }
}

ModuleStatus ModuleLib::destroy() {
  const ModuleStatus status = invokeGuarded([&] {
    destroyModuleObject();
    // Only a loaded file is freed; a refusal to free is logged and becomes the result.
    if (module_ != nullptr && !loader_->freeLibrary(module_)) {
      LogRecord(LOG_LEVEL_ERROR, kSource, kDestroyBody, 390, L"Failed to free module dll %ls. Aborting.",
                libraryPath().c_str());
      return MODULE_STATUS_UNSUCCESSFUL;
    }
    return MODULE_STATUS_SUCCESS;
  });
  // These resets run whatever the guarded body returned, so afterwards the object always reads as
  // none and the next import starts from nothing.
  handle_ = nullptr;
  shim_.reset();
  module_ = nullptr;
  state_ = MODULE_STATE_NONE;
  return status;
}

ModuleStatus ModuleLib::unload(LockToken& token) {
  if (refusesToken(token, L"Vorlund::ModuleLib::unload", 405, L"Tried to unload without a valid token")) {
    return MODULE_STATUS_INVALID_STATE;
  }
  return destroy();
}

LibraryReference ModuleLib::unloadKeepingFile(LockToken& token) {
  if (refusesToken(token, L"Vorlund::ModuleLib::unloadKeepingFile", 416, L"Tried to unload without a valid token")) {
    return LibraryReference();
  }
  // The guard's status is ignored; a failing DestroyModule has already been logged inside
  // destroyModuleObject.
  invokeGuarded([this] {
    destroyModuleObject();
    return MODULE_STATUS_SUCCESS;
  });
  state_ = MODULE_STATE_NONE;
  if (module_ == nullptr) return LibraryReference();
  // module_ is cleared as it is handed over, so a later destroy finds nothing to free; the
  // reference shares loader_ so the loader outlives this object if need be.
  return LibraryReference(loader_, std::exchange(module_, nullptr));
}

ModuleStatus ModuleLib::getConfigFilePath(std::shared_ptr<PathSearch> paths, std::wstring& out) {
  // Looks for config_file using config_path and the search paths, writing the found path to out.
  return findConfigFile(paths, config_.config_path, config_.config_file, out);
}

// For directory_ L"mods" and binary_file L"net.dll" the result is L"mods\net.dll".
std::wstring ModuleLib::libraryPath() const { return directory_ + L"\\" + config_.binary_file; }

}  // namespace Vorlund
