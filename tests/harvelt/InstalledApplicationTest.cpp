/*
 * Tests the application-code lookup in two layers. QueryAppList runs against ListingStorage, an
 * in-memory storage that answers only the sub-key listing. selectInstalledAppCode runs against
 * real keys under HKLM written through SuiteInstallation. The listing tests check the ranking: a
 * fixed priority list first with ASCII case ignored, then unlisted and empty names in enumeration
 * order, all appended to what the output vector already held. The machine tests check which code
 * is picked, that excluded codes are skipped, and that the pick does not wait on a named mutex
 * owned by another thread. Each test also checks the exact log records produced.
 */
#include "harvelt/KsObjReg_Helper.h"

#include "support/zephrane/UniqueHandles.h"
#include "tests/harness/Latch.h"
#include "tests/harness/SuiteInstallation.h"
#include "tests/harness/Watchdog.h"
#include "tests/moduleshared/ExpectRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Corvane::CKsMispBaseStorage;
using Names = std::vector<std::wstring>;

// Both the key the listing storage expects to be asked for and the key the machine tests write
// their application sub-keys under.
constexpr wchar_t kApplicationInfoKey[] = L"SOFTWARE\\Kestrane\\Velic\\Settings\\ApplicationInfo";

// A storage whose sub-key listing answers with given names and result, in the given order.
class ListingStorage : public CKsMispBaseStorage {
 public:
  ListingStorage(Names names, std::uint32_t result) : names_(std::move(names)), result_(result) {}

  // Records every sub-key asked for, so a test can check the lookup listed the application key
  // exactly once. It then hands back the canned names and the canned result, even when the result
  // is a failure code, so error paths can be driven with names present.
  std::uint32_t EnumSubStorages(const wchar_t* subKey, Names& names) override {
    askedFor.push_back(subKey);
    names = names_;
    return result_;
  }

  void SetRootKey(const wchar_t*) override {}
  std::uint32_t OpenSubStorage(const wchar_t*, CKsMispBaseStorage**) override { return unexpected(); }
  std::uint32_t CreateSubStorage(const wchar_t*, CKsMispBaseStorage**) override { return unexpected(); }
  std::uint32_t Close() override { return unexpected(); }
  std::uint32_t DeleteSubStorage(const wchar_t*) override { return unexpected(); }
  std::uint32_t GetValue(const wchar_t*, const wchar_t*, DWORD*, BYTE*, DWORD*, std::uint32_t) override {
    return unexpected();
  }
  std::uint32_t SetValue(const wchar_t*, const wchar_t*, DWORD, const BYTE*, DWORD, std::uint32_t) override {
    return unexpected();
  }
  std::uint32_t DeleteValue(const wchar_t*, const wchar_t*) override { return unexpected(); }
  std::uint32_t QueryInfo(const wchar_t*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*) override { return unexpected(); }
  std::uint32_t EnumValues(const wchar_t*, Names&) override { return unexpected(); }

  Names askedFor;

 private:
  // Every call other than the listing ends here: it adds a non-fatal test failure and returns
  // ERROR_CALL_NOT_IMPLEMENTED, so the code under test still sees a failure result.
  static std::uint32_t unexpected() {
    ADD_FAILURE() << "the lookup reads nothing but the sub-key list";
    return ERROR_CALL_NOT_IMPLEMENTED;
  }

  Names names_;
  std::uint32_t result_;
};

// Twenty codes outside the priority list, then one in it: enough names that a sort which is not stable shows.
Names manyUnlisted() {
  Names names;
  // The i % 3 prefix repeats (Code0-0, Code1-1, Code2-2, Code0-3, ...) while the suffix keeps each
  // name unique, so any reordering among equal ranks is visible in the comparison.
  for (int i = 0; i < 20; ++i) names.push_back(L"Code" + std::to_wstring(i % 3) + L"-" + std::to_wstring(i));
  names.push_back(L"Ilvane");
  return names;
}

// Expected ranking: Ilvane, the one listed code, moves to the front and the twenty unlisted codes
// follow unchanged.
Names manyUnlistedSorted() {
  Names names = manyUnlisted();
  names.pop_back();
  names.insert(names.begin(), L"Ilvane");
  return names;
}

using QueryAppListTest = test::RecordingTest;

// In the first case the enumeration Zubrec, Other, Velic, ... comes back as the priority order
// Velic, Brask, Ilvane, Quoren, Tervil, Oskel, Daverel, Zubrec, with the unlisted Other last.
TEST_F(QueryAppListTest, RanksByThePriorityListAndKeepsTheEnumerationOrderOfEqualRanks) {
  const struct {
    const char* name;
    Names enumerated;
    Names expected;
  } cases[] = {
      {"priority order", {L"Zubrec", L"Other", L"Velic", L"Tervil", L"Brask", L"Daverel", L"Quoren", L"Oskel",
                          L"Ilvane"},
       {L"Velic", L"Brask", L"Ilvane", L"Quoren", L"Tervil", L"Oskel", L"Daverel", L"Zubrec", L"Other"}},
      {"case of ASCII letters ignored", {L"ZUBREC", L"oskel", L"VeLiC"}, {L"VeLiC", L"oskel", L"ZUBREC"}},
      {"unlisted codes in enumeration order", {L"Gamma", L"Alpha", L"Zubrec", L"Beta"},
       {L"Zubrec", L"Gamma", L"Alpha", L"Beta"}},
      {"many unlisted codes", manyUnlisted(), manyUnlistedSorted()},
      {"empty names rank last", {L"", L"Brask", L""}, {L"Brask", L"", L""}},
      {"no codes", {}, {}},
  };
  // Every case has a zero storage result, must return true, must ask for the application key only
  // once and must log nothing.
  for (const auto& listing : cases) {
    SCOPED_TRACE(listing.name);
    ListingStorage storage(listing.enumerated, 0);
    // A sentinel already in the output, so an implementation that assigned instead of appending
    // would fail.
    Names codes = {L"kept"};
    EXPECT_TRUE(Corvane::CAppInfoReg().QueryAppList(storage, codes));
    Names expected = {L"kept"};
    expected.insert(expected.end(), listing.expected.begin(), listing.expected.end());
    EXPECT_EQ(codes, expected) << "appended after what the list held";
    EXPECT_EQ(storage.askedFor, Names{kApplicationInfoKey});
  }
  test::ExpectRecords({});
}

// A missing key counts as success with nothing appended and no record. Access denied returns false
// and leaves the output as it was, even though the storage offered Brask, and logs one record
// naming the key.
TEST_F(QueryAppListTest, MissingKeyIsAnEmptyListAndAnyOtherFailureIsLogged) {
  ListingStorage missing({}, ERROR_FILE_NOT_FOUND);
  Names codes;
  EXPECT_TRUE(Corvane::CAppInfoReg().QueryAppList(missing, codes));
  EXPECT_TRUE(codes.empty());
  test::ExpectRecords({});

  ListingStorage denied({L"Brask"}, ERROR_ACCESS_DENIED);
  codes = {L"kept"};
  EXPECT_FALSE(Corvane::CAppInfoReg().QueryAppList(denied, codes));
  EXPECT_EQ(codes, Names{L"kept"});
  test::ExpectRecords({{4, L"KsObjReg_Helper", L"CAppInfoReg::QueryAppList", 1154,
                        L"..Failed to get list from SOFTWARE\\Kestrane\\Velic\\Settings\\ApplicationInfo"}});
}

// The lookup on the machine: the suite's application keys below HKLM.
class SelectInstalledAppCodeTest : public test::RecordingTest {
 protected:
  // Marks each code installed by writing a DWORD Installed = 1 under its own sub-key of the
  // application key.
  static void Install(const Names& codes) {
    for (const std::wstring& code : codes) {
      test::SuiteInstallation::SetDword(std::wstring(kApplicationInfoKey) + L"\\" + code, L"Installed", 1);
    }
  }
  // The names of the application keys in the registry's enumeration order.
  static Names EnumerationOrder() {
    Zephrane::UniqueHkey key;
    EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kApplicationInfoKey, 0, KEY_READ, key.put()), 0);
    Names names;
    wchar_t name[256];
    DWORD length = 256;
    // RegEnumKeyExW uses length for both input and output, so it is reset to the buffer size
    // before every call. The loop stops at the first nonzero result, which ends the listing.
    for (DWORD index = 0; ::RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) == 0;
         ++index, length = 256) {
      names.emplace_back(name);
    }
    return names;
  }

  test::SuiteInstallation suite_;
};

TEST_F(SelectInstalledAppCodeTest, PicksTheBestCodeThatIsNotExcluded) {
  const struct {
    const char* name;
    Names installed;
    const wchar_t* expected;
  } cases[] = {
      {"the suite itself is never picked", {L"Velic", L"Oskel"}, L"Oskel"},
      {"only excluded codes", {L"Velic", L"Pelgrin", L"Ulmar"}, L""},
      {"lower case ranks and is excluded alike", {L"velic", L"ULMAR", L"zubrec", L"oskel"}, L"oskel"},
      {"a listed code before unlisted ones", {L"Kappa", L"Zubrec"}, L"Zubrec"},
      {"no installed application", {}, L""},
  };
  for (const auto& machine : cases) {
    SCOPED_TRACE(machine.name);
    // Each case starts from a machine without the suite's keys, so codes from the previous case do
    // not carry over.
    test::SuiteInstallation::Remove();
    Install(machine.installed);
    EXPECT_EQ(Corvane::selectInstalledAppCode(), machine.expected);
  }
  test::ExpectRecords({});
}

TEST_F(SelectInstalledAppCodeTest, UnlistedCodesArePickedInEnumerationOrder) {
  Install({L"Kappa", L"Lambda", L"Pelgrin"});
  const Names order = EnumerationOrder();
  ASSERT_EQ(order.size(), 3u);
  // Pelgrin is excluded, so the expected pick is the first enumerated name that is not Pelgrin.
  // The order is read back from the registry rather than assumed.
  const std::wstring firstUnlisted = order[0] != L"Pelgrin" ? order[0] : order[1];
  EXPECT_EQ(Corvane::selectInstalledAppCode(), firstUnlisted);
}

// The holder thread creates the named mutex and owns it. The held latch keeps the main thread
// waiting until that is done, and the done latch keeps the mutex owned until the lookup returns.
// The watchdog bounds the test if the lookup blocks.
TEST_F(SelectInstalledAppCodeTest, NeverWaitsForTheApplicationListMutex) {
  Install({L"Brask"});
  test::Watchdog watchdog(std::chrono::seconds(30));
  test::Latch held;
  test::Latch done;
  std::thread holder([&] {
    // Passing TRUE makes the creating thread the owner at once. ReleaseMutex then runs on the same
    // thread, because mutex ownership belongs to a thread.
    const Zephrane::UniqueHandle mutex(::CreateMutexW(nullptr, TRUE, L"Global\\925307EC846D458b9B0CFDA691F052A4"));
    EXPECT_TRUE(mutex.valid());
    held.CountDown();
    done.Wait();
    ::ReleaseMutex(mutex.get());
  });
  held.Wait();
  EXPECT_EQ(Corvane::selectInstalledAppCode(), L"Brask") << "while another thread owns the mutex";
  done.CountDown();
  holder.join();
}

}  // namespace
