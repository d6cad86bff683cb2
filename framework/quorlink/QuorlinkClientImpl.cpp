#include "framework/quorlink/QuorlinkClientImpl.h"

#include "framework/message/ReplyFailure.h"
#include "framework/message/ReplyImpl.h"
#include "support/etwlogging/LogMessage.h"

#include <utility>

namespace Vorlund {
namespace {

constexpr wchar_t kSource[] = L"quorlink\\QuorlinkClientImpl";
constexpr wchar_t kInvalidShim[] = L"Invalid message bus shim object.";

constexpr auto kRegexFlags =
    std::regex_constants::ECMAScript | std::regex_constants::nosubs | std::regex_constants::optimize;

// The function that the bus calls for one subscription entry. Each call shares the subscriber's callable and the
// client's gate, so that an unsubscribe made from inside it (which the bus lets return at once on the calling
// thread) can drop the entry without destroying what the running call still uses. Once the call has its shares,
// the entry is not touched. A call that finds the gate closed does not reach the subscriber.
SubscriptionFunction SharedForEachCall(QuorlinkClient::Callback callback, std::shared_ptr<CallGate> gate) {
  auto callable = std::make_shared<const QuorlinkClient::Callback>(std::move(callback));
  return [callable, gate](std::shared_ptr<Message> message) {
    const std::shared_ptr<const QuorlinkClient::Callback> running = callable;
    const std::shared_ptr<CallGate> calls = gate;
    const CallGate::Pass pass(*calls);
    if (!pass) return MODULE_STATUS_INVALID_STATE;
    return (*running)(std::move(message));
  };
}

ModuleStatus refuseWhenClosed(const wchar_t* function, std::uint32_t line, const std::wstring& moduleName) {
  LogRecord(LOG_LEVEL_ERROR, kSource, function, line, L"Message bus client of %ls is closed.", moduleName.c_str());
  return MODULE_STATUS_INVALID_STATE;
}

}  // namespace

QuorlinkClientImpl::QuorlinkClientImpl(std::shared_ptr<QuorlinkShim> busShim)
    : shim(std::move(busShim)),
      replyFunction([this](std::uint64_t replyIndex, const std::shared_ptr<Message>& reply, ModuleStatus status) {
        return replyCallback(replyIndex, reply, status);
      }),
      subscriberCalls(std::make_shared<CallGate>()) {}

QuorlinkClientImpl::~QuorlinkClientImpl() {
  invokeGuarded([this] {
    unsubscribeAll();
    return MODULE_STATUS_SUCCESS;
  });
  // Reply callbacks run through replyFunction into pendingReplies, both freed before the shim: stop them here. The
  // bus returns from this call only when none is running and none will come.
  invokeGuarded([this] { return shim ? shim->invalidateReplyCallback() : MODULE_STATUS_SUCCESS; });
}

void QuorlinkClientImpl::setModuleName(const std::wstring& name) { moduleName = name; }

void QuorlinkClientImpl::close() {
  subscriberCalls->close();
  unsubscribeAll();
  // The bus no longer waits for a callback that ended its own subscription from inside itself.
  subscriberCalls->waitForOtherThreads();
  // Only now: a request that a callback made before it returned is pending by now, and is dropped with the rest.
  if (shim) shim->invalidateReplyCallback();
}

ModuleStatus QuorlinkClientImpl::publish(const std::shared_ptr<Message>& message) {
  if (!shim) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::QuorlinkClientImpl::publish", 98, kInvalidShim);
    return MODULE_STATUS_INVALID_STATE;
  }
  const ModuleStatus status = shim->publish(message);
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::QuorlinkClientImpl::publish", 105,
              L"Failed to publish message. Error code %lu.", static_cast<unsigned long>(status));
    return status;
  }
  if (!message) return MODULE_STATUS_SUCCESS;  // a shim that accepted nothing to publish
  MessageHeader& header = *message->header;
  if ((header.flags & MESSAGE_FLAG_REPLY) != 0 && (header.flags & MESSAGE_FLAG_NO_COPY) == 0) {
    header.flags &= ~MESSAGE_FLAG_REPLY;
    header.replyId = 0;
    const ModuleStatus copyStatus = shim->publish(message);
    if (copyStatus != MODULE_STATUS_SUCCESS) {
      LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::QuorlinkClientImpl::publish", 118,
                L"Failed to publish non-reply copy of the message. Error code %lu.",
                static_cast<unsigned long>(copyStatus));
    }
  }
  return MODULE_STATUS_SUCCESS;
}

ModuleStatus QuorlinkClientImpl::request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                                         const std::uint64_t& value) {
  if (!shim) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::QuorlinkClientImpl::request", 58, kInvalidShim);
    return MODULE_STATUS_INVALID_STATE;
  }
  if (subscriberCalls->isClosed()) {
    return refuseWhenClosed(L"Vorlund::QuorlinkClientImpl::request", 61, moduleName);
  }
  std::uint64_t replyIndex = 0;
  std::future<std::shared_ptr<Message>> future;
  {
    std::lock_guard<std::mutex> lock(repliesLock);
    replyIndex = nextReplyIndex++;
    auto inserted = pendingReplies.emplace(replyIndex, std::promise<std::shared_ptr<Message>>());
    if (inserted.second) future = inserted.first->second.get_future();
  }
  if (!future.valid()) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::QuorlinkClientImpl::request", 72,
              L"Unable to create reply promise. Returning.");
    return MODULE_STATUS_UNSUCCESSFUL;
  }

  // Outside the lock: the bus may deliver the reply on another thread before this call returns.
  const ModuleStatus status = shim->request(message, replyIndex, &replyFunction, value);
  if (status != MODULE_STATUS_SUCCESS) {
    {
      std::lock_guard<std::mutex> lock(repliesLock);
      pendingReplies.erase(replyIndex);
    }
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::QuorlinkClientImpl::request", 85,
              L"Failed to make request. Error code %lu.", static_cast<unsigned long>(status));
    return status;
  }
  reply = std::make_shared<ReplyImpl>(std::move(future));
  return MODULE_STATUS_SUCCESS;
}

ModuleStatus QuorlinkClientImpl::subscribe(const std::wstring& messageName, const std::wstring& alias,
                                           Callback callback) {
  if (!shim) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::QuorlinkClientImpl::subscribe", 135, kInvalidShim);
    return MODULE_STATUS_INVALID_STATE;
  }
  std::lock_guard<std::mutex> lock(subscriptionsLock);
  // Under the lock: close ends whatever was stored before it, and nothing is stored after it.
  if (subscriberCalls->isClosed()) {
    return refuseWhenClosed(L"Vorlund::QuorlinkClientImpl::subscribe", 138, moduleName);
  }
  std::list<NameSubscription>& names = subscriptions[alias].names;
  names.push_back(NameSubscription{0, messageName, SharedForEachCall(std::move(callback), subscriberCalls)});
  NameSubscription& entry = names.back();
  entry.id = shim->subscribe(messageName, moduleName, &entry.callback);
  if (entry.id != 0) return MODULE_STATUS_SUCCESS;

  LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::QuorlinkClientImpl::subscribe", 150,
            L"Failed to subscribe. Subscriber: %ls Alias: %ls Message name: %ls", moduleName.c_str(), alias.c_str(),
            messageName.c_str());
  names.pop_back();
  return MODULE_STATUS_UNSUCCESSFUL;
}

ModuleStatus QuorlinkClientImpl::subscribe(const std::wstring& messageName, Callback callback) {
  return subscribe(messageName, messageName, std::move(callback));
}

ModuleStatus QuorlinkClientImpl::subscribeFilter(const std::wstring& messageNameRegex, const std::wstring& alias,
                                                 Callback callback) {
  if (!shim) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::QuorlinkClientImpl::subscribeFilter", 168, kInvalidShim);
    return MODULE_STATUS_INVALID_STATE;
  }
  std::wregex regex(messageNameRegex, kRegexFlags);  // std::regex_error leaves before anything is stored

  std::lock_guard<std::mutex> lock(subscriptionsLock);
  if (subscriberCalls->isClosed()) {
    return refuseWhenClosed(L"Vorlund::QuorlinkClientImpl::subscribeFilter", 171, moduleName);
  }
  std::list<FilterSubscription>& filters = subscriptions[alias].filters;
  filters.push_back(FilterSubscription{0, messageNameRegex, std::move(regex),
                                       SharedForEachCall(std::move(callback), subscriberCalls)});
  FilterSubscription& entry = filters.back();
  entry.id = shim->subscribeFilter(messageNameRegex, moduleName, &entry.callback);
  if (entry.id != 0) return MODULE_STATUS_SUCCESS;

  LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::QuorlinkClientImpl::subscribeFilter", 185,
            L"Failed to subscribeFilter. Subscriber: %ls Alias: %ls Message nameRegex: %ls", moduleName.c_str(),
            alias.c_str(), messageNameRegex.c_str());
  filters.pop_back();
  return MODULE_STATUS_UNSUCCESSFUL;
}

ModuleStatus QuorlinkClientImpl::subscribeFilter(const std::wstring& messageNameRegex, Callback callback) {
  return subscribeFilter(messageNameRegex, messageNameRegex, std::move(callback));
}

ModuleStatus QuorlinkClientImpl::unsubscribe(const std::wstring& alias) {
  if (!shim) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::QuorlinkClientImpl::unsubscribe", 197, kInvalidShim);
    return MODULE_STATUS_INVALID_STATE;
  }
  SubscriptionMap::node_type ended;
  {
    std::lock_guard<std::mutex> lock(subscriptionsLock);
    ended = subscriptions.extract(alias);
  }
  if (ended.empty()) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::QuorlinkClientImpl::unsubscribe", 206,
              L"Subscription not found. Alias: %ls.", alias.c_str());
    return MODULE_STATUS_SUCCESS;
  }
  endAtBus(ended.mapped());
  return MODULE_STATUS_SUCCESS;  // the entries go with the node, now that the bus no longer calls them
}

void QuorlinkClientImpl::unsubscribeAll() {
  if (!shim) return;
  SubscriptionMap ended;
  {
    std::lock_guard<std::mutex> lock(subscriptionsLock);
    ended.swap(subscriptions);
  }
  for (const auto& group : ended) endAtBus(group.second);
}

void QuorlinkClientImpl::endAtBus(const SubscriptionGroup& group) {
  for (const NameSubscription& entry : group.names) shim->unsubscribe(entry.id);
  for (const FilterSubscription& entry : group.filters) shim->unsubscribe(entry.id);
}

ModuleStatus QuorlinkClientImpl::replyCallback(std::uint64_t replyIndex, const std::shared_ptr<Message>& reply,
                                               ModuleStatus status) {
  {
    std::lock_guard<std::mutex> lock(repliesLock);
    const auto pending = pendingReplies.find(replyIndex);
    if (pending != pendingReplies.end()) {
      if (status == MODULE_STATUS_SUCCESS) {
        pending->second.set_value(reply);
      } else {
        pending->second.set_exception(std::make_exception_ptr(ReplyFailure(status)));
      }
      pendingReplies.erase(pending);
      return MODULE_STATUS_SUCCESS;
    }
  }
  LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::QuorlinkClientImpl::replyCallback", 263,
            L"Reply index not found. Returning");
  return MODULE_STATUS_NOT_FOUND;
}

ModuleStatus QuorlinkClientImpl::dispatchLocal(std::shared_ptr<Message> message) {
  if (!message) return MODULE_STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(subscriptionsLock);
  for (auto& group : subscriptions) {
    for (NameSubscription& entry : group.second.names) {
      if (entry.messageName == message->name) entry.callback(message);
    }
    for (FilterSubscription& entry : group.second.filters) {
      if (std::regex_match(message->name, entry.regex)) entry.callback(message);
    }
  }
  return MODULE_STATUS_SUCCESS;
}

}  // namespace Vorlund
