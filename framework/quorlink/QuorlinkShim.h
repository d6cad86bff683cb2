#pragma once

#include "common/ModuleStatus.h"
#include "common/QuorlinkApi.h"
#include "framework/message/Message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Vorlund {

// What a subscription's context points at: called with each delivered message.
using SubscriptionFunction = std::function<ModuleStatus(std::shared_ptr<Message>)>;
// What a request's reply context points at: called once per request with the reply (empty on time-out) and status.
using ReplyFunction =
    std::function<ModuleStatus(std::uint64_t replyIndex, const std::shared_ptr<Message>& reply, ModuleStatus status)>;

// One bus instance's traffic entry points, bound to this deliverable's trampolines. Immutable after construction,
// so any thread may call it. An entry point the table left null fails with MODULE_STATUS_INVALID_STATE (0 for the
// subscribe calls) instead of being called.
class QuorlinkShim {
 public:
  explicit QuorlinkShim(const QuorlinkApiTable& table);
  // Stops every reply callback of this deliverable on the bus instance before the shim goes.
  virtual ~QuorlinkShim();
  QuorlinkShim(const QuorlinkShim&) = delete;
  QuorlinkShim& operator=(const QuorlinkShim&) = delete;

  // The bus library's result, unchanged; MODULE_STATUS_INVALID_PARAMETER for an empty message.
  virtual ModuleStatus publish(const std::shared_ptr<Message>& message);
  // replyContext must point at a ReplyFunction that lives as long as the shim.
  virtual ModuleStatus request(const std::shared_ptr<Message>& message, std::uint64_t replyIndex, void* replyContext,
                               std::uint64_t value);
  virtual ModuleStatus invalidateReplyCallback();
  // context must point at a SubscriptionFunction that stays at that address until the subscription ends. Returns
  // the subscription id, 0 on failure.
  virtual std::uint32_t subscribe(const std::wstring& messageName, const std::wstring& subscriberName,
                                  void* context);
  virtual std::uint32_t subscribeFilter(const std::wstring& messageNameRegex, const std::wstring& subscriberName,
                                        void* context);
  virtual ModuleStatus unsubscribe(std::uint32_t id);

 private:
  const QuorlinkApiTable api_;
};

// The callbacks this deliverable hands to the bus library. Each rebuilds the message from the flat arguments (the
// header bytes replace the new message's header whole) and calls the function at context. No exception leaves
// them: one thrown by the function becomes MODULE_STATUS_UNKNOWN_EXCEPTION. A null context gives
// MODULE_STATUS_INVALID_PARAMETER.
//
// A message that cannot be made is not delivered: the subscription callback returns MODULE_STATUS_NO_MEMORY. A reply
// is always passed on, with an empty message when none was made (on time-out the strings and header are not read).
std::uint32_t subscriptionTrampoline(void* context, const MessageHeader* header, const wchar_t* name,
                                     const wchar_t* sender, const wchar_t* payload);
std::uint32_t replyTrampoline(void* context, std::uint64_t replyIndex, const MessageHeader* header,
                              const wchar_t* name, const wchar_t* sender, const wchar_t* payload,
                              std::uint32_t status);

}  // namespace Vorlund
