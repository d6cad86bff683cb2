#pragma once

#include "common/ModuleContract.h"
#include "framework/message/Message.h"
#include "framework/message/Reply.h"
#include "framework/quorlink/QuorlinkClient.h"
#include "modulebase/Module.h"
#include "modulebase/ModuleManagerShim.h"
#include "support/zephrane/IOCContainer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Vorlund {

// The base of every module object: what the host configured (name, configuration file, parameters), the module's
// bus client (also registered in the module's container) and its way to ask the host to unload it.
// InitializeModule fills these through baseInitialize before the derived module's initialize runs, so a derived
// module reads them and subscribes from there on.
//
// No lock: the fields are written by the constructor and baseInitialize, before any bus traffic can reach the
// module, and only read afterwards, from any thread. The forwarders do not catch: exceptions become statuses at the
// library's exports.
class BaseModule : public Module, private QuorlinkClient {
 public:
  // An empty container is replaced by a new one of the module's own.
  explicit BaseModule(std::shared_ptr<Zephrane::IOCContainer> container = nullptr);
  ~BaseModule() override = default;
  BaseModule(const BaseModule&) = delete;
  BaseModule& operator=(const BaseModule&) = delete;

  ModuleStatus initialize() override { return MODULE_STATUS_SUCCESS; }
  ModuleStatus start() override { return MODULE_STATUS_SUCCESS; }
  ModuleStatus stop() override { return MODULE_STATUS_SUCCESS; }
  ModuleStatus uninitialize() override { return MODULE_STATUS_SUCCESS; }

  // Takes over what the host configured. MODULE_STATUS_INVALID_PARAMETER without a client (nothing else stored but
  // the name, path and parameters) or without a module manager (the client stays stored and registered).
  virtual ModuleStatus baseInitialize(const std::wstring& moduleName, const std::wstring& moduleConfigFilePath,
                                      const ModuleParameters& moduleParameters,
                                      std::shared_ptr<QuorlinkClient> busClient,
                                      std::shared_ptr<ModuleManagerShim> manager);

  // The bus operations of the module's client, with its results unchanged. Before a client is set each writes a
  // record and returns MODULE_STATUS_INVALID_STATE.
  ModuleStatus publish(const std::shared_ptr<Message>& message) override;
  ModuleStatus request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                       const std::uint64_t& value) override;
  ModuleStatus subscribe(const std::wstring& messageName, const std::wstring& alias, Callback callback) override;
  ModuleStatus subscribe(const std::wstring& messageName, Callback callback) override;
  ModuleStatus subscribeFilter(const std::wstring& messageNameRegex, const std::wstring& alias,
                               Callback callback) override;
  ModuleStatus subscribeFilter(const std::wstring& messageNameRegex, Callback callback) override;
  ModuleStatus unsubscribe(const std::wstring& alias) override;

  // Asks the host to unload this module. The host only queues the request and carries it out on another thread,
  // whose destruction of the module first cuts it off from the bus and waits for its callbacks running elsewhere
  // (closeBusClient): the module stays alive until the operation that asked, its start or a bus callback, has
  // returned. MODULE_STATUS_INVALID_STATE before a module manager is set.
  ModuleStatus unload();

  // Ends the module's bus traffic for good, as the first step of its destruction, while the whole object still
  // stands (ModuleClient::close): once it returns, no subscription of the module is left, no callback of it runs on
  // another thread and none will come. Nothing without a client of that kind.
  void closeBusClient();

  // Delivers a message to the module's own matching subscriptions on the calling thread, without the bus.
  // MODULE_STATUS_INVALID_STATE when the module has no client of this library's bus-client class.
  ModuleStatus directMessage(std::shared_ptr<Message> message);

 protected:
  std::shared_ptr<Zephrane::IOCContainer> ioc;
  std::wstring name;
  std::wstring configFilePath;  // empty when the module has no configuration file
  ModuleParameters parameters;
  std::shared_ptr<QuorlinkClient> client;
  std::shared_ptr<ModuleManagerShim> moduleManager;
};

}  // namespace Vorlund
