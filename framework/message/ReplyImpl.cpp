/*
 * Wraps a request's future: the waits take its result once through getReplyMessage, which maps the
 * message or the exception to a status that getStatus and getMessage then report.
 */
#include "framework/message/ReplyImpl.h"

#include "framework/message/ReplyFailure.h"
#include "support/etwlogging/LogMessage.h"

namespace Vorlund {

ReplyImpl::ReplyImpl(std::future<std::shared_ptr<Message>>&& replyFuture) : future(std::move(replyFuture)) {}

ReplyStatus ReplyImpl::getStatus() { return status; }

std::shared_ptr<Message> ReplyImpl::getMessage() {
  // A message taken with any other status is not handed out.
  if (status != REPLY_STATUS_RECEIVED) return nullptr;
  return reply;
}

ReplyStatus ReplyImpl::waitReply() {
  status = getReplyMessage();
  return status;
}

ReplyStatus ReplyImpl::waitFor(const std::chrono::milliseconds& timeout) {
  if (!future.valid()) {
    LogRecord(LOG_LEVEL_ERROR, L"message\\ReplyImpl", L"Vorlund::ReplyImpl::waitFor", 60,
              L"Reply future is in an invalid state. Returning.");
    status = REPLY_STATUS_ERROR;
    return status;
  }
  // A negative timeout becomes zero, so the wait only checks whether the result is ready.
  const std::chrono::milliseconds wait = timeout.count() > 0 ? timeout : std::chrono::milliseconds::zero();
  if (future.wait_for(wait) != std::future_status::ready) {
    LogRecord(LOG_LEVEL_WARNING, L"message\\ReplyImpl", L"Vorlund::ReplyImpl::waitFor", 68,
              L"Reply waitFor timed out. Returning.");
    // The status is left as it was, REPLY_STATUS_PENDING until a wait found the result.
    return status;
  }
  status = getReplyMessage();
  return status;
}

ReplyStatus ReplyImpl::getReplyMessage() {
  // After one get the future is no longer valid, so every later wait ends here.
  if (!future.valid()) {
    LogRecord(LOG_LEVEL_ERROR, L"message\\ReplyImpl", L"Vorlund::ReplyImpl::getReplyMessage", 85,
              L"Reply future is in an invalid state. Returning.");
    return REPLY_STATUS_ERROR;
  }
  try {
    reply = future.get();
    // An empty message from the bus counts as an error, not a reply.
    return reply ? REPLY_STATUS_RECEIVED : REPLY_STATUS_ERROR;
  } catch (const ReplyFailure& failure) {
    // Only the bus's time-out status becomes REPLY_STATUS_CANCELLED; every other failure status
    // becomes REPLY_STATUS_ERROR.
    return failure.status() == MODULE_STATUS_TIMEOUT ? REPLY_STATUS_CANCELLED : REPLY_STATUS_ERROR;
  } catch (const std::future_error&) {
    // A broken promise: the client went before the reply came.
    return REPLY_STATUS_ERROR;
  }
}

}  // namespace Vorlund
