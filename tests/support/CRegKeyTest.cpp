/*
 * Exercises CRegKey, a facade that forwards to a shared CRegKeyImpl, against scratch keys under
 * HKEY_CURRENT_USER and, for the view test, HKEY_LOCAL_MACHINE. The typed Set and Query methods
 * are checked for round trips, type and size refusals, NUL-termination rules and buffer sizes. Key
 * operations cover create and open, delete-on-close, enumeration, change notification, tree
 * deletion and the 32- and 64-bit views. The security tests read DACLs back as SDDL text. The last
 * group replaces the implementation: an in-memory one shows that every typed operation goes
 * through the raw QueryValue and SetValue, and a facade with none fails every call with 14.
 */
#include "support/zephrane/CRegKey.h"

#include "support/zephrane/UniqueHandles.h"
#include "tests/harness/RegistryScratchKey.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Zephrane::CRegKey;
using Zephrane::internal::CRegKeyImpl;

// Named Win32 results; others are compared as bare numbers: 2 not found, 5 access denied, 6
// invalid handle, 122 insufficient buffer, 234 more data, 259 no more items.
constexpr DWORD kInvalidParameter = 87;
constexpr DWORD kInvalidData = 13;

// A key object opened on a fresh scratch key.
class RegKeyTest : public ::testing::Test {
 protected:
  // scratch_ is declared before key_, so the scratch key exists before this open, and key_ is
  // destroyed first.
  void SetUp() override { ASSERT_EQ(key_.Open(HKEY_CURRENT_USER, scratch_.Path().c_str(), KEY_ALL_ACCESS), 0u); }

  // Writes raw data the way another program could have left it.
  void WriteRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    // Calls RegSetValueExW directly on key_'s handle, so data the typed setters would refuse, such
    // as wrong sizes or missing NULs, can be stored.
    ASSERT_EQ(::RegSetValueExW(key_.GetHandle(), name, 0, type, static_cast<const BYTE*>(data), size), 0);
  }

  test::RegistryScratchKey scratch_{HKEY_CURRENT_USER, L"RegKey"};
  CRegKey key_;
};

TEST_F(RegKeyTest, TypedValuesRoundTrip) {
  EXPECT_EQ(key_.SetDWORDValue(L"dword", 0xDEADBEEFu), 0u);
  EXPECT_EQ(key_.SetQWORDValue(L"qword", 0x0123456789ABCDEFull), 0u);
  EXPECT_EQ(key_.SetStringValue(L"text", L"hello"), 0u);
  // The third argument selects REG_EXPAND_SZ instead of REG_SZ.
  EXPECT_EQ(key_.SetStringValue(L"expand", L"%TEMP%\\x", REG_EXPAND_SZ), 0u);
  const BYTE bytes[] = {0, 1, 2, 0xFF};
  EXPECT_EQ(key_.SetBinaryValue(L"binary", bytes, sizeof(bytes)), 0u);
  const GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(key_.SetGUIDValue(L"guid", guid), 0u);
  EXPECT_EQ(key_.SetMultiStringValue(L"multi", L"one\0two\0"), 0u);

  std::uint32_t dword = 0;
  EXPECT_EQ(key_.QueryDWORDValue(L"dword", dword), 0u);
  EXPECT_EQ(dword, 0xDEADBEEFu);
  std::uint64_t qword = 0;
  EXPECT_EQ(key_.QueryQWORDValue(L"qword", qword), 0u);
  EXPECT_EQ(qword, 0x0123456789ABCDEFull);
  std::wstring text;
  EXPECT_EQ(key_.QueryStringValue(L"text", text), 0u);
  EXPECT_EQ(text, L"hello");
  EXPECT_EQ(key_.QueryStringValue(L"expand", text), 0u);
  EXPECT_EQ(text, L"%TEMP%\\x") << "expandable text is returned unexpanded";
  BYTE read[8] = {};
  DWORD size = sizeof(read);
  EXPECT_EQ(key_.QueryBinaryValue(L"binary", read, &size), 0u);
  EXPECT_EQ(size, sizeof(bytes));
  EXPECT_EQ(std::memcmp(read, bytes, sizeof(bytes)), 0);
  GUID readGuid = {};
  EXPECT_EQ(key_.QueryGUIDValue(L"guid", readGuid), 0u);
  EXPECT_TRUE(::IsEqualGUID(readGuid, guid));
  // SetGUIDValue stores the GUID as braced text, which QueryStringValue reads like any string.
  EXPECT_EQ(key_.QueryStringValue(L"guid", text), 0u);
  EXPECT_EQ(text, L"{12345678-9ABC-DEF0-0102-030405060708}");
  wchar_t multi[16] = {};
  DWORD chars = 16;
  EXPECT_EQ(key_.QueryMultiStringValue(L"multi", multi, &chars), 0u);
  // chars counts the whole list: one, NUL, two, NUL and the closing NUL, 9 characters.
  EXPECT_EQ(chars, 9u);
  EXPECT_EQ(std::wstring(multi, 8), std::wstring(L"one\0two\0", 8));

  EXPECT_EQ(key_.DeleteValue(L"dword"), 0u);
  // 2 (ERROR_FILE_NOT_FOUND) once the value is deleted.
  EXPECT_EQ(key_.QueryDWORDValue(L"dword", dword), 2u);
}

TEST_F(RegKeyTest, TypedQueriesRefuseOtherTypes) {
  key_.SetStringValue(L"text", L"1");
  key_.SetDWORDValue(L"dword", 1);
  std::uint32_t dword = 42;
  std::uint64_t qword = 43;
  std::wstring text;
  BYTE bytes[8] = {};
  DWORD size = sizeof(bytes);
  wchar_t buffer[8] = {};
  DWORD chars = 8;
  // Each typed query checks the stored type and returns 13 without writing its output.
  EXPECT_EQ(key_.QueryDWORDValue(L"text", dword), kInvalidData);
  EXPECT_EQ(dword, 42u) << "out is untouched on failure";
  EXPECT_EQ(key_.QueryQWORDValue(L"dword", qword), kInvalidData);
  EXPECT_EQ(qword, 43u);
  EXPECT_EQ(key_.QueryBinaryValue(L"dword", bytes, &size), kInvalidData);
  EXPECT_EQ(key_.QueryStringValue(L"dword", text), kInvalidData);
  EXPECT_EQ(key_.QueryMultiStringValue(L"text", buffer, &chars), kInvalidData);

  // A DWORD stored with 8 bytes does not fit the 4-byte read.
  const std::uint64_t wide = 7;
  WriteRaw(L"long", REG_DWORD, &wide, sizeof(wide));
  // The type matches, but the 8 stored bytes exceed the 4-byte read, so the registry's 234 comes
  // through.
  EXPECT_EQ(key_.QueryDWORDValue(L"long", dword), 234u);
}

TEST_F(RegKeyTest, StringBufferFormReportsLengthAndChecksTermination) {
  key_.SetStringValue(L"text", L"abc");
  DWORD chars = 0;
  // With a null buffer, chars receives the size needed, NUL included.
  EXPECT_EQ(key_.QueryStringValue(L"text", nullptr, &chars), 0u);
  EXPECT_EQ(chars, 4u) << "the length includes the NUL";

  wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
  EXPECT_EQ(key_.QueryStringValue(L"text", buffer, &chars), 0u);
  EXPECT_STREQ(buffer, L"abc");
  EXPECT_EQ(chars, 4u);

  chars = 3;
  // 3 is one character short: the query fails with 234 and sets chars to 0, not to the 4 needed.
  EXPECT_EQ(key_.QueryStringValue(L"text", buffer, &chars), 234u);
  EXPECT_EQ(chars, 0u);

  // Stored without its NUL: the character just past the given size is not a NUL, so nothing adds one.
  const wchar_t unterminated[] = L"abcX";
  // Only abc (6 bytes) is stored; the X in the source array lies beyond the stored data.
  WriteRaw(L"unterminated", REG_SZ, unterminated, 3 * sizeof(wchar_t));
  chars = 4;
  EXPECT_EQ(key_.QueryStringValue(L"unterminated", buffer, &chars), kInvalidData);
  std::wstring text = L"untouched";
  // The std::wstring form refuses too, and leaves the string unchanged.
  EXPECT_EQ(key_.QueryStringValue(L"unterminated", text), kInvalidData);
  EXPECT_EQ(text, L"untouched");

  const char odd[] = "abc";
  // 3 bytes is not a whole number of UTF-16 units, so it is refused with 13.
  WriteRaw(L"odd", REG_SZ, odd, 3);
  chars = 4;
  EXPECT_EQ(key_.QueryStringValue(L"odd", buffer, &chars), kInvalidData);
}

TEST_F(RegKeyTest, AnEmptyStringValueOfNoBytesReadsAsTheEmptyString) {
  const wchar_t nothing[] = L"Z";
  // Zero bytes of REG_SZ; the array exists only to supply a non-null pointer.
  WriteRaw(L"empty", REG_SZ, nothing, 0);
  DWORD chars = 0;
  EXPECT_EQ(key_.QueryStringValue(L"empty", nullptr, &chars), 0u);
  EXPECT_EQ(chars, 1u) << "a buffer needs room for the NUL";
  std::wstring text = L"before";
  EXPECT_EQ(key_.QueryStringValue(L"empty", text), 0u);
  EXPECT_EQ(text, L"");

  // A buffer without room for the NUL is never written.
  wchar_t buffer[2] = {L'q', L'q'};
  chars = 0;
  // chars 0 leaves no room for the NUL: the call returns 234 and buffer[0] keeps its q.
  EXPECT_EQ(key_.QueryStringValue(L"empty", buffer, &chars), 234u);
  EXPECT_EQ(buffer[0], L'q');
  chars = 2;
  EXPECT_EQ(key_.QueryStringValue(L"empty", buffer, &chars), 0u);
  EXPECT_EQ(buffer[0], L'\0');
}

TEST_F(RegKeyTest, MultiStringLimits) {
  EXPECT_EQ(key_.SetMultiStringValue(L"two", L"a\0b\0"), 0u);
  DWORD size = 0;
  DWORD type = 0;
  EXPECT_EQ(key_.QueryValue(L"two", &type, nullptr, &size), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  // 10 bytes: a, NUL, b, NUL and the closing NUL, 5 UTF-16 units.
  EXPECT_EQ(size, 10u) << "two one-character strings and the closing empty one";

  wchar_t one[1] = {L'q'};
  DWORD chars = 1;
  // A 1-character buffer gets 122, not the 234 of the string form, and is not written.
  EXPECT_EQ(key_.QueryMultiStringValue(L"two", one, &chars), 122u);
  EXPECT_EQ(one[0], L'q');

  chars = 0;
  EXPECT_EQ(key_.QueryMultiStringValue(L"two", nullptr, &chars), 0u);
  EXPECT_EQ(chars, 5u);

  // Ends in only one NUL: the list is not closed.
  const wchar_t single[] = L"ab\0X";
  // Three units a, b, NUL: the list lacks its second NUL and is refused with 13 rather than
  // completed.
  WriteRaw(L"single", REG_MULTI_SZ, single, 3 * sizeof(wchar_t));
  wchar_t buffer[8] = {};
  chars = 8;
  EXPECT_EQ(key_.QueryMultiStringValue(L"single", buffer, &chars), kInvalidData);
}

TEST_F(RegKeyTest, GuidTextMustBeBraced) {
  const GUID filled = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Unbraced GUID text, non-GUID text inside braces, and empty text are all refused.
  for (const wchar_t* text : {L"12345678-9ABC-DEF0-0102-030405060708", L"{not a guid}", L""}) {
    key_.SetStringValue(L"guid", text);
    GUID out = filled;
    EXPECT_EQ(key_.QueryGUIDValue(L"guid", out), kInvalidData) << text;
    // On failure out is reset to GUID_NULL rather than left holding the filled value.
    EXPECT_TRUE(::IsEqualGUID(out, GUID_NULL)) << text;
  }
  GUID out = filled;
  // A missing value returns 2 and also clears out.
  EXPECT_EQ(key_.QueryGUIDValue(L"missing", out), 2u);
  EXPECT_TRUE(::IsEqualGUID(out, GUID_NULL));
}

TEST_F(RegKeyTest, NullArgumentsAreRefused) {
  // Null text is refused with 13, while the null pointers and zero sizes below give 87.
  EXPECT_EQ(key_.SetStringValue(L"v", nullptr), kInvalidData);
  EXPECT_EQ(key_.SetMultiStringValue(L"v", nullptr), kInvalidData);
  const BYTE byte = 1;
  EXPECT_EQ(key_.SetValue(L"v", REG_BINARY, nullptr, 1), kInvalidParameter);
  EXPECT_EQ(key_.SetValue(L"v", REG_BINARY, &byte, 0), kInvalidParameter);
  EXPECT_EQ(key_.DeleteSubKey(nullptr), kInvalidParameter);
  EXPECT_EQ(key_.RecurseDeleteKey(nullptr), kInvalidParameter);
  EXPECT_EQ(key_.DeleteValue(nullptr), kInvalidParameter);
  EXPECT_EQ(key_.GetKeySecurity(DACL_SECURITY_INFORMATION, nullptr, nullptr), kInvalidParameter);
  EXPECT_EQ(key_.SetKeySecurity(DACL_SECURITY_INFORMATION, nullptr), kInvalidParameter);
  EXPECT_EQ(key_.QueryStringValue(L"v", nullptr, nullptr), kInvalidParameter);
  EXPECT_EQ(key_.QueryMultiStringValue(L"v", nullptr, nullptr), kInvalidParameter);
  DWORD chars = 8;
  EXPECT_EQ(key_.EnumKey(0, nullptr, &chars), kInvalidParameter);
  wchar_t name[8] = {};
  EXPECT_EQ(key_.EnumKey(0, name, nullptr), kInvalidParameter);
  DWORD type = 0;
  // This query does reach the registry and finds no v, showing that none of the refused calls
  // stored anything.
  EXPECT_EQ(key_.QueryValue(L"v", &type, nullptr, nullptr), 2u);
}

TEST(RegKeyWithoutKey, OperationsFailWithoutTouchingTheRegistry) {
  // Holds no handle, so the calls below return 87.
  CRegKey key;
  std::uint32_t dword = 0;
  std::uint64_t qword = 0;
  std::wstring text;
  wchar_t name[8] = {};
  DWORD chars = 8;
  DWORD size = 4;
  BYTE bytes[4] = {};
  GUID guid = {};
  EXPECT_EQ(key.QueryDWORDValue(L"v", dword), kInvalidParameter);
  EXPECT_EQ(key.QueryQWORDValue(L"v", qword), kInvalidParameter);
  EXPECT_EQ(key.QueryBinaryValue(L"v", bytes, &size), kInvalidParameter);
  EXPECT_EQ(key.QueryStringValue(L"v", text), kInvalidParameter);
  EXPECT_EQ(key.QueryGUIDValue(L"v", guid), kInvalidParameter);
  EXPECT_EQ(key.GetKeySecurity(DACL_SECURITY_INFORMATION, nullptr, &size), kInvalidParameter);
  EXPECT_EQ(key.Flush(), kInvalidParameter);
  EXPECT_EQ(key.EnumKey(0, name, &chars), kInvalidParameter);
  EXPECT_EQ(key.NotifyChangeKeyValue(FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE), kInvalidParameter);
  EXPECT_EQ(key.DeleteSubKey(L"Software"), kInvalidParameter);
  EXPECT_EQ(key.RecurseDeleteKey(L"Software"), kInvalidParameter);
  EXPECT_EQ(key.DeleteValue(L"v"), kInvalidParameter);
  EXPECT_EQ(key.GrantEveryoneFullAccess(true), kInvalidParameter);
  // Closing a key that holds nothing succeeds, and Detach returns null.
  EXPECT_EQ(key.Close(), 0u);
  EXPECT_EQ(key.Detach(), nullptr);

  // The untested raw calls and the writes through them reach the registry API with the null handle.
  EXPECT_EQ(key.SetDWORDValue(L"v", 1), 6u);
  DWORD type = 0;
  EXPECT_EQ(key.QueryValue(L"v", &type, nullptr, &size), 6u);
}

TEST_F(RegKeyTest, CreateAndOpenReplaceTheHeldKeyOnlyOnSuccess) {
  CRegKey key;
  DWORD disposition = 99;
  // The first Create makes the key, reported as REG_CREATED_NEW_KEY.
  EXPECT_EQ(key.Create(HKEY_CURRENT_USER, scratch_.PathOf(L"child").c_str(), nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_ALL_ACCESS, nullptr, &disposition),
            0u);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  const HKEY child = key.GetHandle();
  ASSERT_NE(child, nullptr);

  // Creating it again opens the existing key and replaces the held handle with the new one.
  EXPECT_EQ(key.Create(HKEY_CURRENT_USER, scratch_.PathOf(L"child").c_str(), nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_ALL_ACCESS, nullptr, &disposition),
            0u);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

  const HKEY held = key.GetHandle();
  EXPECT_EQ(key.Open(HKEY_CURRENT_USER, scratch_.PathOf(L"missing").c_str()), 2u);
  EXPECT_EQ(key.GetHandle(), held) << "a failed open keeps the key";
  disposition = 99;
  // A null parent fails with 6; disposition is set to 0, and the held key stays usable, as the
  // write below shows.
  EXPECT_EQ(key.Create(nullptr, L"x", nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &disposition), 6u);
  EXPECT_EQ(disposition, 0u);
  EXPECT_EQ(key.GetHandle(), held);
  EXPECT_EQ(key.SetDWORDValue(L"still", 1), 0u);
}

TEST_F(RegKeyTest, DeleteOnCloseDeletesTheKeyWithItsTree) {
  // Make builds the whole path, so doomed has a subtree for the close to remove.
  scratch_.Make(L"doomed\\inner\\deep");
  {
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, scratch_.PathOf(L"doomed").c_str(), KEY_ALL_ACCESS), 0u);
    key.SetDWORDValue(L"v", 1);
    // The handle moves into a bare CRegKeyImpl, on which delete-on-close is set directly.
    auto impl = std::make_shared<CRegKeyImpl>();
    impl->Attach(key.Detach());
    impl->SetDeleteOnClose(true);
    EXPECT_TRUE(impl->GetDeleteOnClose());
    // Close deletes the key with all its subkeys and clears the flag.
    EXPECT_EQ(impl->Close(), 0u);
    EXPECT_FALSE(impl->GetDeleteOnClose());
  }
  EXPECT_FALSE(scratch_.Exists(L"doomed"));

  // By the destructor.
  scratch_.Make(L"second\\inner");
  {
    CRegKeyImpl impl;
    ASSERT_EQ(impl.Open(HKEY_CURRENT_USER, scratch_.PathOf(L"second").c_str(), KEY_ALL_ACCESS), 0u);
    impl.SetDeleteOnClose(true);
  }
  EXPECT_FALSE(scratch_.Exists(L"second"));

  // By a later successful open, which gets the new key without the flag.
  scratch_.Make(L"third\\inner");
  scratch_.Make(L"kept");
  {
    CRegKeyImpl impl;
    ASSERT_EQ(impl.Open(HKEY_CURRENT_USER, scratch_.PathOf(L"third").c_str(), KEY_ALL_ACCESS), 0u);
    impl.SetDeleteOnClose(true);
    // A failed open keeps both the held key and its flag.
    EXPECT_EQ(impl.Open(HKEY_CURRENT_USER, scratch_.PathOf(L"nothing").c_str(), KEY_ALL_ACCESS), 2u);
    EXPECT_TRUE(scratch_.Exists(L"third")) << "a failed open closes nothing";
    // A successful open first closes the held key, which deletes third because of the flag; the
    // newly opened kept starts without the flag.
    EXPECT_EQ(impl.Open(HKEY_CURRENT_USER, scratch_.PathOf(L"kept").c_str(), KEY_ALL_ACCESS), 0u);
    EXPECT_FALSE(scratch_.Exists(L"third"));
    EXPECT_FALSE(impl.GetDeleteOnClose());
  }
  EXPECT_TRUE(scratch_.Exists(L"kept"));

  // Detach hands the key over and deletes nothing.
  {
    CRegKeyImpl impl;
    ASSERT_EQ(impl.Open(HKEY_CURRENT_USER, scratch_.PathOf(L"kept").c_str(), KEY_ALL_ACCESS), 0u);
    impl.SetDeleteOnClose(true);
    // Detach clears both handle and flag; UniqueHkey then closes the handle without deleting the
    // key.
    Zephrane::UniqueHkey handle(impl.Detach());
    EXPECT_FALSE(impl.GetDeleteOnClose());
    EXPECT_EQ(impl.GetHandle(), nullptr);
  }
  EXPECT_TRUE(scratch_.Exists(L"kept"));
}

TEST_F(RegKeyTest, EnumKeyListsSubKeys) {
  scratch_.Make(L"alpha");
  scratch_.Make(L"beta");
  std::vector<std::wstring> names;
  // Counts up from index 0 until the call reports 259 (ERROR_NO_MORE_ITEMS); any other error also
  // ends the loop, but fails the check.
  for (std::uint32_t index = 0;; ++index) {
    wchar_t name[256] = {};
    DWORD chars = 256;
    FILETIME written = {};
    const std::uint32_t result = key_.EnumKey(index, name, &chars, &written);
    if (result != 0) {
      EXPECT_EQ(result, 259u);
      break;
    }
    // chars comes back as the name's length without its NUL.
    EXPECT_EQ(chars, std::wcslen(name));
    EXPECT_TRUE(written.dwLowDateTime != 0 || written.dwHighDateTime != 0);
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"alpha", L"beta"}));
  wchar_t name[2] = {};
  DWORD chars = 2;
  // alpha needs 6 characters with its NUL, so a 2-character buffer gets 234.
  EXPECT_EQ(key_.EnumKey(0, name, &chars), 234u) << "a name buffer too small";
}

TEST_F(RegKeyTest, ChangeNotificationSignalsTheEvent) {
  scratch_.Make(L"watched");
  Zephrane::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The first TRUE watches the whole subtree; the last TRUE asks for the manual-reset event to be
  // signalled asynchronously.
  ASSERT_EQ(key_.NotifyChangeKeyValue(TRUE, REG_NOTIFY_CHANGE_LAST_SET, event.get(), TRUE), 0u);
  // Nothing has changed yet, so the event must still be unsignalled.
  EXPECT_EQ(::WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  CRegKey writer;
  ASSERT_EQ(writer.Open(HKEY_CURRENT_USER, scratch_.PathOf(L"watched").c_str(), KEY_ALL_ACCESS), 0u);
  ASSERT_EQ(writer.SetDWORDValue(L"changed", 1), 0u);
  // The write is in a subkey and is seen only because the subtree is watched; 30 seconds bounds
  // the wait.
  EXPECT_EQ(::WaitForSingleObject(event.get(), 30000), WAIT_OBJECT_0) << "a change beneath the key is reported";
}

TEST_F(RegKeyTest, RecurseDeleteKeyDeletesAWholeTree) {
  scratch_.Make(L"tree\\a\\b\\c");
  scratch_.Make(L"tree\\a\\b2");
  scratch_.Make(L"tree\\d");
  scratch_.Make(L"sibling");
  EXPECT_EQ(key_.RecurseDeleteKey(L"tree"), 0u);
  EXPECT_FALSE(scratch_.Exists(L"tree"));
  EXPECT_TRUE(scratch_.Exists(L"sibling"));

  // A missing key gives 2 and leaves its sibling alone.
  EXPECT_EQ(key_.RecurseDeleteKey(L"missing"), 2u);
  EXPECT_TRUE(scratch_.Exists(L"sibling"));
}

TEST_F(RegKeyTest, RecurseDeleteKeyStopsAtAKeyItCannotOpen) {
  scratch_.Make(L"tree\\a\\first");
  scratch_.Make(L"tree\\a\\locked\\below");
  // D:P is a protected DACL without entries, which refuses every access.
  scratch_.SetDacl(L"tree\\a\\locked", L"D:P");
  // Deletion stops with 5 at locked: first is already deleted, while a and tree remain because
  // locked cannot be removed.
  EXPECT_EQ(key_.RecurseDeleteKey(L"tree"), 5u);
  EXPECT_FALSE(scratch_.Exists(L"tree\\a\\first")) << "what went before stays deleted";
  EXPECT_TRUE(scratch_.Exists(L"tree\\a\\locked"));
  EXPECT_TRUE(scratch_.Exists(L"tree\\a"));
}

TEST_F(RegKeyTest, DeleteSubKeyDeletesOnlyEmptyKeys) {
  scratch_.Make(L"full\\inner");
  // A key that still has a subkey cannot be deleted this way; deleting the deepest key first lets
  // both deletions succeed.
  EXPECT_NE(key_.DeleteSubKey(L"full"), 0u);
  EXPECT_TRUE(scratch_.Exists(L"full\\inner"));
  EXPECT_EQ(key_.DeleteSubKey(L"full\\inner"), 0u);
  EXPECT_EQ(key_.DeleteSubKey(L"full"), 0u);
  EXPECT_FALSE(scratch_.Exists(L"full"));
}

// The two views of HKLM\Software: a key made in one is not seen in the other, and deletion works in the view in
// which the parent was opened.
TEST(RegKeyViews, EachOperationStaysInItsView) {
  test::RegistryScratchKey scratch(HKEY_LOCAL_MACHINE, L"Views");
  // Repeats the same steps in each view.
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    SCOPED_TRACE(view == KEY_WOW64_32KEY ? "32-bit view" : "64-bit view");
    const REGSAM other = view == KEY_WOW64_32KEY ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    CRegKey parent;
    ASSERT_EQ(parent.Create(HKEY_LOCAL_MACHINE, scratch.Path().c_str(), nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS | view),
              0u);
    CRegKey child;
    // No view flag here: the child is opened relative to the parent's handle, and so lands in the
    // parent's view.
    ASSERT_EQ(child.Create(parent.GetHandle(), L"only\\deep", nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS), 0u);
    child.Close();
    EXPECT_TRUE(scratch.Exists(L"only\\deep", view));
    // The other view shows no trace of only.
    EXPECT_FALSE(scratch.Exists(L"only", other));

    // Deletion through the parent stays in the parent's view.
    EXPECT_EQ(parent.DeleteSubKey(L"only\\deep"), 0u);
    EXPECT_FALSE(scratch.Exists(L"only\\deep", view));
    // Rebuilt one level deeper, so RecurseDeleteKey has a tree to remove.
    scratch.Make(L"only\\deep\\deeper", view);
    EXPECT_EQ(parent.RecurseDeleteKey(L"only"), 0u);
    EXPECT_FALSE(scratch.Exists(L"only", view));
  }
}

// --- Key security ------------------------------------------------------------------------------------------------

// The DACL of a key as SDDL text.
std::wstring DaclText(HKEY root, const std::wstring& path) {
  Zephrane::UniqueHkey key;
  // READ_CONTROL is all that reading the DACL requires.
  if (::RegOpenKeyExW(root, path.c_str(), 0, READ_CONTROL, key.put()) != ERROR_SUCCESS) return L"<no access>";
  // The first RegGetKeySecurity call, with a null buffer, only fills in size; its error result is
  // ignored.
  DWORD size = 0;
  ::RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
  std::vector<BYTE> descriptor(size);
  if (::RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor.data(), &size) != ERROR_SUCCESS) {
    return L"<unreadable>";
  }
  LPWSTR text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return L"<unconvertible>";
  }
  // text is freed with LocalFree when the function returns, after the returned std::wstring has
  // been built from it.
  Zephrane::UniqueLocalMemory owner(text);
  return text;
}

class RegKeySecurityTest : public RegKeyTest {
 protected:
  // An administrators-only tree: top, top\child\grandchild, and top\locked that refuses everyone.
  void SetUp() override {
    // Each key in the chain gets a protected DACL that grants administrators full access to it and
    // its subkeys, while locked keeps the empty DACL set just before.
    RegKeyTest::SetUp();
    scratch_.Make(L"top\\child\\grandchild");
    scratch_.Make(L"top\\locked");
    scratch_.SetDacl(L"top\\locked", L"D:P");
    for (const wchar_t* path : {L"top\\child\\grandchild", L"top\\child", L"top"}) {
      scratch_.SetDacl(path, L"D:P(A;OICI;KA;;;BA)");
    }
    // top_ is opened with full access once the DACLs are in place.
    ASSERT_EQ(top_.Open(HKEY_CURRENT_USER, scratch_.PathOf(L"top").c_str(), KEY_ALL_ACCESS), 0u);
  }

  CRegKey top_;
};

TEST_F(RegKeySecurityTest, GrantAddsEveryoneToTheKeyOnly) {
  const std::wstring before = DaclText(HKEY_CURRENT_USER, scratch_.PathOf(L"top"));
  // Precondition: top does not yet grant Everyone full access.
  ASSERT_FALSE(test::GrantsEveryoneFullAccess(HKEY_CURRENT_USER, scratch_.PathOf(L"top"))) << before;
  // false limits the grant to this key alone.
  EXPECT_EQ(top_.GrantEveryoneFullAccess(false), 0u);
  const std::wstring after = DaclText(HKEY_CURRENT_USER, scratch_.PathOf(L"top"));
  EXPECT_TRUE(test::GrantsEveryoneFullAccess(HKEY_CURRENT_USER, scratch_.PathOf(L"top"))) << after;
  // The grant adds an entry rather than replacing the DACL.
  EXPECT_NE(after.find(L";;;BA)"), std::wstring::npos) << "the administrators' entry stays: " << after;
  // A non-recursive grant does not touch child.
  EXPECT_FALSE(test::GrantsEveryoneFullAccess(HKEY_CURRENT_USER, scratch_.PathOf(L"top\\child")));
}

TEST_F(RegKeySecurityTest, RecursiveGrantGivesEverySubKeyTheSameDaclAndSkipsLockedOnes) {
  const std::wstring lockedBefore = DaclText(HKEY_CURRENT_USER, scratch_.PathOf(L"top\\locked"));
  EXPECT_EQ(top_.GrantEveryoneFullAccess(true), 0u);
  const std::wstring top = DaclText(HKEY_CURRENT_USER, scratch_.PathOf(L"top"));
  EXPECT_TRUE(test::GrantsEveryoneFullAccess(HKEY_CURRENT_USER, scratch_.PathOf(L"top"))) << top;
  // Subkeys end up with exactly top's DACL text, not merely an added entry.
  EXPECT_EQ(DaclText(HKEY_CURRENT_USER, scratch_.PathOf(L"top\\child")), top);
  EXPECT_EQ(DaclText(HKEY_CURRENT_USER, scratch_.PathOf(L"top\\child\\grandchild")), top);
  // locked cannot be opened, so the recursion skips it and still returns 0.
  EXPECT_EQ(DaclText(HKEY_CURRENT_USER, scratch_.PathOf(L"top\\locked")), lockedBefore)
      << "a key that cannot be opened is left as it was";
}

TEST_F(RegKeySecurityTest, GrantReportsMissingRightsOnTheKey) {
  // Without READ_CONTROL the DACL cannot be read; without WRITE_DAC it cannot be written.
  CRegKey valuesOnly;
  ASSERT_EQ(valuesOnly.Open(HKEY_CURRENT_USER, scratch_.PathOf(L"top").c_str(), KEY_QUERY_VALUE), 0u);
  // KEY_QUERY_VALUE lacks READ_CONTROL, so the DACL cannot be read, and the grant returns 5.
  EXPECT_EQ(valuesOnly.GrantEveryoneFullAccess(false), 5u);
  CRegKey readOnly;
  ASSERT_EQ(readOnly.Open(HKEY_CURRENT_USER, scratch_.PathOf(L"top").c_str(), KEY_READ), 0u);
  // KEY_READ can read the DACL but lacks WRITE_DAC; the recursive grant returns 5 and changes
  // neither top nor child, as the checks below confirm.
  EXPECT_EQ(readOnly.GrantEveryoneFullAccess(true), 5u);
  EXPECT_FALSE(test::GrantsEveryoneFullAccess(HKEY_CURRENT_USER, scratch_.PathOf(L"top")));
  EXPECT_FALSE(test::GrantsEveryoneFullAccess(HKEY_CURRENT_USER, scratch_.PathOf(L"top\\child")));
}

TEST_F(RegKeySecurityTest, KeySecurityReadAndWrite) {
  DWORD size = 0;
  // With a null buffer the call returns 122 (ERROR_INSUFFICIENT_BUFFER) and sets size to the
  // length needed.
  EXPECT_EQ(top_.GetKeySecurity(DACL_SECURITY_INFORMATION, nullptr, &size), 122u);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> descriptor(size);
  EXPECT_EQ(top_.GetKeySecurity(DACL_SECURITY_INFORMATION, descriptor.data(), &size), 0u);

  CRegKey child;
  ASSERT_EQ(child.Open(HKEY_CURRENT_USER, scratch_.PathOf(L"top\\child").c_str(), KEY_ALL_ACCESS), 0u);
  PSECURITY_DESCRIPTOR open = nullptr;
  // A DACL that grants Everyone (WD) full key access, inherited by subkeys.
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;KA;;;WD)", SDDL_REVISION_1, &open,
                                                                     nullptr));
  // Releases the descriptor with LocalFree at the end of the scope.
  Zephrane::UniqueLocalMemory owner(open);
  EXPECT_EQ(child.SetKeySecurity(DACL_SECURITY_INFORMATION, open), 0u);
  EXPECT_TRUE(test::GrantsEveryoneFullAccess(HKEY_CURRENT_USER, scratch_.PathOf(L"top\\child")));
}

// --- The facade and derived implementations ----------------------------------------------------------------------

// Keeps values in memory: what a derived implementation that replaces the two raw operations sees of every typed
// operation.
class InMemoryImpl : public CRegKeyImpl {
 public:
  struct Value {
    DWORD type;
    std::vector<BYTE> data;
  };

  // Follows the registry's contract: type is set whenever the value exists, a null size ends the
  // call with success, size always receives the needed length, a null data pointer asks only for
  // that length, and a smaller capacity gives ERROR_MORE_DATA with nothing copied.
  std::uint32_t QueryValue(const wchar_t* valueName, DWORD* type, BYTE* data, DWORD* size) override {
    const auto found = values.find(valueName);
    if (found == values.end()) return ERROR_FILE_NOT_FOUND;
    if (type != nullptr) *type = found->second.type;
    const DWORD needed = static_cast<DWORD>(found->second.data.size());
    if (size == nullptr) return ERROR_SUCCESS;
    const DWORD capacity = *size;
    *size = needed;
    if (data == nullptr) return ERROR_SUCCESS;
    if (capacity < needed) return ERROR_MORE_DATA;
    std::memcpy(data, found->second.data.data(), needed);
    return ERROR_SUCCESS;
  }
  // Replaces any earlier value of the same name; the data is copied, so the caller's buffer need
  // not outlive the call.
  std::uint32_t SetValue(const wchar_t* valueName, DWORD type, const BYTE* data, DWORD size) override {
    values[valueName] = Value{type, std::vector<BYTE>(data, data + size)};
    return ERROR_SUCCESS;
  }

  std::map<std::wstring, Value> values;
};

TEST_F(RegKeyTest, EveryTypedOperationGoesThroughTheRawOperations) {
  auto impl = std::make_shared<InMemoryImpl>();
  CRegKey key(impl);
  // The open itself reaches the registry; only value reads and writes go to values.
  ASSERT_EQ(key.Open(HKEY_CURRENT_USER, scratch_.Path().c_str(), KEY_ALL_ACCESS), 0u);

  const GUID guid = {0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 8}};
  const BYTE bytes[] = {9, 8, 7};
  EXPECT_EQ(key.SetDWORDValue(L"dword", 5), 0u);
  EXPECT_EQ(key.SetQWORDValue(L"qword", 6), 0u);
  EXPECT_EQ(key.SetStringValue(L"text", L"memory"), 0u);
  EXPECT_EQ(key.SetMultiStringValue(L"multi", L"x\0"), 0u);
  EXPECT_EQ(key.SetBinaryValue(L"binary", bytes, sizeof(bytes)), 0u);
  EXPECT_EQ(key.SetGUIDValue(L"guid", guid), 0u);
  // Six setters give six stored values: each typed setter comes down to a single SetValue.
  EXPECT_EQ(impl->values.size(), 6u);
  EXPECT_EQ(impl->values[L"text"].type, static_cast<DWORD>(REG_SZ));
  // memory is 6 characters plus NUL, which is 14 bytes in UTF-16.
  EXPECT_EQ(impl->values[L"text"].data.size(), 14u);
  // x, its NUL and the closing NUL: 6 bytes.
  EXPECT_EQ(impl->values[L"multi"].data.size(), 6u);

  DWORD type = 0;
  DWORD size = 0;
  // Queried directly on the real handle, dword does not exist, so the call returns 2.
  EXPECT_EQ(::RegQueryValueExW(key.GetHandle(), L"dword", nullptr, &type, nullptr, &size), 2)
      << "nothing reaches the registry";

  std::uint32_t dword = 0;
  std::uint64_t qword = 0;
  std::wstring text;
  GUID readGuid = {};
  BYTE readBytes[3] = {};
  size = sizeof(readBytes);
  EXPECT_EQ(key.QueryDWORDValue(L"dword", dword), 0u);
  EXPECT_EQ(dword, 5u);
  EXPECT_EQ(key.QueryQWORDValue(L"qword", qword), 0u);
  EXPECT_EQ(qword, 6u);
  EXPECT_EQ(key.QueryStringValue(L"text", text), 0u);
  EXPECT_EQ(text, L"memory");
  EXPECT_EQ(key.QueryGUIDValue(L"guid", readGuid), 0u);
  EXPECT_TRUE(::IsEqualGUID(readGuid, guid));
  EXPECT_EQ(key.QueryBinaryValue(L"binary", readBytes, &size), 0u);
  EXPECT_EQ(readBytes[2], 7);
  wchar_t multi[4] = {};
  DWORD chars = 4;
  EXPECT_EQ(key.QueryMultiStringValue(L"multi", multi, &chars), 0u);
  // 3 characters: x and the two NULs.
  EXPECT_EQ(chars, 3u);
}

// Counts closes to show what the facade forwards to a shared implementation.
class CountingImpl : public CRegKeyImpl {
 public:
  // Counts every close forwarded to this implementation, then closes as usual.
  std::uint32_t Close() override {
    ++closes;
    return CRegKeyImpl::Close();
  }
  int closes = 0;
};

TEST_F(RegKeyTest, AFacadeClosesItsSharedImplementationWhenDestroyed) {
  auto impl = std::make_shared<CountingImpl>();
  {
    CRegKey first(impl);
    CRegKey second(impl);
    // Both facades share impl, so the key opened through first is also the one held by second.
    ASSERT_EQ(first.Open(HKEY_CURRENT_USER, scratch_.Path().c_str()), 0u);
    EXPECT_EQ(second.GetHandle(), first.GetHandle());
    // Open closes whatever was held before, here nothing, which accounts for one close before any
    // facade is destroyed.
    EXPECT_EQ(impl->closes, 1) << "the open closed the nothing held before";
  }
  // Each facade closes the shared implementation when destroyed: one close from the open plus two
  // gives 3.
  EXPECT_EQ(impl->closes, 3);
  EXPECT_EQ(impl->GetHandle(), nullptr);
  // The facades released their references, so only impl itself remains.
  EXPECT_EQ(impl.use_count(), 1);

  // An empty pointer makes the facade create a plain implementation of its own.
  CRegKey plain(std::shared_ptr<CRegKeyImpl>{});
  EXPECT_EQ(plain.Open(HKEY_CURRENT_USER, scratch_.Path().c_str()), 0u) << "an empty pointer gets a plain key";
}

TEST_F(RegKeyTest, AttachAndDetachHandOverTheHandle) {
  CRegKey other;
  // After Detach key_ holds no handle, so the fixture's key will not close it.
  const HKEY handle = key_.Detach();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(key_.GetHandle(), nullptr);
  other.Attach(handle);
  EXPECT_EQ(other.GetHandle(), handle);
  EXPECT_EQ(other.SetDWORDValue(L"attached", 3), 0u);
  EXPECT_EQ(other.Flush(), 0u);
  // other now owns the handle, and closing it leaves no handle held.
  EXPECT_EQ(other.Close(), 0u);
  EXPECT_EQ(other.GetHandle(), nullptr);
}

// A key whose implementation could not be made, as a derived key that must never fall back to plain storage is
// left when its allocation fails.
class KeyWithoutImplementation : public CRegKey {
 public:
  // A null implementation together with ExactImplementation leaves the facade without one, instead
  // of having it create a plain implementation.
  KeyWithoutImplementation() : CRegKey(nullptr, ExactImplementation{}) {}
};

TEST_F(RegKeyTest, AKeyWithoutImplementationFailsEveryOperationAndStoresNothing) {
  // 14 is ERROR_OUTOFMEMORY, the result of every call on a facade without an implementation.
  constexpr std::uint32_t kOutOfMemory = 14;
  KeyWithoutImplementation key;
  DWORD disposition = 99;
  EXPECT_EQ(key.Create(HKEY_CURRENT_USER, scratch_.PathOf(L"never").c_str(), nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_ALL_ACCESS, nullptr, &disposition),
            kOutOfMemory);
  // disposition is still set, to 0, and no key is created.
  EXPECT_EQ(disposition, 0u);
  EXPECT_FALSE(scratch_.Exists(L"never"));
  EXPECT_EQ(key.Open(HKEY_CURRENT_USER, scratch_.Path().c_str()), kOutOfMemory);
  EXPECT_EQ(key.GetHandle(), nullptr);
  EXPECT_EQ(key.SetDWORDValue(L"v", 1), kOutOfMemory);
  std::uint32_t dword = 7;
  EXPECT_EQ(key.QueryDWORDValue(L"v", dword), kOutOfMemory);
  EXPECT_EQ(dword, 7u);
  std::wstring text;
  EXPECT_EQ(key.QueryStringValue(L"v", text), kOutOfMemory);
  EXPECT_EQ(key.DeleteValue(L"v"), kOutOfMemory);
  EXPECT_EQ(key.RecurseDeleteKey(L"x"), kOutOfMemory);
  EXPECT_EQ(key.GrantEveryoneFullAccess(false), kOutOfMemory);
  // Even Close fails here, unlike a facade that merely holds no handle.
  EXPECT_EQ(key.Close(), kOutOfMemory);
  EXPECT_EQ(key.Detach(), nullptr);

  // A handle handed over cannot be kept, so it is closed rather than leaked.
  const HKEY handed = key_.Detach();
  ASSERT_NE(handed, nullptr);
  // Attach closes a handle it cannot keep, and the facade still holds none.
  key.Attach(handed);
  EXPECT_EQ(key.GetHandle(), nullptr);
  // The closed handle is now refused by the registry.
  EXPECT_EQ(::RegSetValueExW(handed, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4),
            ERROR_INVALID_HANDLE);
}

}  // namespace
