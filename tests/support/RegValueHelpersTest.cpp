/*
 * Checks the registry value helpers against a per-test scratch key under HKEY_CURRENT_USER, in two
 * forms. Plain values are written and read through the system ANSI code page: wide text arrives as
 * UTF-16 with its NULs added, and writes stop at the size given. Protected values are stored as
 * REG_BINARY blobs 32 bytes longer than their narrowed payload; they are checked when read and
 * reported with their original type. The fixture wraps QueryRegValue and SetRegValue with the
 * scratch path, and results are compared with the raw bytes PutRaw and RawValue put and fetch, and
 * with the blobs from ProtectedValueTestSupport. The last tests call the helpers' inner steps
 * directly, with buffers that run on past the payload.
 */
#include "support/zephrane/ProtectedRegistryValue.h"
#include "support/zephrane/RegValueHelpers.h"
#include "tests/support/ProtectedValueTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using test::ByteSize;
using test::Bytes;
using test::kAbcTextBlob;
using test::kDwordOneBlob;
using test::kMultiStringBlob;
using test::List;
using test::PackBlob;

// What a text becomes after a trip through a code page.
std::wstring ThroughCodePage(UINT codePage, const std::wstring& text) {
  // Each conversion is made twice, the first time with no buffer to learn the count; -1 makes both
  // counts include the terminating NUL, so both buffers hold it.
  const int bytes = ::WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(codePage, 0, text.c_str(), -1, &narrow[0], bytes, nullptr, nullptr);
  const int chars = ::MultiByteToWideChar(codePage, 0, narrow.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(chars), L'\0');
  ::MultiByteToWideChar(codePage, 0, narrow.c_str(), -1, &wide[0], chars);
  // Drops the NUL that the second count took in, so callers can append L'\0' and compare with a
  // read that returns its terminator.
  wide.resize(wide.size() - 1);
  return wide;
}

// Every value lives under path_, the scratch key of ScratchKeyTest; key_ holds that key open for
// the tests that hand a handle to the helpers.
class RegValueHelpersTest : public test::ScratchKeyTest {
 protected:
  // With no relative path this is the scratch key itself; otherwise it is a key below it, which
  // Set creates when missing (see SetCreatesTheKeyAndWritesPlainStrings).
  std::wstring Sub(const wchar_t* relative) const { return relative == nullptr ? path_ : path_ + L"\\" + relative; }

  std::uint32_t Query(const wchar_t* name, DWORD* type, void* data, DWORD* size, bool protectedValue,
                      const wchar_t* relative = nullptr) const {
    // protectedValue selects the read that unpacks and checks a protected blob; with false the
    // stored bytes and type come back as they are, blobs included.
    return QueryRegValue(HKEY_CURRENT_USER, Sub(relative).c_str(), name, type, static_cast<BYTE*>(data), size,
                         protectedValue);
  }

  std::uint32_t Set(const wchar_t* name, DWORD type, const void* data, DWORD size, std::uint32_t flags,
                    const wchar_t* relative = nullptr) const {
    return SetRegValue(HKEY_CURRENT_USER, Sub(relative).c_str(), name, type, static_cast<const BYTE*>(data), size,
                       flags);
  }

  std::uint32_t SetText(const wchar_t* name, const std::wstring& text, std::uint32_t flags, DWORD type = REG_SZ) const {
    // The size counts the terminating NUL, so "x" is written as 4 bytes.
    return Set(name, type, text.c_str(), ByteSize(text) + sizeof(wchar_t), flags);
  }

  // The text of a string value (REG_SZ) or list (REG_MULTI_SZ), with the size and type the helpers report.
  std::wstring QueryText(const wchar_t* name, bool protectedValue, DWORD* type = nullptr, DWORD* size = nullptr,
                         std::uint32_t* result = nullptr) const {
    // 400 characters give 800 bytes of room; the '#' filler shows where the helpers wrote nothing.
    std::vector<wchar_t> buffer(400, L'#');
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    DWORD valueType = 0;
    const std::uint32_t code = Query(name, &valueType, buffer.data(), &bytes, protectedValue);
    if (result != nullptr) *result = code;
    if (type != nullptr) *type = valueType;
    if (size != nullptr) *size = bytes;
    // A failed read yields a marker instead of the buffer, so a comparison with the expected text
    // fails and shows the code.
    if (code != 0) return L"<error " + std::to_wstring(code) + L">";
    // bytes / 2 characters, NULs included: a REG_SZ of "abc" comes back as four characters, the
    // last of them L'\0'.
    return std::wstring(buffer.data(), bytes / sizeof(wchar_t));
  }
};

TEST_F(RegValueHelpersTest, PlainTextArrivesAsUtf16) {
  const std::wstring text = L"C:\\Program Files\\Kestrane\\Corvane";
  // The stored size includes the NUL, 2 bytes past ByteSize(text).
  PutRaw(L"Install Dir", REG_SZ, text.c_str(), ByteSize(text) + 2);

  std::vector<wchar_t> buffer(260, L'#');
  DWORD size = 520;
  DWORD type = 0;
  ASSERT_EQ(Query(L"Install Dir", &type, buffer.data(), &size, false), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, ByteSize(text) + 2);
  EXPECT_EQ(std::wstring(buffer.data()), text);

  size = 520;
  // A null buffer with a size only measures: the call succeeds and reports the bytes the text
  // needs.
  ASSERT_EQ(Query(L"Install Dir", &type, nullptr, &size, false), 0u);
  EXPECT_EQ(size, ByteSize(text) + 2);

  // Too small: the bytes needed, and no partial (or narrow) text left in the buffer.
  wchar_t small[2] = {L'#', L'#'};
  // 4 bytes against the 68 that the 33 characters and the NUL need: the read fails with 234
  // (ERROR_MORE_DATA), reports 68, and clears the 4 bytes it was given.
  size = 4;
  EXPECT_EQ(Query(L"Install Dir", &type, small, &size, false), 234u);
  EXPECT_EQ(size, ByteSize(text) + 2);
  EXPECT_EQ(small[0], L'\0');
  EXPECT_EQ(small[1], L'\0');
}

TEST_F(RegValueHelpersTest, OtherPlainTypesArriveAsStored) {
  const std::uint32_t number = 0x01020304;
  // Non-text types are not converted, so the DWORD's four bytes come back unchanged.
  PutRaw(L"Number", REG_DWORD, &number, 4);
  std::uint32_t out = 0;
  DWORD size = 4;
  DWORD type = 0;
  ASSERT_EQ(Query(L"Number", &type, &out, &size, false), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(out, number);

  // Only the literal's three bytes are passed, not its terminator.
  ASSERT_EQ(Set(L"Bytes", REG_BINARY, "\x01\x00\x02", 3, 0), 0u);
  EXPECT_EQ(RawValue(L"Bytes", &type), (Bytes{1, 0, 2}));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  std::uint8_t two[2] = {};
  size = 2;
  // Too small a buffer for raw bytes also gives 234, with the 3 bytes needed.
  EXPECT_EQ(Query(L"Bytes", &type, two, &size, false), 234u);
  EXPECT_EQ(size, 3u);
}

TEST_F(RegValueHelpersTest, MissingKeyOrValue) {
  DWORD type = 0;
  DWORD size = 0;
  // 2 (ERROR_FILE_NOT_FOUND) stands for a missing key and a missing value alike, for plain and
  // protected reads and for deletes.
  EXPECT_EQ(Query(L"Install Dir", &type, nullptr, &size, false, L"no such key"), 2u);
  EXPECT_EQ(Query(L"no such value", &type, nullptr, &size, false), 2u);
  EXPECT_EQ(Query(L"no such value", &type, nullptr, &size, true), 2u);
  EXPECT_EQ(DeleteRegValue(HKEY_CURRENT_USER, path_.c_str(), L"no such value"), 2u);
  EXPECT_EQ(DeleteRegValue(HKEY_CURRENT_USER, Sub(L"no such key").c_str(), L"value"), 2u);
}

TEST_F(RegValueHelpersTest, SetCreatesTheKeyAndWritesPlainStrings) {
  const std::wstring folder = L"C:\\PROGRA~1\\Kestrane\\ksutil\\1.2";
  // The two-level relative key does not exist yet; the write makes it.
  ASSERT_EQ(Set(L"ksutil64_install_dir", REG_SZ, folder.c_str(), ByteSize(folder) + 2, 0, L"Kestrane\\Platform"), 0u);
  DWORD type = 0;
  const Bytes raw = RawValue(L"ksutil64_install_dir", &type, L"Kestrane\\Platform");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / 2), folder + L'\0');

  // An expandable string stays whole and keeps its type.
  const std::wstring expandable = L"%ProgramFiles%\\Kestrane";
  ASSERT_EQ(SetText(L"Expand", expandable, 0, REG_EXPAND_SZ), 0u);
  const Bytes rawExpand = RawValue(L"Expand", &type);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(rawExpand.data()), rawExpand.size() / 2), expandable + L'\0');
  DWORD size = 0;
  // A plain read returns REG_EXPAND_SZ text as stored, its variables not expanded.
  EXPECT_EQ(QueryText(L"Expand", false, &type, &size), expandable + L'\0');
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));

  const std::wstring list = List({L"one", L"two"});
  // List() closes each string and the list with NULs, so the size is ByteSize(list) with nothing
  // added.
  ASSERT_EQ(Set(L"List", REG_MULTI_SZ, list.c_str(), ByteSize(list), 0), 0u);
  const Bytes rawList = RawValue(L"List", &type);
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(rawList.data()), rawList.size() / 2), list);
  EXPECT_EQ(QueryText(L"List", false, &type, &size), list);
  EXPECT_EQ(size, ByteSize(list));

  // A list buffer one character short: 234, the size needed, and a zero-filled buffer.
  std::vector<wchar_t> short_(list.size() - 1, L'#');
  // One character (2 bytes) short of the list: the helper reports the full size and zero-fills the
  // buffer instead of leaving part of the list in it.
  size = ByteSize(list) - 2;
  EXPECT_EQ(Query(L"List", &type, short_.data(), &size, false), 234u);
  EXPECT_EQ(size, ByteSize(list));
  EXPECT_EQ(short_, std::vector<wchar_t>(list.size() - 1, L'\0'));
}

TEST_F(RegValueHelpersTest, TextIsReadWithinTheGivenSize) {
  const std::wstring longer = L"abcdef";
  // Only 6 bytes, the first three characters, are given; "def" is never written and the read adds
  // the NUL.
  ASSERT_EQ(Set(L"Plain", REG_SZ, longer.c_str(), 6, 0), 0u);
  EXPECT_EQ(QueryText(L"Plain", false), std::wstring(L"abc", 4));
  // The protected write also stops at 6 bytes, so its blob is the one for "abc".
  ASSERT_EQ(Set(L"Protected", REG_SZ, longer.c_str(), 6, kRegValueProtected), 0u);
  EXPECT_EQ(RawValue(L"Protected"), kAbcTextBlob);
  const std::wstring list(L"ab\0cdef", 7);
  // 10 bytes cover "ab\0cd"; the read closes both the last string and the list.
  ASSERT_EQ(Set(L"List", REG_MULTI_SZ, list.c_str(), 10, 0), 0u);
  EXPECT_EQ(QueryText(L"List", false), List({L"ab", L"cd"}));
}

TEST_F(RegValueHelpersTest, EmptyAndUnterminatedPlainStrings) {
  // A zero-length text or list reads back as a single NUL character, 2 bytes.
  PutRaw(L"Empty", REG_SZ, L"", 0);
  PutRaw(L"EmptyList", REG_MULTI_SZ, L"", 0);
  DWORD size = 0;
  std::uint32_t result = 1;
  EXPECT_EQ(QueryText(L"Empty", false, nullptr, &size, &result), std::wstring(1, L'\0'));
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(QueryText(L"EmptyList", false, nullptr, &size), std::wstring(1, L'\0'));
  EXPECT_EQ(size, 2u);

  // Stored without their NULs (the character past the size is not a NUL, so the registry adds none).
  PutRaw(L"Cut", REG_SZ, L"abcX", 6);
  // The read adds the missing NUL: 6 stored bytes become 8.
  EXPECT_EQ(QueryText(L"Cut", false, nullptr, &size), std::wstring(L"abc", 4));
  EXPECT_EQ(size, 8u);
  wchar_t exact[4] = {L'#', L'#', L'#', L'#'};
  // A buffer of 8 bytes, the size the read reports rather than the 6 stored, takes the text with
  // its added NUL.
  size = sizeof(exact);
  ASSERT_EQ(Query(L"Cut", nullptr, exact, &size, false), 0u);
  EXPECT_EQ(std::wstring(exact, 4), std::wstring(L"abc", 4));

  PutRaw(L"CutList", REG_MULTI_SZ, L"ab\0cdX", 10);
  // Two NULs are added to "ab\0cd", one closing the last string and one the list: 10 stored bytes
  // become 14.
  EXPECT_EQ(QueryText(L"CutList", false, nullptr, &size), List({L"ab", L"cd"}));
  EXPECT_EQ(size, 14u);
}

TEST_F(RegValueHelpersTest, TextPassesThroughTheAnsiCodePage) {
  const std::wstring text = L"A\u00e9\u4e2d\u0416Z";
  ASSERT_EQ(SetText(L"Plain", text, 0), 0u);
  // Plain text goes through the system code page (CP_ACP) and protected text through the thread's
  // (CP_THREAD_ACP); characters a page lacks come back changed, so each expectation is built
  // through the same page.
  EXPECT_EQ(QueryText(L"Plain", false), ThroughCodePage(CP_ACP, text) + L'\0');
  ASSERT_EQ(SetText(L"Protected", text, kRegValueProtected), 0u);
  EXPECT_EQ(QueryText(L"Protected", true), ThroughCodePage(CP_THREAD_ACP, text) + L'\0');
}

// With the thread in a locale of its own the two code pages differ: protected payloads follow the thread, plain
// text and names the system code page that the ANSI registry API itself uses.
TEST_F(RegValueHelpersTest, ProtectedTextFollowsTheThreadCodePageAndPlainTextTheSystemOne) {
  const LCID russian = MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA), SORT_DEFAULT);
  const LCID before = ::GetThreadLocale();
  // The test needs a thread code page that differs from the system one; it skips when the system
  // code page is 1251 or the thread locale can't be set.
  if (::GetACP() == 1251 || !::SetThreadLocale(russian)) GTEST_SKIP() << "no second code page for this thread";
  // Puts the thread locale back on every exit, skips and failed assertions included, so later
  // tests run in the locale they started with.
  struct RestoreLocale {
    LCID locale;
    ~RestoreLocale() { ::SetThreadLocale(locale); }
  } restore{before};
  char zhe = 0;
  // Setting the locale need not change CP_THREAD_ACP; the test goes on only if Ж now converts to
  // the single byte the payload check below expects.
  if (::WideCharToMultiByte(CP_THREAD_ACP, 0, L"\u0416", 1, &zhe, 1, nullptr, nullptr) != 1 ||
      static_cast<std::uint8_t>(zhe) != 0xC6) {
    GTEST_SKIP() << "the thread's code page does not follow its locale here";
  }

  const std::wstring text = L"\u0416";
  ASSERT_EQ(SetText(L"Protected", text, kRegValueProtected), 0u);
  DWORD storedType = 0;
  Bytes payload;
  // Unpack splits the stored blob and returns 0 when it is well formed; the payload is the
  // narrowed letter and its NUL, two bytes.
  ASSERT_EQ(test::Unpack(RawValue(L"Protected"), &storedType, &payload), 0u);
  EXPECT_EQ(payload, (Bytes{0xC6, 0}));
  EXPECT_EQ(QueryText(L"Protected", true), text + L'\0');

  ASSERT_EQ(SetText(L"Plain", text, 0), 0u);
  EXPECT_EQ(QueryText(L"Plain", false), ThroughCodePage(CP_ACP, text) + L'\0');
  // Under the system code page the letter does not survive, which shows that the two reads used
  // different pages.
  EXPECT_NE(QueryText(L"Plain", false), text + L'\0') << "the system code page has no such letter";
}

TEST_F(RegValueHelpersTest, ProtectedValuesMatchDerivedBlobs) {
  ASSERT_EQ(SetText(L"Text", L"abc", kRegValueProtected), 0u);
  DWORD type = 0;
  // A protected text is stored as REG_BINARY; its original type is kept inside the blob and is
  // what a protected read reports.
  EXPECT_EQ(RawValue(L"Text", &type), kAbcTextBlob);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));

  DWORD size = 0;
  EXPECT_EQ(QueryText(L"Text", true, &type, &size), std::wstring(L"abc", 4));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 8u);

  Bytes blob(64);
  size = static_cast<DWORD>(blob.size());
  // A plain read of a protected value returns the blob itself, typed REG_BINARY.
  ASSERT_EQ(Query(L"Text", &type, blob.data(), &size, false), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + size), kAbcTextBlob);

  const std::uint32_t one = 1;
  ASSERT_EQ(Set(L"Number", REG_DWORD, &one, 4, kRegValueProtected), 0u);
  // A protected DWORD is stored as a fixed blob and reads back as REG_DWORD with its value.
  EXPECT_EQ(RawValue(L"Number"), kDwordOneBlob);
  std::uint32_t out = 0;
  size = 4;
  ASSERT_EQ(Query(L"Number", &type, &out, &size, true), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(out, 1u);

  const std::wstring list = List({L"a", L"bc"});
  ASSERT_EQ(Set(L"List", REG_MULTI_SZ, list.c_str(), ByteSize(list), kRegValueProtected), 0u);
  EXPECT_EQ(RawValue(L"List"), kMultiStringBlob);
  EXPECT_EQ(QueryText(L"List", true, &type, &size), list);
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
}

TEST_F(RegValueHelpersTest, ProtectedReadsReportSizesAndShortBuffers) {
  ASSERT_EQ(SetText(L"Text", L"abc", kRegValueProtected), 0u);
  DWORD type = 0;
  DWORD size = 0;
  // Measuring works for protected values: 8 bytes for "abc" and its NUL once widened.
  ASSERT_EQ(Query(L"Text", &type, nullptr, &size, true), 0u);
  EXPECT_EQ(size, 8u);
  // A null size and a null buffer are accepted when a type is asked for; asking for nothing at all
  // is refused with 87 (ERROR_INVALID_PARAMETER).
  ASSERT_EQ(Query(L"Text", &type, nullptr, nullptr, true), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(Query(L"Text", nullptr, nullptr, nullptr, true), 87u);
  wchar_t small[2] = {L'#', L'#'};
  size = sizeof(small);
  // A protected text too large for the buffer gives 234 and the widened size, 8.
  EXPECT_EQ(Query(L"Text", &type, small, &size, true), 234u);
  EXPECT_EQ(size, 8u);

  const std::uint32_t one = 1;
  ASSERT_EQ(Set(L"Number", REG_DWORD, &one, 4, kRegValueProtected), 0u);
  std::uint8_t two[2] = {0xee, 0xee};
  size = 2;
  // For a non-text value a short buffer is left as it was, unlike text buffers, which are
  // zero-filled.
  EXPECT_EQ(Query(L"Number", &type, two, &size, true), 234u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(two[0], 0xee);

  const std::wstring list = List({L"a", L"bc"});
  ASSERT_EQ(Set(L"List", REG_MULTI_SZ, list.c_str(), ByteSize(list), kRegValueProtected), 0u);
  std::vector<wchar_t> shortList(list.size() - 1, L'#');
  size = ByteSize(list) - 2;
  // A protected list one character short behaves like a plain one: 234, the full size and a zeroed
  // buffer.
  EXPECT_EQ(Query(L"List", &type, shortList.data(), &size, true), 234u);
  EXPECT_EQ(size, ByteSize(list));
  EXPECT_EQ(shortList, std::vector<wchar_t>(list.size() - 1, L'\0'));

  // A blob above the first read's buffer.
  Bytes large(368);
  for (std::size_t index = 0; index < large.size(); ++index) large[index] = static_cast<std::uint8_t>(index * 7);
  ASSERT_EQ(Set(L"Large", REG_BINARY, large.data(), static_cast<DWORD>(large.size()), kRegValueProtected), 0u);
  // 368 payload bytes plus the blob's own 32 give 400.
  EXPECT_EQ(RawValue(L"Large").size(), 400u);
  Bytes back(400);
  size = static_cast<DWORD>(back.size());
  ASSERT_EQ(Query(L"Large", &type, back.data(), &size, true), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  // A protected binary payload comes back byte for byte.
  EXPECT_EQ(Bytes(back.begin(), back.begin() + size), large);
}

TEST_F(RegValueHelpersTest, ProtectedWritesRefuseMissingData) {
  // A null payload or a zero size is refused with 87 before anything is written.
  EXPECT_EQ(Set(L"Text", REG_SZ, nullptr, 8, kRegValueProtected), 87u);
  EXPECT_EQ(Set(L"Text", REG_SZ, L"abc", 0, kRegValueProtected), 87u);
  EXPECT_TRUE(RawValue(L"Text").empty());
}

TEST_F(RegValueHelpersTest, DamagedOrForeignValuesAreRefused) {
  const std::uint32_t number = 1;
  PutRaw(L"Plain", REG_DWORD, &number, 4);
  DWORD type = 0;
  DWORD size = 0;
  // A protected read refuses a value that is not a protected blob with 13 (ERROR_INVALID_DATA).
  EXPECT_EQ(Query(L"Plain", &type, nullptr, &size, true), 13u);

  // Flipping the lowest or highest bit of any single byte of a valid blob must make both a full
  // read and a size-only read fail with 13, so no byte escapes the check.
  for (std::size_t position = 0; position < kAbcTextBlob.size(); ++position) {
    for (std::uint8_t flip : {0x01, 0x80}) {
      Bytes blob = kAbcTextBlob;
      blob[position] ^= flip;
      PutRaw(L"Damaged", REG_BINARY, blob);
      wchar_t buffer[8] = {};
      size = sizeof(buffer);
      ASSERT_EQ(Query(L"Damaged", &type, buffer, &size, true), 13u) << position;
      size = 0;
      ASSERT_EQ(Query(L"Damaged", &type, nullptr, &size, true), 13u) << position;
    }
  }
}

// A valid digest is no proof of a well-formed payload: text without its NULs stays inside the payload.
TEST_F(RegValueHelpersTest, ForgedPayloadsWithoutNulsStayInside) {
  // PackBlob gives a blob that passes the check but whose text payload has no NUL; the read must
  // still stop at the payload's end and add one, 8 bytes.
  PutRaw(L"Text", REG_BINARY, PackBlob(Bytes{'a', 'b', 'c'}, REG_SZ));
  DWORD size = 0;
  EXPECT_EQ(QueryText(L"Text", true, nullptr, &size), std::wstring(L"abc", 4));
  EXPECT_EQ(size, 8u);
  // A forged list without its closing NULs gets both added: 14 bytes.
  PutRaw(L"List", REG_BINARY, PackBlob(Bytes{'a', 'b', 0, 'c', 'd'}, REG_MULTI_SZ));
  EXPECT_EQ(QueryText(L"List", true, nullptr, &size), List({L"ab", L"cd"}));
  EXPECT_EQ(size, 14u);

  // The payload of a small value is read into a buffer on the stack. A longer payload read just before, from the same
  // place, leaves its bytes right behind the forged one: a read that measured the payload by its NUL would take them.
  Bytes longer(900, 'X');
  longer.push_back('\0');
  // 900 'X' bytes and a NUL, read first so that its bytes may be left in the stack buffer the
  // forged read then uses.
  PutRaw(L"Longer", REG_BINARY, PackBlob(longer, REG_SZ));
  std::vector<wchar_t> first(1000);
  std::vector<wchar_t> text(1000, L'#');
  DWORD firstSize = static_cast<DWORD>(first.size() * sizeof(wchar_t));
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  DWORD type = 0;
  // Both reads call readProtectedValue directly, with the open scratch key and a narrow name, so
  // no other call comes between them.
  const std::uint32_t firstRead = RegValueHelpers::readProtectedValue(
      key_.get(), "Longer", CP_ACP, &type, reinterpret_cast<BYTE*>(first.data()), &firstSize);
  const std::uint32_t forgedRead = RegValueHelpers::readProtectedValue(
      key_.get(), "Text", CP_ACP, &type, reinterpret_cast<BYTE*>(text.data()), &size);
  EXPECT_EQ(firstRead, 0u);
  EXPECT_EQ(forgedRead, 0u);
  // 8 bytes, "abc" and one NUL, with none of the leftover 'X' bytes.
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::wstring(text.data(), 4), std::wstring(L"abc", 4));
}

TEST_F(RegValueHelpersTest, EmptyNamesAddressTheKeyItselfAndItsDefaultValue) {
  const std::wstring text = L"default";
  const DWORD bytes = ByteSize(text) + 2;
  // A null sub-key path and a null name address the open key and its default value.
  ASSERT_EQ(SetRegValue(key_.get(), nullptr, nullptr, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes, 0),
            0u);
  DWORD type = 0;
  const Bytes raw = RawValue(nullptr, &type);
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / 2), text + L'\0');
  wchar_t buffer[16] = {};
  DWORD size = sizeof(buffer);
  // Empty strings act like nulls here and in the delete below.
  ASSERT_EQ(QueryRegValue(key_.get(), L"", L"", &type, reinterpret_cast<BYTE*>(buffer), &size, false), 0u);
  EXPECT_EQ(std::wstring(buffer), text);
  EXPECT_EQ(DeleteRegValue(key_.get(), nullptr, L""), 0u);
  EXPECT_TRUE(RawValue(nullptr).empty());
}

// Names, texts and payloads above the size kept on the stack.
TEST_F(RegValueHelpersTest, LongNamesAndValues) {
  const std::wstring name(1100, L'n');
  std::wstring text;
  for (int index = 0; index < 1500; ++index) text += static_cast<wchar_t>(L'a' + index % 26);
  ASSERT_EQ(SetText(name.c_str(), text, 0), 0u);
  std::vector<wchar_t> buffer(text.size() + 1, L'#');
  DWORD size = ByteSize(text) + 2;
  DWORD type = 0;
  ASSERT_EQ(Query(name.c_str(), &type, buffer.data(), &size, false), 0u);
  EXPECT_EQ(std::wstring(buffer.data()), text);

  ASSERT_EQ(SetText(L"Protected", text, kRegValueProtected), 0u);
  // The blob is 32 bytes plus the narrowed text and its NUL; the letters take one byte each, 1501
  // in all.
  EXPECT_EQ(RawValue(L"Protected").size(), 32u + text.size() + 1);
  size = ByteSize(text) + 2;
  ASSERT_EQ(Query(L"Protected", &type, buffer.data(), &size, true), 0u);
  EXPECT_EQ(std::wstring(buffer.data()), text);
  EXPECT_EQ(DeleteRegValue(HKEY_CURRENT_USER, path_.c_str(), name.c_str()), 0u);
}

TEST_F(RegValueHelpersTest, DeleteRemovesTheValue) {
  ASSERT_EQ(SetText(L"Gone", L"soon", 0), 0u);
  EXPECT_EQ(DeleteRegValue(HKEY_CURRENT_USER, path_.c_str(), L"Gone"), 0u);
  DWORD size = 0;
  // After the delete the value reads as missing, 2.
  EXPECT_EQ(Query(L"Gone", nullptr, nullptr, &size, false), 2u);
}

TEST_F(RegValueHelpersTest, EveryoneIsGrantedOnRequest) {
  // Precondition: keys made here do not grant Everyone by themselves.
  ASSERT_EQ(SetText(L"Value", L"x", 0, REG_SZ), 0u);
  // The later checks mean something only if a plain write grants no such access.
  ASSERT_FALSE(test::GrantsEveryoneFullAccess(HKEY_CURRENT_USER, path_));

  // Flag 2: only a key that the call creates.
  ASSERT_EQ(SetText(L"Value", L"x", kRegValueGrantEveryoneIfCreated), 0u);
  // The scratch key already exists, so the if-created flag grants nothing.
  EXPECT_FALSE(test::GrantsEveryoneFullAccess(HKEY_CURRENT_USER, path_));
  // The relative key Created is new, so the same flag grants Everyone on it.
  ASSERT_EQ(Set(L"Value", REG_SZ, L"x", 4, kRegValueGrantEveryoneIfCreated, L"Created"), 0u);
  EXPECT_TRUE(test::GrantsEveryoneFullAccess(HKEY_CURRENT_USER, Sub(L"Created")));

  // Flag 4 on an existing key: the key and its whole sub-tree.
  Zephrane::UniqueHkey deep;
  // Three levels are made beforehand, without the grant, so the flag on Tree must reach keys the
  // write itself did not create.
  ASSERT_EQ(::RegCreateKeyExW(key_.get(), L"Tree\\Inner\\Deepest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, deep.put(),
                              nullptr),
            ERROR_SUCCESS);
  deep.reset();
  ASSERT_FALSE(test::GrantsEveryoneFullAccess(HKEY_CURRENT_USER, Sub(L"Tree\\Inner\\Deepest")));
  ASSERT_EQ(Set(L"Value", REG_SZ, L"x", 4, kRegValueGrantEveryone, L"Tree"), 0u);
  EXPECT_TRUE(test::GrantsEveryoneFullAccess(HKEY_CURRENT_USER, Sub(L"Tree")));
  EXPECT_TRUE(test::GrantsEveryoneFullAccess(HKEY_CURRENT_USER, Sub(L"Tree\\Inner")));
  EXPECT_TRUE(test::GrantsEveryoneFullAccess(HKEY_CURRENT_USER, Sub(L"Tree\\Inner\\Deepest")));
  EXPECT_EQ(QueryText(L"Value", false), std::wstring(L"x", 2));
}

// The bytes of a UTF-16 text as they arrive in a caller's buffer.
Bytes Utf16Bytes(const std::wstring& text) {
  // The text's bytes as they lie in memory, ByteSize(text) of them; callers put any NULs into the
  // text itself.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return Bytes(bytes, bytes + ByteSize(text));
}

// A read hands its payload to the delivery step in a temporary buffer that may go on beyond the payload with other
// bytes and no NUL: nothing of them may reach the caller, neither in the value nor in the size.
TEST(RegValueHelperStepsTest, DeliveryStaysWithinThePayload) {
  // expandIsText decides whether REG_EXPAND_SZ is widened like REG_SZ or handed over as raw bytes;
  // texts and lists gain the NULs their payload lacks.
  struct Case {
    const char* what;
    DWORD type;
    bool expandIsText;
    std::string payload;
    Bytes delivered;
  } const cases[] = {
      {"text without its NUL", REG_SZ, false, "abc", Utf16Bytes(std::wstring(L"abc", 4))},
      {"text with its NUL", REG_SZ, false, std::string("ab\0", 3), Utf16Bytes(std::wstring(L"ab", 3))},
      {"expandable text read as text", REG_EXPAND_SZ, true, "%a%", Utf16Bytes(std::wstring(L"%a%", 4))},
      {"expandable text read as bytes", REG_EXPAND_SZ, false, "%a%", Bytes{'%', 'a', '%'}},
      {"list without its last NULs", REG_MULTI_SZ, false, std::string("ab\0cd", 5), Utf16Bytes(List({L"ab", L"cd"}))},
      {"other bytes", REG_BINARY, false, "abc", Bytes{'a', 'b', 'c'}},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.what);
    // 32 'X' bytes and no NUL follow each payload while length covers only the payload, so any 'X'
    // in the output means a read past it.
    const std::string memory = entry.payload + std::string(32, 'X');
    const auto* payload = reinterpret_cast<const std::uint8_t*>(memory.data());
    const DWORD length = static_cast<DWORD>(entry.payload.size());

    DWORD size = 0;
    // A null buffer gets only the size the delivered value needs.
    EXPECT_EQ(RegValueHelpers::deliverValue(CP_ACP, entry.expandIsText, entry.type, payload, length, nullptr, &size),
              0u);
    EXPECT_EQ(size, entry.delivered.size());

    Bytes buffer(128, '#');
    size = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(
        RegValueHelpers::deliverValue(CP_ACP, entry.expandIsText, entry.type, payload, length, buffer.data(), &size),
        0u);
    ASSERT_EQ(size, entry.delivered.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), entry.delivered);

    // One byte short of the value: too small, with the size the value needs.
    size = static_cast<DWORD>(entry.delivered.size() - 1);
    EXPECT_EQ(
        RegValueHelpers::deliverValue(CP_ACP, entry.expandIsText, entry.type, payload, length, buffer.data(), &size),
        234u);
    EXPECT_EQ(size, entry.delivered.size());
  }
}

TEST(RegValueHelperStepsTest, ConvertMultiStringReportsAndZeroFills) {
  const char list[] = "a\0b\0";  // two one-character strings, the final NUL
  wchar_t buffer[5];
  struct Case {
    DWORD capacity;
    std::uint32_t result;
  } const cases[] = {{10, 0}, {12, 0}, {8, 234}, {9, 234}, {2, 234}};
  for (const auto& entry : cases) {
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    DWORD size = entry.capacity;
    // sizeof(list) is 5: the four bytes written out and the literal's own NUL, which closes the
    // list.
    EXPECT_EQ(RegValueHelpers::convertMultiStringA(CP_ACP, list, sizeof(list), buffer, &size), entry.result)
        << entry.capacity;
    // The needed size is reported whether or not the buffer was large enough.
    EXPECT_EQ(size, 10u);
    if (entry.result == 0) {
      EXPECT_EQ(std::wstring(buffer, 5), std::wstring(L"a\0b\0\0", 5));
    } else {
      // On failure the capacity/2 characters in reach are zeroed: 9 bytes clear four characters, 2
      // bytes one.
      EXPECT_EQ(std::wstring(buffer, entry.capacity / 2), std::wstring(entry.capacity / 2, L'\0'));
    }
  }
  DWORD size = 0;
  // With no buffer the call only measures.
  EXPECT_EQ(RegValueHelpers::convertMultiStringA(CP_ACP, list, sizeof(list), nullptr, &size), 0u);
  EXPECT_EQ(size, 10u);
  // A null size pointer is refused with 87.
  EXPECT_EQ(RegValueHelpers::convertMultiStringA(CP_ACP, list, sizeof(list), buffer, nullptr), 87u);
  size = 10;
  // A list holding only its closing NUL widens to one character, 2 bytes.
  EXPECT_EQ(RegValueHelpers::convertMultiStringA(CP_ACP, "", 1, buffer, &size), 0u);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(buffer[0], L'\0');
}

TEST(RegValueHelperStepsTest, NarrowMultiStringGrowsByWhatItNeeds) {
  std::unique_ptr<char[]> out;
  DWORD length = 0;
  // An empty list of size 0 still yields a closing NUL, length 1.
  ASSERT_EQ(RegValueHelpers::narrowMultiString(CP_ACP, L"", 0, out, &length), 0u);
  EXPECT_EQ(std::string(out.get(), length), std::string(1, '\0'));

  // UTF-8 needs more bytes than the UTF-16 list has: the buffer grows past the given size.
  const std::wstring list = List({L"\u4e2d\u6587", L"\u00e9"});
  // The list is 10 bytes in UTF-16, five characters, but 11 in UTF-8: 3 bytes for each CJK letter,
  // 2 for é and three NULs.
  ASSERT_EQ(RegValueHelpers::narrowMultiString(CP_UTF8, list.c_str(), ByteSize(list), out, &length), 0u);
  EXPECT_EQ(std::string(out.get(), length), std::string("\xe4\xb8\xad\xe6\x96\x87\0\xc3\xa9\0\0", 11));

  // The list is read within the given size only.
  ASSERT_EQ(RegValueHelpers::narrowMultiString(CP_ACP, L"ab\0cdef\0", 10, out, &length), 0u);
  EXPECT_EQ(std::string(out.get(), length), std::string("ab\0cd\0\0", 7));

  // A null list or a null length pointer is refused with 87.
  EXPECT_EQ(RegValueHelpers::narrowMultiString(CP_ACP, nullptr, 4, out, &length), 87u);
  EXPECT_EQ(RegValueHelpers::narrowMultiString(CP_ACP, L"a\0", 4, out, nullptr), 87u);
}

TEST(RegValueHelperStepsTest, CodePageConversionsMeasureAndRefuse) {
  std::int32_t count = 0;
  // Null text or a null count is refused with 87 in both directions.
  EXPECT_EQ(RegValueHelpers::WideToAnsi(CP_ACP, nullptr, nullptr, &count), 87u);
  EXPECT_EQ(RegValueHelpers::WideToAnsi(CP_ACP, L"abc", nullptr, nullptr), 87u);
  EXPECT_EQ(RegValueHelpers::AnsiToWide(CP_ACP, nullptr, nullptr, &count), 87u);
  EXPECT_EQ(RegValueHelpers::AnsiToWide(CP_ACP, "abc", nullptr, nullptr), 87u);

  // Counts include the terminator: 'a', the two UTF-8 bytes of é and the NUL make 4.
  ASSERT_EQ(RegValueHelpers::WideToAnsi(CP_UTF8, L"a\u00e9", nullptr, &count), 0u);
  EXPECT_EQ(count, 4);
  char narrow[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  count = 3;
  // A count below 4 gives 234 and the count needed.
  EXPECT_EQ(RegValueHelpers::WideToAnsi(CP_UTF8, L"a\u00e9", narrow, &count), 234u);
  EXPECT_EQ(count, 4);
  count = 8;
  ASSERT_EQ(RegValueHelpers::WideToAnsi(CP_UTF8, L"a\u00e9", narrow, &count), 0u);
  EXPECT_EQ(count, 4);
  // The bytes past the text, up to the count given, are zeroed as well.
  EXPECT_EQ(std::string(narrow, 8), std::string("a\xc3\xa9\0\0\0\0\0", 8));

  ASSERT_EQ(RegValueHelpers::AnsiToWide(CP_UTF8, "a\xc3\xa9", nullptr, &count), 0u);
  // Back to wide: 'a', é and the NUL make 3 characters.
  EXPECT_EQ(count, 3);
  wchar_t wide[3] = {};
  count = 2;
  EXPECT_EQ(RegValueHelpers::AnsiToWide(CP_UTF8, "a\xc3\xa9", wide, &count), 234u);
  EXPECT_EQ(count, 3);
  count = 3;
  ASSERT_EQ(RegValueHelpers::AnsiToWide(CP_UTF8, "a\xc3\xa9", wide, &count), 0u);
  EXPECT_EQ(std::wstring(wide, 3), std::wstring(L"a\u00e9\0", 3));
  count = 1;
  // An empty string converts to its NUL alone, count 1.
  ASSERT_EQ(RegValueHelpers::AnsiToWide(CP_UTF8, "", wide, &count), 0u);
  EXPECT_EQ(count, 1);
}

}  // namespace
