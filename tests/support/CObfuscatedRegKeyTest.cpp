#include "support/zephrane/CObfuscatedRegKey.h"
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
using test::List;
using test::PackBlob;
using test::Redigest;

// The stored type and clear payload of a raw blob; empty when the blob is refused.
Bytes Payload(const Bytes& blob, DWORD* type = nullptr) {
  // Unpack returns nonzero for a refused blob, which gives an empty result that no payload in
  // these tests equals; type is set only on success.
  Bytes payload;
  DWORD storedType = 0;
  if (test::Unpack(blob, &storedType, &payload) != 0) return {};
  if (type != nullptr) *type = storedType;
  return payload;
}

class CObfuscatedRegKeyTest : public test::ScratchKeyTest {
 protected:
  // The base SetUp runs first, so path_ names an existing scratch key before it is opened for
  // reading and writing.
  void SetUp() override {
    test::ScratchKeyTest::SetUp();
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, path_.c_str(), KEY_READ | KEY_WRITE), 0u);
  }
  // The key handle is closed before the base teardown runs.
  void TearDown() override {
    key.Close();
    test::ScratchKeyTest::TearDown();
  }

  // <unread> stays in place when the query writes no text, so a failing read shows both in the
  // returned text and in result.
  std::wstring Text(const wchar_t* name, std::uint32_t* result = nullptr) {
    std::wstring text = L"<unread>";
    const std::uint32_t code = key.QueryStringValue(name, text);
    if (result != nullptr) *result = code;
    return text;
  }

  Zephrane::CObfuscatedRegKey key;
};

TEST_F(CObfuscatedRegKeyTest, TypedValuesAreStoredAsDerivedBlobs) {
  // The number is stored as REG_BINARY, and its blob equals kDwordOneBlob byte for byte, so the
  // same input always yields the same blob.
  ASSERT_EQ(key.SetDWORDValue(L"Number", 1), 0u);
  DWORD type = 0;
  EXPECT_EQ(RawValue(L"Number", &type), kDwordOneBlob);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  std::uint32_t number = 0;
  ASSERT_EQ(key.QueryDWORDValue(L"Number", number), 0u);
  EXPECT_EQ(number, 1u);

  ASSERT_EQ(key.SetStringValue(L"Text", L"abc"), 0u);
  EXPECT_EQ(RawValue(L"Text"), kAbcTextBlob);
  EXPECT_EQ(Text(L"Text"), L"abc");
  DWORD size = 0;
  // QueryValue reports the original type and the size of the text in UTF-16 with its NUL: abc plus
  // NUL is 4 characters, 8 bytes.
  ASSERT_EQ(key.QueryValue(L"Text", &type, nullptr, &size), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 8u);

  // Every value starts a fresh key stream.
  ASSERT_EQ(key.SetStringValue(L"Again", L"abc"), 0u);
  EXPECT_EQ(RawValue(L"Again"), kAbcTextBlob);
}

TEST_F(CObfuscatedRegKeyTest, OtherTypedValuesRoundTrip) {
  ASSERT_EQ(key.SetQWORDValue(L"Wide", 0x0102030405060708ull), 0u);
  std::uint64_t wide = 0;
  ASSERT_EQ(key.QueryQWORDValue(L"Wide", wide), 0u);
  EXPECT_EQ(wide, 0x0102030405060708ull);

  const GUID guid = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(key.SetGUIDValue(L"Guid", guid), 0u);
  GUID back = {};
  ASSERT_EQ(key.QueryGUIDValue(L"Guid", back), 0u);
  EXPECT_TRUE(IsEqualGUID(back, guid));

  // The list ends at its first empty string, so ignored is never stored.
  const std::wstring list = List({L"first", L"", L"ignored"});
  ASSERT_EQ(key.SetMultiStringValue(L"List", list.c_str()), 0u);
  DWORD type = 0;
  // The payload holds the UTF-8 bytes of first, its NUL, and the closing NUL of the list.
  EXPECT_EQ(Payload(RawValue(L"List"), &type), (Bytes{'f', 'i', 'r', 's', 't', 0, 0}));
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  wchar_t buffer[16] = {};
  DWORD chars = 16;
  ASSERT_EQ(key.QueryMultiStringValue(L"List", buffer, &chars), 0u);
  // Seven characters come back: first, its NUL, and the closing NUL.
  EXPECT_EQ(std::wstring(buffer, chars), std::wstring(L"first\0\0", 7));
}

TEST_F(CObfuscatedRegKeyTest, TextBeyondAsciiIsStoredAsUtf8) {
  const std::wstring text = L"Z\u00e9\u4e2d\u0416";
  ASSERT_EQ(key.SetStringValue(L"Text", text.c_str()), 0u);
  // U+00E9 takes two UTF-8 bytes, U+4E2D three and U+0416 two; with Z and the NUL, that makes 9
  // bytes.
  EXPECT_EQ(Payload(RawValue(L"Text")), (Bytes{'Z', 0xc3, 0xa9, 0xe4, 0xb8, 0xad, 0xd0, 0x96, 0}));
  EXPECT_EQ(Text(L"Text"), text);
}

TEST_F(CObfuscatedRegKeyTest, AnySingleByteChangeFailsEveryRead) {
  // Every byte of the blob, header as well as payload, has one bit (0x10) flipped in turn, and
  // each single change must be detected.
  for (std::size_t position = 0; position < kDwordOneBlob.size(); ++position) {
    Bytes blob = kDwordOneBlob;
    blob[position] ^= 0x10;
    PutRaw(L"Damaged", REG_BINARY, blob);
    std::uint32_t number = 0;
    // All three query forms (typed, raw and text) refuse the damaged blob with 13.
    EXPECT_EQ(key.QueryDWORDValue(L"Damaged", number), 13u) << position;
    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(key.QueryValue(L"Damaged", &type, nullptr, &size), 13u) << position;
    std::uint32_t result = 0;
    Text(L"Damaged", &result);
    EXPECT_EQ(result, 13u) << position;
  }
}

TEST_F(CObfuscatedRegKeyTest, HeaderFieldsThatAreNotChecked) {
  Bytes blob = kDwordOneBlob;
  // Byte 4 is the version; after Redigest, a blob with version 2 still reads as 1, so the version
  // is not compared with any expected value.
  blob[4] = 2;
  Redigest(blob);
  PutRaw(L"Version2", REG_BINARY, blob);
  std::uint32_t number = 0;
  ASSERT_EQ(key.QueryDWORDValue(L"Version2", number), 0u);
  EXPECT_EQ(number, 1u);

  const std::uint32_t plain = 1;
  // A plain REG_DWORD is not a blob, so it is refused rather than read as it is.
  PutRaw(L"Plain", REG_DWORD, &plain, 4);
  EXPECT_EQ(key.QueryDWORDValue(L"Plain", number), 13u);
}

TEST_F(CObfuscatedRegKeyTest, QueryValueSizesAndShortBuffers) {
  DWORD type = 0;
  // With every pointer null there is nothing to report into, so the call returns 87.
  EXPECT_EQ(key.QueryValue(L"Any", nullptr, nullptr, nullptr), 87u);
  // A null data pointer with a size, or a zero size, are both refused with 87, and nothing is
  // stored.
  EXPECT_EQ(key.SetValue(L"Any", REG_BINARY, nullptr, 4), 87u);
  EXPECT_EQ(key.SetValue(L"Any", REG_BINARY, reinterpret_cast<const BYTE*>("x"), 0), 87u);
  EXPECT_TRUE(RawValue(L"Any").empty());

  // 368 varied bytes; the stored blob is 400 bytes, 32 more than the payload.
  Bytes large(368);
  for (std::size_t index = 0; index < large.size(); ++index) large[index] = static_cast<std::uint8_t>(index * 13);
  ASSERT_EQ(key.SetBinaryValue(L"Large", large.data(), static_cast<DWORD>(large.size())), 0u);
  EXPECT_EQ(RawValue(L"Large").size(), 400u);
  Bytes back(large.size());
  DWORD size = static_cast<DWORD>(back.size());
  ASSERT_EQ(key.QueryBinaryValue(L"Large", back.data(), &size), 0u);
  EXPECT_EQ(back, large);
  Bytes small(10, 0xee);
  size = 10;
  // A 10-byte buffer gets 234 (ERROR_MORE_DATA) with size set to the 368 bytes needed, and the
  // buffer is left as it was.
  EXPECT_EQ(key.QueryValue(L"Large", &type, small.data(), &size), 234u);
  EXPECT_EQ(size, 368u);
  EXPECT_EQ(small, Bytes(10, 0xee));

  const std::wstring list = List({L"one", L"two"});
  ASSERT_EQ(key.SetMultiStringValue(L"List", list.c_str()), 0u);
  // One character short for the list; for a text type the short buffer comes back zeroed, unlike
  // the binary buffer above.
  std::vector<wchar_t> shortList(list.size() - 1, L'#');
  // One UTF-16 unit less than the list needs.
  size = ByteSize(list) - 2;
  EXPECT_EQ(key.QueryValue(L"List", &type, reinterpret_cast<BYTE*>(shortList.data()), &size), 234u);
  EXPECT_EQ(size, ByteSize(list));
  EXPECT_EQ(shortList, std::vector<wchar_t>(list.size() - 1, L'\0'));
}

// Text without its NUL is read within the payload (a forged blob) and written within the given size.
TEST_F(CObfuscatedRegKeyTest, TextStaysWithinItsBounds) {
  // PackBlob builds a REG_SZ blob whose payload has no NUL; the reader stops at the payload's end
  // and still returns abc.
  PutRaw(L"Forged", REG_BINARY, PackBlob(Bytes{'a', 'b', 'c'}, REG_SZ));
  EXPECT_EQ(Text(L"Forged"), L"abc");
  // The list payload a, NUL, b gains a NUL after b and the closing NUL: 5 characters.
  PutRaw(L"ForgedList", REG_BINARY, PackBlob(Bytes{'a', 0, 'b'}, REG_MULTI_SZ));
  wchar_t buffer[8] = {};
  DWORD chars = 8;
  ASSERT_EQ(key.QueryMultiStringValue(L"ForgedList", buffer, &chars), 0u);
  EXPECT_EQ(std::wstring(buffer, chars), std::wstring(L"a\0b\0\0", 5));

  // Size 6 covers only abc in UTF-16, so def and the NUL are never read, and the blob equals the
  // one SetStringValue makes for abc.
  ASSERT_EQ(key.SetValue(L"Cut", REG_SZ, reinterpret_cast<const BYTE*>(L"abcdef"), 6), 0u);
  EXPECT_EQ(RawValue(L"Cut"), kAbcTextBlob);
}

// Where the two writers agree on the payload (numbers, bytes, ASCII text), each reads what the other wrote.
TEST_F(CObfuscatedRegKeyTest, ValueHelpersReadAndWriteTheSameForm) {
  const HKEY root = HKEY_CURRENT_USER;
  const std::uint32_t number = 0xCAFE;
  // kRegValueProtected makes SetRegValue write the blob form that the key reads.
  ASSERT_EQ(SetRegValue(root, path_.c_str(), L"Number", REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4,
                        kRegValueProtected),
            0u);
  std::uint32_t out = 0;
  ASSERT_EQ(key.QueryDWORDValue(L"Number", out), 0u);
  EXPECT_EQ(out, number);

  const std::wstring text = L"Kestrane";
  ASSERT_EQ(SetRegValue(root, path_.c_str(), L"Text", REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        ByteSize(text) + 2, kRegValueProtected),
            0u);
  EXPECT_EQ(Text(L"Text"), text);

  const std::wstring expandable = L"%SystemRoot%\\x";
  ASSERT_EQ(
      SetRegValue(root, path_.c_str(), L"Expand", REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expandable.c_str()),
                  ByteSize(expandable) + 2, kRegValueProtected),
      0u);
  EXPECT_EQ(Text(L"Expand"), expandable);

  const std::wstring list = List({L"alpha", L"beta"});
  ASSERT_EQ(SetRegValue(root, path_.c_str(), L"List", REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.c_str()),
                        ByteSize(list), kRegValueProtected),
            0u);
  wchar_t buffer[16] = {};
  DWORD chars = 16;
  ASSERT_EQ(key.QueryMultiStringValue(L"List", buffer, &chars), 0u);
  EXPECT_EQ(std::wstring(buffer, chars), list);

  // And the other way round.
  ASSERT_EQ(key.SetQWORDValue(L"Wide", 0x1122334455667788ull), 0u);
  std::uint64_t wide = 0;
  DWORD type = 0;
  DWORD size = sizeof(wide);
  // The final true asks QueryRegValue to decode a protected blob, and it reports the original type
  // REG_QWORD.
  ASSERT_EQ(QueryRegValue(root, path_.c_str(), L"Wide", &type, reinterpret_cast<BYTE*>(&wide), &size, true), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_QWORD));
  EXPECT_EQ(wide, 0x1122334455667788ull);

  ASSERT_EQ(key.SetStringValue(L"Back", L"Corvane"), 0u);
  size = sizeof(buffer);
  ASSERT_EQ(QueryRegValue(root, path_.c_str(), L"Back", &type, reinterpret_cast<BYTE*>(buffer), &size, true), 0u);
  // size / 2 counts UTF-16 units: Corvane plus its NUL is 8.
  EXPECT_EQ(std::wstring(buffer, size / 2), std::wstring(L"Corvane", 8));

  ASSERT_EQ(key.SetMultiStringValue(L"BackList", list.c_str()), 0u);
  size = sizeof(buffer);
  ASSERT_EQ(QueryRegValue(root, path_.c_str(), L"BackList", &type, reinterpret_cast<BYTE*>(buffer), &size, true), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  EXPECT_EQ(std::wstring(buffer, size / 2), list);
}

TEST_F(CObfuscatedRegKeyTest, KeyOperationsAreThoseOfThePlainKey) {
  Zephrane::CObfuscatedRegKey child;
  DWORD disposition = 0;
  // The child is created relative to the open key's handle, and its values are blobs too, as
  // RawValue on the subkey shows.
  ASSERT_EQ(
      child.Create(key.GetHandle(), L"Child", nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &disposition),
      0u);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(child.SetDWORDValue(L"Inside", 1), 0u);
  EXPECT_EQ(RawValue(L"Inside", nullptr, L"Child"), kDwordOneBlob);
  EXPECT_EQ(child.DeleteValue(L"Inside"), 0u);
  child.Close();
  EXPECT_EQ(key.RecurseDeleteKey(L"Child"), 0u);
  // After RecurseDeleteKey the child is gone, so opening it returns 2 (ERROR_FILE_NOT_FOUND).
  EXPECT_EQ(child.Open(key.GetHandle(), L"Child"), 2u);
}

}  // namespace
