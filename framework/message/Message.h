#pragma once

#include "common/QuorlinkApi.h"

#include <memory>
#include <string>

namespace Vorlund {

// The unit of traffic on the bus. Always held by shared pointer; subscribers treat it as read-only.
class Message {
 public:
  // Stores the strings and gives the message a new header whose size field matches them.
  Message(std::wstring name, std::wstring sender, std::wstring payload);
  virtual ~Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // A new message; empty when it could not be made (out of memory). Writes no record.
  static std::shared_ptr<Message> create(const std::wstring& name, const std::wstring& sender,
                                         const std::wstring& payload);

  std::wstring name;
  std::wstring sender;
  std::wstring payload;
  std::unique_ptr<MessageHeader> header;  // never null
};

}  // namespace Vorlund
