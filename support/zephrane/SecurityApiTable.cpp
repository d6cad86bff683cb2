/*
 * Loads advapi32.dll on the first successful Load and resolves twenty-six security functions into
 * the table's pointer slots, under the table's critical section. Load reports success only when
 * every slot is filled, and a later Load checks the slots again without reloading. The forwarding
 * methods call a slot only when it is filled and the constructor found an NT-family system;
 * otherwise they return the failure value. The resolved pointers live only as long as module_, so
 * they must not be used after the table is destroyed.
 */
#include "support/zephrane/SecurityApiTable.h"

#include "support/zephrane/CriticalSectionLock.h"
#include "support/zephrane/OSInfoProxy.h"
#include "support/zephrane/ProcessHelpers.h"

namespace Zephrane {
namespace internal {

namespace {

// Function is deduced from the slot, so each slot gets its own pointer type. A name the library
// lacks leaves the slot null. The cast passes through void* because GetProcAddress returns a
// generic FARPROC.
template <typename Function>
void Resolve(HMODULE module, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace

SecurityApiTable::SecurityApiTable() {
  ::InitializeCriticalSectionAndSpinCount(&lock_, 4000);
  // Asked once, here; every forwarder reads the cached answer.
  isNT_ = OSInfoProxy<WinOSVersionAPI>().IsNTPlatform();
}

// module_ is destroyed after this body runs, and that is when the library is freed, so the
// resolved pointers die with the table.
SecurityApiTable::~SecurityApiTable() { ::DeleteCriticalSection(&lock_); }

bool SecurityApiTable::Load() {
  CriticalSectionLock lock(lock_);
  // Resolution happens once per table. If the load fails, module_ stays empty and the next Load
  // tries again.
  if (!module_) {
    module_.reset(LoadSystemLibrary(L"advapi32.dll"));
    if (!module_) return false;
    // A raw copy for the Resolve calls; ownership stays with module_.
    HMODULE module = module_.get();
    Resolve(module, "SetEntriesInAclW", setEntriesInAclW_);
    Resolve(module, "GetFileSecurityW", getFileSecurityW_);
    Resolve(module, "RegGetKeySecurity", regGetKeySecurity_);
    Resolve(module, "RegSetKeySecurity", regSetKeySecurity_);
    Resolve(module, "InitializeSecurityDescriptor", initializeSecurityDescriptor_);
    Resolve(module, "SetSecurityDescriptorDacl", setSecurityDescriptorDacl_);
    Resolve(module, "GetSecurityDescriptorDacl", getSecurityDescriptorDacl_);
    Resolve(module, "AllocateAndInitializeSid", allocateAndInitializeSid_);
    Resolve(module, "SetFileSecurityW", setFileSecurityW_);
    Resolve(module, "FreeSid", freeSid_);
    Resolve(module, "InitializeAcl", initializeAcl_);
    Resolve(module, "InitializeSid", initializeSid_);
    Resolve(module, "GetSidSubAuthority", getSidSubAuthority_);
    Resolve(module, "AddAccessAllowedAce", addAccessAllowedAce_);
    Resolve(module, "GetSecurityInfo", getSecurityInfo_);
    Resolve(module, "SetSecurityInfo", setSecurityInfo_);
    Resolve(module, "QueryServiceStatusEx", queryServiceStatusEx_);
    Resolve(module, "OpenThreadToken", openThreadToken_);
    Resolve(module, "GetTokenInformation", getTokenInformation_);
    Resolve(module, "LookupAccountSidW", lookupAccountSidW_);
    Resolve(module, "GetAce", getAce_);
    Resolve(module, "DeleteAce", deleteAce_);
    Resolve(module, "EqualSid", equalSid_);
    Resolve(module, "GetAclInformation", getAclInformation_);
    Resolve(module, "SetSecurityDescriptorControl", setSecurityDescriptorControl_);
    Resolve(module, "GetExplicitEntriesFromAclW", getExplicitEntriesFromAclW_);
  }
  // Every slot is checked, including those without a forwarder here. One missing function makes
  // Load false, but the forwarders for the functions that were found still work.
  return setEntriesInAclW_ && getFileSecurityW_ && regGetKeySecurity_ && regSetKeySecurity_ &&
         initializeSecurityDescriptor_ && setSecurityDescriptorDacl_ && getSecurityDescriptorDacl_ &&
         allocateAndInitializeSid_ && setFileSecurityW_ && freeSid_ && initializeAcl_ && initializeSid_ &&
         getSidSubAuthority_ && addAccessAllowedAce_ && getSecurityInfo_ && setSecurityInfo_ &&
         queryServiceStatusEx_ && openThreadToken_ && getTokenInformation_ && lookupAccountSidW_ && getAce_ &&
         deleteAce_ && equalSid_ && getAclInformation_ && setSecurityDescriptorControl_ &&
         getExplicitEntriesFromAclW_;
}

BOOL SecurityApiTable::AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                                                DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                                                DWORD sub6, DWORD sub7, PSID* sid) const {
  // Before Load, or after a Load that did not find this function, the slot is null and this
  // returns FALSE without calling into the system.
  if (allocateAndInitializeSid_ == nullptr || !isNT_) return FALSE;
  return allocateAndInitializeSid_(authority, count, sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7, sid);
}

BOOL SecurityApiTable::InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) const {
  if (initializeSecurityDescriptor_ == nullptr || !isNT_) return FALSE;
  return initializeSecurityDescriptor_(descriptor, revision);
}

BOOL SecurityApiTable::GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl,
                                                 LPBOOL defaulted) const {
  if (getSecurityDescriptorDacl_ == nullptr || !isNT_) return FALSE;
  return getSecurityDescriptorDacl_(descriptor, present, dacl, defaulted);
}

BOOL SecurityApiTable::SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl,
                                                 BOOL defaulted) const {
  if (setSecurityDescriptorDacl_ == nullptr || !isNT_) return FALSE;
  return setSecurityDescriptorDacl_(descriptor, present, dacl, defaulted);
}

LONG SecurityApiTable::RegGetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                                         LPDWORD size) const {
  // RegGetKeySecurity reports a code rather than a BOOL, so callers test for ERROR_SUCCESS and see
  // ERROR_INVALID_FUNCTION here.
  if (regGetKeySecurity_ == nullptr || !isNT_) return ERROR_INVALID_FUNCTION;
  return regGetKeySecurity_(key, information, descriptor, size);
}

DWORD SecurityApiTable::SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL oldAcl, PACL* newAcl) const {
  // Like RegGetKeySecurity, this returns a code, and ERROR_INVALID_FUNCTION is nonzero, so it
  // never looks like ERROR_SUCCESS.
  if (setEntriesInAclW_ == nullptr || !isNT_) return ERROR_INVALID_FUNCTION;
  return setEntriesInAclW_(count, entries, oldAcl, newAcl);
}

}  // namespace internal
}  // namespace Zephrane
