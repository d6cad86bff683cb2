/*
 * Tests HarveltImpl's static readers of local data. getSZRegKeyValue runs against a scratch key
 * under HKLM, while getSubscriptionIPTData, getCultureFromRegistry and getSubscriptionSKUData run
 * against the suite's fixed keys set up with SuiteInstallation. StoredValue writes raw value
 * bytes, so a test controls the size and whether a NUL terminates the value. install builds a
 * whole machine state for the SKU reader, OEM files included. Every case starts its output as
 * "untouched" to show whether the reader wrote it, and checks the exact log records. Those records
 * also show the order in which the SKU reader falls back from partner keys and files to the
 * suite's.
 */
#include "harvelt/HarveltImpl.h"

#include "support/zephrane/UniqueHandles.h"
#include "tests/harness/RegistryScratchKey.h"
#include "tests/harness/SuiteInstallation.h"
#include "tests/moduleshared/ExpectRecords.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Corvane::HarveltImpl;
using test::LoggedRecord;
using test::SuiteInstallation;

constexpr wchar_t kSource[] = L"HarveltImpl";
// Put into each output before a call; finding it afterwards proves the reader did not write.
constexpr wchar_t kUntouched[] = L"untouched";

// Stored value bytes: text units written as they are, so a test chooses whether a NUL ends them.
struct StoredValue {
  DWORD type;
  std::vector<wchar_t> units;

  // Appends the terminating NUL, so Text("ab") stores three units, six bytes.
  static StoredValue Text(const std::wstring& text) {
    StoredValue value{REG_SZ, std::vector<wchar_t>(text.begin(), text.end())};
    value.units.push_back(L'\0');
    return value;
  }
  // Without a NUL. The registry adds one when the unit past the given size is a NUL, so one that is not follows.
  static StoredValue Unterminated(const std::wstring& text) {
    return StoredValue{REG_SZ, std::vector<wchar_t>(text.begin(), text.end())};
  }
  // The copy gets an extra X beyond the size passed to RegSetValueExW, so the X is never stored
  // but sits right after the value's last unit. The stored size is units.size() * sizeof(wchar_t)
  // bytes.
  void WriteTo(HKEY root, const std::wstring& keyPath, const wchar_t* name) const {
    std::vector<wchar_t> buffer = units;
    buffer.push_back(L'X');
    Zephrane::UniqueHkey key;
    ASSERT_EQ(::RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr), 0);
    ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, type, reinterpret_cast<const BYTE*>(buffer.data()),
                               static_cast<DWORD>(units.size() * sizeof(wchar_t))),
              0);
  }
};

// Splits the 32-bit value into two wchar_t units, low half first, which stores its four bytes
// little-endian. Example: 0x00420041 becomes units 0x0041 and 0x0042, which read back as the text
// "AB".
StoredValue dword(std::uint32_t value) {
  StoredValue stored{REG_DWORD, {static_cast<wchar_t>(value & 0xFFFF), static_cast<wchar_t>(value >> 16)}};
  return stored;
}

// Builds an expected record with level 4 and source HarveltImpl, with the function name qualified
// as the log writes it.
LoggedRecord record(const wchar_t* function, std::uint32_t line, const std::wstring& text) {
  return {4, kSource, std::wstring(L"Corvane::HarveltImpl::") + function, line, text};
}

class RegistryTextTest : public test::RecordingTest {
 protected:
  test::RegistryScratchKey scratch_{HKEY_LOCAL_MACHINE, L"registry_text"};
};

// The limit is 520 bytes. 259 characters plus the NUL is 260 units, 520 bytes, and is read. 260
// characters plus the NUL is 522 bytes, so the value is refused, the text is left untouched and
// one record is logged. Text stops at the first NUL, and a DWORD is read as two characters.
TEST_F(RegistryTextTest, ReadsUpTo520BytesOfAnyValueUpToItsFirstNul) {
  const std::wstring fits(259, L'f');
  const struct {
    const char* name;
    StoredValue stored;
    std::optional<std::wstring> expected;  // nothing: the value is not read
  } cases[] = {
      {"259 characters and the NUL: 520 bytes", StoredValue::Text(fits), fits},
      {"260 characters without a NUL: 520 bytes", StoredValue::Unterminated(fits + L"g"), fits + L"g"},
      {"260 characters and the NUL: 522 bytes", StoredValue::Text(fits + L"g"), std::nullopt},
      {"no NUL", StoredValue::Unterminated(L"abc"), std::wstring(L"abc")},
      {"an embedded NUL", StoredValue{REG_SZ, {L'a', L'b', L'\0', L'c', L'd', L'\0'}}, std::wstring(L"ab")},
      {"empty, without a NUL", StoredValue{REG_SZ, {}}, std::wstring()},
      {"empty, with its NUL", StoredValue::Text(L""), std::wstring()},
      {"another type", dword(0x00420041), std::wstring(L"AB")},
  };
  for (const auto& valueCase : cases) {
    SCOPED_TRACE(valueCase.name);
    test::TestLog().Clear();
    // Every case rewrites the same value name in the shared scratch key.
    valueCase.stored.WriteTo(HKEY_LOCAL_MACHINE, scratch_.Path(), L"value");
    std::wstring text = kUntouched;
    EXPECT_EQ(HarveltImpl::getSZRegKeyValue(scratch_.Path().c_str(), L"value", text), valueCase.expected.has_value());
    EXPECT_EQ(text, valueCase.expected.value_or(kUntouched));
    if (valueCase.expected) {
      test::ExpectRecords({});
    } else {
      test::ExpectRecords({record(L"getSZRegKeyValue", 627, L"Failed to query key registry value from value")});
    }
  }
}

TEST_F(RegistryTextTest, MissingKeyOrValueLeavesTheTextUntouched) {
  std::wstring text = kUntouched;
  // A missing value and a missing key fail with different records. The missing-key record quotes
  // the full path it tried to open.
  EXPECT_FALSE(HarveltImpl::getSZRegKeyValue(scratch_.Path().c_str(), L"missing", text));
  const std::wstring missingKey = scratch_.PathOf(L"missing\\");
  EXPECT_FALSE(HarveltImpl::getSZRegKeyValue(missingKey.c_str(), L"value", text));
  EXPECT_EQ(text, kUntouched);
  test::ExpectRecords({record(L"getSZRegKeyValue", 627, L"Failed to query key registry value from missing"),
                       record(L"getSZRegKeyValue", 632, L"Failed to open key registry for " + missingKey)});
}

// The suite's values at their fixed places.
class SuiteSourceTest : public test::RecordingTest {
 protected:
  SuiteInstallation suite_;
};

constexpr wchar_t kIptKey[] = L"Software\\Kestrane\\Velic\\Settings\\InProductTransaction\\";
constexpr wchar_t kCultureKey[] = L"SOFTWARE\\Kestrane\\Velic\\AppInfo\\Substitute\\QueryParams\\";

// Only a REG_DWORD equal to 1 gives "true". Other DWORDs and the text "1" give "false". A QWORD is
// not read at all, so the flag stays untouched and two records are logged.
TEST_F(SuiteSourceTest, TransactionFlagIsTrueOnlyForAFourByteOne) {
  const std::vector<LoggedRecord> unreadValue = {
      record(L"getSubscriptionIPTData", 319, L"Failed to query IPT registry value"),
      record(L"getSubscriptionIPTData", 327, L"Defaulting to empty IPT value")};
  const std::uint64_t qwordOne = 1;
  const struct {
    const char* name;
    std::optional<StoredValue> stored;  // nothing: no value
    const wchar_t* expected;
    std::vector<LoggedRecord> records;
  } cases[] = {
      {"DWORD 1", dword(1), L"true", {}},
      {"DWORD 0", dword(0), L"false", {}},
      {"DWORD 2", dword(2), L"false", {}},
      {"the text 1", StoredValue::Text(L"1"), L"false", {}},
      {"a QWORD", StoredValue{REG_QWORD, std::vector<wchar_t>(reinterpret_cast<const wchar_t*>(&qwordOne),
                                                             reinterpret_cast<const wchar_t*>(&qwordOne + 1))},
       kUntouched, unreadValue},
      {"no value", std::nullopt, kUntouched, unreadValue},
  };
  for (const auto& flagCase : cases) {
    SCOPED_TRACE(flagCase.name);
    test::TestLog().Clear();
    SuiteInstallation::Remove();
    // An unrelated DWORD makes the key exist even when enable is absent, so "no value" tests a
    // missing value rather than a missing key.
    SuiteInstallation::SetDword(kIptKey, L"other", 1);
    if (flagCase.stored) flagCase.stored->WriteTo(HKEY_LOCAL_MACHINE, kIptKey, L"enable");
    std::wstring flag = kUntouched;
    HarveltImpl::getSubscriptionIPTData(flag);
    EXPECT_EQ(flag, flagCase.expected);
    test::ExpectRecords(flagCase.records);
  }
}

// Here the IPT key is not set up, so opening it fails. Two records are logged and the flag is not
// written.
TEST_F(SuiteSourceTest, TransactionFlagWithoutItsKeyIsUntouched) {
  std::wstring flag = kUntouched;
  HarveltImpl::getSubscriptionIPTData(flag);
  EXPECT_EQ(flag, kUntouched);
  test::ExpectRecords({record(L"getSubscriptionIPTData", 324, L"Failed to open IPT registry key"),
                       record(L"getSubscriptionIPTData", 327, L"Defaulting to empty IPT value")});
}

// An empty stored culture still succeeds and yields empty text. A read value is logged at level 1
// as a LangID record, while 260 characters plus the NUL (522 bytes) and a missing value both fail
// alike.
TEST_F(SuiteSourceTest, CultureIsTheStoredTextEvenWhenEmpty) {
  const std::vector<LoggedRecord> unread = {
      record(L"getCultureFromRegistry", 348, L"Failed to query Culture registry value"),
      record(L"getCultureFromRegistry", 356, L"Defaulting to empty Culture value from Registry")};
  const LoggedRecord langId = {1, kSource, L"Corvane::HarveltImpl::getCultureFromRegistry", 343, L"LangID: en-US"};
  const LoggedRecord emptyLangId = {1, kSource, L"Corvane::HarveltImpl::getCultureFromRegistry", 343, L"LangID: "};
  const struct {
    const char* name;
    std::optional<StoredValue> stored;
    std::optional<std::wstring> expected;
    std::vector<LoggedRecord> records;
  } cases[] = {
      {"five characters with their NUL", StoredValue::Text(L"en-US"), std::wstring(L"en-US"), {langId}},
      {"empty", StoredValue::Text(L""), std::wstring(), {emptyLangId}},
      {"522 bytes", StoredValue::Text(std::wstring(260, L'c')), std::nullopt, unread},
      {"no value", std::nullopt, std::nullopt, unread},
  };
  for (const auto& cultureCase : cases) {
    SCOPED_TRACE(cultureCase.name);
    test::TestLog().Clear();
    SuiteInstallation::Remove();
    SuiteInstallation::SetDword(kCultureKey, L"other", 1);
    if (cultureCase.stored) cultureCase.stored->WriteTo(HKEY_LOCAL_MACHINE, kCultureKey, L"culture");
    std::wstring culture = kUntouched;
    EXPECT_EQ(HarveltImpl::getCultureFromRegistry(culture), cultureCase.expected.has_value());
    EXPECT_EQ(culture, cultureCase.expected.value_or(kUntouched));
    test::ExpectRecords(cultureCase.records);
  }

  // With the suite removed, the Culture key itself is missing, which gives the open-failure record
  // instead of the query failure.
  SuiteInstallation::Remove();
  test::TestLog().Clear();
  std::wstring culture = kUntouched;
  EXPECT_FALSE(HarveltImpl::getCultureFromRegistry(culture));
  EXPECT_EQ(culture, kUntouched);
  test::ExpectRecords({record(L"getCultureFromRegistry", 353, L"Failed to open Culture registry key"),
                       record(L"getCultureFromRegistry", 356, L"Defaulting to empty Culture value from Registry")});
}

// What the SKU source reads: build keys, culture and terms, and the OEM information files.
struct SkuMachine {
  // Each optional that holds nothing leaves that registry value unwritten.
  std::optional<std::wstring> partnerBuildKey;
  std::optional<std::wstring> suiteBuildKey;
  std::optional<std::wstring> lcid;
  std::optional<std::wstring> terms;
  std::string partnerFile;  // the partner's VUDUR.ini of the build key in use; empty: no file
  std::string suiteFile;
};

constexpr wchar_t kPartnerOemKey[] = L"Software\\Kestrane\\Tovrin\\OEM\\";
constexpr wchar_t kSuiteOemKey[] = L"Software\\Kestrane\\Velic\\OEM\\";
constexpr wchar_t kLcidKey[] = L"Software\\Kestrane\\Velic\\AppInfo\\Substitute\\";
constexpr wchar_t kTermsKey[] = L"Software\\Kestrane\\OemInfo\\substitute\\";

void install(const SkuMachine& machine) {
  // Starts from a removed suite and writes the SKU reader's four keys, so each case sees only its
  // own values.
  SuiteInstallation::Remove();
  // Every key exists; only the values a case names are there.
  for (const wchar_t* key : {kPartnerOemKey, kSuiteOemKey, kLcidKey, kTermsKey}) {
    SuiteInstallation::SetDword(key, L"other", 1);
  }
  if (machine.partnerBuildKey) SuiteInstallation::SetString(kPartnerOemKey, L"buildkey", *machine.partnerBuildKey);
  if (machine.suiteBuildKey) SuiteInstallation::SetString(kSuiteOemKey, L"buildkey", *machine.suiteBuildKey);
  if (machine.lcid) SuiteInstallation::SetString(kLcidKey, L"lcid", *machine.lcid);
  if (machine.terms) SuiteInstallation::SetString(kTermsKey, L"terms", *machine.terms);
  // The OEM files go under the build key the reader is expected to use. The partner's key wins
  // when present and non-empty, then the suite's, else "none". Example: partner "" and suite "SB"
  // give SB.
  const std::wstring buildKey =
      machine.partnerBuildKey && !machine.partnerBuildKey->empty() ? *machine.partnerBuildKey
                                                                  : machine.suiteBuildKey.value_or(L"none");
  if (!machine.partnerFile.empty()) SuiteInstallation::WriteOemFile(L"Tovrin", buildKey, machine.partnerFile);
  if (!machine.suiteFile.empty()) SuiteInstallation::WriteOemFile(L"Velic", buildKey, machine.suiteFile);
}

TEST_F(SuiteSourceTest, SkuComesFromTheOemFileOfTheBuildKey) {
  // The section name joins the lcid value and the terms value: lcid 1033 and terms X give
  // [1033_terms_X]. A file whose only section is 1033_terms_Y therefore has no usable SKU.
  const std::string sectionOf1033X = "[1033_terms_X]\r\n";
  const LoggedRecord noSku = record(L"getSubscriptionSKUData", 276, L"Failed to sku");
  const LoggedRecord defaulting = record(L"getSubscriptionSKUData", 299, L"Defaulting to empty SKU value");
  const std::vector<LoggedRecord> noPartnerBuildKey = {
      record(L"getSZRegKeyValue", 627, L"Failed to query key registry value from buildkey"),
      record(L"getSubscriptionSKUData", 215,
             L"Failed to open/query build key registry from partner, looking in core")};
  // The partner file is tried before the suite file. DEADBEEF in upper case or an empty value
  // counts as no SKU and falls through to the suite file, while lower-case deadbeef is returned as
  // a SKU. An empty partner build key falls back to the suite's without any record, whereas a
  // missing one logs two.
  const struct {
    const char* name;
    SkuMachine machine;
    const wchar_t* expected;
    std::vector<LoggedRecord> records;
  } cases[] = {
      {"the partner's build key and file",
       {L"PB", L"SB", L"1033", L"X", sectionOf1033X + "sku=PARTNER\r\n", sectionOf1033X + "sku=SUITE\r\n"},
       L"PARTNER",
       {}},
      {"the suite's build key without the partner's",
       {std::nullopt, L"SB", L"1033", L"X", sectionOf1033X + "sku=FROMSB\r\n", ""},
       L"FROMSB",
       noPartnerBuildKey},
      {"an empty partner build key",
       {L"", L"SB", L"1033", L"X", sectionOf1033X + "sku=FROMSB\r\n", ""},
       L"FROMSB",
       {}},
      {"no build key",
       {std::nullopt, std::nullopt, L"1033", L"X", "", ""},
       kUntouched,
       {noPartnerBuildKey[0], noPartnerBuildKey[1],
        record(L"getSZRegKeyValue", 627, L"Failed to query key registry value from buildkey"),
        record(L"getSubscriptionSKUData", 222, L"Failed to open\u00E9query build key registry value"),
        record(L"getSubscriptionSKUData", 296, L"Failed to obtain build key"), defaulting}},
      {"no culture",
       {L"PB", std::nullopt, std::nullopt, L"X", sectionOf1033X + "sku=PARTNER\r\n", ""},
       kUntouched,
       {record(L"getSZRegKeyValue", 627, L"Failed to query key registry value from lcid"),
        record(L"getSubscriptionSKUData", 291, L"Failed to open/query lcid registry value"), defaulting}},
      {"no terms",
       {L"PB", std::nullopt, L"1033", std::nullopt, sectionOf1033X + "sku=PARTNER\r\n", ""},
       kUntouched,
       {record(L"getSZRegKeyValue", 627, L"Failed to query key registry value from terms"),
        record(L"getSubscriptionSKUData", 286, L"Failed to open/query terms registry value"), defaulting}},
      {"no partner file", {L"PB", std::nullopt, L"1033", L"X", "", sectionOf1033X + "sku=SUITE\r\n"}, L"SUITE", {}},
      {"the partner file without the section",
       {L"PB", std::nullopt, L"1033", L"X", "[1033_terms_Y]\r\nsku=OTHER\r\n", sectionOf1033X + "sku=SUITE\r\n"},
       L"SUITE",
       {}},
      {"the partner file's not-found text",
       {L"PB", std::nullopt, L"1033", L"X", sectionOf1033X + "sku=DEADBEEF\r\n", sectionOf1033X + "sku=SUITE\r\n"},
       L"SUITE",
       {}},
      {"an empty partner value",
       {L"PB", std::nullopt, L"1033", L"X", sectionOf1033X + "sku=\r\n", sectionOf1033X + "sku=SUITE\r\n"},
       L"SUITE",
       {}},
      {"the not-found text in lower case is a SKU",
       {L"PB", std::nullopt, L"1033", L"X", sectionOf1033X + "sku=deadbeef\r\n", ""},
       L"deadbeef",
       {}},
      {"both files without a SKU",
       {L"PB", std::nullopt, L"1033", L"X", sectionOf1033X + "sku=DEADBEEF\r\n", sectionOf1033X + "sku=DEADBEEF\r\n"},
       kUntouched,
       {noSku, defaulting}},
      {"no file", {L"PB", std::nullopt, L"1033", L"X", "", ""}, kUntouched, {noSku, defaulting}},
  };
  for (const auto& skuCase : cases) {
    SCOPED_TRACE(skuCase.name);
    install(skuCase.machine);
    // The log is cleared after install, so only the reader's own records are compared.
    test::TestLog().Clear();
    std::wstring sku = kUntouched;
    HarveltImpl::getSubscriptionSKUData(sku);
    EXPECT_EQ(sku, skuCase.expected);
    test::ExpectRecords(skuCase.records);
  }
}

// Without install, the partner OEM key does not exist. Only the first record is checked, and it
// must be the failure to open that key, with its path.
TEST_F(SuiteSourceTest, SkuReaderNamesTheKeyItCannotOpen) {
  std::wstring sku = kUntouched;
  HarveltImpl::getSubscriptionSKUData(sku);
  EXPECT_EQ(sku, kUntouched);
  const std::vector<LoggedRecord> records = test::TestLog().Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].line, 632u);
  EXPECT_EQ(records[0].message, L"Failed to open key registry for Software\\Kestrane\\Tovrin\\OEM\\");
}

}  // namespace
