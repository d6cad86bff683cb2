/*
 * Implements the one-call registry value helpers: each public entry narrows the key path and value
 * name, opens or creates one key in a RegKeyHolder, runs the plain or protected read or write, and
 * closes the key. Reads end in deliverValue, which widens narrow string data into the caller's
 * UTF-16 buffer; writes narrow UTF-16 text before RegSetValueExA or packProtectedBlob. Every
 * conversion goes through ConvertBounded, which measures first and then fills a zero-filled
 * buffer, so each size contract follows that measure-then-fill pattern with 234 carrying the
 * needed count. ScratchBytes keeps small temporaries on the stack.
 */
#include "support/zephrane/RegValueHelpers.h"

#include "support/zephrane/ProtectedRegistryValue.h"
#include "support/zephrane/RegKeySecurity.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>

namespace RegValueHelpers {

namespace {

// Plain text and names go through the code page of the ANSI registry API itself; protected payloads through the
// thread's, as they always have.
constexpr std::uint32_t kRegistryCodePage = CP_ACP;
constexpr std::uint32_t kPayloadCodePage = CP_THREAD_ACP;

// Upper bound on value and buffer sizes in bytes, half of INT32_MAX, so byte counts and their
// halving into UTF-16 units stay inside the int32 counts of the conversions.
constexpr DWORD kMaxValueBytes = static_cast<DWORD>(std::numeric_limits<std::int32_t>::max()) / 2;
// A value that keeps changing between two reads is given up after this many attempts.
constexpr int kReadAttempts = 8;

// A Win32 call that fails without setting a last error still yields a non-zero code: the fallback.
std::uint32_t LastErrorOr(std::uint32_t fallback) {
  const DWORD error = ::GetLastError();
  return error != ERROR_SUCCESS ? error : fallback;
}

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }
bool IsStringType(DWORD type) { return IsTextType(type) || type == REG_MULTI_SZ; }

// nothrow new yields null instead of throwing, and the trailing () zeroes every element; callers
// test for null.
template <typename T>
std::unique_ptr<T[]> AllocateZeroed(std::size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// The two converted names of one call, each pointing into its own storage, or null for a null or
// empty wide name.
struct NarrowNames {
  ScratchBytes subKeyStorage;
  ScratchBytes valueNameStorage;
  const char* subKey = nullptr;
  const char* valueName = nullptr;

  // The value name is converted only when the sub key succeeded, so the first error is the one
  // returned.
  std::uint32_t From(const wchar_t* wideSubKey, const wchar_t* wideValueName) {
    const std::uint32_t result = narrowRegistryName(wideSubKey, subKeyStorage, &subKey);
    return result != ERROR_SUCCESS ? result : narrowRegistryName(wideValueName, valueNameStorage, &valueName);
  }
};

std::size_t BoundedLength(const wchar_t* text, std::size_t length) { return ::wcsnlen(text, length); }
std::size_t BoundedLength(const char* text, std::size_t length) { return ::strnlen(text, length); }

// One code-page conversion of a source of length units that need not end in a NUL (a NUL in it ends the text),
// with the count contract of WideToAnsiN and AnsiToWideN. convert(source, sourceLength, target, capacity) is the
// system conversion; a null target measures.
template <typename Source, typename Target, typename Convert>
std::uint32_t ConvertBounded(const Source* text, std::size_t length, Target* buffer, std::int32_t* count,
                             Convert convert) {
  if (text == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  // Cuts the source at its first NUL within length, so an embedded NUL ends the text.
  length = BoundedLength(text, length);
  // Lengths that would not fit in the int of the system conversion are refused.
  if (length >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return ERROR_INVALID_PARAMETER;
  const int sourceLength = static_cast<int>(length);
  // An empty source needs only the NUL: one unit.
  std::int32_t needed = 1;
  if (sourceLength != 0) {
    const int converted = convert(text, sourceLength, nullptr, 0);
    // A measure of INT_MAX is refused because adding the NUL would overflow the count.
    if (converted == 0 || converted == std::numeric_limits<int>::max()) return LastErrorOr(ERROR_INVALID_PARAMETER);
    needed = converted + 1;
  }
  // A null buffer is the size query. Example: L"abc" in a single-byte code page measures 3, so
  // *count becomes 4 with the NUL.
  if (buffer == nullptr) {
    *count = needed;
    return ERROR_SUCCESS;
  }
  if (*count < needed) {
    *count = needed;
    return ERROR_MORE_DATA;
  }
  // Zeroing the whole capacity puts the NUL after the converted text without a separate write.
  std::memset(buffer, 0, static_cast<std::size_t>(*count) * sizeof(Target));
  if (sourceLength == 0) {
    *count = 1;
    return ERROR_SUCCESS;
  }
  // Capacity minus one keeps room for that NUL; since the measure fit, this call converts the full
  // text.
  const int converted = convert(text, sourceLength, buffer, *count - 1);
  if (converted == 0) {
    *count = 0;
    return LastErrorOr(ERROR_INVALID_PARAMETER);
  }
  *count = converted + 1;
  return ERROR_SUCCESS;
}

// ConvertBounded already reports short buffers as 234; this folds 122 from the other steps into
// 234 for the public entries.
std::uint32_t MapInsufficientBuffer(std::uint32_t result) {
  return result == ERROR_INSUFFICIENT_BUFFER ? ERROR_MORE_DATA : result;
}

// Widens a text of length bytes that need not end in a NUL into the caller's buffer of *size bytes; *size becomes
// the UTF-16 bytes with the NUL (written, or needed with 234).
std::uint32_t DeliverText(std::uint32_t codePage, const char* text, std::size_t length, BYTE* data, DWORD* size) {
  // The byte capacity becomes a character count, rounded down. Example: *size 11 gives 5 chars; a
  // 3-char text then fills 4 chars with its NUL and *size becomes 8.
  std::int32_t chars = static_cast<std::int32_t>(std::min<DWORD>(*size, kMaxValueBytes) / 2);
  const std::uint32_t result = AnsiToWideN(codePage, text, length, reinterpret_cast<wchar_t*>(data), &chars);
  // On other errors *size keeps the caller's capacity.
  if (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) *size = static_cast<DWORD>(chars) * 2;
  return result;
}

}  // namespace

std::uint32_t deliverValue(std::uint32_t codePage, bool expandIsText, DWORD type, const std::uint8_t* bytes,
                           DWORD length, BYTE* data, DWORD* size) {
  const char* narrow = reinterpret_cast<const char*>(bytes);
  if (type == REG_SZ || (expandIsText && type == REG_EXPAND_SZ))
    return DeliverText(codePage, narrow, length, data, size);
  if (type == REG_MULTI_SZ)
    return convertMultiStringA(codePage, narrow, length, reinterpret_cast<wchar_t*>(data), size);
  // The capacity is saved before *size takes the stored length, which the caller gets on the size
  // query and on 234 alike.
  const DWORD capacity = *size;
  *size = length;
  if (data == nullptr) return ERROR_SUCCESS;
  // A buffer too small is left untouched here, unlike the string paths that zero it.
  if (capacity < length) return ERROR_MORE_DATA;
  if (length != 0) std::memcpy(data, bytes, length);
  return ERROR_SUCCESS;
}

// Dropping the heap block first lets a later small Allocate release an earlier large one; data_
// then points into whichever storage is live.
bool ScratchBytes::Allocate(std::size_t bytes) {
  heap_.reset();
  // Up to 1008 bytes are zeroed in the stack array, so even Allocate(0) succeeds; larger sizes get
  // zeroed heap bytes, and data_ is null when that allocation fails.
  if (bytes <= sizeof(stack_)) {
    std::memset(stack_, 0, bytes);
    data_ = stack_;
  } else {
    heap_ = AllocateZeroed<std::uint8_t>(bytes);
    data_ = heap_.get();
  }
  return data_ != nullptr;
}

// Measures, allocates exactly the measured bytes, then converts; *narrow is set only after
// success, so a failure leaves it null.
std::uint32_t narrowRegistryName(const wchar_t* name, ScratchBytes& storage, const char** narrow) {
  *narrow = nullptr;
  // A null narrow pointer is what the registry calls get for the root key itself or the default
  // value.
  if (name == nullptr || *name == L'\0') return ERROR_SUCCESS;
  std::int32_t bytes = 0;
  std::uint32_t result = WideToAnsi(kRegistryCodePage, name, nullptr, &bytes);
  if (result != ERROR_SUCCESS) return result;
  if (!storage.Allocate(static_cast<std::size_t>(bytes))) return ERROR_OUTOFMEMORY;
  result = WideToAnsi(kRegistryCodePage, name, storage.Chars(), &bytes);
  if (result != ERROR_SUCCESS) return result;
  *narrow = storage.Chars();
  return ERROR_SUCCESS;
}

// The blob is read twice: first with no payload buffer, to learn the stored type and payload
// length, then into scratch bytes of that length.
std::uint32_t readProtectedValue(HKEY key, const char* valueName, std::uint32_t codePage, DWORD* type, BYTE* data,
                                 DWORD* size) {
  if (type == nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD storedType = REG_NONE;
  DWORD length = 0;
  std::uint32_t result = ProtectedRegistryValue::readProtectedBlob(key, valueName, &storedType, nullptr, &length);
  // The type is set before the result is checked, so a type-only caller (size null) is served by
  // this first read alone.
  if (type != nullptr) *type = storedType;
  if (result != ERROR_SUCCESS || size == nullptr) return result;

  // Text is converted within the payload, also when it lacks its NUL: the digest is not keyed, so a blob that
  // passes its checks may still have been made by anyone.
  ScratchBytes payload;
  // At least one byte, so an empty payload still passes a buffer and the second call unpacks
  // rather than only measuring.
  if (!payload.Allocate(std::max<std::size_t>(length, 1))) return ERROR_OUTOFMEMORY;
  // length is now the scratch capacity; a value that grew between the reads gives 234 instead of
  // more bytes.
  result = ProtectedRegistryValue::readProtectedBlob(key, valueName, &storedType, payload.Bytes(), &length);
  if (result != ERROR_SUCCESS) return result;
  if (type != nullptr) *type = storedType;
  // expandIsText is false, so a protected REG_EXPAND_SZ payload is delivered as its stored bytes,
  // not widened.
  return deliverValue(codePage, false, storedType, payload.Bytes(), length, data, size);
}

// REG_SZ is narrowed to text with its NUL and REG_MULTI_SZ to a list ending in an extra NUL; any
// other type, REG_EXPAND_SZ included, keeps the caller's bytes.
std::uint32_t writeProtectedValue(HKEY key, const char* valueName, std::uint32_t codePage, DWORD type, const BYTE* data,
                                  DWORD size) {
  if (data == nullptr || size == 0) return ERROR_INVALID_PARAMETER;
  ScratchBytes text;
  std::unique_ptr<char[]> list;
  const std::uint8_t* payload = data;
  DWORD n = size;
  if (type == REG_SZ) {
    const auto* wide = reinterpret_cast<const wchar_t*>(data);
    std::int32_t bytes = 0;
    // size/2 turns bytes into UTF-16 units, dropping an odd last byte; the conversion stops at the
    // first NUL inside them.
    std::uint32_t result = WideToAnsiN(codePage, wide, size / 2, nullptr, &bytes);
    if (result != ERROR_SUCCESS) return result;
    if (!text.Allocate(static_cast<std::size_t>(bytes))) return ERROR_OUTOFMEMORY;
    result = WideToAnsiN(codePage, wide, size / 2, text.Chars(), &bytes);
    if (result != ERROR_SUCCESS) return result;
    payload = text.Bytes();
    n = static_cast<DWORD>(bytes);
  } else if (type == REG_MULTI_SZ) {
    const std::uint32_t result = narrowMultiString(codePage, reinterpret_cast<const wchar_t*>(data), size, list, &n);
    if (result != ERROR_SUCCESS) return result;
    payload = reinterpret_cast<const std::uint8_t*>(list.get());
  }
  // The cap keeps kHeaderSize + n inside uint32.
  if (n > kMaxValueBytes) return ERROR_NOT_ENOUGH_MEMORY;
  const std::uint32_t blobSize = ProtectedRegistryValue::kHeaderSize + n;
  // Example: a 5-char REG_SZ narrows to 6 bytes, so the blob is 38 bytes: 32 of header, 6 of
  // payload.
  auto blob = AllocateZeroed<std::uint8_t>(blobSize);
  if (!blob) return ERROR_NOT_ENOUGH_MEMORY;
  const std::uint32_t result = ProtectedRegistryValue::packProtectedBlob(payload, n, type, blob.get(), blobSize);
  if (result != ERROR_SUCCESS) return result;
  // The value is stored as REG_BINARY; the caller's type lives only in the header, which the read
  // restores.
  return static_cast<std::uint32_t>(::RegSetValueExA(key, valueName, 0, REG_BINARY, blob.get(), blobSize));
}

std::uint32_t WideToAnsiN(std::uint32_t codePage, const wchar_t* text, std::size_t length, char* buffer,
                          std::int32_t* bytes) {
  return ConvertBounded(text, length, buffer, bytes,
                        [codePage](const wchar_t* source, int sourceLength, char* target, int capacity) {
                          return ::WideCharToMultiByte(codePage, 0, source, sourceLength, target, capacity, nullptr,
                                                       nullptr);
                        });
}

std::uint32_t AnsiToWideN(std::uint32_t codePage, const char* text, std::size_t length, wchar_t* buffer,
                          std::int32_t* chars) {
  return ConvertBounded(text, length, buffer, chars,
                        [codePage](const char* source, int sourceLength, wchar_t* target, int capacity) {
                          return ::MultiByteToWideChar(codePage, 0, source, sourceLength, target, capacity);
                        });
}

std::uint32_t WideToAnsi(std::uint32_t codePage, const wchar_t* text, char* buffer, std::int32_t* bytes) {
  if (text == nullptr) return ERROR_INVALID_PARAMETER;
  return WideToAnsiN(codePage, text, std::wcslen(text), buffer, bytes);
}

std::uint32_t AnsiToWide(std::uint32_t codePage, const char* text, wchar_t* buffer, std::int32_t* chars) {
  if (text == nullptr) return ERROR_INVALID_PARAMETER;
  return AnsiToWideN(codePage, text, std::strlen(text), buffer, chars);
}

// Converts string by string at advancing offsets: total counts the UTF-16 bytes produced or
// needed, remaining the capacity left, signed so it can go below zero.
std::uint32_t convertMultiStringA(std::uint32_t codePage, const char* list, std::size_t listBytes, wchar_t* buffer,
                                  DWORD* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  const DWORD capacity = *size;
  std::int64_t remaining = capacity;
  std::uint64_t total = 0;
  // Without a buffer every string is only measured; with one, measuring takes over once the
  // capacity is used up, so the full size needed is still reported.
  bool exhausted = buffer == nullptr;
  bool tooSmall = false;
  // An empty string ends the list, as does the end of listBytes; a null list yields only the final
  // NUL.
  for (std::size_t offset = 0; list != nullptr && offset < listBytes && list[offset] != '\0';) {
    // strnlen stays inside listBytes, so a last string without its NUL is cut at the end of the
    // bytes.
    const std::size_t length = ::strnlen(list + offset, listBytes - offset);
    std::int32_t chars = 0;
    std::uint32_t result;
    if (exhausted) {
      result = AnsiToWideN(codePage, list + offset, length, nullptr, &chars);
    } else {
      // Each string is offered the remaining bytes as characters. Example: capacity 10 and
      // "ab\0cd\0\0": "ab" fills 3 chars, total 6, remaining 4; "cd" needs 3 but gets 2, so 234
      // sets tooSmall, chars becomes 3, remaining drops to -2 and *size ends at 14.
      chars = static_cast<std::int32_t>(std::min<std::int64_t>(remaining, kMaxValueBytes) / 2);
      result = AnsiToWideN(codePage, list + offset, length, buffer + total / 2, &chars);
    }
    if (result == ERROR_MORE_DATA) {
      tooSmall = true;
    } else if (result != ERROR_SUCCESS) {
      return result;
    }
    // Each count includes its string's NUL, so total is the list size without its final NUL.
    total += static_cast<std::uint64_t>(chars) * 2;
    remaining -= static_cast<std::int64_t>(chars) * 2;
    if (remaining <= 0) {
      exhausted = true;
      tooSmall = true;
    }
    // Steps past the string and its NUL; beyond listBytes the loop condition ends the walk.
    offset += length + 1;
  }
  // Two bytes must remain for the L'\0' that closes the list.
  if (remaining < 2) {
    tooSmall = true;
  } else if (buffer != nullptr) {
    buffer[total / 2] = L'\0';
  }
  if (total + 2 > kMaxValueBytes) return ERROR_NOT_ENOUGH_MEMORY;
  *size = static_cast<DWORD>(total + 2);
  if (buffer != nullptr && tooSmall) {
    // Partial output is wiped over the caller's whole capacity before 234 is returned.
    std::memset(buffer, 0, capacity);
    return ERROR_MORE_DATA;
  }
  return ERROR_SUCCESS;
}

// The buffer starts at sizeBytes and grows through reserve whenever the narrow text needs more.
std::uint32_t narrowMultiString(std::uint32_t codePage, const wchar_t* list, DWORD sizeBytes,
                                std::unique_ptr<char[]>& out, DWORD* outLength) {
  if (list == nullptr || outLength == nullptr) return ERROR_INVALID_PARAMETER;
  std::size_t capacity = sizeBytes;
  auto buffer = AllocateZeroed<char>(capacity);
  if (!buffer) return ERROR_OUTOFMEMORY;
  std::size_t used = 0;
  // Grows the buffer to hold at least need bytes.
  auto reserve = [&](std::size_t need) {
    if (need <= capacity) return true;
    auto larger = AllocateZeroed<char>(need);
    if (!larger) return false;
    // Only the used prefix is copied; the rest of the larger block is already zero.
    if (used != 0) std::memcpy(larger.get(), buffer.get(), used);
    buffer = std::move(larger);
    capacity = need;
    return true;
  };

  const std::size_t maxChars = sizeBytes / 2;
  for (std::size_t position = 0; position < maxChars && list[position] != L'\0';) {
    const std::size_t length = ::wcsnlen(list + position, maxChars - position);
    std::int32_t bytes = 0;
    std::uint32_t result = WideToAnsiN(codePage, list + position, length, nullptr, &bytes);
    if (result != ERROR_SUCCESS) return result;
    // The +1 keeps room for the list's closing NUL within the cap.
    if (used + static_cast<std::size_t>(bytes) + 1 > kMaxValueBytes) return ERROR_OUTOFMEMORY;
    // The measured bytes already count the string's NUL, so used + bytes fits the string with it.
    if (!reserve(used + static_cast<std::size_t>(bytes))) return ERROR_OUTOFMEMORY;
    // The conversion is offered all the capacity left; it uses at most the measured bytes.
    bytes = static_cast<std::int32_t>(capacity - used);
    result = WideToAnsiN(codePage, list + position, length, buffer.get() + used, &bytes);
    if (result != ERROR_SUCCESS) return result;
    // bytes now counts the converted string plus its NUL, so the next string starts after that
    // NUL.
    used += static_cast<std::size_t>(bytes);
    position += length + 1;
  }
  // One more byte for the list's closing NUL; an empty list ends up as that single byte.
  if (!reserve(used + 1)) return ERROR_OUTOFMEMORY;
  buffer[used] = '\0';
  out = std::move(buffer);
  *outLength = static_cast<DWORD>(used + 1);
  return ERROR_SUCCESS;
}

std::uint32_t createRegKey(RegKeyHolder& holder, HKEY root, const char* subKey, std::uint32_t flags) {
  // A key from an earlier use of the holder is closed first, so it holds only this call's key.
  holder.Close();
  HKEY key = nullptr;
  DWORD disposition = 0;
  // RegCreateKeyExA opens the key when it exists and disposition tells the cases apart; a null
  // subKey becomes the empty path, the root itself.
  const LONG result = ::RegCreateKeyExA(root, subKey != nullptr ? subKey : "", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                        &key, &disposition);
  // The holder takes the result even on failure, so its status carries the error to a later write.
  holder.Adopt(static_cast<std::uint32_t>(result), key);
  if (result != ERROR_SUCCESS) return static_cast<std::uint32_t>(result);
  const bool created = disposition == REG_CREATED_NEW_KEY;
  // With kRegValueGrantEveryone the grant recurses only when the key already existed; a key this
  // call created has no sub keys to walk.
  if ((flags & kRegValueGrantEveryone) != 0 || ((flags & kRegValueGrantEveryoneIfCreated) != 0 && created)) {
    // The grant is a courtesy to other accounts: the value is written whatever its outcome.
    Zephrane::GrantEveryoneFullAccess(holder.Handle(), disposition == REG_OPENED_EXISTING_KEY);
  }
  return ERROR_SUCCESS;
}

std::uint32_t queryAnsiStringValue(RegKeyHolder& holder, const char* valueName, DWORD* type, BYTE* data, DWORD* size) {
  // The caller's capacity is saved because RegQueryValueExA overwrites *size with the ANSI byte
  // count.
  const DWORD capacity = size != nullptr ? *size : 0;
  DWORD valueType = REG_NONE;
  const LONG first = ::RegQueryValueExA(holder.Handle(), valueName, nullptr, &valueType, data, size);
  if (type != nullptr) *type = valueType;
  // Non-string types, a type-only query (size null) and registry errors other than 234 return the
  // first read's result, with the bytes in data as stored.
  if (!IsStringType(valueType) || size == nullptr || (first != ERROR_SUCCESS && first != ERROR_MORE_DATA)) {
    return static_cast<std::uint32_t>(first);
  }

  // The bytes in the caller's buffer are ANSI: read the value again on the side and convert it, within the bytes
  // read whether or not the value ends in its NULs.
  DWORD ansiSize = *size;
  *size = capacity;
  // The caller's buffer may hold ANSI bytes from the first read; it is wiped before the converted
  // text goes in.
  if (data != nullptr) std::memset(data, 0, capacity);
  ScratchBytes ansi;
  LONG result = ERROR_MORE_DATA;
  // A value that grows between reads gives 234 with its new size in ansiSize, and the loop
  // reallocates; after eight attempts the last result is returned.
  for (int attempt = 0; result == ERROR_MORE_DATA && attempt < kReadAttempts; ++attempt) {
    if (!ansi.Allocate(std::max<std::size_t>(ansiSize, 1))) return ERROR_OUTOFMEMORY;
    result = ::RegQueryValueExA(holder.Handle(), valueName, nullptr, &valueType, ansi.Bytes(), &ansiSize);
  }
  if (result != ERROR_SUCCESS) return static_cast<std::uint32_t>(result);
  // The type comes again from the side read, since the value may have changed between the reads.
  if (type != nullptr) *type = valueType;
  // expandIsText is true here: a plain REG_EXPAND_SZ is widened like REG_SZ, without expanding it.
  return deliverValue(kRegistryCodePage, true, valueType, ansi.Bytes(), ansiSize, data, size);
}

std::uint32_t readRegValueData(RegKeyHolder& holder, const char* valueName, DWORD* type, BYTE* data, DWORD* size,
                               bool protectedValue) {
  if (holder.Status() != ERROR_SUCCESS) return holder.Status();
  if (!protectedValue) return queryAnsiStringValue(holder, valueName, type, data, size);
  return readProtectedValue(holder.Handle(), valueName, kPayloadCodePage, type, data, size);
}

// Measures, then converts within size/2 units; bytes counts the NUL, so the stored string ends in
// it. Example: L"hi" with size 4 stores 3 bytes.
std::uint32_t setPlainRegValue(RegKeyHolder& holder, const char* valueName, DWORD type, const wchar_t* text,
                               DWORD size) {
  if (text == nullptr) return ERROR_INVALID_PARAMETER;
  std::int32_t bytes = 0;
  std::uint32_t result = WideToAnsiN(kRegistryCodePage, text, size / 2, nullptr, &bytes);
  if (result != ERROR_SUCCESS) return result;
  ScratchBytes narrow;
  if (!narrow.Allocate(static_cast<std::size_t>(bytes))) return ERROR_OUTOFMEMORY;
  result = WideToAnsiN(kRegistryCodePage, text, size / 2, narrow.Chars(), &bytes);
  if (result != ERROR_SUCCESS) return result;
  return static_cast<std::uint32_t>(
      ::RegSetValueExA(holder.Handle(), valueName, 0, type, narrow.Bytes(), static_cast<DWORD>(bytes)));
}

std::uint32_t writePlainRegValue(RegKeyHolder& holder, const char* valueName, DWORD type, const BYTE* data,
                                 DWORD size) {
  // Null data or size 0 skip the conversions and reach RegSetValueExA with the caller's arguments.
  if (data != nullptr && size != 0) {
    if (IsTextType(type)) {
      return setPlainRegValue(holder, valueName, type, reinterpret_cast<const wchar_t*>(data), size);
    }
    if (type == REG_MULTI_SZ) {
      std::unique_ptr<char[]> list;
      DWORD length = 0;
      const std::uint32_t result =
          narrowMultiString(kRegistryCodePage, reinterpret_cast<const wchar_t*>(data), size, list, &length);
      if (result != ERROR_SUCCESS) return result;
      return static_cast<std::uint32_t>(::RegSetValueExA(holder.Handle(), valueName, 0, REG_MULTI_SZ,
                                                         reinterpret_cast<const BYTE*>(list.get()), length));
    }
  }
  // Non-string types are written byte for byte.
  return static_cast<std::uint32_t>(::RegSetValueExA(holder.Handle(), valueName, 0, type, data, size));
}

std::uint32_t writeRegValueData(RegKeyHolder& holder, const char* valueName, DWORD type, const BYTE* data, DWORD size,
                                std::uint32_t flags) {
  if (holder.Status() != ERROR_SUCCESS) return holder.Status();
  if ((flags & kRegValueProtected) == 0) return writePlainRegValue(holder, valueName, type, data, size);
  return writeProtectedValue(holder.Handle(), valueName, kPayloadCodePage, type, data, size);
}

}  // namespace RegValueHelpers

// Opens with KEY_READ only; the holder is closed before the code is mapped, so 122 from any step
// reaches the caller as 234.
std::uint32_t QueryRegValue(HKEY root, const wchar_t* subKey, const wchar_t* valueName, DWORD* type, BYTE* data,
                            DWORD* size, bool protectedValue) {
  RegValueHelpers::NarrowNames names;
  std::uint32_t result = names.From(subKey, valueName);
  if (result != ERROR_SUCCESS) return RegValueHelpers::MapInsufficientBuffer(result);
  RegKeyHolder holder;
  HKEY key = nullptr;
  result = static_cast<std::uint32_t>(::RegOpenKeyExA(root, names.subKey, 0, KEY_READ, &key));
  holder.Adopt(result, key);
  if (result == ERROR_SUCCESS) {
    result = RegValueHelpers::readRegValueData(holder, names.valueName, type, data, size, protectedValue);
  }
  holder.Close();
  return RegValueHelpers::MapInsufficientBuffer(result);
}

// Open or create, then write, on one holder; a failed creation skips the write and its code is
// returned.
std::uint32_t SetRegValue(HKEY root, const wchar_t* subKey, const wchar_t* valueName, DWORD type, const BYTE* data,
                          DWORD size, std::uint32_t flags) {
  RegValueHelpers::NarrowNames names;
  std::uint32_t result = names.From(subKey, valueName);
  if (result != ERROR_SUCCESS) return RegValueHelpers::MapInsufficientBuffer(result);
  RegKeyHolder holder;
  result = RegValueHelpers::createRegKey(holder, root, names.subKey, flags);
  if (result == ERROR_SUCCESS) {
    result = RegValueHelpers::writeRegValueData(holder, names.valueName, type, data, size, flags);
  }
  holder.Close();
  return RegValueHelpers::MapInsufficientBuffer(result);
}

// Opens with KEY_WRITE; unlike the read and write entries, its codes are returned without mapping
// 122 to 234.
std::uint32_t DeleteRegValue(HKEY root, const wchar_t* subKey, const wchar_t* valueName) {
  RegValueHelpers::NarrowNames names;
  std::uint32_t result = names.From(subKey, valueName);
  if (result != ERROR_SUCCESS) return result;
  RegKeyHolder holder;
  HKEY key = nullptr;
  result = static_cast<std::uint32_t>(::RegOpenKeyExA(root, names.subKey, 0, KEY_WRITE, &key));
  holder.Adopt(result, key);
  if (result != ERROR_SUCCESS) return result;
  result = static_cast<std::uint32_t>(::RegDeleteValueA(holder.Handle(), names.valueName));
  holder.Close();
  return result;
}
