/*
 * Grants the world SID full access to a registry key on NT systems. GrantEveryoneFullAccess reads
 * the key's current DACL through a SecurityApiTable loaded at call time. BuildEveryoneDacl merges
 * an inheritable full-access entry into that DACL inside a new absolute descriptor, and
 * SetKeySecurityRecursive applies the descriptor to the key and, when asked, to each sub key it
 * can open. The SID, DACL and descriptor sit in unique holders owned by GrantEveryoneFullAccess,
 * so they outlive the whole walk and are released on every return path.
 */
#include "support/zephrane/RegKeySecurity.h"

#include "support/zephrane/SecurityApiTable.h"
#include "support/zephrane/UniqueHandles.h"

#include <utility>

namespace Zephrane {

namespace {

using internal::SecurityApiTable;

// Gives every key of a sub-tree the same descriptor. Sub keys are walked by their ANSI names; one that cannot be
// opened is skipped.
std::uint32_t SetKeySecurityRecursive(HKEY key, PSECURITY_DESCRIPTOR descriptor, bool recursive) {
  const LONG result = ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
  if (!recursive || result != ERROR_SUCCESS) return static_cast<std::uint32_t>(result);
  // The index only grows; ERROR_NO_MORE_ITEMS past the last sub key ends the walk with success.
  for (DWORD index = 0;; ++index) {
    char name[260] = {};
    // RegEnumKeyExA takes the capacity in characters, which for char equals sizeof(name), 260.
    DWORD length = sizeof(name);
    const LONG enumerated = ::RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (enumerated == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (enumerated != ERROR_SUCCESS) return static_cast<std::uint32_t>(enumerated);
    UniqueHkey subKey;
    // A sub key that cannot be opened with full access is skipped unreported, so its own sub keys
    // keep their descriptors too.
    if (::RegOpenKeyExA(key, name, 0, KEY_ALL_ACCESS, subKey.put()) != ERROR_SUCCESS) continue;
    const std::uint32_t subResult = SetKeySecurityRecursive(subKey.get(), descriptor, true);
    // The first failing sub-tree ends the walk; keys already visited keep the new descriptor.
    if (subResult != ERROR_SUCCESS) return subResult;
  }
}

// The key's DACL with a full-access entry for Everyone added, in a new absolute descriptor. On success the caller
// owns the SID, the DACL and the descriptor.
std::uint32_t BuildEveryoneDacl(const SecurityApiTable& api, PACL oldDacl, UniqueSid& sid, UniqueLocalMemory& dacl,
                                UniqueLocalMemory& descriptor) {
  SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
  UniqueSid everyone;
  if (!api.AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, everyone.put())) {
    return ::GetLastError();
  }

  EXPLICIT_ACCESS_W access = {};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  access.Trustee.pMultipleTrustee = nullptr;
  access.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  // TrusteeForm is TRUSTEE_IS_SID, so ptstrName carries the SID pointer; the cast only fits the
  // field's declared type.
  access.Trustee.ptstrName = static_cast<LPWSTR>(everyone.get());

  PACL newDacl = nullptr;
  const DWORD aclResult = api.SetEntriesInAclW(1, &access, oldDacl, &newDacl);
  // The result is owned before its code is checked, so whatever SetEntriesInAclW returned is freed
  // on every path below.
  UniqueLocalMemory newDaclOwner(newDacl);
  if (aclResult != ERROR_SUCCESS) return aclResult;

  UniqueLocalMemory newDescriptor(::LocalAlloc(LMEM_ZEROINIT, sizeof(SECURITY_DESCRIPTOR)));
  if (!newDescriptor) return ERROR_NOT_ENOUGH_MEMORY;
  if (!api.InitializeSecurityDescriptor(newDescriptor.get(), SECURITY_DESCRIPTOR_REVISION)) return ::GetLastError();
  // An absolute descriptor points at newDacl rather than copying it, which is why the DACL must
  // live as long as the descriptor.
  if (!api.SetSecurityDescriptorDacl(newDescriptor.get(), TRUE, newDacl, FALSE)) return ::GetLastError();

  // Outputs are moved only after every step succeeded, so on failure the caller's holders stay
  // empty.
  sid = std::move(everyone);
  dacl = std::move(newDaclOwner);
  descriptor = std::move(newDescriptor);
  return ERROR_SUCCESS;
}

}  // namespace

std::uint32_t GrantEveryoneFullAccess(HKEY key, bool recursive) {
  if (key == nullptr) return ERROR_INVALID_PARAMETER;
  SecurityApiTable api;
  // On systems that are not NT the call succeeds without doing anything.
  if (!api.IsNT()) return ERROR_SUCCESS;
  if (!api.Load()) return ERROR_FILE_NOT_FOUND;

  DWORD size = 0;
  const LONG sizeResult = api.RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
  // The sizing query with a null buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER; any
  // other result, success included, is returned as is.
  if (sizeResult != ERROR_INSUFFICIENT_BUFFER) return static_cast<std::uint32_t>(sizeResult);
  if (size == 0) return ERROR_BAD_LENGTH;

  UniqueLocalMemory current(::LocalAlloc(LMEM_ZEROINIT, size));
  if (!current) return ERROR_OUTOFMEMORY;
  if (!api.InitializeSecurityDescriptor(current.get(), SECURITY_DESCRIPTOR_REVISION)) return ::GetLastError();
  const LONG readResult = api.RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, current.get(), &size);
  if (readResult != ERROR_SUCCESS) return static_cast<std::uint32_t>(readResult);

  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL oldDacl = nullptr;
  if (!api.GetSecurityDescriptorDacl(current.get(), &present, &oldDacl, &defaulted)) return ::GetLastError();
  // An absent DACL goes to SetEntriesInAclW as null, so the new DACL holds only the Everyone
  // entry.
  if (!present) oldDacl = nullptr;

  UniqueSid everyone;
  UniqueLocalMemory newDacl;
  UniqueLocalMemory newDescriptor;
  const std::uint32_t built = BuildEveryoneDacl(api, oldDacl, everyone, newDacl, newDescriptor);
  if (built != ERROR_SUCCESS) return built;
  return SetKeySecurityRecursive(key, newDescriptor.get(), recursive);
}

}  // namespace Zephrane
