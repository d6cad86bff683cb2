#pragma once

#include "common/ModuleStatus.h"
#include "framework/message/Message.h"
#include "framework/message/Reply.h"
#include "framework/quorlink/QuorlinkClient.h"
#include "support/zephrane/IOCContainer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Vorlund {

// A named bus client that passes every operation on to the client it wraps, unchanged, and registers that client
// in its container. Adds no lock and no state of its own: the wrapped client's rules apply.
class QuorlinkBridge : public QuorlinkClient {
 public:
  // An empty container makes a new one. A client that is also a ModuleClient takes name as its subscriber name.
  // An empty client makes every operation fail with MODULE_STATUS_INVALID_STATE.
  QuorlinkBridge(const std::wstring& name, std::shared_ptr<QuorlinkClient> client,
                 std::shared_ptr<Zephrane::IOCContainer> container);

  ModuleStatus publish(const std::shared_ptr<Message>& message) override;
  ModuleStatus request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                       const std::uint64_t& value) override;
  ModuleStatus subscribe(const std::wstring& messageName, const std::wstring& alias, Callback callback) override;
  ModuleStatus subscribe(const std::wstring& messageName, Callback callback) override;
  ModuleStatus subscribeFilter(const std::wstring& messageNameRegex, const std::wstring& alias,
                               Callback callback) override;
  ModuleStatus subscribeFilter(const std::wstring& messageNameRegex, Callback callback) override;
  ModuleStatus unsubscribe(const std::wstring& alias) override;
  ~QuorlinkBridge() override = default;

 private:
  // False, after the operation's record, when there is no client.
  bool hasClient(const wchar_t* function, std::uint32_t line);

  std::wstring name;
  std::shared_ptr<QuorlinkClient> client;
  std::shared_ptr<Zephrane::IOCContainer> container;
};

}  // namespace Vorlund
