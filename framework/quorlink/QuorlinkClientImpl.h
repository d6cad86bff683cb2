#pragma once

#include "common/ModuleStatus.h"
#include "framework/message/Message.h"
#include "framework/message/Reply.h"
#include "framework/quorlink/CallGate.h"
#include "framework/quorlink/ModuleClient.h"
#include "framework/quorlink/QuorlinkClient.h"
#include "framework/quorlink/QuorlinkShim.h"

#include <cstdint>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <unordered_map>

namespace Vorlund {

// The bus client of one participant (a module, or the host's bridge), sending everything through its shim.
//
// Threads: any thread may publish, request and subscribe; subscription and reply callbacks arrive on the bus's
// threads. The subscription lock and the reply lock are never taken one inside the other by the client itself.
// dispatchLocal runs the matching callbacks while it holds the subscription lock, so a callback that it runs must
// not subscribe or unsubscribe on the same client. A callback that the bus runs may do both, its own alias
// included: ending a subscription from inside its own callback leaves the running callable alive until it returns.
//
// Destruction ends every subscription and stops the reply callbacks at the bus before any state that they use is
// freed; a request still pending then reports REPLY_STATUS_ERROR (a broken promise). The bus stops reply callbacks
// per deliverable, not per client: when a client of this deliverable goes (or is closed), replies to other clients
// of the same deliverable on the same bus instance no longer arrive either. Destruction does not wait for a
// subscriber callback that ended its own subscription and still runs; close does, for an owner whose callbacks use
// the owner itself.
class QuorlinkClientImpl : public QuorlinkClient, public ModuleClient {
 public:
  // An empty shim makes every bus operation fail with MODULE_STATUS_INVALID_STATE.
  explicit QuorlinkClientImpl(std::shared_ptr<QuorlinkShim> shim);
  QuorlinkClientImpl(const QuorlinkClientImpl&) = delete;
  QuorlinkClientImpl& operator=(const QuorlinkClientImpl&) = delete;

  // A message with the reply bit set and the no-copy bit clear is published a second time as a plain message:
  // the caller's message itself loses its reply bit and the bus's reply value. Only the first publication's
  // failure is returned.
  ModuleStatus publish(const std::shared_ptr<Message>& message) override;
  // The reply may arrive before this returns; the reply object holds it until it is asked.
  ModuleStatus request(const std::shared_ptr<Message>& message, std::shared_ptr<Reply>& reply,
                       const std::uint64_t& value) override;
  ModuleStatus subscribe(const std::wstring& messageName, const std::wstring& alias, Callback callback) override;
  ModuleStatus subscribe(const std::wstring& messageName, Callback callback) override;
  ModuleStatus subscribeFilter(const std::wstring& messageNameRegex, const std::wstring& alias,
                               Callback callback) override;
  ModuleStatus subscribeFilter(const std::wstring& messageNameRegex, Callback callback) override;
  ModuleStatus unsubscribe(const std::wstring& alias) override;
  ~QuorlinkClientImpl() override;

  // Delivers a message to this client's own matching subscriptions on the calling thread, without the bus; the
  // callbacks' results are not read. An empty callback throws std::bad_function_call out of it. An empty message
  // gives MODULE_STATUS_INVALID_PARAMETER.
  virtual ModuleStatus dispatchLocal(std::shared_ptr<Message> message);

  void setModuleName(const std::wstring& name) override;
  void close() override;

 private:
  // The address of an entry's callback is the subscription's context at the bus, so entries live in containers
  // whose elements never move.
  struct NameSubscription {
    std::uint32_t id;
    std::wstring messageName;
    SubscriptionFunction callback;
  };
  struct FilterSubscription {
    std::uint32_t id;
    std::wstring messageNameRegex;
    std::wregex regex;
    SubscriptionFunction callback;
  };
  struct SubscriptionGroup {
    std::list<NameSubscription> names;
    std::list<FilterSubscription> filters;
  };
  using SubscriptionMap = std::unordered_map<std::wstring, SubscriptionGroup>;

  void unsubscribeAll();
  // Ends the group's subscriptions at the bus, names then filters. Called without the subscription lock: the bus
  // waits in Unsubscribe for the subscription's running callbacks, which may themselves call this client.
  void endAtBus(const SubscriptionGroup& group);
  ModuleStatus replyCallback(std::uint64_t replyIndex, const std::shared_ptr<Message>& reply, ModuleStatus status);

  std::shared_ptr<QuorlinkShim> shim;
  std::wstring moduleName;
  SubscriptionMap subscriptions;
  std::mutex subscriptionsLock;
  std::unordered_map<std::uint64_t, std::promise<std::shared_ptr<Message>>> pendingReplies;
  std::mutex repliesLock;
  std::uint64_t nextReplyIndex = 0;
  ReplyFunction replyFunction;  // its address is the reply context of every request
  // Every call into a subscriber's callback passes it; shared with those calls, which may outlive their entry.
  const std::shared_ptr<CallGate> subscriberCalls;
};

}  // namespace Vorlund
