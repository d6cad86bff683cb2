/*
 * Checks a table of security functions that must be loaded before use: until Load its calls fail,
 * and after Load they work on real descriptors and keys.
 */
#include "support/zephrane/SecurityApiTable.h"

#include <gtest/gtest.h>

namespace {

using Zephrane::internal::SecurityApiTable;

TEST(SecurityApiTable, GuardedCallsFailUntilLoaded) {
  SecurityApiTable table;
  // An unloaded table still reports NT.
  EXPECT_TRUE(table.IsNT());
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID sid = nullptr;
  EXPECT_FALSE(table.AllocateAndInitializeSid(&world, 1, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
  // The failed call leaves sid null.
  EXPECT_EQ(sid, nullptr);
  SECURITY_DESCRIPTOR descriptor = {};
  EXPECT_FALSE(table.InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  EXPECT_FALSE(table.GetSecurityDescriptorDacl(&descriptor, &present, &dacl, &defaulted));
  EXPECT_FALSE(table.SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  DWORD size = 0;
  // The two calls that return an error code give 1 while unloaded, not a success.
  EXPECT_EQ(table.RegGetKeySecurity(HKEY_CURRENT_USER, DACL_SECURITY_INFORMATION, nullptr, &size), 1);
  EXPECT_EQ(table.SetEntriesInAclW(0, nullptr, nullptr, &dacl), 1u);
}

TEST(SecurityApiTable, LoadsEveryFunctionFromTheSystemFolder) {
  SecurityApiTable table;
  ASSERT_TRUE(table.Load());
  // Load can be called again and still succeeds.
  EXPECT_TRUE(table.Load()) << "a second load keeps what the first found";
  SECURITY_DESCRIPTOR descriptor = {};
  EXPECT_TRUE(table.InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  EXPECT_TRUE(table.SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  BOOL present = FALSE;
  BOOL defaulted = TRUE;
  // dacl starts non-null, so the get must overwrite it with the null DACL set above.
  PACL dacl = reinterpret_cast<PACL>(&descriptor);
  EXPECT_TRUE(table.GetSecurityDescriptorDacl(&descriptor, &present, &dacl, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_EQ(dacl, nullptr);
  DWORD size = 0;
  // With no buffer the key's security can't fit: 122 (ERROR_INSUFFICIENT_BUFFER) and the size
  // needed.
  EXPECT_EQ(table.RegGetKeySecurity(HKEY_CURRENT_USER, DACL_SECURITY_INFORMATION, nullptr, &size), 122);
  EXPECT_GT(size, 0u);
}

}  // namespace
