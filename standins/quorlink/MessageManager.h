#pragma once

#include "standins/common/TraceWriter.h"
#include "standins/quorlink/QuorlinkContract.h"
#include "standins/quorlink/Settings.h"
#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace QuorlinkStandIn {

// One instance of the bus: subscriptions, a FIFO queue of deliveries, pending requests and the delivery threads that
// run every callback. Callbacks run only on those threads, never with a lock of the instance held, each guarded so
// that no exception comes back.
//
// Life: created -> initialized -> started -> stopped. Subscriptions, publications and requests are accepted from
// creation on; what is queued before start is delivered once the threads run. stop() drops what is still queued and
// every pending request (no callback follows), lets running callbacks finish and joins the threads. Nothing joins a
// thread in the destructor: stop() must have run before the last reference goes.
//
// Every operation may be called from any thread, callbacks included, except initialize, start and stop, which a
// delivery thread of this instance cannot call (MODULE_STATUS_INVALID_STATE).
class MessageManager {
 public:
  MessageManager(unsigned number, Settings settings);
  ~MessageManager();
  MessageManager(const MessageManager&) = delete;
  MessageManager& operator=(const MessageManager&) = delete;

  // The instance's number in the trace, from 1 on in creation order.
  unsigned number() const { return number_; }
  StandIn::TraceWriter& trace() { return trace_; }
  std::uint32_t forcedFailure(const wchar_t* exportName);

  // Applies the settings file (empty path: keep the current settings). Once only.
  std::uint32_t initialize(const std::wstring& configFilePath);
  std::uint32_t start();
  // 0 also when the instance was never started or is already stopped.
  std::uint32_t stop();
  // Sets the stop event of the settings, when they name one. StopMessageManager calls it before anything else it
  // does, whatever its result will be.
  void signalStopEvent();

  std::uint32_t publish(const MessageHeader& header, const wchar_t* name, const wchar_t* sender,
                        const wchar_t* payload);
  // MODULE_STATUS_NO_SUBSCRIBERS when no subscription matches name; timeoutMs 0 takes the configured default.
  std::uint32_t request(std::uint64_t replyIndex, void* replyContext, QuorlinkReplyCallback callback,
                        const MessageHeader& header, const wchar_t* name, const wchar_t* sender,
                        const wchar_t* payload, std::uint64_t timeoutMs);

  // Returns once no call through callback runs on another thread; requests pending with it are dropped unanswered.
  std::uint32_t invalidateReplyCallback(QuorlinkReplyCallback callback);
  // A new id, or 0 for a null callback, an empty name or a filter that does not compile.
  std::uint32_t subscribe(void* context, QuorlinkMessageCallback callback, const wchar_t* pattern,
                          const wchar_t* subscriber, bool filter);
  // Returns once no callback of the subscription runs on another thread; queued deliveries to it are dropped.
  // MODULE_STATUS_NOT_FOUND (without waiting) for an id that is not subscribed.
  std::uint32_t unsubscribe(std::uint32_t id);

  // True on a delivery thread of this instance.
  bool isOwnThread();

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { created, initialized, started, stopped };

  struct Message {
    MessageHeader header;
    std::wstring name;
    std::wstring sender;
    std::wstring payload;
  };
  struct Subscription {
    void* context;
    QuorlinkMessageCallback callback;
    bool filter;
    std::wstring pattern;
    std::wregex regex;
  };
  struct PendingRequest {
    std::uint64_t replyIndex;
    void* context;
    QuorlinkReplyCallback callback;
    Clock::time_point deadline;
    bool answered;  // a reply is queued; the request no longer times out
  };
  // A queued callback: to a subscription, or, for a reply, to the requester of requestId.
  struct Delivery {
    bool reply;
    std::uint32_t subscriptionId;
    std::uint64_t requestId;
    std::shared_ptr<const Message> message;
  };
  struct RunningCall {
    std::uint32_t subscriptionId;         // 0 for a reply callback
    QuorlinkReplyCallback replyCallback;  // null for a subscription callback
    DWORD threadId;
  };

  static DWORD WINAPI threadMain(void* self);
  void deliveryLoop();
  // Entered and left with lock held; releases it around the callback.
  void deliver(const Delivery& delivery, std::unique_lock<std::mutex>& lock);
  void deliverTimeout(std::uint64_t requestId, std::unique_lock<std::mutex>& lock);
  void finishCall(std::unique_lock<std::mutex>& lock);

  std::vector<std::uint32_t> matchingSubscriptions(const std::wstring& name) const;  // mutex_ held
  std::shared_ptr<Message> copyMessage(const MessageHeader& header, const wchar_t* name, const wchar_t* sender,
                                       const wchar_t* payload) const;
  bool acceptsTraffic() const { return state_ != State::stopped && !stopping_; }  // mutex_ held
  // Drops what is queued and every pending request, lets running callbacks finish and joins the threads; the
  // instance is stopped for good. lifecycleMutex_ held.
  void shutDown();
  void joinThreads();  // lifecycleMutex_ held

  const unsigned number_;
  StandIn::TraceWriter trace_;

  // Serialises initialize, start and stop; held while the threads are joined.
  std::mutex lifecycleMutex_;
  std::vector<Zephrane::UniqueHandle> threads_;

  std::mutex mutex_;
  std::condition_variable work_;  // queue, time-outs, stop
  std::condition_variable idle_;  // a callback returned
  Settings settings_;
  State state_ = State::created;
  bool stopping_ = false;
  std::vector<DWORD> threadIds_;
  std::uint32_t lastSubscriptionId_ = 0;
  std::uint64_t lastRequestId_ = 0;
  std::map<std::uint32_t, Subscription> subscriptions_;
  std::map<std::uint64_t, PendingRequest> pending_;
  std::deque<Delivery> queue_;
  std::vector<RunningCall> running_;
};

}  // namespace QuorlinkStandIn
