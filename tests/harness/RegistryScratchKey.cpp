/*
 * Gives each test a registry key with a unique path and removes it afterwards in both registry
 * views, first rewriting the DACL of every key in the tree so that keys a test locked can be
 * opened and deleted. SetDacl and ApplySddl let a test lock keys; GrantsEveryoneFullAccess reads a
 * key's DACL back so a test can check it.
 */
#include "tests/harness/RegistryScratchKey.h"

#include "support/zephrane/UniqueHandles.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <vector>

namespace test {

namespace {

void ApplySddl(HKEY key, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // ASSERT_* here returns from ApplySddl only; the caller carries on after a failure.
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
  Zephrane::UniqueLocalMemory owner(descriptor);
  ASSERT_EQ(::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
}

}  // namespace

bool GrantsEveryoneFullAccess(HKEY root, const std::wstring& path) {
  Zephrane::UniqueHkey key;
  if (::RegOpenKeyExW(root, path.c_str(), 0, READ_CONTROL, key.put()) != ERROR_SUCCESS) return false;
  // A first call with no buffer only reports the size the second call needs.
  DWORD size = 0;
  ::RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
  std::vector<BYTE> descriptor(size);
  if (::RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor.data(), &size) != ERROR_SUCCESS) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  // A missing or null DACL reads as false.
  if (!::GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    return false;
  }
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof(everyone);
  if (!::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidSize)) return false;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* ace = nullptr;
    if (!::GetAce(dacl, index, &ace)) return false;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    // Only plain allow entries count; entries of other types are skipped.
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (!::EqualSid(const_cast<DWORD*>(&allowed->SidStart), everyone)) continue;
    const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    // Full access is either the GENERIC_ALL bit or every bit of KEY_ALL_ACCESS; both inherit flags
    // must be set as well.
    const bool fullAccess = (allowed->Mask & GENERIC_ALL) != 0 || (allowed->Mask & KEY_ALL_ACCESS) == KEY_ALL_ACCESS;
    if (fullAccess && (allowed->Header.AceFlags & inherit) == inherit) return true;
  }
  return false;
}

RegistryScratchKey::RegistryScratchKey(HKEY root, const std::wstring& name) : root_(root) {
  static int counter = 0;
  // For example name "Views", process 1234, first key: HKLM gives
  // Software\CorvaneTests-Views-1234-1, other roots Software\CorvaneTests\Views-1234-1; the
  // counter keeps keys of one process apart.
  path_ = std::wstring(root == HKEY_LOCAL_MACHINE ? L"Software\\CorvaneTests-" : L"Software\\CorvaneTests\\") + name +
          L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
  Zephrane::UniqueHkey key;
  EXPECT_EQ(::RegCreateKeyExW(root_, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
}

RegistryScratchKey::~RegistryScratchKey() {
  // Runs once per view, so a key that reached only the 32-bit or only the 64-bit view is removed
  // as well.
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    Unlock(path_);
    Zephrane::UniqueHkey key;
    // RegDeleteTreeW with no sub key name empties the key; the handle is closed before
    // RegDeleteKeyExW removes the key itself.
    if (::RegOpenKeyExW(root_, path_.c_str(), 0, KEY_ALL_ACCESS | view, key.put()) == ERROR_SUCCESS) {
      ::RegDeleteTreeW(key.get(), nullptr);
      key.reset();
      ::RegDeleteKeyExW(root_, path_.c_str(), view, 0);
    }
  }
}

bool RegistryScratchKey::Exists(const std::wstring& relative, REGSAM view) const {
  Zephrane::UniqueHkey key;
  const std::wstring path = relative.empty() ? path_ : PathOf(relative);
  // Any result other than not-found counts, so a key whose DACL refuses access still reads as
  // existing.
  return ::RegOpenKeyExW(root_, path.c_str(), 0, KEY_QUERY_VALUE | view, key.put()) != ERROR_FILE_NOT_FOUND;
}

void RegistryScratchKey::Make(const std::wstring& relative, REGSAM view) const {
  Zephrane::UniqueHkey key;
  ASSERT_EQ(::RegCreateKeyExW(root_, PathOf(relative).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                              key.put(), nullptr),
            ERROR_SUCCESS);
}

void RegistryScratchKey::SetDacl(const std::wstring& relative, const wchar_t* sddl) const {
  Zephrane::UniqueHkey key;
  ASSERT_EQ(::RegOpenKeyExW(root_, PathOf(relative).c_str(), 0, WRITE_DAC, key.put()), ERROR_SUCCESS);
  ApplySddl(key.get(), sddl);
}

void RegistryScratchKey::Unlock(const std::wstring& path) const {
  {
    Zephrane::UniqueHkey key;
    if (::RegOpenKeyExW(root_, path.c_str(), 0, WRITE_DAC, key.put()) != ERROR_SUCCESS) return;
    // The WRITE_DAC handle closes at the end of this block, before the key is opened again for
    // enumeration under the new DACL, which grants Everyone full key access inherited by sub keys.
    ApplySddl(key.get(), L"D:(A;OICI;KA;;;WD)");
  }
  Zephrane::UniqueHkey key;
  if (::RegOpenKeyExW(root_, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, key.put()) != ERROR_SUCCESS) return;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256] = {};
    DWORD chars = 256;
    // Key names are at most 255 characters, so the buffer fits any; the loop ends at the first
    // error, ERROR_NO_MORE_ITEMS included.
    if (::RegEnumKeyExW(key.get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    Unlock(path + L"\\" + name);
  }
}

}  // namespace test
