/*
 * Runs one message-bus instance. Publish, request and subscribe work under mutex_ and queue
 * Delivery records; delivery threads created by start() pop them in deliveryLoop and invoke the
 * callbacks with the lock released. Pending requests live in pending_, keyed by an id the bus
 * makes: a publication flagged as a reply to one queues a single reply delivery, and a thread that
 * finds an unanswered request past its deadline calls its reply callback with a time-out instead.
 * running_ records each callback in progress, so unsubscribe and invalidateReplyCallback can wait
 * on idle_ until it returns. lifecycleMutex_ serialises initialize, start and stop, and shutDown
 * drops queued work and joins the threads.
 */
#include "standins/quorlink/MessageManager.h"

#include "common/ModuleStatus.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace QuorlinkStandIn {

using StandIn::TraceWriter;

namespace {

// Longer time-outs are taken as "never" in practice; the cap keeps the deadline arithmetic from overflowing.
constexpr std::uint64_t kLongestTimeoutMs = 10ull * 365 * 24 * 60 * 60 * 1000;

// Text of a message for the trace: the three strings quoted, flags in hex and requestId in
// decimal.
std::wstring describe(const MessageHeader& header, const std::wstring& name, const std::wstring& sender,
                      const std::wstring& payload) {
  return L"name=" + TraceWriter::quote(name.c_str()) + L" sender=" + TraceWriter::quote(sender.c_str()) +
         L" payload=" + TraceWriter::quote(payload.c_str()) + L" flags=" + TraceWriter::hex(header.flags) +
         L" requestId=" + std::to_wstring(header.requestId);
}

}  // namespace

MessageManager::MessageManager(unsigned number, Settings settings)
    : number_(number), settings_(std::move(settings)) {
  // Opened with the construction settings, so calls made before initialize are traced too.
  trace_.open(settings_.traceFile);
}

MessageManager::~MessageManager() = default;

std::uint32_t MessageManager::forcedFailure(const wchar_t* exportName) {
  // Locked because initialize may replace settings_ concurrently.
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_.forcedFailure(exportName);
}

bool MessageManager::isOwnThread() {
  std::lock_guard<std::mutex> lock(mutex_);
  // threadIds_ holds the ids recorded by start until joinThreads clears them.
  return std::find(threadIds_.begin(), threadIds_.end(), ::GetCurrentThreadId()) != threadIds_.end();
}

std::uint32_t MessageManager::initialize(const std::wstring& configFilePath) {
  // Checked before lifecycleMutex_ is taken: a delivery thread running stop would wait for its own
  // join while holding that mutex.
  if (isOwnThread()) return MODULE_STATUS_INVALID_STATE;
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  Settings settings;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::created) return MODULE_STATUS_INVALID_STATE;
    // The file is applied to a copy outside mutex_, so reading it does not block traffic. A bad
    // file leaves settings_ and state_ as they were, ready for another try.
    settings = settings_;
  }
  if (!configFilePath.empty()) {
    const std::uint32_t status = settings.applyFile(configFilePath);
    if (status != MODULE_STATUS_SUCCESS) return status;
  }
  trace_.open(settings.traceFile);
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = std::move(settings);
  // A failure forced by the very file just read still counts: the instance stays uninitialised.
  if (const std::uint32_t forced = settings_.forcedFailure(L"InitializeMessageManager")) return forced;
  state_ = State::initialized;
  return MODULE_STATUS_SUCCESS;
}

std::uint32_t MessageManager::start() {
  if (isOwnThread()) return MODULE_STATUS_INVALID_STATE;
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  unsigned count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::initialized) return MODULE_STATUS_INVALID_STATE;
    count = settings_.deliveryThreads;
    // Set before the threads exist; lifecycleMutex_ keeps a second start or a stop out until the
    // loop ends. Zero configured threads leaves the instance started with nothing to deliver.
    state_ = State::started;
  }
  for (unsigned i = 0; i < count; ++i) {
    DWORD threadId = 0;
    Zephrane::UniqueHandle thread(::CreateThread(nullptr, 0, &MessageManager::threadMain, this, 0, &threadId));
    if (!thread) {
      // Threads already made are joined and the instance ends stopped, so a failed start cannot be
      // retried.
      shutDown();
      return MODULE_STATUS_UNSUCCESSFUL;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threadIds_.push_back(threadId);
    }
    threads_.push_back(std::move(thread));
  }
  return MODULE_STATUS_SUCCESS;
}

std::uint32_t MessageManager::stop() {
  if (isOwnThread()) return MODULE_STATUS_INVALID_STATE;
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stop from created or initialized also runs shutDown, so an instance that was never started
    // cannot be started afterwards.
    if (state_ == State::stopped) return MODULE_STATUS_SUCCESS;
  }
  shutDown();
  return MODULE_STATUS_SUCCESS;
}

void MessageManager::signalStopEvent() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Takes only mutex_, not lifecycleMutex_, so a stop that is joining threads does not hold it
  // back.
  if (settings_.stopEvent) ::SetEvent(settings_.stopEvent->get());
}

void MessageManager::shutDown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ makes acceptsTraffic refuse new work and makes each loop return at its next check.
    // Clearing pending_ means no reply or time-out callback follows.
    stopping_ = true;
    queue_.clear();
    pending_.clear();
  }
  // Wakes every thread, including one sleeping in a delivery delay or until a deadline.
  work_.notify_all();
  // mutex_ is released here because the threads need it to leave their loops and to finish running
  // callbacks.
  joinThreads();
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = State::stopped;
}

void MessageManager::joinThreads() {
  // With INFINITE, a callback still running delays the join for as long as it runs.
  for (auto& thread : threads_) ::WaitForSingleObject(thread.get(), INFINITE);
  threads_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  threadIds_.clear();
}

std::shared_ptr<MessageManager::Message> MessageManager::copyMessage(const MessageHeader& header, const wchar_t* name,
                                                                     const wchar_t* sender,
                                                                     const wchar_t* payload) const {
  // Called before mutex_ is taken, so the string copies do not hold up other threads; every queued
  // Delivery of the call points to this one Message.
  auto message = std::make_shared<Message>();
  message->header = header;
  message->name = name;
  message->sender = sender;
  message->payload = payload;
  return message;
}

std::vector<std::uint32_t> MessageManager::matchingSubscriptions(const std::wstring& name) const {
  std::vector<std::uint32_t> matches;
  // subscriptions_ is ordered by id, so deliveries are queued from the oldest subscription to the
  // newest.
  for (const auto& entry : subscriptions_) {
    const Subscription& subscription = entry.second;
    bool match = false;
    if (subscription.filter) {
      try {
        // regex_match must match the whole name: the filter Order.* matches Order.Created but not
        // NewOrder.
        match = std::regex_match(name, subscription.regex);
      } catch (const std::exception&) {
        match = false;  // an expression too complex for this name matches nothing
      }
    } else {
      // Without a filter the name must equal the pattern exactly, case included.
      match = subscription.pattern == name;
    }
    if (match) matches.push_back(entry.first);
  }
  return matches;
}

std::uint32_t MessageManager::publish(const MessageHeader& header, const wchar_t* name, const wchar_t* sender,
                                      const wchar_t* payload) {
  std::shared_ptr<const Message> message = copyMessage(header, name, sender, payload);
  std::lock_guard<std::mutex> lock(mutex_);
  // True from creation on, so publications made before start wait in the queue.
  if (!acceptsTraffic()) return MODULE_STATUS_INVALID_STATE;
  // requestId 0 never names a request, because request numbers from 1.
  if ((header.flags & QUORLINK_FLAG_REPLY) != 0 && header.requestId != 0) {
    const auto found = pending_.find(header.requestId);
    if (found != pending_.end() && !found->second.answered) {
      // Marking it answered takes the request out of the time-out scan; a second reply to the same
      // id falls through to the subscribers.
      found->second.answered = true;
      queue_.push_back(Delivery{true, 0, header.requestId, std::move(message)});
      // A single delivery, so waking one thread is enough.
      work_.notify_one();
      return MODULE_STATUS_SUCCESS;
    }
    // Not an answer to a pending request (late, repeated or unknown): an ordinary publication.
  }
  // Each matching subscription gets its own Delivery sharing one Message; with no match nothing is
  // queued and the call still succeeds.
  for (std::uint32_t id : matchingSubscriptions(message->name)) queue_.push_back(Delivery{false, id, 0, message});
  work_.notify_all();
  return MODULE_STATUS_SUCCESS;
}

std::uint32_t MessageManager::request(std::uint64_t replyIndex, void* replyContext, QuorlinkReplyCallback callback,
                                      const MessageHeader& header, const wchar_t* name, const wchar_t* sender,
                                      const wchar_t* payload, std::uint64_t timeoutMs) {
  auto message = copyMessage(header, name, sender, payload);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!acceptsTraffic()) return MODULE_STATUS_INVALID_STATE;
  const std::vector<std::uint32_t> matches = matchingSubscriptions(message->name);
  if (matches.empty()) return MODULE_STATUS_NO_SUBSCRIBERS;

  // Pre-increment keeps 0 free.
  const std::uint64_t requestId = ++lastRequestId_;
  message->header.flags |= QUORLINK_FLAG_REPLY;
  message->header.requestId = requestId;
  if (timeoutMs == 0) timeoutMs = settings_.defaultReplyTimeoutMs;
  // The configured default is capped too. Example: timeoutMs 0xFFFFFFFFFFFFFFFF becomes
  // 315360000000 ms, ten years, so adding it to now() stays in range.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::min(timeoutMs, kLongestTimeoutMs));
  // Registered under the same lock as the queueing below, so no reply can be published before the
  // request exists.
  pending_.emplace(requestId, PendingRequest{replyIndex, replyContext, callback, deadline, false});

  std::shared_ptr<const Message> shared = std::move(message);
  // Subscribers see the copy whose header carries the reply flag and the new requestId; they
  // answer by publishing with both.
  for (std::uint32_t id : matches) queue_.push_back(Delivery{false, id, 0, shared});
  work_.notify_all();
  return MODULE_STATUS_SUCCESS;
}

std::uint32_t MessageManager::invalidateReplyCallback(QuorlinkReplyCallback callback) {
  const DWORD self = ::GetCurrentThreadId();
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Dropping the entries removes both the time-out and any reply already queued, since deliver
    // skips a reply whose request is gone.
    it = it->second.callback == callback ? pending_.erase(it) : std::next(it);
  }
  // Calls on the calling thread are left out, so a reply callback may invalidate itself without
  // waiting forever.
  idle_.wait(lock, [&] {
    return std::none_of(running_.begin(), running_.end(), [&](const RunningCall& call) {
      return call.replyCallback == callback && call.threadId != self;
    });
  });
  return MODULE_STATUS_SUCCESS;
}

std::uint32_t MessageManager::subscribe(void* context, QuorlinkMessageCallback callback, const wchar_t* pattern,
                                        const wchar_t* subscriber, bool filter) {
  (void)subscriber;  // only traced
  if (callback == nullptr || pattern == nullptr || *pattern == L'\0') return 0;
  Subscription subscription{context, callback, filter, pattern, std::wregex()};
  if (filter) {
    try {
      // Compiled before mutex_ is taken, so an expensive pattern does not block delivery.
      subscription.regex.assign(subscription.pattern, std::regex_constants::ECMAScript);
    } catch (const std::regex_error&) {
      return 0;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (lastSubscriptionId_ == 0xFFFFFFFFu) return 0;  // ids are never reused
  const std::uint32_t id = ++lastSubscriptionId_;
  subscriptions_.emplace(id, std::move(subscription));
  return id;
}

std::uint32_t MessageManager::unsubscribe(std::uint32_t id) {
  const DWORD self = ::GetCurrentThreadId();
  std::unique_lock<std::mutex> lock(mutex_);
  // Whoever removed the subscription first gives the guarantee; a second caller must not wait, or two callbacks
  // that end each other's subscription would wait for each other.
  if (subscriptions_.erase(id) == 0) return MODULE_STATUS_NOT_FOUND;
  idle_.wait(lock, [&] {
    return std::none_of(running_.begin(), running_.end(), [&](const RunningCall& call) {
      return call.subscriptionId == id && call.threadId != self;
    });
  });
  return MODULE_STATUS_SUCCESS;
}

DWORD WINAPI MessageManager::threadMain(void* self) {
  // Entry point for CreateThread; the instance outlives the thread because shutDown joins it.
  static_cast<MessageManager*>(self)->deliveryLoop();
  return 0;
}

void MessageManager::deliveryLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Checked on every pass; mutex_ is held throughout except during callbacks and waits.
    if (stopping_) return;

    // The earliest expired request that has no reply queued is answered first.
    auto expired = pending_.end();
    auto nextDeadline = Clock::time_point::max();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      // Answered requests are skipped because their reply is queued and will be delivered instead.
      if (!it->second.answered && it->second.deadline < nextDeadline) {
        nextDeadline = it->second.deadline;
        expired = it;
      }
    }
    // Time-outs are handled before the queue, so a long queue does not hold back a request whose
    // deadline has passed.
    if (expired != pending_.end() && nextDeadline <= Clock::now()) {
      deliverTimeout(expired->first, lock);
      continue;
    }

    if (!queue_.empty()) {
      Delivery delivery = std::move(queue_.front());
      // Popped before the delay, so no other thread takes the same delivery while the wait
      // releases the lock.
      queue_.pop_front();
      if (settings_.deliveryDelayMs != 0) {
        work_.wait_for(lock, std::chrono::milliseconds(settings_.deliveryDelayMs), [this] { return stopping_; });
        // A stop during the delay drops the popped delivery along with the rest of the queue.
        if (stopping_) return;
      }
      deliver(delivery, lock);
      continue;
    }

    if (nextDeadline == Clock::time_point::max()) {
      work_.wait(lock);
    } else {
      // Woken early by new work or by stop; any wake just rescans.
      work_.wait_until(lock, nextDeadline);
    }
  }
}

void MessageManager::deliver(const Delivery& delivery, std::unique_lock<std::mutex>& lock) {
  const Message& message = *delivery.message;
  // Each callback gets a header of its own: a subscriber that writes into it cannot change what the next one sees.
  MessageHeader header = message.header;
  std::uint32_t result = 0;
  std::wstring arguments;

  if (delivery.reply) {
    const auto found = pending_.find(delivery.requestId);
    if (found == pending_.end()) return;  // invalidated or stopped since the reply was queued
    // Copied before the erase, which ends the request: it can no longer time out, and
    // invalidateReplyCallback then finds only the running_ entry.
    const PendingRequest request = found->second;
    pending_.erase(found);
    // Registered while still locked, so a waiting unsubscribe or invalidateReplyCallback sees the
    // call before the lock goes.
    running_.push_back(RunningCall{0, request.callback, ::GetCurrentThreadId()});
    lock.unlock();
    try {
      result = request.callback(request.context, request.replyIndex, &header, message.name.c_str(),
                                message.sender.c_str(), message.payload.c_str(), MODULE_STATUS_SUCCESS);
    } catch (...) {
      result = MODULE_STATUS_UNKNOWN_EXCEPTION;
    }
    // The trace shows the header as queued, not what the callback may have written into its own
    // copy.
    arguments = L"replyIndex=" + std::to_wstring(request.replyIndex) + L" " +
                describe(message.header, message.name, message.sender, message.payload) + L" status=" +
                TraceWriter::hex(MODULE_STATUS_SUCCESS);
    trace_.write(number_, L"ReplyCallback", arguments, TraceWriter::hex(result));
  } else {
    const auto found = subscriptions_.find(delivery.subscriptionId);
    if (found == subscriptions_.end()) return;  // unsubscribed since the message was queued
    // Copied because the subscription may be erased once the lock is released.
    const QuorlinkMessageCallback callback = found->second.callback;
    void* const context = found->second.context;
    running_.push_back(RunningCall{delivery.subscriptionId, nullptr, ::GetCurrentThreadId()});
    lock.unlock();
    try {
      result = callback(context, &header, message.name.c_str(), message.sender.c_str(), message.payload.c_str());
    } catch (...) {
      result = MODULE_STATUS_UNKNOWN_EXCEPTION;
    }
    arguments = L"id=" + std::to_wstring(delivery.subscriptionId) + L" " +
                describe(message.header, message.name, message.sender, message.payload);
    trace_.write(number_, L"MessageCallback", arguments, TraceWriter::hex(result));
  }
  finishCall(lock);
}

void MessageManager::deliverTimeout(std::uint64_t requestId, std::unique_lock<std::mutex>& lock) {
  const auto found = pending_.find(requestId);
  // The id comes from the scan made under the same lock, so it is still present.
  const PendingRequest request = found->second;
  pending_.erase(found);
  running_.push_back(RunningCall{0, request.callback, ::GetCurrentThreadId()});
  lock.unlock();
  std::uint32_t result = 0;
  try {
    // A time-out carries no header or strings.
    result = request.callback(request.context, request.replyIndex, nullptr, nullptr, nullptr, nullptr,
                              MODULE_STATUS_TIMEOUT);
  } catch (...) {
    result = MODULE_STATUS_UNKNOWN_EXCEPTION;
  }
  trace_.write(number_, L"ReplyCallback",
               L"replyIndex=" + std::to_wstring(request.replyIndex) + L" requestId=" + std::to_wstring(requestId) +
                   L" status=" + TraceWriter::hex(MODULE_STATUS_TIMEOUT),
               TraceWriter::hex(result));
  finishCall(lock);
}

void MessageManager::finishCall(std::unique_lock<std::mutex>& lock) {
  // Relocked first: running_ is guarded by mutex_, and deliver's caller expects the lock held on
  // return.
  lock.lock();
  const DWORD self = ::GetCurrentThreadId();
  const auto mine = std::find_if(running_.begin(), running_.end(),
                                 [self](const RunningCall& call) { return call.threadId == self; });
  // A thread runs one callback at a time, so its id names at most one entry.
  if (mine != running_.end()) running_.erase(mine);
  // notify_all because waiters wait for different subscriptions and callbacks, and each rechecks
  // its own predicate.
  idle_.notify_all();
}

}  // namespace QuorlinkStandIn
