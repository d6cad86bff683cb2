/*
 * Keeps the file's values in a section-to-key map of IniEntry. While lines are parsed, header
 * entries "_K" are set aside in headers_. After the base Load has read the whole file, each header
 * is checked against its payload entry: the payload's hexadecimal text becomes bytes, its digest
 * and length are compared with the header, it is unscrambled, and the entry is replaced by the
 * plain text or decimal DWORD and marked verified. Writes run the other way: the payload is
 * scrambled, a header is filled with its digest, header then payload are written through
 * WritePrivateProfileStructW, and the in-memory entry is set as verified.
 */
#include "support/zephrane/CObfuscatedIniReader.h"

#include "support/zephrane/Md5.h"
#include "support/zephrane/ValueScrambler.h"
#include "support/zephrane/WideFormat.h"
#include "support/zephrane/WindowsHeaders.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

namespace Zephrane {
namespace {

constexpr std::uint32_t kTypeText = 1;
constexpr std::uint32_t kTypeDword = 4;
constexpr std::uint8_t kMagic[4] = {'K', 'S', 'R', 'G'};
constexpr std::uint32_t kVersion = 1;
// The header as profile-API structure text: 36 bytes as hexadecimal digit pairs and two checksum digits.
constexpr std::size_t kHeaderTextLength = 74;
constexpr wchar_t kHeaderTextPrefix[] = L"4B535247";

constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kInvalidData = 13;
constexpr std::uint32_t kMoreData = 234;
constexpr std::uint32_t kProtectFailed = 6000;
constexpr std::uint32_t kUnprotectFailed = 6001;

// Every value gets a scrambler of its own, so that its key stream starts at the beginning.
ValueScrambler IniValueScrambler() {
  return ValueScrambler(reinterpret_cast<const std::uint8_t*>(kIniValueScramblerKey), kScramblerKeyLength, 1);
}

bool ScrambleIniPayload(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n) {
  return IniValueScrambler().Scramble(in, out, n);
}

bool UnscrambleIniPayload(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n) {
  return IniValueScrambler().Unscramble(in, out, n);
}

bool DigestOf(const std::uint8_t* data, std::uint32_t length, std::uint8_t* digest) {
  // Success only when ComputeMd5 returns 0; 16 is the size of the header's digest field.
  return ComputeMd5(data, static_cast<std::int32_t>(length), digest, 16) == 0;
}

bool DigestMatches(const std::uint8_t* data, std::uint32_t length, const std::uint8_t* expected) {
  return CompareMd5(data, static_cast<std::int32_t>(length), expected, 16) == 0;
}

// Any character outside 0-9, A-F and a-f gives -1, which makes ParseHexBytes refuse the whole
// text.
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// Splits "section.key" at its first "."; without one both parts are empty.
void SplitCombinedKey(const std::wstring& combinedKey, std::wstring& section, std::wstring& key) {
  // "Net.Port.Alt" gives section "Net" and key "Port.Alt".
  const std::size_t dot = combinedKey.find(L'.');
  if (dot == std::wstring::npos) {
    section.clear();
    key.clear();
    return;
  }
  section = combinedKey.substr(0, dot);
  key = combinedKey.substr(dot + 1);
}

}  // namespace

CObfuscatedIniReader::CObfuscatedIniReader(bool strict) : strict_(strict) {}

CObfuscatedIniReader::~CObfuscatedIniReader() = default;

bool CObfuscatedIniReader::Load(const std::wstring& path) {
  // Cleared first so that a reload keeps no values or headers of an earlier file.
  headers_.clear();
  sections_.clear();
  if (!CBaseIniReader::Load(path)) return false;
  // Checking waits until every line is read because a header "_K" may stand before or after its
  // payload K in the file.
  for (const auto& header : headers_) VerifyProtectedPair(header.first, header.second);
  headers_.clear();
  return true;
}

bool CObfuscatedIniReader::GetStringByKey(const std::wstring& combinedKey, std::wstring& out) {
  const IniEntry* entry = FindEntry(combinedKey);
  // A plain reader returns an unverified pair's value as its raw hexadecimal text.
  if (entry == nullptr || (strict_ && !entry->verified)) return false;
  out = entry->value;
  return true;
}

bool CObfuscatedIniReader::GetIntByKey(const std::wstring& combinedKey, std::int32_t& out) {
  std::wstring text;
  if (!GetStringByKey(combinedKey, text)) return false;
  // "12abc" gives 12 and "abc" gives 0; the call still reports success.
  out = static_cast<std::int32_t>(std::wcstol(text.c_str(), nullptr, 10));
  return true;
}

bool CObfuscatedIniReader::GetSection(const std::wstring& section, std::map<std::wstring, std::wstring>& out) {
  const auto found = sections_.find(section);
  if (found == sections_.end()) return false;
  // operator[] replaces keys already in out and leaves its other keys alone.
  for (const auto& entry : found->second) out[entry.first] = entry.second.value;
  return true;
}

bool CObfuscatedIniReader::WriteInt(const std::wstring& section, const std::wstring& key, std::int32_t value) {
  if (Path().empty()) return false;
  std::uint8_t payload[4];
  // The four bytes are copied in the machine's own order, the same order VerifyProtectedPair reads
  // back with memcpy.
  std::memcpy(payload, &value, sizeof(payload));
  if (!WriteProtectedPair(section, key, payload, sizeof(payload), kTypeDword)) return false;
  // In memory the DWORD is kept as decimal text, the same form a verified DWORD takes after a
  // load.
  UpdateEntry(FormatWide(L"%d", value), section, key, kTypeDword);
  return true;
}

bool CObfuscatedIniReader::WriteString(const std::wstring& section, const std::wstring& key,
                                       const std::wstring& value) {
  // An empty path would send the profile API to the system's own initialisation file.
  if (Path().empty() || value.empty()) return false;
  const int valueLength = static_cast<int>(value.size());
  // The explicit length excludes the NUL, so the payload holds only the text's bytes; in a
  // single-byte code page "ab" gives 2.
  const int length =
      ::WideCharToMultiByte(CP_THREAD_ACP, 0, value.c_str(), valueLength, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(length));
  if (::WideCharToMultiByte(CP_THREAD_ACP, 0, value.c_str(), valueLength, reinterpret_cast<char*>(payload.data()),
                            length, nullptr, nullptr) != length) {
    return false;
  }
  if (!WriteProtectedPair(section, key, payload.data(), static_cast<std::uint32_t>(length), kTypeText)) return false;
  UpdateEntry(value, section, key, kTypeText);
  return true;
}

bool CObfuscatedIniReader::StoreValue(const std::wstring& section, const std::wstring& key,
                                      const std::wstring& value, bool overwrite) {
  auto found = sections_.find(section);
  // Header entries never enter sections_, so this test never stops a second "_K" line; the later
  // header replaces the earlier one in headers_.
  if (found != sections_.end() && !overwrite && found->second.count(key) != 0) return false;

  // For key "_Port" in section "Net" with a 74-character value of that prefix, the header is kept
  // as headers_["Net.Port"].
  if (!key.empty() && key[0] == L'_' && value.size() == kHeaderTextLength &&
      value.compare(0, std::wcslen(kHeaderTextPrefix), kHeaderTextPrefix) == 0) {
    headers_[section + L"." + key.substr(1)] = value;
    return false;
  }

  // Every parsed value starts as unverified text, even a DWORD payload, until VerifyProtectedPair
  // replaces it.
  IniEntry& entry = sections_[section][key];
  entry.value = value;
  entry.verified = false;
  entry.type = kTypeText;
  return true;
}

std::uint32_t CObfuscatedIniReader::ProtectValue(const std::uint8_t* payload, std::uint32_t length,
                                                 std::uint32_t type, std::uint8_t* destination,
                                                 std::uint32_t capacity, ProtectedValueHeader& header) {
  if (capacity < length) return kInvalidParameter;
  // The digest below covers the scrambled bytes, not the plain payload, so a check on load needs
  // no unscrambling.
  if (!ScrambleIniPayload(payload, destination, length)) return kProtectFailed;
  std::memcpy(header.magic, kMagic, sizeof(kMagic));
  header.version = kVersion;
  header.length = length;
  header.type = type;
  header.isProtected = 1;
  if (!DigestOf(destination, length, header.digest)) return kProtectFailed;
  return 0;
}

std::uint32_t CObfuscatedIniReader::UnprotectValue(const std::uint8_t* scrambled, std::uint32_t length,
                                                   std::uint8_t* destination, std::uint32_t capacity,
                                                   ProtectedValueHeader& header) {
  std::uint8_t expected[sizeof(header.digest)];
  std::memcpy(expected, header.digest, sizeof(expected));
  std::memset(header.digest, 0, sizeof(header.digest));
  // The digest is recomputed over the scrambled bytes, and the length must equal the one stored in
  // the header.
  if (!DigestMatches(scrambled, length, expected) || length != header.length ||
      std::memcmp(header.magic, kMagic, sizeof(kMagic)) != 0) {
    return kInvalidData;
  }
  if (destination == nullptr) return 0;
  // A capacity of at least length passes here, because the length was just checked against
  // header.length.
  if (capacity < header.length) return kMoreData;
  if (!UnscrambleIniPayload(scrambled, destination, length)) return kUnprotectFailed;
  return 0;
}

bool CObfuscatedIniReader::ParseHexBytes(const std::wstring& text, std::uint8_t* destination, std::size_t count) {
  if (count == 0) return true;
  if (destination == nullptr) return false;
  std::memset(destination, 0, count);
  // For a 74-character header text and 36 bytes, the length is even and 37 pairs cover 36, so the
  // two checksum digits are simply not read.
  if (text.size() % 2 != 0 || text.size() / 2 < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      // Zeroed again so that bytes parsed before the bad digit do not remain.
      std::memset(destination, 0, count);
      return false;
    }
    // "4B" gives 4 * 16 + 11 = 75.
    destination[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

const IniEntry* CObfuscatedIniReader::FindEntry(const std::wstring& combinedKey) const {
  std::wstring section;
  std::wstring key;
  SplitCombinedKey(combinedKey, section, key);
  const auto foundSection = sections_.find(section);
  if (foundSection == sections_.end()) return nullptr;
  const auto foundKey = foundSection->second.find(key);
  return foundKey == foundSection->second.end() ? nullptr : &foundKey->second;
}

IniEntry* CObfuscatedIniReader::FindEntry(const std::wstring& combinedKey) {
  // Shares the const lookup so that both overloads split and search in the same way.
  return const_cast<IniEntry*>(static_cast<const CObfuscatedIniReader*>(this)->FindEntry(combinedKey));
}

void CObfuscatedIniReader::UpdateEntry(const std::wstring& value, const std::wstring& section,
                                       const std::wstring& key, std::uint32_t type) {
  IniEntry& entry = sections_[section][key];
  entry.value = value;
  // Values this reader wrote itself are marked verified without a check.
  entry.verified = true;
  entry.type = type;
}

bool CObfuscatedIniReader::ReadIniHeader(const std::wstring& text, ProtectedValueHeader& header) {
  std::uint8_t bytes[sizeof(ProtectedValueHeader)];
  if (!ParseHexBytes(text, bytes, sizeof(bytes))) return false;
  // The 36 bytes are copied straight into the struct, so its field order and size must match the
  // file's layout.
  std::memcpy(&header, bytes, sizeof(header));
  return std::memcmp(header.magic, kMagic, sizeof(kMagic)) == 0 && header.version == kVersion;
}

void CObfuscatedIniReader::VerifyProtectedPair(const std::wstring& combinedKey, const std::wstring& headerText) {
  IniEntry* entry = FindEntry(combinedKey);
  if (entry == nullptr) return;
  ProtectedValueHeader header{};
  // A header whose protected flag is 0 leaves the entry as read.
  if (!ReadIniHeader(headerText, header) || header.isProtected == 0) return;

  try {
    if (header.type == kTypeText) {
      if (entry->value.empty()) return;
      // Structure text is two digits per byte plus two checksum digits: a 5-byte payload is 12
      // characters, and (12 - 1) / 2 = 5.
      const std::size_t length = (entry->value.size() - 1) / 2;
      std::vector<std::uint8_t> scrambled(length);
      if (!ParseHexBytes(entry->value, scrambled.data(), length)) return;
      // Room for the NUL that ends the text.
      std::vector<std::uint8_t> plain(length + 1, 0);
      // The capacity passed is length, while plain keeps one more zero byte, so the text still
      // ends in NUL.
      if (UnprotectValue(scrambled.data(), static_cast<std::uint32_t>(length), plain.data(),
                         static_cast<std::uint32_t>(length), header) != 0) {
        return;
      }
      const char* text = reinterpret_cast<const char*>(plain.data());
      // With -1 the conversion stops at the first NUL in the unscrambled bytes.
      const int wideLength = ::MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, nullptr, 0);
      if (wideLength <= 0) return;
      std::wstring value(static_cast<std::size_t>(wideLength), L'\0');
      if (::MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, &value[0], wideLength) != wideLength) return;
      value.resize(static_cast<std::size_t>(wideLength) - 1);
      entry->value = std::move(value);
      entry->verified = true;
      entry->type = kTypeText;
    } else if (header.type == kTypeDword) {
      std::uint8_t scrambled[4];
      // A DWORD payload is 10 characters of structure text: 8 digits and the checksum.
      if (!ParseHexBytes(entry->value, scrambled, sizeof(scrambled))) return;
      std::uint8_t plain[4];
      if (UnprotectValue(scrambled, sizeof(scrambled), plain, sizeof(plain), header) != 0) return;
      std::int32_t value = 0;
      std::memcpy(&value, plain, sizeof(value));
      // Stored as decimal text, the form that GetIntByKey reads back.
      entry->value = FormatWide(L"%d", value);
      entry->verified = true;
      entry->type = kTypeDword;
    }
  } catch (const std::bad_alloc&) {
    // The pair stays as it was read: unverified.
  }
}

bool CObfuscatedIniReader::WriteProtectedPair(const std::wstring& section, const std::wstring& key,
                                              const std::uint8_t* payload, std::uint32_t length,
                                              std::uint32_t type) {
  std::vector<std::uint8_t> scrambled(static_cast<std::size_t>(length) + 1, 0);
  ProtectedValueHeader header{};
  if (ProtectValue(payload, length, type, scrambled.data(), length, header) != 0) return false;
  // Naming the header "_" plus the key matches what StoreValue sets aside on the next load. The
  // header is written before the payload.
  const std::wstring headerKey = L"_" + key;
  // The profile API writes the 36 bytes as 72 hexadecimal digits plus two checksum digits, giving
  // the 74 characters that StoreValue looks for.
  if (!::WritePrivateProfileStructW(section.c_str(), headerKey.c_str(), &header, sizeof(header), Path().c_str())) {
    return false;
  }
  return ::WritePrivateProfileStructW(section.c_str(), key.c_str(), scrambled.data(), length, Path().c_str()) != 0;
}

}  // namespace Zephrane
