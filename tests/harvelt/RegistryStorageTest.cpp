/*
 * Exercises the registry storage class behind the CKsMispBaseStorage interface against a real
 * scratch key under HKEY_CURRENT_USER. The fixture opens that scratch key as a sub storage of a
 * root storage. Each test then opens, creates or deletes sub storages and reads, writes,
 * enumerates or queries values through it. It checks the returned codes (0 on success, 87 for
 * refused arguments, 2 where the registry finds nothing, ERROR_BADKEY without a key) and checks
 * the registry itself with direct API calls. Sub storages come back as raw pointers that the
 * caller deletes, so the tests wrap them in unique_ptr.
 */
#include "harvelt/KsObjReg_Helper.h"

#include "support/zephrane/UniqueHandles.h"
#include "tests/harness/RegistryScratchKey.h"

#include <gtest/gtest.h>
#include <winternl.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Corvane::CKsMispBaseStorage;
using Corvane::CKsRegStorage;
using Names = std::vector<std::wstring>;

// Code that every operation returns when the storage holds no open key.
constexpr std::uint32_t kNoKey = ERROR_BADKEY;

const BYTE* bytesOf(const wchar_t* text) { return reinterpret_cast<const BYTE*>(text); }
// Byte size of a wide string including its terminator; "abc" gives (3 + 1) * 2 = 8.
DWORD textBytes(const wchar_t* text) { return static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)); }

// Storages of a test work below an HKCU scratch key; the test's storage holds that key.
class RegistryStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.SetRootKey(L"HKEY_CURRENT_USER");
    CKsMispBaseStorage* opened = nullptr;
    // From here the opened storage is owned by storage_; a failure aborts the test before storage_
    // is used.
    ASSERT_EQ(root_.OpenSubStorage(scratch_.Path().c_str(), &opened), 0u);
    storage_.reset(opened);
  }

  // The names of the sub keys of a scratch sub key, in the registry's own index order.
  Names registryOrder(const std::wstring& relative) const {
    Zephrane::UniqueHkey key;
    EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, scratch_.PathOf(relative).c_str(), 0, KEY_READ, key.put()), 0);
    Names names;
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
      // Reset on every round because RegEnumKeyExW overwrites the length with the size of the
      // name; the loop stops at the first non-zero result, which ends the list.
      DWORD length = 256;
      if (::RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != 0) break;
      names.emplace_back(name);
    }
    return names;
  }

  // Declared first so it outlives root_ and storage_, whose key handles therefore close before the
  // scratch key object goes.
  test::RegistryScratchKey scratch_{HKEY_CURRENT_USER, L"storage"};
  CKsRegStorage root_;
  std::unique_ptr<CKsMispBaseStorage> storage_;
};

TEST_F(RegistryStorageTest, RootKeyIsTheCurrentUserOnlyForItsFullNameInAnyCase) {
  const struct {
    const wchar_t* name;
    bool currentUser;
  } cases[] = {
      {L"HKEY_CURRENT_USER", true}, {L"hkey_current_user", true}, {L"HKCU", false},
      {L"", false},                 {nullptr, false},             {L"HKEY_LOCAL_MACHINE", false},
  };
  for (const auto& rootCase : cases) {
    SCOPED_TRACE(rootCase.name != nullptr ? rootCase.name : L"(null)");
    CKsRegStorage storage;
    // Only the full name matches, in any letter case. The short form, empty text, null and the
    // machine root all leave a root under which the scratch path is not found, so the open gives
    // 2.
    storage.SetRootKey(rootCase.name);
    // The scratch key exists only below HKEY_CURRENT_USER.
    CKsMispBaseStorage* opened = nullptr;
    EXPECT_EQ(storage.OpenSubStorage(scratch_.Path().c_str(), &opened), rootCase.currentUser ? 0u : 2u);
    // Takes ownership so that a storage which did open is deleted.
    std::unique_ptr<CKsMispBaseStorage> owner(opened);
  }
}

// Every operation of a storage given valid arguments, run on a storage that holds no key.
const struct {
  const char* name;
  // Each call gets arguments that pass the argument checks, so the only thing left to fail on is
  // the missing key.
  std::function<std::uint32_t(CKsMispBaseStorage&)> call;
} kOperations[] = {
    {"OpenSubStorage",
     [](CKsMispBaseStorage& s) {
       CKsMispBaseStorage* out = nullptr;
       return s.OpenSubStorage(L"a", &out);
     }},
    {"CreateSubStorage",
     [](CKsMispBaseStorage& s) {
       CKsMispBaseStorage* out = nullptr;
       return s.CreateSubStorage(L"a", &out);
     }},
    {"DeleteSubStorage", [](CKsMispBaseStorage& s) { return s.DeleteSubStorage(L"a"); }},
    {"GetValue",
     [](CKsMispBaseStorage& s) {
       DWORD size = 0;
       return s.GetValue(L"a", L"v", nullptr, nullptr, &size, 0);
     }},
    {"SetValue", [](CKsMispBaseStorage& s) { return s.SetValue(L"a", L"v", REG_SZ, bytesOf(L"x"), 4, 0); }},
    {"DeleteValue", [](CKsMispBaseStorage& s) { return s.DeleteValue(L"a", L"v"); }},
    {"QueryInfo",
     [](CKsMispBaseStorage& s) {
       DWORD count = 0;
       return s.QueryInfo(L"a", &count, nullptr, nullptr, nullptr, nullptr);
     }},
    {"EnumSubStorages",
     [](CKsMispBaseStorage& s) {
       Names names;
       return s.EnumSubStorages(L"a", names);
     }},
    {"EnumValues",
     [](CKsMispBaseStorage& s) {
       Names names;
       return s.EnumValues(L"a", names);
     }},
};

TEST_F(RegistryStorageTest, StorageWithoutKeyRefusesEveryOperationButClose) {
  CKsRegStorage fresh;
  // A storage that was never given a root or a path has no key; Close still succeeds on it.
  for (const auto& operation : kOperations) EXPECT_EQ(operation.call(fresh), kNoKey) << operation.name;
  EXPECT_EQ(fresh.Close(), 0u);

  // Closing the opened storage brings it to the same keyless state, after which every operation is
  // refused in the same way.
  ASSERT_EQ(storage_->Close(), 0u);
  for (const auto& operation : kOperations) {
    EXPECT_EQ(operation.call(*storage_), kNoKey) << "closed: " << operation.name;
  }
}

TEST_F(RegistryStorageTest, BadArgumentsAreRefusedBeforeTheKeyIsLookedAt) {
  CKsRegStorage fresh;
  // Sentinel pointer value: if an operation wrote its output before refusing, out would no longer
  // equal it.
  CKsMispBaseStorage* const untouched = reinterpret_cast<CKsMispBaseStorage*>(0x1234);
  const BYTE data[4] = {};
  DWORD size = 4;
  // Also run on the keyless storage: getting 87 there instead of ERROR_BADKEY shows that arguments
  // are checked before the key.
  for (CKsMispBaseStorage* storage : {static_cast<CKsMispBaseStorage*>(&fresh), storage_.get()}) {
    for (const wchar_t* badPath : {static_cast<const wchar_t*>(nullptr), L""}) {
      CKsMispBaseStorage* out = untouched;
      EXPECT_EQ(storage->OpenSubStorage(badPath, &out), 87u);
      EXPECT_EQ(storage->CreateSubStorage(badPath, &out), 87u);
      EXPECT_EQ(out, untouched);
      EXPECT_EQ(storage->DeleteSubStorage(badPath), 87u);
    }
    EXPECT_EQ(storage->OpenSubStorage(L"a", nullptr), 87u);
    EXPECT_EQ(storage->CreateSubStorage(L"a", nullptr), 87u);
    BYTE buffer[4];
    EXPECT_EQ(storage->GetValue(nullptr, L"v", nullptr, buffer, nullptr, 0), 87u);
    // Both a null data pointer and a zero size are refused.
    EXPECT_EQ(storage->SetValue(nullptr, L"v", REG_BINARY, nullptr, size, 0), 87u);
    EXPECT_EQ(storage->SetValue(nullptr, L"v", REG_BINARY, data, 0, 0), 87u);
  }
  // The create calls with bad arguments made no key named "a".
  EXPECT_FALSE(scratch_.Exists(L"a"));
}

TEST_F(RegistryStorageTest, OpeningAMissingSubKeyGivesTheRegistryErrorAndNoStorage) {
  CKsMispBaseStorage* out = reinterpret_cast<CKsMispBaseStorage*>(0x1234);
  EXPECT_EQ(storage_->OpenSubStorage(L"missing", &out), 2u);
  // Unlike an argument refusal, a failed registry open clears the output pointer.
  EXPECT_EQ(out, nullptr);
}

TEST_F(RegistryStorageTest, ChildStoragesHoldTheirOwnKeysAndOutliveTheirParent) {
  CKsMispBaseStorage* created = nullptr;
  // Creating a nested path also makes the parent key in between.
  ASSERT_EQ(storage_->CreateSubStorage(L"parent\\child", &created), 0u);
  std::unique_ptr<CKsMispBaseStorage> child(created);
  EXPECT_TRUE(scratch_.Exists(L"parent\\child"));

  CKsMispBaseStorage* opened = nullptr;
  ASSERT_EQ(storage_->OpenSubStorage(L"parent", &opened), 0u);
  std::unique_ptr<CKsMispBaseStorage> parent(opened);
  EXPECT_EQ(parent->Close(), 0u);
  parent.reset();
  // Both the parent storage and the fixture's storage are gone, yet the child still writes and
  // reads through its own key.
  storage_.reset();

  const wchar_t text[] = L"kept";
  // A null sub key here and an empty one in GetValue both address the child's own key; "kept" is
  // 10 bytes with its terminator, which fits the 16-byte buffer.
  EXPECT_EQ(child->SetValue(nullptr, L"v", REG_SZ, bytesOf(text), textBytes(text), 0), 0u);
  wchar_t read[8] = {};
  DWORD size = sizeof(read);
  EXPECT_EQ(child->GetValue(L"", L"v", nullptr, reinterpret_cast<BYTE*>(read), &size, 0), 0u);
  EXPECT_STREQ(read, text);
  EXPECT_EQ(child->Close(), 0u);
}

TEST_F(RegistryStorageTest, DeletingASubKeyWithChildrenFailsAndDeletesNothing) {
  scratch_.Make(L"tree\\leaf");
  // Deletion is not recursive: a key that has a sub key is refused and left whole.
  EXPECT_NE(storage_->DeleteSubStorage(L"tree"), 0u);
  EXPECT_TRUE(scratch_.Exists(L"tree\\leaf"));

  EXPECT_EQ(storage_->DeleteSubStorage(L"tree\\leaf"), 0u);
  EXPECT_EQ(storage_->DeleteSubStorage(L"tree"), 0u);
  EXPECT_FALSE(scratch_.Exists(L"tree"));
  // A second delete finds no key.
  EXPECT_EQ(storage_->DeleteSubStorage(L"tree"), 2u);
}

TEST_F(RegistryStorageTest, ValuesArePlainOrProtectedByTheProtectionArgument) {
  const wchar_t text[] = L"abc";
  ASSERT_EQ(storage_->SetValue(L"values", L"plain", REG_SZ, bytesOf(text), textBytes(text), 0), 0u);
  // The last argument selects protection: 1 stores a protected form, 0 stores the plain bytes.
  ASSERT_EQ(storage_->SetValue(L"values", L"protected", REG_SZ, bytesOf(text), textBytes(text), 1), 0u);

  for (const wchar_t* name : {L"plain", L"protected"}) {
    SCOPED_TRACE(name);
    wchar_t read[8] = {};
    DWORD size = sizeof(read);
    DWORD type = REG_NONE;
    // Reading a protected value back needs the same argument 1, which returns the original type
    // and text.
    EXPECT_EQ(storage_->GetValue(L"values", name, &type, reinterpret_cast<BYTE*>(read), &size,
                                 std::wcscmp(name, L"protected") == 0 ? 1 : 0),
              0u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(read, text);
  }

  // Unprotected, a protected value is its blob: a 32-byte header and the scrambled "abc" with its NUL.
  BYTE blob[64] = {};
  DWORD size = sizeof(blob);
  DWORD type = REG_NONE;
  // Read with 0, the stored form shows as REG_BINARY, 36 bytes long and beginning with the KSRG
  // tag.
  EXPECT_EQ(storage_->GetValue(L"values", L"protected", &type, blob, &size, 0), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(size, 36u);
  EXPECT_EQ(std::memcmp(blob, "KSRG", 4), 0);

  EXPECT_EQ(storage_->DeleteValue(L"values", L"plain"), 0u);
  size = 0;
  // A null buffer with size 0 only asks about the value; after deletion it is gone, so 2 is
  // returned, as it is for deleting it a second time.
  EXPECT_EQ(storage_->GetValue(L"values", L"plain", nullptr, nullptr, &size, 0), 2u);
  EXPECT_EQ(storage_->DeleteValue(L"values", L"plain"), 2u);
}

TEST_F(RegistryStorageTest, QueryInfoCountsSubKeysAndValues) {
  scratch_.Make(L"info\\a");
  scratch_.Make(L"info\\longest");
  const wchar_t text[] = L"twelve chars";
  ASSERT_EQ(storage_->SetValue(L"info", L"v", REG_SZ, bytesOf(text), textBytes(text), 0), 0u);
  ASSERT_EQ(storage_->SetValue(L"info", L"value2", REG_SZ, bytesOf(text), textBytes(text), 0), 0u);

  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
  // Names are measured in characters and data in bytes: the longest sub key "longest" gives 7, the
  // longest value name "value2" gives 6, and "twelve chars" with its terminator gives (12 + 1) * 2
  // = 26.
  EXPECT_EQ(storage_->QueryInfo(L"info", &subKeys, &maxSubKey, &values, &maxValueName, &maxValue), 0u);
  EXPECT_EQ(subKeys, 2u);
  EXPECT_EQ(maxSubKey, 7u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxValueName, 6u);
  EXPECT_EQ(maxValue, 26u);

  // The scratch key itself has one sub key, "info".
  EXPECT_EQ(storage_->QueryInfo(nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(subKeys, 1u) << "a null sub key addresses the storage's own key";
  EXPECT_EQ(storage_->QueryInfo(L"missing", &subKeys, nullptr, nullptr, nullptr, nullptr), 2u);
}

TEST_F(RegistryStorageTest, EnumerationsListNamesInIndexOrderAndStartFromAnEmptyList) {
  // "alpha\nested" is one level deeper and must not appear among the sub keys of "list", which
  // leaves three.
  for (const wchar_t* name : {L"list\\zeta", L"list\\alpha", L"list\\Mid", L"list\\alpha\\nested"}) {
    scratch_.Make(name);
  }
  const BYTE one[4] = {1};
  ASSERT_EQ(storage_->SetValue(L"list", L"first", REG_DWORD, one, 4, 0), 0u);
  ASSERT_EQ(storage_->SetValue(L"list", L"second", REG_DWORD, one, 4, 0), 0u);

  // The stale entry checks that the list is cleared before it is filled.
  Names names = {L"stale"};
  EXPECT_EQ(storage_->EnumSubStorages(L"list", names), 0u);
  // Compared with the registry's own enumeration rather than a sorted list, because names come
  // back in index order.
  EXPECT_EQ(names, registryOrder(L"list"));
  EXPECT_EQ(names.size(), 3u);

  // names still holds the three sub key names here, so the exact match shows that EnumValues also
  // replaces the list.
  EXPECT_EQ(storage_->EnumValues(L"list", names), 0u);
  EXPECT_EQ(names, (Names{L"first", L"second"}));

  names = {L"stale"};
  EXPECT_EQ(storage_->EnumSubStorages(L"list\\zeta", names), 0u);
  EXPECT_TRUE(names.empty()) << "a key without sub keys";
  names = {L"stale"};
  EXPECT_EQ(storage_->EnumValues(L"list\\zeta", names), 0u);
  EXPECT_TRUE(names.empty()) << "a key without values";

  names = {L"stale"};
  // On a missing key the list is emptied even though the call fails.
  EXPECT_EQ(storage_->EnumSubStorages(L"missing", names), 2u);
  EXPECT_TRUE(names.empty());
  names = {L"stale"};
  EXPECT_EQ(storage_->EnumValues(L"missing", names), 2u);
  EXPECT_TRUE(names.empty());
}

// The number of handles open on the key object that key refers to.
ULONG handlesOnKey(HKEY key) {
  PUBLIC_OBJECT_BASIC_INFORMATION information = {};
  ULONG length = 0;
  // NtQueryObject reports how many handles refer to the key object; if the query fails,
  // HandleCount stays at its zeroed 0.
  EXPECT_EQ(::NtQueryObject(key, ObjectBasicInformation, &information, sizeof(information), &length), 0);
  return information.HandleCount;
}

TEST_F(RegistryStorageTest, DeletingAStorageClosesTheSubKeyItStillHolds) {
  scratch_.Make(L"held");
  Zephrane::UniqueHkey held;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, scratch_.PathOf(L"held").c_str(), 0, KEY_READ, held.put()), 0);
  // The baseline is counted through the test's own handle, so each storage handle on the same key
  // shows as one more.
  const ULONG before = handlesOnKey(held.get());

  CKsMispBaseStorage* opened = nullptr;
  ASSERT_EQ(storage_->OpenSubStorage(L"held", &opened), 0u);
  EXPECT_EQ(handlesOnKey(held.get()), before + 1);
  // Deleting the storage without calling Close must release its handle.
  delete opened;
  EXPECT_EQ(handlesOnKey(held.get()), before);

  CKsMispBaseStorage* created = nullptr;
  // Creating over an existing key opens it; giving it a new root key then releases that handle
  // before the storage is deleted.
  ASSERT_EQ(storage_->CreateSubStorage(L"held", &created), 0u);
  created->SetRootKey(L"HKEY_LOCAL_MACHINE");
  EXPECT_EQ(handlesOnKey(held.get()), before) << "a new root key gives the sub key back";
  delete created;
}

}  // namespace
