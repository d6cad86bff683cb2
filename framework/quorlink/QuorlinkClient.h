#pragma once

#include "common/ModuleStatus.h"
#include "framework/message/Message.h"
#include "framework/message/Reply.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Vorlund {

// A participant's access to the message bus: publishing, requests with replies, and subscriptions grouped under
// aliases so that a group can be ended at once. Subscription callbacks run on the bus's threads, several at a time,
// each with its own shared reference to the message, which it treats as read-only.
class QuorlinkClient {
 public:
  using Callback = std::function<ModuleStatus(std::shared_ptr<Message>)>;

  virtual ModuleStatus publish(const std::shared_ptr<Message>& message) = 0;
  // On success reply is a new reply object for the request; on failure it is left as it was.
  virtual ModuleStatus request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                               const std::uint64_t& value) = 0;
  // Adds a subscription on exactly messageName to the group alias.
  virtual ModuleStatus subscribe(const std::wstring& messageName, const std::wstring& alias, Callback callback) = 0;
  // The alias is the message name.
  virtual ModuleStatus subscribe(const std::wstring& messageName, Callback callback) = 0;
  // Adds a subscription on every name that the ECMAScript expression matches whole. An expression that does not
  // compile throws std::regex_error and stores nothing.
  virtual ModuleStatus subscribeFilter(const std::wstring& messageNameRegex, const std::wstring& alias,
                                       Callback callback) = 0;
  // The alias is the expression text.
  virtual ModuleStatus subscribeFilter(const std::wstring& messageNameRegex, Callback callback) = 0;
  // Ends every subscription of the group alias; an unknown alias is not an error.
  virtual ModuleStatus unsubscribe(const std::wstring& alias) = 0;
  virtual ~QuorlinkClient() = default;
};

}  // namespace Vorlund
