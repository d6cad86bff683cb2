#pragma once

// The call contract of the message-bus library Quorlink.dll, as the stand-in implements it. Shared by the stand-in
// and its tests only; the system keeps its own declarations, as it would against the vendor's library.

#include <cstddef>
#include <cstdint>

// One instance of the bus; callers keep the pointer and pass it back, never look inside.
struct MessageManagerHandle;

#pragma pack(push, 1)
// Travels with every message, little-endian, no padding. The bus copies all 100 bytes and hands them on unchanged,
// except that it sets the reply flag and requestId in the copy it delivers for a Request.
struct MessageHeader {
  std::uint8_t leadByte;       // 1 in the headers the system makes
  std::uint8_t secondByte;
  std::uint32_t messageSize;   // informational; the bus never measures strings by it
  std::uint32_t flags;         // QUORLINK_FLAG_*
  std::uint8_t kindByte;       // 0x0B in the headers the system makes
  std::uint8_t opaque[81];
  std::uint64_t requestId;     // the bus's request id in a request and in the reply that answers it
};
#pragma pack(pop)

static_assert(sizeof(MessageHeader) == 100, "the header is exactly 100 bytes");
static_assert(offsetof(MessageHeader, messageSize) == 2, "messageSize sits at offset 2");
static_assert(offsetof(MessageHeader, flags) == 6, "flags sit at offset 6");
static_assert(offsetof(MessageHeader, kindByte) == 10, "the kind byte sits at offset 10");
static_assert(offsetof(MessageHeader, requestId) == 92, "the request id is the last field, at offset 92");

// A request as delivered, and a publication that answers one.
constexpr std::uint32_t QUORLINK_FLAG_REPLY = 0x1;
constexpr std::uint32_t QUORLINK_FLAG_NO_COPY = 0x8;

// Called on a delivery thread of the bus for every message that matches the subscription. The strings and the
// header are valid only during the call. The result is recorded and otherwise ignored.
using QuorlinkMessageCallback = std::uint32_t (*)(void* context, const MessageHeader* header, const wchar_t* name,
                                                  const wchar_t* sender, const wchar_t* payload);

// Called once per accepted Request, on a delivery thread of the bus: with status 0 and the reply, or with
// MODULE_STATUS_TIMEOUT and null header and strings when no reply came in time.
using QuorlinkReplyCallback = std::uint32_t (*)(void* context, std::uint64_t replyIndex, const MessageHeader* header,
                                                const wchar_t* name, const wchar_t* sender, const wchar_t* payload,
                                                std::uint32_t status);

// The eleven exports, by name. All results are 32-bit statuses, except the subscription ids of Subscribe and
// SubscribeFilter (non-zero, increasing, never reused within an instance; 0 on failure).
extern "C" {
std::uint32_t NewMessageManager(MessageManagerHandle** out);
std::uint32_t DestroyMessageManager(MessageManagerHandle* handle);
std::uint32_t InitializeMessageManager(MessageManagerHandle* handle, const wchar_t* configFilePath);
std::uint32_t StartMessageManager(MessageManagerHandle* handle);
std::uint32_t StopMessageManager(MessageManagerHandle* handle, std::uint32_t reserved);
std::uint32_t Publish(MessageManagerHandle* handle, const MessageHeader* header, const wchar_t* name,
                      const wchar_t* sender, const wchar_t* payload);
std::uint32_t Request(MessageManagerHandle* handle, std::uint64_t replyIndex, void* replyContext,
                      QuorlinkReplyCallback callback, const MessageHeader* header, const wchar_t* name,
                      const wchar_t* sender, const wchar_t* payload, std::uint64_t value);
std::uint32_t InvalidateReplyCallback(MessageManagerHandle* handle, QuorlinkReplyCallback callback);
std::uint32_t Subscribe(MessageManagerHandle* handle, void* context, QuorlinkMessageCallback callback,
                        const wchar_t* messageName, const wchar_t* subscriberName);
std::uint32_t SubscribeFilter(MessageManagerHandle* handle, void* context, QuorlinkMessageCallback callback,
                              const wchar_t* messageNameRegex, const wchar_t* subscriberName);
std::uint32_t Unsubscribe(MessageManagerHandle* handle, std::uint32_t id);
}

// The same exports as pointers, for callers that resolve them with GetProcAddress.
using NewMessageManagerFn = decltype(&NewMessageManager);
using DestroyMessageManagerFn = decltype(&DestroyMessageManager);
using InitializeMessageManagerFn = decltype(&InitializeMessageManager);
using StartMessageManagerFn = decltype(&StartMessageManager);
using StopMessageManagerFn = decltype(&StopMessageManager);
using PublishFn = decltype(&Publish);
using RequestFn = decltype(&Request);
using InvalidateReplyCallbackFn = decltype(&InvalidateReplyCallback);
using SubscribeFn = decltype(&Subscribe);
using SubscribeFilterFn = decltype(&SubscribeFilter);
using UnsubscribeFn = decltype(&Unsubscribe);

// Optional: names a settings file that applies to every instance from NewMessageManager on (forced failure of
// NewMessageManager, a trace of the calls made before InitializeMessageManager). The file given to
// InitializeMessageManager is applied over it.
constexpr const wchar_t* QUORLINK_STANDIN_SETTINGS_VARIABLE = L"QUORLINK_STANDIN_SETTINGS";
