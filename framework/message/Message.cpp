/*
 * Builds bus messages, giving each its own copy of a shared header template with a size field
 * computed from the three strings, and wraps construction in invokeGuarded for create.
 */
#include "framework/message/Message.h"

#include "common/ModuleStatus.h"

namespace Vorlund {
namespace {

// The header plus one wide NUL for each of the three strings.
constexpr std::uint32_t kHeaderAndNulsSize = sizeof(MessageHeader) + 3 * sizeof(wchar_t);

MessageHeader NewHeaderTemplate() {
  MessageHeader header = {};
  header.version = 1;
  header.kind = 0x0B;
  return header;
}

const MessageHeader kHeaderTemplate = NewHeaderTemplate();

}  // namespace

Message::Message(std::wstring messageName, std::wstring messageSender, std::wstring messagePayload)
    : name(std::move(messageName)),
      sender(std::move(messageSender)),
      payload(std::move(messagePayload)),
      header(std::make_unique<MessageHeader>(kHeaderTemplate)) {
  const std::size_t characters = sender.size() + payload.size() + name.size();
  // Two bytes per character, e.g. name "Ping", sender "A" and an empty payload give 5 characters,
  // so sizeof(MessageHeader) plus 6 plus 10 bytes.
  header->messageSize = static_cast<std::uint32_t>(kHeaderAndNulsSize + 2 * characters) & 0xFFFFu;
}

std::shared_ptr<Message> Message::create(const std::wstring& name, const std::wstring& sender,
                                         const std::wstring& payload) {
  // Stays empty unless make_shared returns inside the guarded call.
  std::shared_ptr<Message> message;
  invokeGuarded([&] {
    message = std::make_shared<Message>(name, sender, payload);
    return MODULE_STATUS_SUCCESS;
  });
  return message;
}

}  // namespace Vorlund
