#pragma once

#include "framework/message/Message.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace Vorlund {

// Where a request's reply stands.
using ReplyStatus = std::uint32_t;

constexpr ReplyStatus REPLY_STATUS_RECEIVED = 0;
constexpr ReplyStatus REPLY_STATUS_PENDING = 1;
constexpr ReplyStatus REPLY_STATUS_CANCELLED = 2;  // the bus reported that no reply came in time
constexpr ReplyStatus REPLY_STATUS_ERROR = 3;

// The answer to one request, handed out by QuorlinkClient::request. Always held by shared pointer and used by one
// thread at a time.
class Reply {
 public:
  virtual ~Reply() = default;

  // The status found by the last wait; REPLY_STATUS_PENDING before any wait found the result.
  virtual ReplyStatus getStatus() = 0;
  // The reply message when the status is REPLY_STATUS_RECEIVED, otherwise empty.
  virtual std::shared_ptr<Message> getMessage() = 0;
  // Blocks until the result is there and returns the new status.
  virtual ReplyStatus waitReply() = 0;
  // Waits at most timeout (zero or less only looks); REPLY_STATUS_PENDING while the result is not there.
  virtual ReplyStatus waitFor(const std::chrono::milliseconds& timeout) = 0;
};

}  // namespace Vorlund
