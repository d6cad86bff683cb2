#include "support/zephrane/CObfuscatedIniReader.h"

#include "support/zephrane/ProcessHelpers.h"
#include "support/zephrane/UniqueHandles.h"
#include "tests/harness/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Zephrane::CObfuscatedIniReader;

// Each test works in a folder of its own under the temporary folder.
class IniReaderTest : public ::testing::Test {
 protected:
  // Path dereferences folder_, so it is valid only once SetUp has emplaced it, and each test,
  // including each parameterised case, starts from its own folder.
  void SetUp() override { folder_.emplace(L"ini"); }

  std::wstring Path(const std::wstring& name) const { return folder_->PathOf(name); }

  // Writes the file byte for byte (the reader takes it as text in the ANSI code page).
  static void WriteText(const std::wstring& path, const std::string& text) {
    // CREATE_ALWAYS truncates any earlier file, and no sharing is granted, so the handle must be
    // closed at the end of this scope before a reader opens the file.
    Zephrane::UniqueFileHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // ASSERT_* inside a void helper returns only from the helper; the calling test keeps running
    // after a failed write.
    ASSERT_TRUE(file.valid());
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  }

  static std::string ReadText(const std::wstring& path) {
    Zephrane::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::string();
    std::string text(static_cast<std::size_t>(::GetFileSize(file.get(), nullptr)), '\0');
    DWORD read = 0;
    if (!text.empty()) ::ReadFile(file.get(), &text[0], static_cast<DWORD>(text.size()), &read, nullptr);
    return text;
  }

  // The raw text of an entry, as the profile API sees it.
  static std::wstring RawEntry(const std::wstring& path, const wchar_t* section, const wchar_t* key) {
    wchar_t buffer[1024] = {};
    ::GetPrivateProfileStringW(section, key, L"<none>", buffer, 1024, path.c_str());
    return buffer;
  }

  static void SetRawEntry(const std::wstring& path, const wchar_t* section, const wchar_t* key,
                          const std::wstring& text) {
    // Replaces the text of a single entry in place, leaving the other entry of a pair exactly as
    // the writer left it.
    ASSERT_TRUE(::WritePrivateProfileStringW(section, key, text.c_str(), path.c_str()));
  }

  // A new reader for every call, so each read reloads the file and sees only what is on disk; if
  // Load fails, GetInt is skipped and out keeps its value.
  static bool ReadInt(bool strict, const std::wstring& path, const wchar_t* key, std::int32_t& out) {
    CObfuscatedIniReader reader(strict);
    return reader.Load(path) && reader.GetInt(L"Config", key, out);
  }

  static bool ReadString(bool strict, const std::wstring& path, const wchar_t* key, std::wstring& out) {
    CObfuscatedIniReader reader(strict);
    return reader.Load(path) && reader.GetString(L"Config", key, out);
  }

  std::optional<test::ScratchFolder> folder_;
};

// The bytes are returned even when parsing fails, so a malformed header shows up both as a failed
// expectation and as zeroed fields in the checks that follow.
std::vector<std::uint8_t> HexBytes(const std::wstring& text, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  EXPECT_TRUE(CObfuscatedIniReader::ParseHexBytes(text, bytes.data(), count));
  return bytes;
}

// Assembles four bytes least significant first, so bytes 05 00 00 00 give 5; the top byte is
// widened to 32 bits before the shift so that a byte of 0x80 or more does not land in the sign bit
// of a promoted int.
std::uint32_t LittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// ---- Reading plain files --------------------------------------------------------------------------------------

TEST_F(IniReaderTest, PlainValueIsSeenByAPlainReaderOnly) {
  WriteText(Path(L"plain.ini"), "[Config]\r\nEnable=0\r\n");

  // 7 is a sentinel: the plain reader must overwrite it, and the strict reader must leave it.
  std::int32_t value = 7;
  EXPECT_TRUE(ReadInt(false, Path(L"plain.ini"), L"Enable", value));
  EXPECT_EQ(value, 0);

  CObfuscatedIniReader strict(true);
  ASSERT_TRUE(strict.Load(Path(L"plain.ini")));
  value = 7;
  // The strict reader loads the file but refuses a plain value that has no verified header, and
  // leaves out unchanged.
  EXPECT_FALSE(strict.GetInt(L"Config", L"Enable", value));
  EXPECT_EQ(value, 7);
  std::wstring text;
  EXPECT_FALSE(strict.GetString(L"Config", L"Enable", text));

  // GetSection merges into the map it is given: the plain Enable=0 overwrites old, while Other,
  // absent from the file, keeps its earlier value; even a strict reader returns plain values here.
  std::map<std::wstring, std::wstring> section{{L"Enable", L"old"}, {L"Other", L"kept"}};
  EXPECT_TRUE(strict.GetSection(L"Config", section));
  EXPECT_EQ(section, (std::map<std::wstring, std::wstring>{{L"Enable", L"0"}, {L"Other", L"kept"}}));
  // A section that does not exist reports false.
  EXPECT_FALSE(strict.GetSection(L"Missing", section));
}

TEST_F(IniReaderTest, ParsesSectionsKeysAndCommentsLineByLine) {
  // Entries before any header belong to the unnamed section, and lines starting with ; or without
  // = are skipped. Header and key names lose surrounding spaces and tabs, while the value keeps
  // its inner = sign. A repeated key keeps its first value, an empty [] keeps the current section,
  // and =no key stores an empty key name.
  WriteText(Path(L"layout.ini"),
            "before = top\n"
            "; comment = no\n"
            "no equals sign here\n"
            "  [  Config  ]  \n"
            "\t Key One \t=\t value with = sign  \r\n"
            "Twice=first\n"
            "Twice=second\n"
            "[]\n"
            "AfterEmptyHeader=still config\n"
            "=no key\n"
            "[config]\n"
            "lower=yes\n"
            "[a.b]\n"
            "c=dotted\n");
  CObfuscatedIniReader reader(false);
  ASSERT_TRUE(reader.Load(Path(L"layout.ini")));

  struct Expected {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;  // null: not found
  };
  // A null value means GetString must report not found; otherwise the <untouched> sentinel must be
  // replaced by that exact text.
  const Expected cases[] = {
      {L"", L"before", L"top"},
      {L"", L"; comment", nullptr},
      {L"Config", L"Key One", L"value with = sign"},
      {L"Config", L"Twice", L"first"},
      {L"Config", L"AfterEmptyHeader", L"still config"},
      {L"Config", L"", L"no key"},
      {L"Config", L"lower", nullptr},  // names are case-sensitive
      {L"config", L"lower", L"yes"},
      {L"Config", L"no equals sign here", nullptr},
      {L"a.b", L"c", nullptr},  // the combined key splits at the section's own "."
  };
  for (const Expected& expected : cases) {
    std::wstring value = L"<untouched>";
    const bool found = reader.GetString(expected.section, expected.key, value);
    EXPECT_EQ(found, expected.value != nullptr) << expected.section << L"." << expected.key;
    if (expected.value != nullptr) {
      EXPECT_EQ(value, expected.value) << expected.key;
    }
  }
  // "a" + "." + "b.c": the lookup goes to section "a", key "b.c".
  std::wstring value;
  // The combined-key entry point misses in the same way, while GetSection takes the section name
  // whole and does find c.
  EXPECT_FALSE(reader.GetStringByKey(L"a.b.c", value));
  std::map<std::wstring, std::wstring> dotted;
  EXPECT_TRUE(reader.GetSection(L"a.b", dotted));
  EXPECT_EQ(dotted[L"c"], L"dotted");
}

TEST_F(IniReaderTest, IntegersConvertLikeTheRuntime) {
  // Decimal conversion: leading blanks and a sign are accepted, the first non-digit ends the
  // number, and text without digits gives 0, so 0x10 stops at the x and reads as 0.
  WriteText(Path(L"numbers.ini"), "[Config]\nNegative=  -42abc\nWord=abc\nPlus=+17\nHex=0x10\n");
  const struct {
    const wchar_t* key;
    std::int32_t value;
  } cases[] = {{L"Negative", -42}, {L"Word", 0}, {L"Plus", 17}, {L"Hex", 0}};
  for (const auto& expected : cases) {
    // 99 is a sentinel that every case must overwrite, because GetInt reports true for any present
    // plain value, even one without digits.
    std::int32_t value = 99;
    EXPECT_TRUE(ReadInt(false, Path(L"numbers.ini"), expected.key, value)) << expected.key;
    EXPECT_EQ(value, expected.value) << expected.key;
  }
}

TEST_F(IniReaderTest, UnderscoreEntriesThatDoNotLookLikeHeadersArePlainValues) {
  // Each value differs from a real header in one respect: 73 or 75 digits instead of 74, or the
  // prefix in lower case. None is taken as a header, so each stays readable as a plain value under
  // its own underscore key.
  const std::wstring header73 = L"4B535247" + std::wstring(65, L'0');
  const std::wstring header75 = L"4B535247" + std::wstring(67, L'0');
  const std::wstring lowerMagic = L"4b535247" + std::wstring(66, L'0');
  std::string text = "[Config]\n";
  for (const auto& entry : {std::make_pair("_Short", header73), std::make_pair("_Long", header75),
                            std::make_pair("_Lower", lowerMagic)}) {
    text += std::string(entry.first) + "=" + std::string(entry.second.begin(), entry.second.end()) + "\n";
  }
  WriteText(Path(L"underscore.ini"), text);

  std::wstring value;
  EXPECT_TRUE(ReadString(false, Path(L"underscore.ini"), L"_Short", value));
  EXPECT_EQ(value, header73);
  EXPECT_TRUE(ReadString(false, Path(L"underscore.ini"), L"_Long", value));
  EXPECT_EQ(value, header75);
  EXPECT_TRUE(ReadString(false, Path(L"underscore.ini"), L"_Lower", value));
  EXPECT_EQ(value, lowerMagic);
}

TEST_F(IniReaderTest, LongLinesAreReadInPiecesOf1023Bytes) {
  // Key= (4 bytes) plus these 1019 bytes fill exactly one 1023-byte piece, so tail=end, though on
  // the same physical line, is parsed as a line of its own.
  const std::string value(1023 - 4, 'v');
  WriteText(Path(L"long.ini"), "[Config]\nKey=" + value + "tail=end\n");
  CObfuscatedIniReader reader(false);
  ASSERT_TRUE(reader.Load(Path(L"long.ini")));
  std::wstring text;
  ASSERT_TRUE(reader.GetString(L"Config", L"Key", text));
  // The value holds the 1019 v's only; nothing of the next piece is appended to it.
  EXPECT_EQ(text.size(), value.size());
  EXPECT_TRUE(reader.GetString(L"Config", L"tail", text));
  EXPECT_EQ(text, L"end");
}

TEST_F(IniReaderTest, EveryLoadStartsFromEmptyMapsButKeepsTheCurrentSection) {
  WriteText(Path(L"first.ini"), "[Config]\nFirst=1\n");
  // No header here, so this entry lands in whatever section is current when it is read.
  WriteText(Path(L"second.ini"), "NoHeader=2\n");
  CObfuscatedIniReader reader(false);
  ASSERT_TRUE(reader.Load(Path(L"first.ini")));
  // The second load drops First, but the section Config left current by the first file carries
  // over, so NoHeader is stored under Config.
  ASSERT_TRUE(reader.Load(Path(L"second.ini")));
  std::int32_t value = 0;
  EXPECT_FALSE(reader.GetInt(L"Config", L"First", value));
  EXPECT_TRUE(reader.GetInt(L"Config", L"NoHeader", value));
  EXPECT_EQ(value, 2);
}

// ---- Files that cannot be read --------------------------------------------------------------------------------

TEST_F(IniReaderTest, MissingFileKeepsItsPathSoThatAWriteCreatesIt) {
  CObfuscatedIniReader reader(true);
  // Load reports false for a file that does not exist, yet it still records the path.
  EXPECT_FALSE(reader.Load(Path(L"new.ini")));
  // The write creates the file and also updates the in-memory maps, so the strict getter finds a
  // verified value without reloading.
  ASSERT_TRUE(reader.WriteInt(L"Config", L"MaxEntries", 5));
  std::int32_t value = 0;
  EXPECT_TRUE(reader.GetInt(L"Config", L"MaxEntries", value));
  EXPECT_EQ(value, 5);
  EXPECT_TRUE(isFile(Path(L"new.ini").c_str()));
}

TEST_F(IniReaderTest, DirectoryOrEmptyPathIsRefusedAndLeavesNothingToWriteTo) {
  // A directory named like an INI file: Load must refuse it even though the path exists.
  ASSERT_TRUE(::CreateDirectoryW(Path(L"folder.ini").c_str(), nullptr));
  for (const std::wstring& path : {Path(L"folder.ini"), std::wstring()}) {
    CObfuscatedIniReader reader(false);
    // A refused path is not remembered, so both writes below fail and nothing is created in place
    // of the folder.
    EXPECT_FALSE(reader.Load(path));
    EXPECT_FALSE(reader.WriteInt(L"Config", L"Key", 1));
    EXPECT_FALSE(reader.WriteString(L"Config", L"Key", L"text"));
    std::wstring value;
    EXPECT_FALSE(reader.GetString(L"Config", L"Key", value));
  }
  EXPECT_TRUE(isDirectory(Path(L"folder.ini").c_str()));
}

TEST_F(IniReaderTest, WriterWithoutALoadedPathWritesNothing) {
  CObfuscatedIniReader reader(false);
  // Without a Load there is no path, and the writes fail rather than pick a file of their own.
  EXPECT_FALSE(reader.WriteInt(L"Config", L"Key", 1));
  EXPECT_FALSE(reader.WriteString(L"Config", L"Key", L"text"));
}

// ---- Protected pairs ------------------------------------------------------------------------------------------

TEST_F(IniReaderTest, WriteIntStoresAProtectedDwordPair) {
  CObfuscatedIniReader writer(true);
  // The file does not exist yet; the ignored false from Load still sets the path the write uses.
  writer.Load(Path(L"log.ini"));
  ASSERT_TRUE(writer.WriteInt(L"Config", L"MaxEntries", 5));

  // The header is stored under the key name with an underscore in front, and the payload under the
  // plain name.
  const std::wstring header = RawEntry(Path(L"log.ini"), L"Config", L"_MaxEntries");
  const std::wstring payload = RawEntry(Path(L"log.ini"), L"Config", L"MaxEntries");
  // 74 digits: 36 structure bytes as HexBytes parses them (72 digits), then 2 trailing checksum
  // digits.
  ASSERT_EQ(header.size(), 74u) << header;
  EXPECT_EQ(header.substr(0, 8), L"4B535247");
  // 10 digits: the 4 DWORD bytes as 8 digits, then 2 checksum digits.
  EXPECT_EQ(payload.size(), 10u) << payload;

  // Each 32-bit field k occupies bytes 4k to 4k+3, which are text digits 8k to 8k+7; 4 is the type
  // code of REG_DWORD.
  const std::vector<std::uint8_t> bytes = HexBytes(header, 36);
  EXPECT_EQ(LittleEndian(bytes, 4), 1u);   // version
  EXPECT_EQ(LittleEndian(bytes, 8), 4u);   // payload length
  EXPECT_EQ(LittleEndian(bytes, 12), 4u);  // DWORD
  EXPECT_EQ(LittleEndian(bytes, 16), 1u);  // protected
  // A payload stored in clear would spell 5 as the little-endian digits 05000000.
  EXPECT_NE(payload.substr(0, 8), L"05000000");  // the payload is scrambled

  std::int32_t value = 0;
  EXPECT_TRUE(ReadInt(true, Path(L"log.ini"), L"MaxEntries", value));
  EXPECT_EQ(value, 5);
  // The header entry is not a value of its own.
  std::wstring text;
  // Even a plain reader finds no _MaxEntries: a header is consumed by its pair and never stored as
  // a value.
  EXPECT_FALSE(ReadString(false, Path(L"log.ini"), L"_MaxEntries", text));
}

TEST_F(IniReaderTest, WriteStringStoresTheTextInTheAnsiCodePage) {
  CObfuscatedIniReader writer(false);
  writer.Load(Path(L"text.ini"));
  ASSERT_TRUE(writer.WriteString(L"Config", L"Name", L"hello"));
  // hello is 5 ANSI bytes, which gives 10 digits plus 2 checksum digits, 12 in all; the header
  // records length 5 and type 1, the code of REG_SZ.
  EXPECT_EQ(RawEntry(Path(L"text.ini"), L"Config", L"Name").size(), 12u);
  const std::vector<std::uint8_t> bytes = HexBytes(RawEntry(Path(L"text.ini"), L"Config", L"_Name"), 36);
  EXPECT_EQ(LittleEndian(bytes, 8), 5u);
  EXPECT_EQ(LittleEndian(bytes, 12), 1u);

  std::wstring value;
  EXPECT_TRUE(ReadString(true, Path(L"text.ini"), L"Name", value));
  EXPECT_EQ(value, L"hello");
  std::int32_t number = 1;
  // GetInt converts the verified text as a number; hello has no digits, so it yields 0 and still
  // reports true.
  EXPECT_TRUE(ReadInt(true, Path(L"text.ini"), L"Name", number));
  EXPECT_EQ(number, 0);
}

TEST_F(IniReaderTest, EmptyTextCannotBeProtected) {
  CObfuscatedIniReader writer(false);
  writer.Load(Path(L"empty.ini"));
  // An empty payload cannot form a pair, so the write fails before anything is written, and the
  // file is not even created.
  EXPECT_FALSE(writer.WriteString(L"Config", L"Name", L""));
  EXPECT_FALSE(isFile(Path(L"empty.ini").c_str()));
}

TEST_F(IniReaderTest, WrittenValuesAreVerifiedInMemoryAndReplaceEarlierOnes) {
  WriteText(Path(L"mixed.ini"), "[Config]\nEnable=0\n");
  CObfuscatedIniReader reader(true);
  ASSERT_TRUE(reader.Load(Path(L"mixed.ini")));
  // The protected pair replaces the plain Enable=0 both in memory and in the file, as the fresh
  // strict reader at the end shows.
  ASSERT_TRUE(reader.WriteInt(L"Config", L"Enable", 1));
  // A section that did not exist before is created by the write.
  ASSERT_TRUE(reader.WriteString(L"Other", L"Name", L"abc"));
  std::int32_t value = 0;
  EXPECT_TRUE(reader.GetInt(L"Config", L"Enable", value));
  EXPECT_EQ(value, 1);
  std::wstring text;
  EXPECT_TRUE(reader.GetString(L"Other", L"Name", text));
  EXPECT_EQ(text, L"abc");
  EXPECT_TRUE(ReadInt(true, Path(L"mixed.ini"), L"Enable", value));
  EXPECT_EQ(value, 1);
}

// A written pair, then one change to its text; how a strict and a plain reader see the value afterwards.
struct TamperCase {
  const char* name;
  const wchar_t* entry;  // "_Key" for the header, "Key" for the payload
  // Changes the entry's text.
  std::wstring (*change)(const std::wstring&);
  // True when the strict reader must still accept the pair after the change; a plain reader then
  // returns the decoded value too, and otherwise returns the raw payload text.
  bool stillVerified;
};

// Always returns a digit different from c, so every change really alters the text: 0 becomes 1,
// and anything else becomes 0.
wchar_t OtherHexDigit(wchar_t c) { return c == L'0' ? L'1' : L'0'; }

// Digits 2k and 2k+1 of either text encode byte k. In the header, digits 8 to 15 are the version,
// 16 to 23 the length, 24 to 31 the type, 32 to 39 the protected flag, and 72 to 73 the trailing
// checksum digits; each case changes one such region.
const TamperCase kTamperCases[] = {
    {"PayloadDigit", L"Key",
     [](const std::wstring& text) {
       std::wstring changed = text;
       // Digit 1 is the low half of the first payload byte.
       changed[1] = OtherHexDigit(changed[1]);
       return changed;
     },
     false},
    {"PayloadChecksumDigits", L"Key",
     [](const std::wstring& text) {
       std::wstring changed = text;
       // The payload's last two digits are its checksum digits, which this case expects to go
       // unexamined.
       changed[text.size() - 1] = OtherHexDigit(changed[text.size() - 1]);
       changed[text.size() - 2] = OtherHexDigit(changed[text.size() - 2]);
       return changed;
     },
     true},
    {"PayloadWithoutItsLastDigit", L"Key", [](const std::wstring& text) { return text.substr(0, text.size() - 1); },
     false},
    {"PayloadOfOneByte", L"Key", [](const std::wstring& text) { return text.substr(0, 2); }, false},
    {"PayloadNotHexadecimal", L"Key",
     [](const std::wstring& text) {
       std::wstring changed = text;
       // G is not a hex digit, so the payload cannot be parsed at all.
       changed[0] = L'G';
       return changed;
     },
     false},
    {"HeaderDigestDigit", L"_Key",
     [](const std::wstring& text) {
       std::wstring changed = text;
       // Digit 41 is the low half of header byte 20, the first byte after the four 32-bit fields,
       // which the case names the digest.
       changed[41] = OtherHexDigit(changed[41]);
       return changed;
     },
     false},
    {"HeaderLengthField", L"_Key",
     [](const std::wstring& text) {
       std::wstring changed = text;
       // Digit 17 falls in byte 8, the low byte of the payload length field.
       changed[17] = OtherHexDigit(changed[17]);
       return changed;
     },
     false},
    {"HeaderNotProtected", L"_Key",
     [](const std::wstring& text) { return text.substr(0, 32) + L"00000000" + text.substr(40); }, false},
    {"HeaderVersionTwo", L"_Key", [](const std::wstring& text) { return text.substr(0, 8) + L"02" + text.substr(10); },
     false},
    {"HeaderUnknownType", L"_Key",
     [](const std::wstring& text) { return text.substr(0, 24) + L"07" + text.substr(26); }, false},
    {"HeaderChecksumDigits", L"_Key",
     [](const std::wstring& text) { return text.substr(0, 72) + L"ZZ"; }, true},
};

class IniTamperTest : public IniReaderTest, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(IniTamperTest, StrictReaderSeesOnlyPairsThatPassTheirCheck) {
  // Each change is run against a DWORD pair and a text pair, each in a file of its own.
  for (const bool textValue : {false, true}) {
    const std::wstring path = Path(textValue ? L"text.ini" : L"dword.ini");
    CObfuscatedIniReader writer(true);
    writer.Load(path);
    ASSERT_TRUE(textValue ? writer.WriteString(L"Config", L"Key", L"secret") : writer.WriteInt(L"Config", L"Key", 5));

    // The change is applied to the raw text and written back, leaving the other entry of the pair
    // as written.
    const std::wstring changed = GetParam().change(RawEntry(path, L"Config", GetParam().entry));
    SetRawEntry(path, L"Config", GetParam().entry, changed);
    // The payload as it now is on disk, which a plain reader returns verbatim when the pair no
    // longer verifies.
    const std::wstring payloadText = RawEntry(path, L"Config", L"Key");

    std::wstring strictValue;
    std::wstring plainValue;
    const bool strictFound = ReadString(true, path, L"Key", strictValue);
    // The plain reader must find the key in every case: a failed pair falls back to its raw
    // payload text instead of vanishing.
    ASSERT_TRUE(ReadString(false, path, L"Key", plainValue));
    // The DWORD 5 comes back from GetString as the text 5.
    const std::wstring written = textValue ? L"secret" : L"5";
    if (GetParam().stillVerified) {
      EXPECT_TRUE(strictFound) << (textValue ? "text" : "dword");
      EXPECT_EQ(strictValue, written);
      EXPECT_EQ(plainValue, written);
    } else {
      EXPECT_FALSE(strictFound) << (textValue ? "text" : "dword");
      EXPECT_EQ(plainValue, payloadText) << (textValue ? "text" : "dword");
    }
  }
}

// The case name becomes the test name, so a failure names the field that was changed.
INSTANTIATE_TEST_SUITE_P(Changes, IniTamperTest, ::testing::ValuesIn(kTamperCases),
                         [](const ::testing::TestParamInfo<TamperCase>& info) { return info.param.name; });

TEST_F(IniReaderTest, TheLastHeaderOfAKeyIsTheOneChecked) {
  // Two pairs for the same key, written to separate files, so that headers and payloads can be
  // mixed by hand below.
  CObfuscatedIniReader five(false);
  five.Load(Path(L"five.ini"));
  ASSERT_TRUE(five.WriteInt(L"Config", L"Key", 5));
  CObfuscatedIniReader seven(false);
  seven.Load(Path(L"seven.ini"));
  ASSERT_TRUE(seven.WriteInt(L"Config", L"Key", 7));
  const std::wstring header5 = RawEntry(Path(L"five.ini"), L"Config", L"_Key");
  const std::wstring header7 = RawEntry(Path(L"seven.ini"), L"Config", L"_Key");
  const std::wstring payload7 = RawEntry(Path(L"seven.ini"), L"Config", L"Key");
  const auto narrow = [](const std::wstring& text) { return std::string(text.begin(), text.end()); };

  // Two headers for Key: the later one, for 7, is the one checked, unlike plain entries, where the
  // first value wins.
  WriteText(Path(L"last7.ini"),
            "[Config]\n_Key=" + narrow(header5) + "\n_Key=" + narrow(header7) + "\nKey=" + narrow(payload7) + "\n");
  std::int32_t value = 0;
  EXPECT_TRUE(ReadInt(true, Path(L"last7.ini"), L"Key", value));
  EXPECT_EQ(value, 7);

  // Here the header for 5 comes last, after the payload, and does not match the payload for 7, so
  // the strict read fails; order within the section decides, not adjacency.
  WriteText(Path(L"last5.ini"),
            "[Config]\n_Key=" + narrow(header7) + "\nKey=" + narrow(payload7) + "\n_Key=" + narrow(header5) + "\n");
  EXPECT_FALSE(ReadInt(true, Path(L"last5.ini"), L"Key", value));
}

TEST_F(IniReaderTest, HeaderWithoutItsPayloadIsDropped) {
  CObfuscatedIniReader writer(false);
  writer.Load(Path(L"pair.ini"));
  ASSERT_TRUE(writer.WriteInt(L"Config", L"Key", 5));
  // A null text deletes the payload entry, leaving only _Key in the file.
  ASSERT_TRUE(::WritePrivateProfileStringW(L"Config", L"Key", nullptr, Path(L"pair.ini").c_str()));

  CObfuscatedIniReader reader(false);
  ASSERT_TRUE(reader.Load(Path(L"pair.ini")));
  std::map<std::wstring, std::wstring> section;
  // The lone header is dropped, and a section with nothing else in it is reported as missing.
  EXPECT_FALSE(reader.GetSection(L"Config", section));
}

// ---- Hexadecimal structure text -------------------------------------------------------------------------------

TEST(IniHexTest, ReadsOnlyWithinTheTextAndNeverLeavesTheDestinationUnset) {
  const struct {
    const wchar_t* text;
    std::size_t count;
    bool accepted;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {L"0A1bFf", 3, true, {0x0A, 0x1B, 0xFF}},
      {L"0A1BFF7E", 3, true, {0x0A, 0x1B, 0xFF}},  // trailing checksum digits are not examined
      {L"0A1BF", 2, false, {0, 0}},                // odd length
      {L"0A1B", 3, false, {0, 0, 0}},              // too short
      {L"", 1, false, {0}},
      {L"0G1B", 2, false, {0, 0}},  // not hexadecimal
      {L" 1+2", 2, false, {0, 0}},
  };
  for (const auto& expected : cases) {
    // The destination starts filled with 0xCC, showing that every case writes all count bytes: the
    // parsed values on success and zeros on failure, while trailing digits, mixed case and the
    // refusal of blanks and signs are each covered by a case.
    std::vector<std::uint8_t> bytes(expected.count, 0xCC);
    EXPECT_EQ(CObfuscatedIniReader::ParseHexBytes(expected.text, bytes.data(), expected.count), expected.accepted)
        << expected.text;
    EXPECT_EQ(bytes, expected.bytes) << expected.text;
  }
}

}  // namespace
