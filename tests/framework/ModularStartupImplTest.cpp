/*
 * Drives the start-up template with a fake module manager and a fake file system that both report
 * into one global record, g_seen, which each test's set-up and tear-down reset. Wide and UTF-8
 * command lines are parsed into a "config" argument plus the caller's parameters. getConfigPath
 * expands macros in the first "config" value, and createAppConfig turns that path into a file
 * configuration that is read only on load, falling back to the built-in one otherwise.
 * startModuleManager builds a manager and initializes it with that configuration and the
 * parameters. The last tests fail each allocation in turn to show that running out of memory
 * surfaces as a status, not an exception.
 */
#include "framework/ModularStartupImpl.h"

#include "framework/LibraryFactory.h"
#include "framework/PathAPI.h"
#include "framework/PathSearch.h"
#include "framework/XMLConfigParser.h"
#include "tests/harness/AllocationFailure.h"
#include "tests/harness/ProcessRunner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Vorlund::AppConfig;
using Vorlund::AppConfigDefault;
using Vorlund::AppConfigFile;

// What the fake manager and file system saw.
struct Seen {
  int managersMade = 0;
  int managersDestroyed = 0;
  // Starts true so that a recorded false proves the start-up really passed false.
  bool onDemand = true;
  bool defaultCollaborators = false;
  std::shared_ptr<AppConfig> config;
  ModuleParameters parameters;
  ModuleStatus initializeResult = MODULE_STATUS_SUCCESS;
  std::vector<std::wstring> filesRead;
};

// Global because the start-up constructs both fakes itself and the test holds no pointer to
// either.
Seen g_seen;

// Stands in for the module manager: records how it was made and what initialize received.
class FakeManager {
 public:
  FakeManager(bool onDemand, std::shared_ptr<Vorlund::LibraryFactory> factory,
              std::shared_ptr<Vorlund::PathSearch> pathSearch) {
    ++g_seen.managersMade;
    g_seen.onDemand = onDemand;
    // True only when both collaborators arrive null, which is what the start-manager test expects.
    g_seen.defaultCollaborators = !factory && !pathSearch;
  }
  ~FakeManager() { ++g_seen.managersDestroyed; }

  ModuleStatus initialize(std::shared_ptr<AppConfig> config, const ModuleParameters& parameters) {
    g_seen.config = std::move(config);
    g_seen.parameters = parameters;
    return g_seen.initializeResult;
  }
};

// A file system in which every file holds the same small configuration; the paths read are kept.
class FakePathAPI : public Vorlund::PathAPI {
 public:
  // Every path succeeds with the same one-module document, so a test can tell from filesRead alone
  // whether the configuration was read, and from where.
  bool readTextFile(const std::wstring& path, std::wstring& out) override {
    g_seen.filesRead.push_back(path);
    out = L"<Application appcode=\"Test\"><Modules><Module name=\"M\" binary_file=\"M.dll\"/></Modules></Application>";
    return true;
  }
};

using Startup = Vorlund::internal::ModularStartupImpl<FakeManager, FakePathAPI, Vorlund::XMLConfigParser>;

const ModuleParameters kParameters = {{L"data_keys", L"a;b"}};

std::wstring ProgramFolder() { return test::BinaryFolder() + L"\\"; }

class ModularStartupImplTest : public ::testing::Test {
 protected:
  // Reset both before and after each test so that one test's record cannot leak into the next.
  void SetUp() override { g_seen = Seen(); }
  void TearDown() override { g_seen = Seen(); }

  // The path of the first "config" argument (values without macros stay as they are); "(none)" without one.
  std::wstring ConfigArgument() {
    std::wstring path;
    return startup_.getConfigPath(path) == MODULE_STATUS_SUCCESS ? path : L"(none)";
  }

  Startup startup_;
};

// --- Command lines ------------------------------------------------------------------------------------------------

struct CommandLine {
  const char* label;
  std::vector<const wchar_t*> entries;
  ModuleStatus status;
  const wchar_t* config;  // the "config" argument added, or "(none)"
};

class WideCommandLineTest : public ModularStartupImplTest, public ::testing::WithParamInterface<CommandLine> {};

TEST_P(WideCommandLineTest, GivesTheConfigArgument) {
  std::vector<wchar_t*> argv;
  for (const wchar_t* entry : GetParam().entries) argv.push_back(const_cast<wchar_t*>(entry));
  // The first entry is not taken as a program name: the Dash case has a single "-config" entry at
  // index 0 and it is still parsed.
  EXPECT_EQ(startup_.parseWideArguments(static_cast<int>(argv.size()), argv.data(), kParameters), GetParam().status);
  EXPECT_EQ(ConfigArgument(), GetParam().config);
  ModuleParameters parameters;
  EXPECT_EQ(startup_.getParameters(parameters), MODULE_STATUS_SUCCESS);  // copied, also after a refused option
  EXPECT_EQ(parameters, kParameters);
}

// WithoutValue and EmptyValue succeed without storing a config. An unknown or differently cased
// name refuses the whole line and drops a config read earlier on it, as UnknownAfterConfig shows.
// Null entries and bare words are skipped.
INSTANTIATE_TEST_SUITE_P(
    Entries, WideCommandLineTest,
    ::testing::Values(
        CommandLine{"Slash", {L"C:\\Program Files\\Corvane.exe", L"/config=C:\\a.xml"}, 0, L"C:\\a.xml"},
        CommandLine{"Dash", {L"-config=C:\\a.xml"}, 0, L"C:\\a.xml"},
        CommandLine{"WithoutValue", {L"/config"}, 0, L"(none)"}, CommandLine{"EmptyValue", {L"/config="}, 0, L"(none)"},
        CommandLine{"ValueHoldingEquals", {L"/config=a=b=c"}, 0, L"a=b=c"},
        CommandLine{"FirstOfTwoWins", {L"/config=first.xml", L"/config=second.xml"}, 0, L"first.xml"},
        CommandLine{"BareWordsSkipped", {L"file.xml", L"", L"/config=C:\\a.xml"}, 0, L"C:\\a.xml"},
        CommandLine{"NameIsCaseSensitive", {L"/Config=x"}, MODULE_STATUS_INVALID_PARAMETER, L"(none)"},
        CommandLine{
            "UnknownAfterConfig", {L"/config=C:\\a.xml", L"/verbose"}, MODULE_STATUS_INVALID_PARAMETER, L"(none)"},
        CommandLine{"NullEntrySkipped", {nullptr, L"/config=C:\\a.xml"}, 0, L"C:\\a.xml"}),
    [](const ::testing::TestParamInfo<CommandLine>& info) { return std::string(info.param.label); });

struct NarrowCommandLine {
  const char* label;
  const char* entry;
  ModuleStatus status;
  std::wstring config;
};

class NarrowCommandLineTest : public ModularStartupImplTest, public ::testing::WithParamInterface<NarrowCommandLine> {};

TEST_P(NarrowCommandLineTest, ConvertsTheValueFromUtf8) {
  // "prog.exe" is skipped as a bare word, like "file.xml" in the wide BareWordsSkipped case; only
  // the second entry carries the option.
  char* argv[] = {const_cast<char*>("prog.exe"), const_cast<char*>(GetParam().entry)};
  EXPECT_EQ(startup_.parseNarrowArguments(2, argv, kParameters), GetParam().status);
  EXPECT_EQ(ConfigArgument(), GetParam().config);
}

// Values are decoded from UTF-8 into wide strings, and a four-byte sequence becomes a surrogate
// pair. Bytes that are not well-formed UTF-8, a cut-off sequence, or a surrogate encoded directly
// (alone or as a pair) refuse the command line rather than being replaced.
INSTANTIATE_TEST_SUITE_P(
    Entries, NarrowCommandLineTest,
    ::testing::Values(
        NarrowCommandLine{"Ascii", "-config=C:\\a.xml", 0, L"C:\\a.xml"},
        NarrowCommandLine{"TwoByteSequence", "/config=C:\\caf\xC3\xA9.xml", 0, L"C:\\caf\u00E9.xml"},
        NarrowCommandLine{"OutsideTheBasicPlane", "/config=\xF0\x9F\x93\x81.xml", 0, L"\xD83D\xDCC1.xml"},
        NarrowCommandLine{"ValueHoldingEquals", "/config=a=b", 0, L"a=b"},
        NarrowCommandLine{"UnknownOption", "/Config=x", MODULE_STATUS_INVALID_PARAMETER, L"(none)"},
        NarrowCommandLine{"InvalidByte", "/config=C:\\\xFF.xml", MODULE_STATUS_INVALID_PARAMETER, L"(none)"},
        NarrowCommandLine{"CutSequence", "/config=C:\\caf\xC3", MODULE_STATUS_INVALID_PARAMETER, L"(none)"},
        NarrowCommandLine{"LastCodePointBeforeSurrogates", "/config=\xED\x9F\xBF", 0, L"\xD7FF"},
        NarrowCommandLine{"EncodedHighSurrogate", "/config=\xED\xA0\x80", MODULE_STATUS_INVALID_PARAMETER, L"(none)"},
        NarrowCommandLine{"EncodedLowSurrogate", "/config=\xED\xBF\xBF", MODULE_STATUS_INVALID_PARAMETER, L"(none)"},
        NarrowCommandLine{"PairEncodedAsTwoSequences", "/config=\xED\xA0\xBD\xED\xB3\x81.xml",
                          MODULE_STATUS_INVALID_PARAMETER, L"(none)"}),
    [](const ::testing::TestParamInfo<NarrowCommandLine>& info) { return std::string(info.param.label); });

TEST_F(ModularStartupImplTest, ArgumentCountAndArrayMustAgree) {
  // No entries together with no array counts as an empty command line and succeeds.
  EXPECT_EQ(startup_.parseWideArguments(0, nullptr, kParameters), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(ConfigArgument(), L"(none)");

  // A separate start-up, so the refusals below are seen on one that never accepted anything.
  Startup refused;
  wchar_t* entries[] = {const_cast<wchar_t*>(L"/config=C:\\a.xml")};
  // A count and an array that disagree are refused before anything is stored. Unlike with a
  // refused option, not even the parameters are kept, as the final getParameters shows.
  EXPECT_EQ(refused.parseWideArguments(1, nullptr, kParameters), MODULE_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(refused.parseWideArguments(0, entries, kParameters), MODULE_STATUS_INVALID_PARAMETER);
  char* narrow[] = {const_cast<char*>("/config=C:\\a.xml")};
  EXPECT_EQ(refused.parseNarrowArguments(0, narrow, kParameters), MODULE_STATUS_INVALID_PARAMETER);
  ModuleParameters parameters;
  EXPECT_EQ(refused.getParameters(parameters), MODULE_STATUS_NOT_FOUND);  // nothing changed
}

TEST_F(ModularStartupImplTest, ParsedArgumentsFollowThoseAlreadyThere) {
  // Arguments already set come first and parsed ones are appended after them. Since the first
  // "config" pair wins, the set value beats the parsed one.
  startup_.setArguments({{L"config", L"C:\\set.xml"}}, {});
  wchar_t* argv[] = {const_cast<wchar_t*>(L"/config=C:\\parsed.xml")};
  ASSERT_EQ(startup_.parseWideArguments(1, argv, kParameters), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(ConfigArgument(), L"C:\\set.xml");
}

// --- Configuration ------------------------------------------------------------------------------------------------

TEST_F(ModularStartupImplTest, TheConfigPathHasItsMacrosExpandedAndTheFirstPairWins) {
  // Pairs are searched in order: "other" is passed over, the first "config" is taken and expanded,
  // and the second is ignored.
  startup_.setArguments({{L"other", L"x"}, {L"config", L"$(App.Folder)first.xml"}, {L"config", L"second.xml"}},
                        kParameters);
  std::wstring path;
  ASSERT_EQ(startup_.getConfigPath(path), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(path, ProgramFolder() + L"first.xml");
}

TEST_F(ModularStartupImplTest, WithoutAConfigArgumentThereIsNoPath) {
  // Matching is case-sensitive, so "Config" is not a config argument. On NOT_FOUND the out value
  // is left as it was.
  startup_.setArguments({{L"Config", L"C:\\a.xml"}}, kParameters);
  std::wstring path = L"untouched";
  EXPECT_EQ(startup_.getConfigPath(path), MODULE_STATUS_NOT_FOUND);
  EXPECT_EQ(path, L"untouched");
}

TEST_F(ModularStartupImplTest, AConfigArgumentMakesAFileConfigurationReadFromItsPath) {
  startup_.setArguments({{L"config", L"$(App.Folder)modules.xml"}}, kParameters);
  std::shared_ptr<AppConfig> config;
  ASSERT_EQ(startup_.createAppConfig(config), MODULE_STATUS_SUCCESS);
  ASSERT_NE(std::dynamic_pointer_cast<AppConfigFile>(config), nullptr);
  EXPECT_TRUE(g_seen.filesRead.empty());  // not read before the manager loads it

  // load reads the expanded path through the fake exactly once and parses its single module.
  ASSERT_EQ(config->load(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(g_seen.filesRead, std::vector<std::wstring>{ProgramFolder() + L"modules.xml"});
  ASSERT_EQ(config->getModuleConfigs().size(), 1u);
  EXPECT_EQ(config->getModuleConfigs()[0].name, L"M");
}

// A start-up whose config path cannot be made, as when its macros fail to expand.
class UnexpandableStartup : public Startup {
 public:
  // Overridden so that createAppConfig meets a failing getConfigPath even though a "config"
  // argument is present; the test below needs createAppConfig to reach this override.
  ModuleStatus getConfigPath(std::wstring&) override { return MODULE_STATUS_INVALID_PARAMETER; }
};

TEST_F(ModularStartupImplTest, WithoutAUsableConfigPathTheBuiltInConfigurationIsUsed) {
  // With no arguments set there is no path, and the built-in configuration is used instead of an
  // error.
  std::shared_ptr<AppConfig> config;
  ASSERT_EQ(startup_.createAppConfig(config), MODULE_STATUS_SUCCESS);
  EXPECT_NE(std::dynamic_pointer_cast<AppConfigDefault>(config), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<AppConfigFile>(config), nullptr);

  UnexpandableStartup unexpandable;
  unexpandable.setArguments({{L"config", L"C:\\a.xml"}}, kParameters);
  // A path that cannot be made is treated like no path: the call still succeeds with the built-in
  // configuration, which loads with no modules and its fixed binary name.
  ASSERT_EQ(unexpandable.createAppConfig(config), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(std::dynamic_pointer_cast<AppConfigFile>(config), nullptr);
  ASSERT_EQ(config->load(), MODULE_STATUS_SUCCESS);
  EXPECT_TRUE(config->getModuleConfigs().empty());
  EXPECT_EQ(config->getQuorlinkConfig().binary_file, L"Quorlink.dll");
}

TEST_F(ModularStartupImplTest, GetParametersCopiesWhatWasSet) {
  // On NOT_FOUND the stale entry stays. On success the map is replaced whole rather than merged,
  // since the stale key is gone afterwards.
  ModuleParameters parameters = {{L"stale", L"value"}};
  EXPECT_EQ(startup_.getParameters(parameters), MODULE_STATUS_NOT_FOUND);
  EXPECT_EQ(parameters.size(), 1u);
  startup_.setArguments({}, kParameters);
  EXPECT_EQ(startup_.getParameters(parameters), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(parameters, kParameters);
}

// --- The manager ------------------------------------------------------------------------------------------------

TEST_F(ModularStartupImplTest, StartModuleManagerHandsOverAnInitialisedManager) {
  startup_.setArguments({{L"config", L"C:\\modules.xml"}}, kParameters);
  std::shared_ptr<FakeManager> manager;
  // The false argument is what the fake records as its onDemand flag.
  ASSERT_EQ(startup_.startModuleManager(manager, false), MODULE_STATUS_SUCCESS);
  ASSERT_NE(manager, nullptr);
  // A use count of one: the start-up hands the manager over and keeps no reference of its own.
  EXPECT_EQ(manager.use_count(), 1);
  EXPECT_EQ(g_seen.managersMade, 1);
  EXPECT_FALSE(g_seen.onDemand);
  // The start-up gives the manager neither a factory nor a path search of its own.
  EXPECT_TRUE(g_seen.defaultCollaborators);
  // The manager was initialized with the file configuration made from the "config" argument.
  EXPECT_NE(std::dynamic_pointer_cast<AppConfigFile>(g_seen.config), nullptr);
  EXPECT_EQ(g_seen.parameters, kParameters);
}

TEST_F(ModularStartupImplTest, AFailedInitializeLeavesNoManager) {
  // The fake's initialize now fails. startModuleManager must return that status, destroy the
  // manager it built and leave the out pointer null.
  g_seen.initializeResult = MODULE_STATUS_NOT_FOUND;
  startup_.setArguments({{L"config", L"C:\\missing.xml"}}, kParameters);
  std::shared_ptr<FakeManager> manager;
  EXPECT_EQ(startup_.startModuleManager(manager, false), MODULE_STATUS_NOT_FOUND);
  EXPECT_EQ(manager, nullptr);
  EXPECT_EQ(g_seen.managersDestroyed, 1);

  std::shared_ptr<FakeManager> none;
  // initializeModuleManager refuses a null manager; g_seen.config here is whatever the failed
  // start recorded.
  EXPECT_EQ(startup_.initializeModuleManager(none, g_seen.config, kParameters), MODULE_STATUS_INVALID_PARAMETER);
}

// The manager and its shared pointer's control block are allocated without throwing: whichever allocation fails,
// the result is MODULE_STATUS_NO_MEMORY without a manager, never an exception.
TEST_F(ModularStartupImplTest, AManagerThatCannotBeAllocatedIsNoMemoryNotAnException) {
  // Each run lets `successes` allocations through and fails the next. The lambda answers true when
  // the call went through anyway and false when it was refused.
  test::FailEachAllocationInTurn([this](std::size_t successes) {
    std::shared_ptr<FakeManager> manager;
    ModuleStatus status;
    {
      // The failure is scoped to the call alone, so the checks below, which may allocate for their
      // messages, run normally.
      test::ScopedAllocationFailure failure(successes);
      status = startup_.createModuleManager(manager, false);
    }
    if (status == MODULE_STATUS_SUCCESS) return true;
    EXPECT_EQ(status, MODULE_STATUS_NO_MEMORY);
    EXPECT_EQ(manager, nullptr);
    // Any manager constructed before the failing allocation has been destroyed again.
    EXPECT_EQ(g_seen.managersMade, g_seen.managersDestroyed);
    return false;
  });
}

// Each allocation of a start fails in turn: every time the result is MODULE_STATUS_NO_MEMORY with no manager, never
// an exception and never a manager over a configuration that could not be made whole.
TEST_F(ModularStartupImplTest, StartModuleManagerOutOfMemoryIsNoMemory) {
  // The macro and the long file name give the path expansion and the configuration more
  // allocations of their own, so more of start's allocations are there to fail.
  startup_.setArguments({{L"config", L"$(App.Folder)a configuration with a long name.xml"}}, kParameters);
  test::FailEachAllocationInTurn([this](std::size_t successes) {
    std::shared_ptr<FakeManager> manager;
    ModuleStatus status;
    {
      test::ScopedAllocationFailure failure(successes);
      status = startup_.startModuleManager(manager, false);
    }
    if (status == MODULE_STATUS_SUCCESS) {
      // When the start succeeds here, the manager got the file configuration. An allocation
      // failure while making it must not quietly fall back to the built-in one.
      EXPECT_NE(std::dynamic_pointer_cast<AppConfigFile>(g_seen.config), nullptr);
      return true;
    }
    // The number of allowed allocations is streamed so that a failure names its run.
    EXPECT_EQ(status, MODULE_STATUS_NO_MEMORY) << "allocation " << successes;
    EXPECT_EQ(manager, nullptr);
    return false;
  });
}

}  // namespace
