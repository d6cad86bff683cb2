// The module configuration that ships beside Corvane.exe.
#include "framework/AppConfigFile.h"
#include "framework/PathAPI.h"
#include "framework/XMLConfigParser.h"
#include "tests/harness/ProcessRunner.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(ModulesConfigTest, NamesTheBusLibraryAndBothModulesInTheProgramsFolder) {
  Vorlund::AppConfigFile config(test::BinaryFolder() + L"\\CorvaneModules.xml", std::make_shared<Vorlund::PathAPI>(),
                                std::make_shared<Vorlund::XMLConfigParser>());
  ASSERT_EQ(config.load(), MODULE_STATUS_SUCCESS);

  const Vorlund::QuorlinkConfig bus = config.getQuorlinkConfig();
  EXPECT_EQ(bus.binary_file, L"Quorlink.dll");
  EXPECT_EQ(bus.binary_path, L"");
  EXPECT_EQ(bus.config_file, L"");

  const std::vector<Vorlund::ModuleConfig> modules = config.getModuleConfigs();
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0].name, L"Harvelt");
  EXPECT_EQ(modules[0].binary_file, L"Harvelt.dll");
  EXPECT_EQ(modules[1].name, L"Corvaner");
  EXPECT_EQ(modules[1].binary_file, L"Corvaner.dll");
  for (const Vorlund::ModuleConfig& module : modules) {
    EXPECT_EQ(module.binary_path, L"");
    EXPECT_EQ(module.config_file, L"");
    EXPECT_TRUE(module.subscriptions.empty());  // nothing loads on demand
  }
  // Without folders of their own the libraries are looked for in the search paths, the program's folder first.
  const std::vector<std::wstring> searchPaths = config.getSearchPaths();
  ASSERT_FALSE(searchPaths.empty());
  EXPECT_EQ(searchPaths[0], test::BinaryFolder() + L"\\");
}

}  // namespace
