#pragma once

#include "common/ModuleContract.h"
#include "common/ModuleStatus.h"
#include "common/QuorlinkApi.h"
#include "framework/BusyMutex.h"
#include "framework/DllLoader.h"
#include "framework/LibraryReference.h"
#include "framework/ModuleConfig.h"
#include "framework/ModuleShim.h"
#include "framework/ModuleState.h"
#include "framework/PathSearch.h"
#include "framework/message/Message.h"
#include "support/zephrane/WindowsHeaders.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Vorlund {

// One module library: its file, its module object and the module's life-cycle state. The library stays loaded and
// the module object alive until the last holder lets go; then the module is destroyed (without StopModule or
// UninitializeModule) and the file freed.
//
// Every call that drives the module needs the library's lock token, taken with lock() and given back with
// unlock(): a call made with any other token (another library's, one that owns no lock, one already given back) is
// refused with MODULE_STATUS_INVALID_STATE and changes nothing, so two threads never run exports of one module at
// the same time. No operation checks the current state; the module manager keeps the order. An operation that
// needs the module object before a successful import gives MODULE_STATUS_INVALID_STATE without calling anything.
class ModuleLib {
 public:
  // The lock token. Giving it up by any path, an exception included, also ends the library's busy time.
  using LockToken = std::unique_lock<BusyMutex>;

  // directory is the folder that holds config.binary_file. Nothing is loaded yet.
  ModuleLib(std::shared_ptr<DllLoader> loader, const ModuleConfig& config, const std::wstring& directory);
  virtual ~ModuleLib();
  ModuleLib(const ModuleLib&) = delete;
  ModuleLib& operator=(const ModuleLib&) = delete;

  // Blocks until this thread holds the library.
  virtual LockToken lock();
  // Releases the library when token holds it; any other token is ignored.
  virtual void unlock(LockToken& token);

  // Loads the file, resolves the seven exports and makes the module object. A module object made before is
  // destroyed first and an earlier load of the file is used again, so nothing is left behind. A failure leaves the
  // state at none; a load that succeeded stays until the object goes.
  virtual ModuleStatus import(LockToken& token);
  // InitializeModule with the module's name, the full path of its configuration file ("" when it has none), the
  // parameters, the bus table and the unload callback. A configuration file that is not found gives
  // MODULE_STATUS_NOT_FOUND without calling the export.
  virtual ModuleStatus initialize(LockToken& token, std::shared_ptr<PathSearch> paths,
                                  const ModuleParameters& parameters, const QuorlinkApiTable* table,
                                  const UnloadCallback* unload);
  virtual ModuleStatus start(LockToken& token);
  virtual ModuleStatus stop(LockToken& token);
  virtual ModuleStatus uninitialize(LockToken& token);
  // Hands message to the module's DirectMessage export; the state does not change.
  virtual ModuleStatus directMessage(LockToken& token, const Message& message);
  // The module object (null before import), also for a bad token, which is logged.
  virtual ModuleHandle* getHandle(LockToken& token);
  // MODULE_STATE_INVALID for a bad token.
  virtual ModuleState getState(LockToken& token);

  virtual const ModuleConfig& getConfig();
  // True when a message on one of the module's topics may load it.
  virtual bool isOnDemand();
  virtual std::wstring getName();
  // Whether the module is loaded (neither none nor uninitialized); false for a bad token.
  virtual bool isLoaded(LockToken& token);
  // Without the token, from any thread and without blocking: false while some thread holds the token.
  virtual bool isLoaded();

 private:
  virtual ModuleStatus importFunctions();
  virtual ModuleStatus instantiate();
  virtual ModuleStatus destroy();

 public:
  // MODULE_STATUS_SUCCESS when token holds this library's lock, otherwise MODULE_STATUS_INVALID_STATE; writes no
  // record. Declared after the private operations so that the virtual operations keep their agreed order.
  virtual ModuleStatus validateToken(LockToken& token);

  // Destroys the module object and frees the file as the destructor does, back to state none, so that a later
  // import starts afresh; the object stays usable. A bad token is refused with MODULE_STATUS_INVALID_STATE.
  virtual ModuleStatus unload(LockToken& token);
  // As unload, but this object's load of its file is handed over to the result instead of being freed: the file
  // stays mapped for as long as the result lives, also after this object has gone; the next import loads the file
  // again. The module object is destroyed here, never later: whoever holds the result may free the file before the
  // last holder of this object lets go. Empty for a bad token (refused as unload refuses it, nothing changed) and
  // when the file is not loaded.
  virtual LibraryReference unloadKeepingFile(LockToken& token);

 private:
  struct LifeCycleStep;

  // True, after the operation's record, when token does not hold this library.
  bool refusesToken(LockToken& token, const wchar_t* function, std::uint32_t line, const wchar_t* refusal);
  // Calls the step's export with the module object; success moves the state on, a failure is logged and returned.
  ModuleStatus runLifeCycleStep(LockToken& token, const LifeCycleStep& step);
  ModuleStatus getConfigFilePath(std::shared_ptr<PathSearch> paths, std::wstring& out);
  // Destroys the module object, if there is one; a failure is only logged.
  void destroyModuleObject();
  std::wstring libraryPath() const;

  std::shared_ptr<DllLoader> loader_;
  const ModuleConfig config_;
  const std::wstring directory_;
  const bool onDemand_;
  HMODULE module_ = nullptr;
  std::atomic<ModuleHandle*> handle_{nullptr};
  ModuleShim functions_;              // the resolved entry points; functions_.handle is not used
  std::shared_ptr<ModuleShim> shim_;  // the module object and its entry points, set once it exists
  std::atomic<std::uint32_t> state_{MODULE_STATE_NONE};
  BusyMutex mutex_;
};

}  // namespace Vorlund
