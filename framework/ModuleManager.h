#pragma once

#include "common/ModuleContract.h"
#include "common/ModuleStatus.h"
#include "framework/AppConfig.h"
#include "framework/LibraryFactory.h"
#include "framework/ModuleConfig.h"
#include "framework/PathSearch.h"
#include "framework/quorlink/QuorlinkClient.h"
#include "support/zephrane/IOCContainer.h"

#include <memory>
#include <string>

namespace Vorlund {

// The host's module engine: loads the bus library and the configured module libraries, drives every module through
// initialize, start, stop and uninitialize, and removes a module when it asks to leave (through the unload function
// handed to it) or fails. Every operation writes an entry record, then a success or failure record, and returns a
// ModuleStatus; no exception leaves it.
//
// Expected order: initialize; when it succeeded, start; then wait and stop; last the destructor. start, addModule,
// loadModule and createQuorlinkBridge before a successful initialize give MODULE_STATUS_INVALID_STATE, and so does
// a second initialize. stop and the destructor may be called whatever happened before, stop on any thread (wait
// on the owner's thread returns once stop has removed the last module). The destructor stops what still runs,
// destroys the modules still loaded and frees their libraries, then ends the bus and frees its library.
class ModuleManager {
 public:
  // In on-demand mode a module with trigger subscriptions is loaded only when one of its triggers arrives. Empty
  // collaborators are replaced by default ones.
  ModuleManager(bool onDemand, std::shared_ptr<LibraryFactory> factory, std::shared_ptr<PathSearch> pathSearch);
  virtual ~ModuleManager();
  ModuleManager(const ModuleManager&) = delete;
  ModuleManager& operator=(const ModuleManager&) = delete;

  // Loads the configuration, the bus library and the module libraries and initializes the modules. Only a missing
  // configuration (MODULE_STATUS_INVALID_PARAMETER), a configuration that does not load and a bus library that is
  // not found, does not load or does not initialize fail it; a module that fails is only dropped.
  virtual ModuleStatus initialize(std::shared_ptr<AppConfig> config, const ModuleParameters& parameters);
  // Starts the bus, the modules and the worker threads. Fails only when the bus does not start; a second call
  // succeeds without doing anything.
  virtual ModuleStatus start();
  // Stops the workers and the bus, then stops and removes every module still loaded. Never fails.
  virtual ModuleStatus stop();
  // Blocks until no module is loaded; no time-out of its own. MODULE_STATUS_ON_DEMAND_ENABLED in on-demand mode.
  virtual ModuleStatus wait();
  // Loads, initializes and starts one more module; in on-demand mode a module with triggers only gets its trigger
  // subscriptions. MODULE_STATUS_DUPLICATE_MODULE for a name the manager already knows.
  virtual ModuleStatus addModule(const ModuleConfig& config);
  // As addModule, but a module with triggers is loaded at once too.
  virtual ModuleStatus loadModule(const ModuleConfig& config);
  // immediate: removes the module on the calling thread. Otherwise queues the request for the unload worker and
  // returns MODULE_STATUS_SUCCESS at once, whatever the name; a request that fails later is only logged.
  virtual ModuleStatus unloadModule(const std::wstring& name, bool immediate);
  // As unloadModule, and the manager also forgets the module's library (and its triggers).
  virtual ModuleStatus purgeModule(const std::wstring& name, bool immediate);
  // A new bus client named name over the loaded bus, registered in container (a new one when empty); it keeps the
  // bus library loaded for as long as it lives. Empty on failure.
  virtual std::shared_ptr<QuorlinkClient> createQuorlinkBridge(const std::wstring& name,
                                                               std::shared_ptr<Zephrane::IOCContainer> container);

  class _Impl;

 private:
  std::unique_ptr<_Impl> impl;
};

}  // namespace Vorlund
