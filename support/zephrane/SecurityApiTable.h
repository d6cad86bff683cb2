#pragma once

#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <aclapi.h>
#include <winsvc.h>

namespace Zephrane {
namespace internal {

// The security functions of advapi32.dll, loaded from the system folder. Made for one operation and dropped after
// it: the library is freed with the table.
class SecurityApiTable {
 public:
  // Loads nothing yet; asks the system whether it is of the NT family.
  SecurityApiTable();
  ~SecurityApiTable();

  SecurityApiTable(const SecurityApiTable&) = delete;
  SecurityApiTable& operator=(const SecurityApiTable&) = delete;

  // Loads the library once and resolves its functions; true only when every function was found. Serialised by the
  // table's own lock.
  bool Load();

  bool IsNT() const { return isNT_; }

  // Guarded calls: each calls its function only when it was resolved on an NT system, and otherwise gives that
  // function's failure value (FALSE, or ERROR_INVALID_FUNCTION for those that return a code).
  BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1, DWORD sub2,
                                DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid) const;
  BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) const;
  BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl,
                                 LPBOOL defaulted) const;
  BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted) const;
  LONG RegGetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                         LPDWORD size) const;
  DWORD SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL oldAcl, PACL* newAcl) const;

 private:
  UniqueModule module_;
  CRITICAL_SECTION lock_;
  bool isNT_ = false;
  decltype(&::SetEntriesInAclW) setEntriesInAclW_ = nullptr;
  decltype(&::GetFileSecurityW) getFileSecurityW_ = nullptr;
  decltype(&::RegGetKeySecurity) regGetKeySecurity_ = nullptr;
  decltype(&::RegSetKeySecurity) regSetKeySecurity_ = nullptr;
  decltype(&::InitializeSecurityDescriptor) initializeSecurityDescriptor_ = nullptr;
  decltype(&::SetSecurityDescriptorDacl) setSecurityDescriptorDacl_ = nullptr;
  decltype(&::GetSecurityDescriptorDacl) getSecurityDescriptorDacl_ = nullptr;
  decltype(&::AllocateAndInitializeSid) allocateAndInitializeSid_ = nullptr;
  decltype(&::SetFileSecurityW) setFileSecurityW_ = nullptr;
  decltype(&::FreeSid) freeSid_ = nullptr;
  decltype(&::InitializeAcl) initializeAcl_ = nullptr;
  decltype(&::InitializeSid) initializeSid_ = nullptr;
  decltype(&::GetSidSubAuthority) getSidSubAuthority_ = nullptr;
  decltype(&::AddAccessAllowedAce) addAccessAllowedAce_ = nullptr;
  decltype(&::GetSecurityInfo) getSecurityInfo_ = nullptr;
  decltype(&::SetSecurityInfo) setSecurityInfo_ = nullptr;
  decltype(&::QueryServiceStatusEx) queryServiceStatusEx_ = nullptr;
  decltype(&::OpenThreadToken) openThreadToken_ = nullptr;
  decltype(&::GetTokenInformation) getTokenInformation_ = nullptr;
  decltype(&::LookupAccountSidW) lookupAccountSidW_ = nullptr;
  decltype(&::GetAce) getAce_ = nullptr;
  decltype(&::DeleteAce) deleteAce_ = nullptr;
  decltype(&::EqualSid) equalSid_ = nullptr;
  decltype(&::GetAclInformation) getAclInformation_ = nullptr;
  decltype(&::SetSecurityDescriptorControl) setSecurityDescriptorControl_ = nullptr;
  decltype(&::GetExplicitEntriesFromAclW) getExplicitEntriesFromAclW_ = nullptr;
};

}  // namespace internal
}  // namespace Zephrane
