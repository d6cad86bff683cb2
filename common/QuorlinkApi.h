#pragma once

#include <cstddef>
#include <cstdint>

// The call contract of the message-bus library Quorlink.dll, as the host and the modules use it.

#pragma pack(push, 1)
// Travels with every message to and from the bus library, little-endian and without padding.
struct MessageHeader {
  std::uint8_t version;       // 1 in every header this system makes
  std::uint8_t reserved1;     // 0
  std::uint32_t messageSize;  // header plus the three strings with their NULs, in bytes, low 16 bits only
  std::uint32_t flags;        // MESSAGE_FLAG_*
  std::uint8_t kind;          // 0x0B in every header this system makes
  std::uint8_t reserved2[81];
  std::uint64_t replyId;      // the bus library's own value; cleared before a reply is republished
};
#pragma pack(pop)

static_assert(sizeof(MessageHeader) == 100, "the bus library exchanges 100-byte headers");
static_assert(offsetof(MessageHeader, messageSize) == 2, "header layout");
static_assert(offsetof(MessageHeader, flags) == 6, "header layout");
static_assert(offsetof(MessageHeader, kind) == 10, "header layout");
static_assert(offsetof(MessageHeader, replyId) == 92, "header layout");

constexpr std::uint32_t MESSAGE_FLAG_REPLY = 0x1;
constexpr std::uint32_t MESSAGE_FLAG_NO_COPY = 0x8;

// One instance of the bus library; only kept and passed back.
struct MessageManagerHandle;

// Called by the bus library on threads of its own; the result is read as a module status. The strings are valid
// for the length of the call only.
using QuorlinkMessageCallback = std::uint32_t (*)(void* context, const MessageHeader* header, const wchar_t* name,
                                                  const wchar_t* sender, const wchar_t* payload);
using QuorlinkReplyCallback = std::uint32_t (*)(void* context, std::uint64_t replyIndex, const MessageHeader* header,
                                                const wchar_t* name, const wchar_t* sender, const wchar_t* payload,
                                                std::uint32_t status);

using NewMessageManagerFunction = std::uint32_t (*)(MessageManagerHandle** handle);
using DestroyMessageManagerFunction = std::uint32_t (*)(MessageManagerHandle* handle);
using InitializeMessageManagerFunction = std::uint32_t (*)(MessageManagerHandle* handle,
                                                           const wchar_t* configFilePath);
using StartMessageManagerFunction = std::uint32_t (*)(MessageManagerHandle* handle);
using StopMessageManagerFunction = std::uint32_t (*)(MessageManagerHandle* handle, std::uint32_t reserved);
using PublishFunction = std::uint32_t (*)(MessageManagerHandle* handle, const MessageHeader* header,
                                          const wchar_t* name, const wchar_t* sender, const wchar_t* payload);
using RequestFunction = std::uint32_t (*)(MessageManagerHandle* handle, std::uint64_t replyIndex, void* replyContext,
                                          QuorlinkReplyCallback callback, const MessageHeader* header,
                                          const wchar_t* name, const wchar_t* sender, const wchar_t* payload,
                                          std::uint64_t value);
using SubscribeFunction = std::uint32_t (*)(MessageManagerHandle* handle, void* context,
                                            QuorlinkMessageCallback callback, const wchar_t* messageName,
                                            const wchar_t* subscriberName);
using SubscribeFilterFunction = std::uint32_t (*)(MessageManagerHandle* handle, void* context,
                                                  QuorlinkMessageCallback callback,
                                                  const wchar_t* messageNameRegex, const wchar_t* subscriberName);
using UnsubscribeFunction = std::uint32_t (*)(MessageManagerHandle* handle, std::uint32_t id);
using InvalidateReplyCallbackFunction = std::uint32_t (*)(MessageManagerHandle* handle,
                                                          QuorlinkReplyCallback callback);

// The bus instance and its traffic entry points, as the host hands them to every module.
struct QuorlinkApiTable {
  MessageManagerHandle* handle;
  PublishFunction Publish;
  RequestFunction Request;
  SubscribeFunction Subscribe;
  SubscribeFilterFunction SubscribeFilter;
  UnsubscribeFunction Unsubscribe;
  InvalidateReplyCallbackFunction InvalidateReplyCallback;
};
