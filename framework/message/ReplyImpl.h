#pragma once

#include "framework/message/Reply.h"

#include <future>
#include <memory>

namespace Vorlund {

// A reply over the future of a request's promise. The promise holds a message (possibly empty), a ReplyFailure with
// the bus's status, or is broken when the client went before the reply came.
//
// The result can be taken once: the first wait that finds it settles the status (received, cancelled on time-out,
// or error); any wait after that finds no result, logs it and reports REPLY_STATUS_ERROR.
class ReplyImpl : public Reply {
 public:
  explicit ReplyImpl(std::future<std::shared_ptr<Message>>&& future);
  ReplyImpl(const ReplyImpl&) = delete;
  ReplyImpl& operator=(const ReplyImpl&) = delete;

  ReplyStatus getStatus() override;
  std::shared_ptr<Message> getMessage() override;
  ReplyStatus waitReply() override;
  ReplyStatus waitFor(const std::chrono::milliseconds& timeout) override;

 private:
  // Takes the result from the future, blocking until it is there, and maps it to a status.
  ReplyStatus getReplyMessage();

  ReplyStatus status = REPLY_STATUS_PENDING;
  std::shared_ptr<Message> reply;
  std::future<std::shared_ptr<Message>> future;
};

}  // namespace Vorlund
