/*
 * Wraps the bus library's table of entry points and the two callbacks it calls back into. Each
 * member checks that its entry point is present, then passes the message's header and strings,
 * plus the caller's context, straight through and returns the library's result. The trampolines do
 * the reverse: they rebuild a Message from the flat arguments and call the SubscriptionFunction or
 * ReplyFunction at the context inside invokeGuarded, so no exception reaches the library. The only
 * state is the copied table; destruction asks the library to invalidate the reply trampoline.
 */
#include "framework/quorlink/QuorlinkShim.h"

namespace Vorlund {
namespace {

// A message rebuilt from what the bus library delivered, carrying the delivered header whole.
std::shared_ptr<Message> RebuildMessage(const MessageHeader* header, const wchar_t* name, const wchar_t* sender,
                                        const wchar_t* payload) {
  std::shared_ptr<Message> message;
  // The status from invokeGuarded is dropped, so anything Message::create throws shows only as an
  // empty result, which both trampolines check.
  invokeGuarded([&] {
    // Null strings from the library become empty strings, so a delivery without a sender or
    // payload still yields a message.
    message = Message::create(name != nullptr ? name : L"", sender != nullptr ? sender : L"",
                              payload != nullptr ? payload : L"");
    return MODULE_STATUS_SUCCESS;
  });
  // The whole delivered header replaces the one create made, so flags and replyId are the bus's
  // own.
  if (message && header != nullptr) *message->header = *header;
  return message;
}

}  // namespace

QuorlinkShim::QuorlinkShim(const QuorlinkApiTable& table) : api_(table) {}

QuorlinkShim::~QuorlinkShim() {
  // This is the same call as invalidateReplyCallback, but its status is dropped because a
  // destructor cannot return it.
  if (api_.InvalidateReplyCallback != nullptr) api_.InvalidateReplyCallback(api_.handle, &replyTrampoline);
}

ModuleStatus QuorlinkShim::publish(const std::shared_ptr<Message>& message) {
  if (!message) return MODULE_STATUS_INVALID_PARAMETER;
  if (api_.Publish == nullptr) return MODULE_STATUS_INVALID_STATE;
  // The pointers into the message only need to stay valid during the call, and the caller's shared
  // reference keeps the message alive.
  return api_.Publish(api_.handle, message->header.get(), message->name.c_str(), message->sender.c_str(),
                      message->payload.c_str());
}

ModuleStatus QuorlinkShim::request(const std::shared_ptr<Message>& message, std::uint64_t replyIndex,
                                   void* replyContext, std::uint64_t value) {
  if (!message) return MODULE_STATUS_INVALID_PARAMETER;
  if (api_.Request == nullptr) return MODULE_STATUS_INVALID_STATE;
  // The library later calls replyTrampoline with this replyIndex and context, and that is how a
  // reply finds its ReplyFunction.
  return api_.Request(api_.handle, replyIndex, replyContext, &replyTrampoline, message->header.get(),
                      message->name.c_str(), message->sender.c_str(), message->payload.c_str(), value);
}

ModuleStatus QuorlinkShim::invalidateReplyCallback() {
  if (api_.InvalidateReplyCallback == nullptr) return MODULE_STATUS_INVALID_STATE;
  return api_.InvalidateReplyCallback(api_.handle, &replyTrampoline);
}

std::uint32_t QuorlinkShim::subscribe(const std::wstring& messageName, const std::wstring& subscriberName,
                                      void* context) {
  if (api_.Subscribe == nullptr) return 0;
  // The id returned here is what unsubscribe takes; the table's entry decides whether 0 comes
  // back.
  return api_.Subscribe(api_.handle, context, &subscriptionTrampoline, messageName.c_str(), subscriberName.c_str());
}

std::uint32_t QuorlinkShim::subscribeFilter(const std::wstring& messageNameRegex,
                                            const std::wstring& subscriberName, void* context) {
  if (api_.SubscribeFilter == nullptr) return 0;
  return api_.SubscribeFilter(api_.handle, context, &subscriptionTrampoline, messageNameRegex.c_str(),
                              subscriberName.c_str());
}

ModuleStatus QuorlinkShim::unsubscribe(std::uint32_t id) {
  if (api_.Unsubscribe == nullptr) return MODULE_STATUS_INVALID_STATE;
  return api_.Unsubscribe(api_.handle, id);
}

std::uint32_t subscriptionTrampoline(void* context, const MessageHeader* header, const wchar_t* name,
                                     const wchar_t* sender, const wchar_t* payload) {
  if (context == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
  std::shared_ptr<Message> message = RebuildMessage(header, name, sender, payload);
  if (!message) return MODULE_STATUS_NO_MEMORY;
  // The context is the address of the caller's SubscriptionFunction, which must still be there. An
  // exception thrown by the subscriber becomes MODULE_STATUS_UNKNOWN_EXCEPTION.
  auto& subscriber = *static_cast<SubscriptionFunction*>(context);
  return invokeGuarded([&] { return subscriber(message); });
}

std::uint32_t replyTrampoline(void* context, std::uint64_t replyIndex, const MessageHeader* header,
                              const wchar_t* name, const wchar_t* sender, const wchar_t* payload,
                              std::uint32_t status) {
  std::shared_ptr<Message> reply;
  // On time-out the header and strings are not read. For any other status, a failed rebuild also
  // leaves the reply empty, and it is still passed on.
  if (status != MODULE_STATUS_TIMEOUT) reply = RebuildMessage(header, name, sender, payload);
  if (context == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
  auto& replyFunction = *static_cast<ReplyFunction*>(context);
  return invokeGuarded([&] { return replyFunction(replyIndex, reply, status); });
}

}  // namespace Vorlund
