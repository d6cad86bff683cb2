/*
 * Serves as the base of a module on the message bus. baseInitialize stores the module's name,
 * configuration path and parameters, takes the bus client and the module manager, and registers
 * the client in the IoC container. Every bus operation forwards to the client, and while no client
 * is held it logs and returns MODULE_STATUS_INVALID_STATE, so baseInitialize must run first.
 * unload asks the manager to unload this module by its stored name. closeBusClient and
 * directMessage act only when the client is of the concrete type they cast to.
 */
#include "modulebase/BaseModule.h"

#include "framework/quorlink/ModuleClient.h"
#include "framework/quorlink/QuorlinkClientImpl.h"
#include "support/etwlogging/LogMessage.h"

#include <utility>

namespace Vorlund {
namespace {

constexpr wchar_t kSource[] = L"BaseModule";
constexpr wchar_t kInvalidBus[] = L"Invalid message bus object.";

}  // namespace

// A null container is replaced by a new one, so ioc is never null and baseInitialize registers in
// it without a check.
BaseModule::BaseModule(std::shared_ptr<Zephrane::IOCContainer> container)
    : ioc(container ? std::move(container) : std::make_shared<Zephrane::IOCContainer>()) {}

ModuleStatus BaseModule::baseInitialize(const std::wstring& moduleName, const std::wstring& moduleConfigFilePath,
                                        const ModuleParameters& moduleParameters,
                                        std::shared_ptr<QuorlinkClient> busClient,
                                        std::shared_ptr<ModuleManagerShim> manager) {
  constexpr wchar_t kFunction[] = L"Vorlund::BaseModule::baseInitialize";
  // Each copy is skipped when the argument is the member itself, so a caller may pass the module's
  // own name, path or parameters back in.
  if (&moduleName != &name) name = moduleName;
  if (&moduleConfigFilePath != &configFilePath) configFilePath = moduleConfigFilePath;
  if (&moduleParameters != &parameters) parameters = moduleParameters;
  // When a null client is refused, the name, path and parameters are already stored.
  if (!busClient) {
    LogRecord(LOG_LEVEL_ERROR, kSource, kFunction, 45, L"Invalid message bus client object passed to initialize.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  client = std::move(busClient);
  // The module's name becomes the subscriber name the client gives the bus.
  if (auto* moduleClient = dynamic_cast<ModuleClient*>(client.get())) moduleClient->setModuleName(name);
  // The client is registered before the manager is checked. A null manager therefore returns
  // MODULE_STATUS_INVALID_PARAMETER with the client already stored and registered, and the bus
  // operations still work.
  ioc->RegisterInstance<QuorlinkClient>(client);
  if (!manager) {
    LogRecord(LOG_LEVEL_ERROR, kSource, kFunction, 59, L"Invalid module manager object passed to initialize.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  moduleManager = std::move(manager);
  return MODULE_STATUS_SUCCESS;
}

ModuleStatus BaseModule::publish(const std::shared_ptr<Message>& message) {
  // Every forwarding method below shares this guard; only its log record differs.
  if (!client) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::BaseModule::publish", 107, kInvalidBus);
    return MODULE_STATUS_INVALID_STATE;
  }
  return client->publish(message);
}

ModuleStatus BaseModule::request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                                 const std::uint64_t& value) {
  if (!client) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::BaseModule::request", 119, kInvalidBus);
    return MODULE_STATUS_INVALID_STATE;
  }
  return client->request(message, reply, value);
}

ModuleStatus BaseModule::subscribe(const std::wstring& messageName, Callback callback) {
  if (!client) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::BaseModule::subscribe", 130, kInvalidBus);
    return MODULE_STATUS_INVALID_STATE;
  }
  return client->subscribe(messageName, std::move(callback));
}

ModuleStatus BaseModule::subscribe(const std::wstring& messageName, const std::wstring& alias, Callback callback) {
  if (!client) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::BaseModule::subscribe", 142, kInvalidBus);
    return MODULE_STATUS_INVALID_STATE;
  }
  return client->subscribe(messageName, alias, std::move(callback));
}

ModuleStatus BaseModule::subscribeFilter(const std::wstring& messageNameRegex, Callback callback) {
  if (!client) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::BaseModule::subscribeFilter", 153, kInvalidBus);
    return MODULE_STATUS_INVALID_STATE;
  }
  return client->subscribeFilter(messageNameRegex, std::move(callback));
}

ModuleStatus BaseModule::subscribeFilter(const std::wstring& messageNameRegex, const std::wstring& alias,
                                         Callback callback) {
  if (!client) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::BaseModule::subscribeFilter", 165, kInvalidBus);
    return MODULE_STATUS_INVALID_STATE;
  }
  return client->subscribeFilter(messageNameRegex, alias, std::move(callback));
}

ModuleStatus BaseModule::unsubscribe(const std::wstring& alias) {
  if (!client) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::BaseModule::unsubscribe", 176, kInvalidBus);
    return MODULE_STATUS_INVALID_STATE;
  }
  return client->unsubscribe(alias);
}

ModuleStatus BaseModule::unload() {
  constexpr wchar_t kFunction[] = L"Vorlund::BaseModule::unload";
  if (!moduleManager) {
    LogRecord(LOG_LEVEL_ERROR, kSource, kFunction, 90, L"Invalid module manager object. Cannot unload module %ls.",
              name.c_str());
    return MODULE_STATUS_INVALID_STATE;
  }
  // The manager identifies the module by the name baseInitialize stored. A failing status is
  // logged and still returned.
  const ModuleStatus status = moduleManager->unloadModule(name.c_str());
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_ERROR, kSource, kFunction, 96, L"Failed to unload module. Error code: %lu.",
              static_cast<unsigned long>(status));
  }
  return status;
}

void BaseModule::closeBusClient() {
  // Only a ModuleClient is closed. With any other client, or none, this does nothing, and client
  // stays held either way.
  if (auto* moduleClient = dynamic_cast<ModuleClient*>(client.get())) moduleClient->close();
}

ModuleStatus BaseModule::directMessage(std::shared_ptr<Message> message) {
  constexpr wchar_t kFunction[] = L"Vorlund::BaseModule::directMessage";
  // This needs the concrete QuorlinkClientImpl; a client of any other type, or none, is refused
  // with MODULE_STATUS_INVALID_STATE.
  auto* clientImpl = dynamic_cast<QuorlinkClientImpl*>(client.get());
  if (clientImpl == nullptr) {
    LogRecord(LOG_LEVEL_ERROR, kSource, kFunction, 208,
              L"Failed to process direct message. Invalid message bus client.");
    return MODULE_STATUS_INVALID_STATE;
  }
  // The message goes to dispatchLocal rather than to publish. Its status is returned whether or
  // not it failed.
  const ModuleStatus status = clientImpl->dispatchLocal(std::move(message));
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_ERROR, kSource, kFunction, 216,
              L"Failed to process direct message. Module: %ls. Module Status: %ls(%lu)", name.c_str(),
              moduleStatusName(status), static_cast<unsigned long>(status));
  }
  return status;
}

}  // namespace Vorlund
