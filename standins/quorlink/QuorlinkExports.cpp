// The exports of the stand-in bus library. Each one checks its handle against the live instances, honours a forced
// failure from the instance's settings, does its work inside a guard (no exception leaves the library) and writes
// one trace line.

#include "common/ModuleStatus.h"
#include "standins/common/TraceWriter.h"
#include "standins/quorlink/MessageManager.h"
#include "standins/quorlink/QuorlinkContract.h"
#include "standins/quorlink/Settings.h"
#include "support/zephrane/WindowsHeaders.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

using QuorlinkStandIn::MessageManager;
using QuorlinkStandIn::Settings;
using StandIn::TraceWriter;

namespace {

// The live instances by handle. Never destroyed: the library's unloading must not tear down instances (and with
// them threads) that a caller forgot to destroy.
struct Instances {
  // Guards both the map and lastNumber.
  std::mutex mutex;
  // The key is the instance's own address used as its handle; the shared pointer keeps an instance
  // alive for an export already holding it, even after another thread erases it.
  std::map<MessageManagerHandle*, std::shared_ptr<MessageManager>> byHandle;
  // Pre-incremented before use, so instance numbers start at 1; 0 marks the trace lines written
  // without an instance.
  unsigned lastNumber = 0;
};

Instances& instances() {
  // Created on first use and never deleted, so no destructor runs when the library unloads.
  static Instances* const all = new Instances;
  return *all;
}

// Returns a shared copy taken under the lock, so the caller can use the instance after the lock is
// released; a null handle returns at once without locking.
std::shared_ptr<MessageManager> findInstance(MessageManagerHandle* handle) {
  if (handle == nullptr) return nullptr;
  Instances& all = instances();
  std::lock_guard<std::mutex> lock(all.mutex);
  const auto found = all.byHandle.find(handle);
  return found == all.byHandle.end() ? nullptr : found->second;
}

template <typename Body>
std::uint32_t guarded(const Body& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return MODULE_STATUS_NO_MEMORY;
  } catch (...) {
    return MODULE_STATUS_UNKNOWN_EXCEPTION;
  }
}

std::wstring handleText(MessageManagerHandle* handle) {
  return L"handle=" + TraceWriter::hex(reinterpret_cast<std::uintptr_t>(handle));
}

std::wstring pointerText(const void* pointer) {
  return TraceWriter::hex(reinterpret_cast<std::uintptr_t>(pointer));
}

std::wstring headerText(const MessageHeader* header) {
  // A null header is shown, never dereferenced.
  if (header == nullptr) return L"header=null";
  return L"flags=" + TraceWriter::hex(header->flags) + L" requestId=" + std::to_wstring(header->requestId) +
         L" messageSize=" + std::to_wstring(header->messageSize);
}

std::wstring messageText(const MessageHeader* header, const wchar_t* name, const wchar_t* sender,
                         const wchar_t* payload) {
  return L"name=" + TraceWriter::quote(name) + L" sender=" + TraceWriter::quote(sender) + L" payload=" +
         TraceWriter::quote(payload) + L" " + headerText(header);
}

// Runs an export on a live instance: an unknown handle gives MODULE_STATUS_INVALID_PARAMETER, a forced failure
// that status without the work, otherwise the work's result. The trace line, with the text of describe(), follows
// the call.
template <typename Describe, typename Work>
std::uint32_t onInstance(MessageManagerHandle* handle, const wchar_t* exportName, const Describe& describe,
                         const Work& work) noexcept {
  // Declared outside the guard so the trace step can still use it when the work throws; an unknown
  // handle leaves it null, and then no trace line is written.
  std::shared_ptr<MessageManager> manager;
  const std::uint32_t result = guarded([&]() -> std::uint32_t {
    manager = findInstance(handle);
    if (!manager) return MODULE_STATUS_INVALID_PARAMETER;
    // A non-zero forced status is returned and the work is skipped.
    if (const std::uint32_t forced = manager->forcedFailure(exportName)) return forced;
    return work(*manager);
  });
  if (manager) {
    // A failure to write the trace is swallowed, so it never changes the export's result.
    guarded([&]() -> std::uint32_t {
      manager->trace().write(manager->number(), exportName, describe(), TraceWriter::hex(result));
      return 0;
    });
  }
  return result;
}

// As onInstance, for the exports whose result is a subscription id: every failure is the id 0, and the trace shows
// the failure's status beside it.
template <typename Describe, typename Work>
std::uint32_t subscribeOnInstance(MessageManagerHandle* handle, const wchar_t* exportName, const Describe& describe,
                                  const Work& work) noexcept {
  // Same path as onInstance, but the work returns an id instead of a status.
  std::shared_ptr<MessageManager> manager;
  std::uint32_t status = MODULE_STATUS_SUCCESS;
  std::uint32_t id = 0;
  status = guarded([&]() -> std::uint32_t {
    manager = findInstance(handle);
    if (!manager) return MODULE_STATUS_INVALID_PARAMETER;
    if (const std::uint32_t forced = manager->forcedFailure(exportName)) return forced;
    id = work(*manager);
    // Example: work returning 7 gives SUCCESS and traces "id=7" beside the status in hex; work
    // returning 0 turns into MODULE_STATUS_INVALID_PARAMETER.
    return id != 0 ? MODULE_STATUS_SUCCESS : MODULE_STATUS_INVALID_PARAMETER;
  });
  // Keeps the rule that a non-zero id means success, whichever step failed.
  if (status != MODULE_STATUS_SUCCESS) id = 0;
  if (manager) {
    guarded([&]() -> std::uint32_t {
      manager->trace().write(manager->number(), exportName, describe(),
                             L"id=" + std::to_wstring(id) + L" " + TraceWriter::hex(status));
      return 0;
    });
  }
  return id;
}

}  // namespace

extern "C" {

std::uint32_t NewMessageManager(MessageManagerHandle** out) {
  std::uint32_t result = guarded([&]() -> std::uint32_t {
    Settings settings;
    // With no buffer the call returns the length the value needs, its NUL included, so a value of
    // at least one character gives more than 1.
    const DWORD length = ::GetEnvironmentVariableW(QUORLINK_STANDIN_SETTINGS_VARIABLE, nullptr, 0);
    if (length > 1) {
      std::wstring path(length, L'\0');
      // The second call returns the length without the NUL; for example 9 becomes 8, and the
      // resize drops the terminator.
      path.resize(::GetEnvironmentVariableW(QUORLINK_STANDIN_SETTINGS_VARIABLE, &path[0], length));
      const std::uint32_t status = settings.applyFile(path);
      // A settings file that cannot be read or is refused fails the export before any trace is
      // opened, so no line is written.
      if (status != MODULE_STATUS_SUCCESS) return status;
    }
    std::uint32_t forced = settings.forcedFailure(L"NewMessageManager");
    // A forced failure takes precedence over the null-out check.
    if (forced == 0 && out == nullptr) forced = MODULE_STATUS_INVALID_PARAMETER;
    if (forced != 0) {
      // No instance exists yet, so a temporary writer on the settings' trace file records the
      // failure as instance 0.
      TraceWriter trace;
      trace.open(settings.traceFile);
      trace.write(0, L"NewMessageManager", L"out=" + pointerText(out), TraceWriter::hex(forced));
      return forced;
    }

    Instances& all = instances();
    std::shared_ptr<MessageManager> manager;
    MessageManagerHandle* handle = nullptr;
    {
      std::lock_guard<std::mutex> lock(all.mutex);
      // The number is assigned under the same lock as the insertion, so each live instance gets a
      // unique, increasing number; the settings move into the instance.
      manager = std::make_shared<MessageManager>(++all.lastNumber, std::move(settings));
      handle = reinterpret_cast<MessageManagerHandle*>(manager.get());
      all.byHandle.emplace(handle, manager);
    }
    *out = handle;
    guarded([&]() -> std::uint32_t {
      manager->trace().write(manager->number(), L"NewMessageManager", L"out=" + pointerText(out),
                             TraceWriter::hex(MODULE_STATUS_SUCCESS) + L" " + handleText(handle));
      return 0;
    });
    return MODULE_STATUS_SUCCESS;
  });
  return result;
}

std::uint32_t DestroyMessageManager(MessageManagerHandle* handle) {
  std::shared_ptr<MessageManager> manager;
  // Order matters: the handle is erased before the stop, so no new export can find the instance,
  // while exports already holding it keep it alive.
  const std::uint32_t result = guarded([&]() -> std::uint32_t {
    manager = findInstance(handle);
    if (!manager) return MODULE_STATUS_INVALID_PARAMETER;
    // A delivery thread cannot wait for itself to end.
    if (manager->isOwnThread()) return MODULE_STATUS_INVALID_STATE;
    {
      Instances& all = instances();
      std::lock_guard<std::mutex> lock(all.mutex);
      if (all.byHandle.erase(handle) == 0) return MODULE_STATUS_INVALID_PARAMETER;  // destroyed meanwhile
    }
    // The instance always ends: its caller frees the library whatever the result says.
    const std::uint32_t stopped = manager->stop();
    // Checked only after the stop, so a forced failure changes the result without keeping the
    // instance alive.
    const std::uint32_t forced = manager->forcedFailure(L"DestroyMessageManager");
    return forced != 0 ? forced : stopped;
  });
  if (manager) {
    // The trace uses the local shared pointer, because the handle is already gone from the map.
    guarded([&]() -> std::uint32_t {
      manager->trace().write(manager->number(), L"DestroyMessageManager", handleText(handle),
                             TraceWriter::hex(result));
      return 0;
    });
  }
  return result;
}

std::uint32_t InitializeMessageManager(MessageManagerHandle* handle, const wchar_t* configFilePath) {
  return onInstance(
      handle, L"InitializeMessageManager",
      [&] { return handleText(handle) + L" configFilePath=" + TraceWriter::quote(configFilePath); },
      [&](MessageManager& manager) -> std::uint32_t {
        // Checked inside the work, so a forced failure or an unknown handle is reported before a
        // null path.
        if (configFilePath == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
        return manager.initialize(configFilePath);
      });
}

std::uint32_t StartMessageManager(MessageManagerHandle* handle) {
  return onInstance(handle, L"StartMessageManager", [&] { return handleText(handle); },
                    [](MessageManager& manager) { return manager.start(); });
}

std::uint32_t StopMessageManager(MessageManagerHandle* handle, std::uint32_t reserved) {
  // First of all, a forced failure included: a callback that stays until its host stops the bus goes on, and the
  // stop, when it runs, waits for it to return.
  guarded([&]() -> std::uint32_t {
    // An unknown handle is silently ignored here; onInstance then reports it.
    if (const std::shared_ptr<MessageManager> manager = findInstance(handle)) manager->signalStopEvent();
    return 0;
  });
  // The stop itself goes through the usual forced-failure check.
  return onInstance(handle, L"StopMessageManager",
                    [&] { return handleText(handle) + L" reserved=" + std::to_wstring(reserved); },
                    [](MessageManager& manager) { return manager.stop(); });
}

std::uint32_t Publish(MessageManagerHandle* handle, const MessageHeader* header, const wchar_t* name,
                      const wchar_t* sender, const wchar_t* payload) {
  return onInstance(handle, L"Publish",
                    [&] { return handleText(handle) + L" " + messageText(header, name, sender, payload); },
                    [&](MessageManager& manager) -> std::uint32_t {
                      // All four pointers are required; the header is passed on by reference.
                      if (header == nullptr || name == nullptr || sender == nullptr || payload == nullptr) {
                        return MODULE_STATUS_INVALID_PARAMETER;
                      }
                      return manager.publish(*header, name, sender, payload);
                    });
}

std::uint32_t Request(MessageManagerHandle* handle, std::uint64_t replyIndex, void* replyContext,
                      QuorlinkReplyCallback callback, const MessageHeader* header, const wchar_t* name,
                      const wchar_t* sender, const wchar_t* payload, std::uint64_t value) {
  const auto describe = [&] {
    return handleText(handle) + L" replyIndex=" + std::to_wstring(replyIndex) + L" replyContext=" +
           pointerText(replyContext) + L" callback=" + pointerText(reinterpret_cast<const void*>(callback)) + L" " +
           messageText(header, name, sender, payload) + L" value=" + std::to_wstring(value);
  };
  return onInstance(handle, L"Request", describe, [&](MessageManager& manager) -> std::uint32_t {
    // The callback is required; replyContext may be null.
    if (callback == nullptr || header == nullptr || name == nullptr || sender == nullptr || payload == nullptr) {
      return MODULE_STATUS_INVALID_PARAMETER;
    }
    return manager.request(replyIndex, replyContext, callback, *header, name, sender, payload, value);
  });
}

std::uint32_t InvalidateReplyCallback(MessageManagerHandle* handle, QuorlinkReplyCallback callback) {
  return onInstance(
      handle, L"InvalidateReplyCallback",
      [&] { return handleText(handle) + L" callback=" + pointerText(reinterpret_cast<const void*>(callback)); },
      [&](MessageManager& manager) -> std::uint32_t {
        // A null callback is refused before the manager is asked.
        if (callback == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
        return manager.invalidateReplyCallback(callback);
      });
}

std::uint32_t Subscribe(MessageManagerHandle* handle, void* context, QuorlinkMessageCallback callback,
                        const wchar_t* messageName, const wchar_t* subscriberName) {
  return subscribeOnInstance(
      handle, L"Subscribe",
      [&] {
        return handleText(handle) + L" context=" + pointerText(context) + L" callback=" +
               pointerText(reinterpret_cast<const void*>(callback)) + L" messageName=" +
               TraceWriter::quote(messageName) + L" subscriberName=" + TraceWriter::quote(subscriberName);
      },
      [&](MessageManager& manager) {
        // false asks for an exact message name.
        return manager.subscribe(context, callback, messageName, subscriberName, false);
      });
}

std::uint32_t SubscribeFilter(MessageManagerHandle* handle, void* context, QuorlinkMessageCallback callback,
                              const wchar_t* messageNameRegex, const wchar_t* subscriberName) {
  return subscribeOnInstance(
      handle, L"SubscribeFilter",
      [&] {
        return handleText(handle) + L" context=" + pointerText(context) + L" callback=" +
               pointerText(reinterpret_cast<const void*>(callback)) + L" messageNameRegex=" +
               TraceWriter::quote(messageNameRegex) + L" subscriberName=" + TraceWriter::quote(subscriberName);
      },
      [&](MessageManager& manager) {
        // true makes the name a regular expression.
        return manager.subscribe(context, callback, messageNameRegex, subscriberName, true);
      });
}

std::uint32_t Unsubscribe(MessageManagerHandle* handle, std::uint32_t id) {
  return onInstance(handle, L"Unsubscribe", [&] { return handleText(handle) + L" id=" + std::to_wstring(id); },
                    [&](MessageManager& manager) -> std::uint32_t {
                      // Id 0 is what a failed subscription returns, so it is refused here.
                      if (id == 0) return MODULE_STATUS_INVALID_PARAMETER;
                      return manager.unsubscribe(id);
                    });
}

}  // extern "C"
