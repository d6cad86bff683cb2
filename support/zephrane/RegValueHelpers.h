#pragma once

#include "support/zephrane/RegKeyHolder.h"
#include "support/zephrane/WindowsHeaders.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Registry value helpers: read, write or delete one value in one call, through the ANSI registry API, plain or
// protected. Callers see UTF-16 text; key paths, value names and plain text pass through the system ANSI code page
// (the one the ANSI registry API uses), protected text through the thread's ANSI code page. A null or empty sub-key
// path addresses the root key itself, a null or empty value name the key's default value.
//
// Results are Win32 codes: 0; 87 bad arguments; 13 a protected value that is not REG_BINARY or fails its checks;
// 234 a buffer too small (size then holds the bytes needed; every 122 is reported as 234); 14 out of memory for a
// name or temporary buffer, 8 for the blob of a protected write; 6000/6001 scrambling/unscrambling failed; registry
// errors (2 missing key or value, 5 access denied) as they come. No state is kept between calls: any thread may
// call them.

// Flags of SetRegValue.
constexpr std::uint32_t kRegValueProtected = 1;
// Everyone gets full access to the key when the call created it.
constexpr std::uint32_t kRegValueGrantEveryoneIfCreated = 2;
// Everyone gets full access to the key in any case, and to its whole sub-tree when it already existed.
constexpr std::uint32_t kRegValueGrantEveryone = 4;

// Reads a value; size is the capacity of data on entry and the bytes delivered (or needed, with 234) on return, and
// data null is the size query. Plain string values (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) arrive as UTF-16 with
// their NULs, converted within the bytes stored even when these lack their NULs (an empty value reads as the empty
// text); other types as stored. With protected set the value must be a protected blob, and the type delivered is
// the stored one. On 234 a plain string or protected list buffer is zero-filled and a protected text or other
// buffer left untouched.
std::uint32_t QueryRegValue(HKEY root, const wchar_t* subKey, const wchar_t* valueName, DWORD* type, BYTE* data,
                            DWORD* size, bool protectedValue);

// Writes a value, creating the key when it is missing (a created key stays when the write then fails). String
// types take UTF-16 text and are read within size bytes only. The outcome of an Everyone grant is not reported.
std::uint32_t SetRegValue(HKEY root, const wchar_t* subKey, const wchar_t* valueName, DWORD type, const BYTE* data,
                          DWORD size, std::uint32_t flags);

// Deletes a value; 2 when the key or the value does not exist.
std::uint32_t DeleteRegValue(HKEY root, const wchar_t* subKey, const wchar_t* valueName);

// The steps of the helpers, one registry key per call.
namespace RegValueHelpers {

// Zero-filled temporary bytes of one call: on the stack up to 1008 bytes, on the heap above. Not copyable.
class ScratchBytes {
 public:
  ScratchBytes() = default;
  ScratchBytes(const ScratchBytes&) = delete;
  ScratchBytes& operator=(const ScratchBytes&) = delete;

  // Holds the given number of zero bytes in place of what it held; false when heap bytes cannot be allocated.
  bool Allocate(std::size_t bytes);
  std::uint8_t* Bytes() const { return data_; }
  char* Chars() const { return reinterpret_cast<char*>(data_); }

 private:
  std::uint8_t stack_[1008];
  std::unique_ptr<std::uint8_t[]> heap_;
  std::uint8_t* data_ = nullptr;
};

// A key path or value name for the ANSI registry API, in the code page that API uses. *narrow is null for a null or
// empty name, else it points into storage. 14 out of memory; conversion errors as they come.
std::uint32_t narrowRegistryName(const wchar_t* name, ScratchBytes& storage, const char** narrow);

// Code-page conversions with a NUL-terminated source. Without a buffer *count becomes the length needed (NUL
// included), 0. A count below the need: *count becomes the need, 234. Else the buffer is zero-filled for *count,
// the text converted and *count set to the converted length (0 and the thread's last error when that fails).
// 87 for a null text or count.
std::uint32_t WideToAnsi(std::uint32_t codePage, const wchar_t* text, char* buffer, std::int32_t* bytes);
std::uint32_t AnsiToWide(std::uint32_t codePage, const char* text, wchar_t* buffer, std::int32_t* chars);

// The same with a source of length units that need not end in a NUL (a NUL in it ends the text); the result
// always ends in a NUL.
std::uint32_t WideToAnsiN(std::uint32_t codePage, const wchar_t* text, std::size_t length, char* buffer,
                          std::int32_t* bytes);
std::uint32_t AnsiToWideN(std::uint32_t codePage, const char* text, std::size_t length, wchar_t* buffer,
                          std::int32_t* chars);

// The last step of the reads: delivers a value or protected payload of length bytes into the caller's buffer. Narrow
// text (REG_SZ, and REG_EXPAND_SZ when expandIsText) is widened from codePage, REG_MULTI_SZ converted with
// convertMultiStringA, other types copied; nothing beyond length is read, also when the text lacks its NUL. *size is
// the capacity of data on entry and the bytes delivered (or needed, with 234) on return; data null is the size query.
std::uint32_t deliverValue(std::uint32_t codePage, bool expandIsText, DWORD type, const std::uint8_t* bytes,
                           DWORD length, BYTE* data, DWORD* size);

// Converts a narrow multi-string of listBytes bytes (the walk never leaves them; a last string without its NUL
// ends there) into a UTF-16 list: each non-empty string with its NUL, then one more NUL. *size is the capacity in
// bytes on entry and the bytes of the whole list on return. Without a buffer that is the size query, 0. A buffer
// too small is zero-filled for its whole capacity and 234 returned. 87 for a null size.
std::uint32_t convertMultiStringA(std::uint32_t codePage, const char* list, std::size_t listBytes, wchar_t* buffer,
                                  DWORD* size);

// Converts a UTF-16 list, read within sizeBytes bytes, into a narrow multi-string: each non-empty string with its
// NUL, then one more NUL (an empty list is one NUL byte). 87 for a null list; 14 out of memory; conversion errors
// as the thread's last error.
std::uint32_t narrowMultiString(std::uint32_t codePage, const wchar_t* list, DWORD sizeBytes,
                                std::unique_ptr<char[]>& out, DWORD* outLength);

// Opens or creates the holder's key; see SetRegValue for flags.
std::uint32_t createRegKey(RegKeyHolder& holder, HKEY root, const char* subKey, std::uint32_t flags);

// The plain read: string types converted from the system ANSI code page, other types as stored.
std::uint32_t queryAnsiStringValue(RegKeyHolder& holder, const char* valueName, DWORD* type, BYTE* data, DWORD* size);

// A protected value of an open key, its text payloads in codePage. The read delivers the stored type and the
// payload: REG_SZ and REG_MULTI_SZ widened (never beyond the payload), other types as stored; 87 when type and size
// are both null. The write stores REG_SZ text (read within size bytes, up to its NUL) and REG_MULTI_SZ lists
// converted, other types byte for byte; 87 for null data or size 0.
std::uint32_t readProtectedValue(HKEY key, const char* valueName, std::uint32_t codePage, DWORD* type, BYTE* data,
                                 DWORD* size);
std::uint32_t writeProtectedValue(HKEY key, const char* valueName, std::uint32_t codePage, DWORD type, const BYTE* data,
                                  DWORD size);

// The holder's status when it is not 0; else the plain or the protected read.
std::uint32_t readRegValueData(RegKeyHolder& holder, const char* valueName, DWORD* type, BYTE* data, DWORD* size,
                               bool protectedValue);

// The holder's status when it is not 0; else the plain or (flag 1) the protected write.
std::uint32_t writeRegValueData(RegKeyHolder& holder, const char* valueName, DWORD type, const BYTE* data, DWORD size,
                                std::uint32_t flags);
std::uint32_t writePlainRegValue(RegKeyHolder& holder, const char* valueName, DWORD type, const BYTE* data, DWORD size);
// Writes UTF-16 text (read within size bytes) as an ANSI string value of the given string type.
std::uint32_t setPlainRegValue(RegKeyHolder& holder, const char* valueName, DWORD type, const wchar_t* text,
                               DWORD size);

}  // namespace RegValueHelpers
