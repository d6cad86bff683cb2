/*
 * Checks that LibraryFactory builds bus and module wrappers that share the one loader it was
 * given, and that creating them loads nothing. Only import reaches the loader. Each wrapper loads
 * the folder given at creation joined to its binary_file with a backslash, then stops at its first
 * lookup.
 */
#include "framework/LibraryFactory.h"
#include "tests/framework/LibraryFakes.h"
#include "tests/harness/RecordingLogger.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(LibraryFactoryTest, LibrariesShareTheFactorysLoaderAndLoadNothingYet) {
  test::TestLog().Clear();
  auto api = std::make_shared<test::FakeDllAPI>();
  Vorlund::LibraryFactory factory(std::make_shared<Vorlund::DllLoader>(api));

  Vorlund::QuorlinkConfig busConfig;
  busConfig.binary_file = L"Quorlink.dll";
  Vorlund::ModuleConfig moduleConfig;
  moduleConfig.name = L"Mod";
  moduleConfig.binary_file = L"Mod.dll";
  std::shared_ptr<Vorlund::QuorlinkLib> bus = factory.createQuorlinkLib(busConfig, L"C:\\bus");
  std::shared_ptr<Vorlund::ModuleLib> module = factory.createModuleLib(moduleConfig, L"C:\\mods");
  ASSERT_TRUE(bus);
  ASSERT_TRUE(module);
  EXPECT_EQ(module->getName(), L"Mod");
  EXPECT_TRUE(api->loads.empty());

  // The fake has no exports: both imports stop at their first lookup, through the one API object.
  EXPECT_EQ(bus->import(), MODULE_STATUS_NOT_FOUND);
  // A module's import takes a lock token, which must be handed back through unlock.
  Vorlund::ModuleLib::LockToken token = module->lock();
  EXPECT_EQ(module->import(token), MODULE_STATUS_NOT_FOUND);
  module->unlock(token);
  EXPECT_EQ(api->loads, (std::vector<std::wstring>{L"C:\\bus\\Quorlink.dll", L"C:\\mods\\Mod.dll"}));
  EXPECT_EQ(api->lookups, (std::vector<std::string>{"NewMessageManager", "NewModule"}));
}

}  // namespace
