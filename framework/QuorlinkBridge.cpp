/*
 * Forwards each bus operation to the wrapped QuorlinkClient after a null check. A missing client
 * turns into MODULE_STATUS_INVALID_STATE and an error record that names the refused operation. The
 * constructor hands the bridge's name to the client when it is a ModuleClient. It also registers
 * the client in the container under the QuorlinkClient type.
 */
#include "framework/QuorlinkBridge.h"

#include "framework/quorlink/ModuleClient.h"
#include "support/etwlogging/LogMessage.h"

#include <utility>

namespace Vorlund {
namespace {

// Source name given to every log record of this file.
constexpr wchar_t kSource[] = L"QuorlinkBridge";

}  // namespace

QuorlinkBridge::QuorlinkBridge(const std::wstring& bridgeName, std::shared_ptr<QuorlinkClient> busClient,
                               std::shared_ptr<Zephrane::IOCContainer> iocContainer)
    : name(bridgeName),
      client(std::move(busClient)),
      container(iocContainer ? std::move(iocContainer) : std::make_shared<Zephrane::IOCContainer>()) {
  // The name is set before registration; a client of any other type is registered without a name.
  if (auto moduleClient = std::dynamic_pointer_cast<ModuleClient>(client)) moduleClient->setModuleName(name);
  // Registered even when client is empty.
  container->RegisterInstance<QuorlinkClient>(client);
}

// function and line are passed in by each caller, so the error record names the operation that was
// refused rather than this helper.
bool QuorlinkBridge::hasClient(const wchar_t* function, std::uint32_t line) {
  if (client) return true;
  LogRecord(LOG_LEVEL_ERROR, kSource, function, line, L"Invalid message bus object.");
  return false;
}

ModuleStatus QuorlinkBridge::publish(const std::shared_ptr<Message>& message) {
  if (!hasClient(L"Vorlund::QuorlinkBridge::publish", 46)) return MODULE_STATUS_INVALID_STATE;
  return client->publish(message);
}

ModuleStatus QuorlinkBridge::request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                                     const std::uint64_t& value) {
  if (!hasClient(L"Vorlund::QuorlinkBridge::request", 58)) return MODULE_STATUS_INVALID_STATE;
  return client->request(message, reply, value);
}

ModuleStatus QuorlinkBridge::subscribe(const std::wstring& messageName, const std::wstring& alias, Callback callback) {
  if (!hasClient(L"Vorlund::QuorlinkBridge::subscribe", 81)) return MODULE_STATUS_INVALID_STATE;
  // The callback is moved on, so the bridge keeps no copy of it.
  return client->subscribe(messageName, alias, std::move(callback));
}

ModuleStatus QuorlinkBridge::subscribe(const std::wstring& messageName, Callback callback) {
  if (!hasClient(L"Vorlund::QuorlinkBridge::subscribe", 69)) return MODULE_STATUS_INVALID_STATE;
  return client->subscribe(messageName, std::move(callback));
}

ModuleStatus QuorlinkBridge::subscribeFilter(const std::wstring& messageNameRegex, const std::wstring& alias,
                                             Callback callback) {
  if (!hasClient(L"Vorlund::QuorlinkBridge::subscribeFilter", 104)) return MODULE_STATUS_INVALID_STATE;
  return client->subscribeFilter(messageNameRegex, alias, std::move(callback));
}

ModuleStatus QuorlinkBridge::subscribeFilter(const std::wstring& messageNameRegex, Callback callback) {
  if (!hasClient(L"Vorlund::QuorlinkBridge::subscribeFilter", 92)) return MODULE_STATUS_INVALID_STATE;
  return client->subscribeFilter(messageNameRegex, std::move(callback));
}

ModuleStatus QuorlinkBridge::unsubscribe(const std::wstring& alias) {
  if (!hasClient(L"Vorlund::QuorlinkBridge::unsubscribe", 115)) return MODULE_STATUS_INVALID_STATE;
  return client->unsubscribe(alias);
}

}  // namespace Vorlund
