/*
 * Checks RegistryAPI::getStringValue against values written into the real registry under
 * HKEY_LOCAL_MACHINE, and checks the install folder macro of PathHelpers::expandMacros against a
 * fixed machine key. RegistryAPITest makes a key of its own in SetUp, which the tests write
 * through, and TearDown deletes the whole tree and checks that it is gone. InstallDirMacroTest
 * opens or creates the fixed key and saves any existing "Install Dir" value in SetUp. Its TearDown
 * puts that value back and deletes only the keys this test created.
 */
#include "framework/PathHelpers.h"
#include "framework/RegistryAPI.h"
#include "support/zephrane/UniqueHandles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Vorlund::RegistryAPI;

// Writes raw bytes with the given registry type and returns the Win32 error code. The size is in
// bytes, so the caller decides whether a terminating NUL is stored.
std::uint32_t SetValue(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  return ::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
}

// The size counts the terminating NUL, so the stored value is terminated. For example, "abc" gives
// (3 + 1) * 2 = 8 bytes.
std::uint32_t SetString(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
  return SetValue(key, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// A key of this test's own under HKEY_LOCAL_MACHINE, deleted with everything in it afterwards.
class RegistryAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test programs that run at the same time from sharing one
    // key.
    subKey_ = L"SOFTWARE\\CorvaneTests-RegistryAPI-" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                key_.put(), nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    // Closes the fixture's handle before the delete, so this test holds no open handle to the tree
    // it removes.
    key_.reset();
    EXPECT_EQ(::RegDeleteTreeW(HKEY_LOCAL_MACHINE, subKey_.c_str()), ERROR_SUCCESS);
    Zephrane::UniqueHkey gone;
    // The key must now be absent; any other result means the delete left something behind.
    EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey_.c_str(), 0, KEY_READ, gone.put()), ERROR_FILE_NOT_FOUND);
  }

  // Each read uses a fresh RegistryAPI and passes the key's path, not the handle opened in SetUp.
  ModuleStatus Read(const wchar_t* name, std::wstring& out) { return RegistryAPI().getStringValue(subKey_, name, out); }

  std::wstring subKey_;
  Zephrane::UniqueHkey key_;
};

TEST_F(RegistryAPITest, ReadsStringValuesAsStored) {
  ASSERT_EQ(SetString(key_.get(), L"Install Dir", L"C:\\Program Files\\Vessary"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key_.get(), L"Expandable", L"%ProgramFiles%\\Vessary", REG_EXPAND_SZ), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key_.get(), L"Empty", L""), ERROR_SUCCESS);
  // An empty value name addresses the key's default value.
  ASSERT_EQ(SetString(key_.get(), L"", L"default value"), ERROR_SUCCESS);

  std::wstring out;
  EXPECT_EQ(Read(L"Install Dir", out), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(out, L"C:\\Program Files\\Vessary");
  EXPECT_EQ(Read(L"Expandable", out), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(out, L"%ProgramFiles%\\Vessary");
  EXPECT_EQ(Read(L"Empty", out), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(out, L"");
  EXPECT_EQ(Read(L"", out), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(out, L"default value");
}

TEST_F(RegistryAPITest, TakesTheTextUpToItsFirstNul) {
  // The array holds two NUL-separated texts plus a final NUL, and sizeof covers all of it, so the
  // stored value has a NUL in its middle.
  const wchar_t text[] = L"C:\\first\0C:\\second";
  ASSERT_EQ(SetValue(key_.get(), L"Two", REG_SZ, text, sizeof(text)), ERROR_SUCCESS);
  std::wstring out;
  EXPECT_EQ(Read(L"Two", out), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(out, L"C:\\first");
}

TEST_F(RegistryAPITest, ReadsTextsThatFitTwoHundredSixtyCharacters) {
  // 259 characters plus the NUL make 260, the most that is read. The 260-character value needs
  // 261, so its read fails and the output keeps its earlier text.
  const std::wstring longest(259, L'a');
  ASSERT_EQ(SetString(key_.get(), L"Longest", longest), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key_.get(), L"TooLong", longest + L"b"), ERROR_SUCCESS);
  std::wstring out;
  EXPECT_EQ(Read(L"Longest", out), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(out, longest);
  out = L"untouched";
  EXPECT_EQ(Read(L"TooLong", out), MODULE_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(out, L"untouched");
}

TEST_F(RegistryAPITest, FailsWithoutTouchingTheOutputWhenThereIsNoStringToRead) {
  const DWORD number = 7;
  ASSERT_EQ(SetValue(key_.get(), L"Number", REG_DWORD, &number, sizeof(number)), ERROR_SUCCESS);
  const wchar_t multi[] = L"a\0b\0";
  ASSERT_EQ(SetValue(key_.get(), L"Multi", REG_MULTI_SZ, multi, sizeof(multi)), ERROR_SUCCESS);
  // Stored without its NUL: the character after the given size is not a NUL, so nothing adds one.
  const wchar_t unterminated[] = L"abcd";
  // Three characters are 6 bytes, so the stored value ends on 'c' with no NUL.
  ASSERT_EQ(SetValue(key_.get(), L"Unterminated", REG_SZ, unterminated, 3 * sizeof(wchar_t)), ERROR_SUCCESS);

  // "Missing" is never written, so the loop covers a wrong type, a missing terminator and an
  // absent value.
  for (const wchar_t* name : {L"Number", L"Multi", L"Unterminated", L"Missing"}) {
    std::wstring out = L"untouched";
    EXPECT_EQ(Read(name, out), MODULE_STATUS_UNSUCCESSFUL) << name;
    EXPECT_EQ(out, L"untouched");
  }
  std::wstring out = L"untouched";
  // A key path that does not exist fails the same way as an absent value.
  EXPECT_EQ(RegistryAPI().getStringValue(subKey_ + L"\\Missing", L"Install Dir", out), MODULE_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(out, L"untouched");
}

// The install folder macro reads a fixed key of the machine; what was there before the test is put back.
class InstallDirMacroTest : public ::testing::Test {
 protected:
  // These keys belong to the machine, not to the test, so SetUp records their state and TearDown
  // restores it.
  static constexpr const wchar_t* kVendorKey = L"SOFTWARE\\KESTRANE";
  static constexpr const wchar_t* kProductKey = L"SOFTWARE\\KESTRANE\\VESSARY";

  void SetUp() override {
    Zephrane::UniqueHkey vendor;
    // Remembered so that TearDown deletes the vendor key only when this test created it.
    vendorExisted_ = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVendorKey, 0, KEY_READ, vendor.put()) == ERROR_SUCCESS;
    DWORD disposition = 0;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key_.put(),
                                &disposition),
              ERROR_SUCCESS);
    // The disposition tells whether the product key existed before or was made by this call.
    productExisted_ = disposition == REG_OPENED_EXISTING_KEY;
    DWORD size = 0;
    // The first query, with no buffer, yields the size in bytes. The second fills the buffer, and
    // the final resize keeps only the bytes it reported.
    if (::RegQueryValueExW(key_.get(), L"Install Dir", nullptr, &savedType_, nullptr, &size) == ERROR_SUCCESS) {
      saved_.resize(size);
      valueExisted_ = ::RegQueryValueExW(key_.get(), L"Install Dir", nullptr, &savedType_, saved_.data(), &size) ==
                      ERROR_SUCCESS;
      saved_.resize(size);
    }
  }

  void TearDown() override {
    if (valueExisted_) {
      // Rewrites the saved bytes with their original type, whatever that type was.
      SetValue(key_.get(), L"Install Dir", savedType_, saved_.data(), static_cast<DWORD>(saved_.size()));
    } else {
      ::RegDeleteValueW(key_.get(), L"Install Dir");
    }
    key_.reset();
    // The product key is deleted before the vendor key, because RegDeleteKeyW cannot remove a key
    // that still has subkeys.
    if (!productExisted_) ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kProductKey);
    if (!vendorExisted_) ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kVendorKey);
  }

  Zephrane::UniqueHkey key_;
  bool vendorExisted_ = false;
  bool productExisted_ = false;
  bool valueExisted_ = false;
  DWORD savedType_ = 0;
  std::vector<BYTE> saved_;
};

TEST_F(InstallDirMacroTest, ExpandsToTheRegisteredInstallFolder) {
  ASSERT_EQ(SetString(key_.get(), L"Install Dir", L"C:\\Program Files\\Kestrane\\Vessary"), ERROR_SUCCESS);
  Vorlund::PathHelpers helpers;
  std::wstring path = L"$(Vessary.InstallDir)\\Quorlink.dll";
  ASSERT_TRUE(helpers.expandMacros(path));
  EXPECT_EQ(path, L"C:\\Program Files\\Kestrane\\Vessary\\Quorlink.dll");

  // Without the value, expandMacros still succeeds but leaves the macro text unchanged.
  ASSERT_EQ(::RegDeleteValueW(key_.get(), L"Install Dir"), ERROR_SUCCESS);
  path = L"$(Vessary.InstallDir)\\Quorlink.dll";
  ASSERT_TRUE(helpers.expandMacros(path));
  EXPECT_EQ(path, L"$(Vessary.InstallDir)\\Quorlink.dll");
}

}  // namespace
