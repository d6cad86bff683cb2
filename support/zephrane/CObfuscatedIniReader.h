#pragma once

#include "support/zephrane/CBaseIniReader.h"
#include "support/zephrane/IniEntry.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace Zephrane {

// An INI reader that understands protected values. A protected value K of section S is stored as two profile-API
// structure entries: "_K" holds a 36-byte header (magic "KSRG", version 1, payload length, stored type, protected
// flag, MD5 digest of the scrambled payload) and K the scrambled payload. Pairs are checked when the file is
// loaded; a pair that fails its check stays as its hexadecimal text, unverified. Every value this reader writes is
// written as such a pair.
//
// A strict reader answers only with verified values; a plain reader answers with any value. Section and key names
// are compared exactly, case included.
class CObfuscatedIniReader : public CBaseIniReader {
 public:
  explicit CObfuscatedIniReader(bool strict);
  ~CObfuscatedIniReader() override;

  // Starts from empty maps, reads the file, then checks every protected pair found in it.
  bool Load(const std::wstring& path) override;

  // The text, converted as the C runtime converts wide text to a long (no digits give 0).
  bool GetIntByKey(const std::wstring& combinedKey, std::int32_t& out) override;
  bool GetStringByKey(const std::wstring& combinedKey, std::wstring& out) override;
  // Every value of the section, verified or not, whatever strict says.
  bool GetSection(const std::wstring& section, std::map<std::wstring, std::wstring>& out) override;

  // Write the value as a protected pair (a DWORD, or text in the thread's ANSI code page) into the loaded file,
  // creating it when needed, and keep it as verified. False when no path is held, for an empty text (it cannot be
  // protected) and when a profile write fails; a header entry written before a failed payload write stays in the
  // file and fails its check on the next load.
  bool WriteInt(const std::wstring& section, const std::wstring& key, std::int32_t value) override;
  bool WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value) override;

  // A key "_K" whose value looks like a protected header (74 characters beginning "4B535247") is set aside as the
  // header of K and reported as false.
  bool StoreValue(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                  bool overwrite) override;

  // Reads count bytes written as hexadecimal digit pairs at the start of text (profile-API structure text; the
  // trailing checksum digits are not examined). Text that is too short, of odd length, or not hexadecimal is
  // refused; the destination is then all zero. Nothing beyond the text is read.
  static bool ParseHexBytes(const std::wstring& text, std::uint8_t* destination, std::size_t count);

 private:
  // The INI form of a protected value's header. Integers are little-endian.
  struct ProtectedValueHeader {
    std::uint8_t magic[4];
    std::uint32_t version;
    std::uint32_t length;
    std::uint32_t type;
    std::uint32_t isProtected;
    std::uint8_t digest[16];
  };
  static_assert(sizeof(ProtectedValueHeader) == 36, "the header's INI form is 36 bytes");

  // Codes of the protection steps: 0; 87 destination too small for the payload; 13 the pair does not match its
  // header; 234 destination smaller than the stored length; 6000 protecting failed; 6001 unprotecting failed.
  static std::uint32_t ProtectValue(const std::uint8_t* payload, std::uint32_t length, std::uint32_t type,
                                    std::uint8_t* destination, std::uint32_t capacity, ProtectedValueHeader& header);
  // Without a destination only the pair is checked. The header's digest is zeroed.
  static std::uint32_t UnprotectValue(const std::uint8_t* scrambled, std::uint32_t length,
                                      std::uint8_t* destination, std::uint32_t capacity, ProtectedValueHeader& header);

  const IniEntry* FindEntry(const std::wstring& combinedKey) const;
  IniEntry* FindEntry(const std::wstring& combinedKey);
  void UpdateEntry(const std::wstring& value, const std::wstring& section, const std::wstring& key,
                   std::uint32_t type);
  static bool ReadIniHeader(const std::wstring& text, ProtectedValueHeader& header);
  void VerifyProtectedPair(const std::wstring& combinedKey, const std::wstring& headerText);
  bool WriteProtectedPair(const std::wstring& section, const std::wstring& key, const std::uint8_t* payload,
                          std::uint32_t length, std::uint32_t type);

  // Header entries by "section.key", while a file is parsed.
  std::unordered_map<std::wstring, std::wstring> headers_;
  std::unordered_map<std::wstring, std::unordered_map<std::wstring, IniEntry>> sections_;
  const bool strict_;
};

}  // namespace Zephrane
