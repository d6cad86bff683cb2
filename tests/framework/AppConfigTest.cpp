/*
 * Tests Vorlund's configuration readers. XMLConfigParser reads an Application document into an app
 * code, search paths, a bus record and module records, expanding macros in paths through
 * PathHelpers. AppConfigDefault supplies fallback search paths and a bus record. AppConfigFile
 * reads a file through PathAPI, gives its text to a parser, then merges the parser's records with
 * the defaults. FakeRegistry supplies the install folder value, while FailingPathHelpers and
 * FakeParser force expansion failures or chosen parse results. Records are compared as Describe
 * text, so a mismatch prints every field at once.
 */
#include "common/ModuleStatus.h"
#include "framework/AppConfigDefault.h"
#include "framework/AppConfigFile.h"
#include "framework/PathAPI.h"
#include "framework/PathHelpers.h"
#include "framework/XMLConfigParser.h"
#include "support/zephrane/WindowsHeaders.h"
#include "tests/harness/ScratchFolder.h"

#include <gtest/gtest.h>
#include <rapidxml/rapidxml.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Vorlund::AppConfigDefault;
using Vorlund::AppConfigFile;
using Vorlund::AppConfigParser;
using Vorlund::ModuleConfig;
using Vorlund::PathAPI;
using Vorlund::PathHelpers;
using Vorlund::QuorlinkConfig;
using Vorlund::XMLConfigParser;

// The folder of the running test program, with its trailing backslash: what "$(App.Folder)" gives.
std::wstring ProgramFolder() {
  // A null module handle asks for the running program's own path; length is the number of
  // characters copied.
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring text(path, length);
  // Adding one to the position of the last backslash keeps the backslash: C:\t\run.exe gives
  // C:\t\. With no backslash, npos plus one wraps to 0 and the result is empty.
  return text.substr(0, text.rfind(L'\\') + 1);
}

// Records as one comparable text, so that a mismatch shows every field.
std::wstring Describe(const QuorlinkConfig& bus) {
  // The fields appear in the order config_file, config_path, binary_file, binary_path, so an
  // all-empty record reads bus{|||}.
  return L"bus{" + bus.config_file + L"|" + bus.config_path + L"|" + bus.binary_file + L"|" + bus.binary_path + L"}";
}

// An empty module list gives empty text; each module is wrapped in module{...}.
std::wstring Describe(const std::vector<ModuleConfig>& modules) {
  std::wstring text;
  for (const ModuleConfig& module : modules) {
    text += L"module{" + module.name + L"|" + module.config_file + L"|" + module.config_path + L"|" +
            module.binary_file + L"|" + module.binary_path + L"|";
    for (const auto& subscription : module.subscriptions) {
      // Each subscription is written as its name, then + when trigger_load is true or - when it is
      // false, then ;. For example, t with trigger_load false gives t-;.
      text += subscription.name + (subscription.trigger_load ? L"+" : L"-") + L";";
    }
    text += L"}";
  }
  return text;
}

// The registry value behind "$(Vessary.InstallDir)", without touching the machine's registry.
class FakeRegistry : public Vorlund::RegistryAPI {
 public:
  // The keys are "subKey|valueName", so one map answers every lookup the path helpers make.
  explicit FakeRegistry(std::map<std::wstring, std::wstring> values) : values_(std::move(values)) {}
  ModuleStatus getStringValue(const std::wstring& subKey, const std::wstring& valueName,
                              std::wstring& out) override {
    const auto value = values_.find(subKey + L"|" + valueName);
    // An absent key reports failure and leaves out untouched, as a missing registry value would.
    if (value == values_.end()) return MODULE_STATUS_UNSUCCESSFUL;
    out = value->second;
    return MODULE_STATUS_SUCCESS;
  }

 private:
  std::map<std::wstring, std::wstring> values_;
};

std::shared_ptr<PathHelpers> HelpersWithInstallDir(const std::wstring& installDir) {
  std::map<std::wstring, std::wstring> values;
  // An empty installDir stores no value, so the lookup fails and $(Vessary.InstallDir) stays as
  // written in the text.
  if (!installDir.empty()) values[L"SOFTWARE\\KESTRANE\\VESSARY|Install Dir"] = installDir;
  return std::make_shared<PathHelpers>(nullptr, nullptr, std::make_shared<FakeRegistry>(values));
}

// Expansion that always fails, as a caller could see from a PathHelpers of its own.
class FailingPathHelpers : public PathHelpers {
 public:
  // This reports failure for every text, so parse and load must turn it into
  // MODULE_STATUS_DATA_ERROR.
  bool expandMacros(std::wstring&) override { return false; }
};

// ---- Parse status: each fixture shows one rule ----

struct ParseCase {
  // The rule text serves both as the failure message and, through PrintTo, as the printed
  // parameter.
  const char* rule;
  const wchar_t* xml;
  ModuleStatus status;
};

// gtest calls this overload to print the parameter, so a failure shows the rule rather than raw
// bytes.
void PrintTo(const ParseCase& parseCase, std::ostream* os) { *os << parseCase.rule; }

class ParseStatusTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseStatusTest, ReportsTheStatusOfItsRule) {
  XMLConfigParser parser(HelpersWithInstallDir(L""));
  EXPECT_EQ(parser.parse(GetParam().xml), GetParam().status) << GetParam().rule;
}

// The rules are as follows. The root must be an element named exactly Application, among the
// top-level siblings but not nested. appcode must exist, but it may be empty. Path needs a path
// attribute, while other SearchPaths children are skipped. SearchPaths counts only as a direct
// child. Quorlink needs binary_file present, even if empty. Module needs both name and
// binary_file. From the first Subscription on, every element needs a name.
const ParseCase kParseCases[] = {
    {"empty text has no Application", L"", MODULE_STATUS_NOT_FOUND},
    {"only blanks", L"  \n ", MODULE_STATUS_NOT_FOUND},
    {"root of another name", L"<Config appcode=\"a\"/>", MODULE_STATUS_NOT_FOUND},
    {"root name in lower case", L"<application appcode=\"a\"/>", MODULE_STATUS_NOT_FOUND},
    {"Application below the top level", L"<Root><Application appcode=\"a\"/></Root>", MODULE_STATUS_NOT_FOUND},
    {"Application after another top-level element", L"<Other/><Application appcode=\"a\"/>",
     MODULE_STATUS_SUCCESS},
    {"appcode missing", L"<Application/>", MODULE_STATUS_NOT_FOUND},
    {"appcode in other case", L"<Application AppCode=\"a\"/>", MODULE_STATUS_NOT_FOUND},
    {"appcode empty is present", L"<Application appcode=\"\"/>", MODULE_STATUS_SUCCESS},
    {"only Application with appcode", L"<Application appcode=\"a\"/>", MODULE_STATUS_SUCCESS},
    {"Path without path", L"<Application appcode=\"a\"><SearchPaths><Path/></SearchPaths></Application>",
     MODULE_STATUS_NOT_FOUND},
    {"other children of SearchPaths are skipped",
     L"<Application appcode=\"a\"><SearchPaths><Folder/><Path path=\"C:\\x\"/></SearchPaths></Application>",
     MODULE_STATUS_SUCCESS},
    {"SearchPaths not a direct child",
     L"<Application appcode=\"a\"><X><SearchPaths><Path/></SearchPaths></X></Application>", MODULE_STATUS_SUCCESS},
    {"Quorlink without binary_file",
     L"<Application appcode=\"a\"><Quorlink config_file=\"q.xml\"/></Application>", MODULE_STATUS_NOT_FOUND},
    {"Quorlink with empty binary_file", L"<Application appcode=\"a\"><Quorlink binary_file=\"\"/></Application>",
     MODULE_STATUS_SUCCESS},
    {"Module without name",
     L"<Application appcode=\"a\"><Modules><Module binary_file=\"m.dll\"/></Modules></Application>",
     MODULE_STATUS_NOT_FOUND},
    {"Module without binary_file",
     L"<Application appcode=\"a\"><Modules><Module name=\"m\"/></Modules></Application>", MODULE_STATUS_NOT_FOUND},
    {"Subscription without name",
     L"<Application appcode=\"a\"><Modules><Module name=\"m\" binary_file=\"m.dll\">"
     L"<Subscription trigger_load=\"1\"/></Module></Modules></Application>",
     MODULE_STATUS_NOT_FOUND},
    {"element without name after a Subscription",
     L"<Application appcode=\"a\"><Modules><Module name=\"m\" binary_file=\"m.dll\">"
     L"<Subscription name=\"t\"/><Extra/></Module></Modules></Application>",
     MODULE_STATUS_NOT_FOUND},
    {"element without name before the first Subscription is not one",
     L"<Application appcode=\"a\"><Modules><Module name=\"m\" binary_file=\"m.dll\">"
     L"<Extra/><Subscription name=\"t\"/></Module></Modules></Application>",
     MODULE_STATUS_SUCCESS},
    {"text and comments between subscriptions are not subscriptions",
     L"<Application appcode=\"a\"><Modules><Module name=\"m\" binary_file=\"m.dll\">"
     L"<Subscription name=\"t\"/>loose text<!-- note --><![CDATA[data]]></Module></Modules></Application>",
     MODULE_STATUS_SUCCESS},
};

// Each table entry becomes its own test instance under the prefix Rules.
INSTANTIATE_TEST_SUITE_P(Rules, ParseStatusTest, ::testing::ValuesIn(kParseCases));

TEST(XMLConfigParser, AFailingExpansionIsADataError) {
  // Each document reaches one expansion, of a search path, the bus record or a module. A failed
  // expansion gives DATA_ERROR and stores no module.
  const wchar_t* const documents[] = {
      L"<Application appcode=\"a\"><SearchPaths><Path path=\"C:\\x\"/></SearchPaths></Application>",
      L"<Application appcode=\"a\"><Quorlink binary_file=\"q.dll\"/></Application>",
      L"<Application appcode=\"a\"><Modules><Module name=\"m\" binary_file=\"m.dll\"/></Modules></Application>",
  };
  for (const wchar_t* document : documents) {
    XMLConfigParser parser(std::make_shared<FailingPathHelpers>());
    EXPECT_EQ(parser.parse(document), MODULE_STATUS_DATA_ERROR);
    EXPECT_TRUE(parser.getModuleConfigs().empty());
  }
}

TEST(XMLConfigParser, MalformedTextRaisesTheParseError) {
  // The three documents have an unclosed element, an unterminated quote and an unquoted attribute
  // value.
  const wchar_t* const documents[] = {
      L"<Application appcode=\"a\">",
      L"<Application appcode=\"a></Application>",
      L"<Application appcode=a/>",
  };
  for (const wchar_t* document : documents) {
    XMLConfigParser parser(HelpersWithInstallDir(L""));
    // rapidxml's parse_error leaves parse uncaught. invokeGuarded then turns it into
    // UNKNOWN_EXCEPTION, and the same parser can be called again.
    EXPECT_THROW(parser.parse(document), rapidxml::parse_error);
    EXPECT_EQ(invokeGuarded([&] { return parser.parse(document); }), MODULE_STATUS_UNKNOWN_EXCEPTION);
  }
}

TEST(XMLConfigParser, ReadsEveryRecordOfAFullDocument) {
  // The registry holds D:\Vessary, so $(Vessary.InstallDir) expands while $(No.Such.Macro) stays
  // literal.
  XMLConfigParser parser(HelpersWithInstallDir(L"D:\\Vessary"));
  ASSERT_EQ(parser.parse(L"<?xml version=\"1.0\"?>\n"
                         L"<Application appcode=\"CORV\">\n"
                         L"  <SearchPaths>\n"
                         L"    <Path path=\"$(App.Folder)modules\"/>\n"
                         L"    <Ignored path=\"C:\\ignored\"/>\n"
                         L"    <Path path=\"$(Vessary.InstallDir)\\bin\"/>\n"
                         L"    <Path path=\"$(No.Such.Macro)\\x\"/>\n"
                         L"  </SearchPaths>\n"
                         L"  <Quorlink binary_file=\"$(App.Name).dll\" binary_path=\"$(Vessary.InstallDir)\"\n"
                         L"            config_file=\"bus.xml\" config_path=\"$(App.Folder)cfg\"/>\n"
                         L"  <Modules>\n"
                         L"    <Module name=\"Harvelt\" binary_file=\"Harvelt.dll\" config_file=\"h.xml\"\n"
                         L"            config_path=\"$(App.Folder)\" binary_path=\"\"/>\n"
                         L"    <NotAModule name=\"skip\" binary_file=\"skip.dll\"/>\n"
                         L"    <Module name=\"Corvaner\" binary_file=\"Corvaner.dll\">\n"
                         L"      <Subscription name=\"Context.Retrieved\" trigger_load=\"true\"/>\n"
                         L"    </Module>\n"
                         L"  </Modules>\n"
                         L"</Application>\n"),
            MODULE_STATUS_SUCCESS);

  // $(App.Folder) ends in a backslash, so "modules" is joined directly. Ignored and NotAModule are
  // skipped because of their element names. Absent attributes become empty strings.
  const std::wstring folder = ProgramFolder();
  EXPECT_EQ(parser.getAppCode(), L"CORV");
  EXPECT_EQ(parser.getSearchPaths(),
            (std::vector<std::wstring>{folder + L"modules", L"D:\\Vessary\\bin", L"$(No.Such.Macro)\\x"}));
  // File names are taken as written; only the two paths are expanded.
  EXPECT_EQ(Describe(parser.getQuorlinkConfig()),
            Describe(QuorlinkConfig{L"bus.xml", folder + L"cfg", L"$(App.Name).dll", L"D:\\Vessary"}));
  EXPECT_EQ(Describe(parser.getModuleConfigs()),
            Describe(std::vector<ModuleConfig>{
                {L"Harvelt", L"h.xml", folder, L"Harvelt.dll", L"", {}},
                {L"Corvaner", L"", L"", L"Corvaner.dll", L"", {{L"Context.Retrieved", true}}}}));
}

// From the first Subscription on, every child element of Module is read as a subscription whatever
// its element name. Text, comments and CDATA are skipped. Elements before the first Subscription
// are ignored, and grandchildren are not visited. Absent trigger_load is true, while "0" and "yes"
// are false.
TEST(XMLConfigParser, CountsEveryElementFromTheFirstSubscriptionOn) {
  XMLConfigParser parser(HelpersWithInstallDir(L""));
  ASSERT_EQ(parser.parse(L"<Application appcode=\"a\"><Modules><Module name=\"m\" binary_file=\"m.dll\">"
                         L"<Before name=\"not.counted\"/>"
                         L"<Subscription name=\"first\"/>"
                         L"some text"
                         L"<Topic name=\"second\" trigger_load=\"0\"/>"
                         L"<!-- a comment -->"
                         L"<![CDATA[<Subscription name=\"in.cdata\"/>]]>"
                         L"<Subscription name=\"third\" trigger_load=\"yes\"/>"
                         L"<Anything name=\"fourth\"><Subscription name=\"nested.not.counted\"/></Anything>"
                         L"</Module></Modules></Application>"),
            MODULE_STATUS_SUCCESS);
  const std::vector<ModuleConfig> modules = parser.getModuleConfigs();
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(Describe(modules), Describe(std::vector<ModuleConfig>{
                                   {L"m", L"", L"", L"m.dll", L"",
                                    {{L"first", true}, {L"second", false}, {L"third", false}, {L"fourth", true}}}}));
}

struct TriggerLoadCase {
  // An empty string adds no attribute, and a missing trigger_load is read as true.
  const wchar_t* attribute;  // the whole attribute text, empty for none
  bool triggerLoad;
};

class TriggerLoadTest : public ::testing::TestWithParam<TriggerLoadCase> {};

// Only an absent attribute, exactly "true" or exactly "1" gives true. No case folding or trimming
// is done. The attribute name is case-sensitive too, so Trigger_Load counts as absent and gives
// true.
TEST_P(TriggerLoadTest, IsTrueOnlyWhenAbsentTrueOrOne) {
  XMLConfigParser parser(HelpersWithInstallDir(L""));
  const std::wstring document = std::wstring(L"<Application appcode=\"a\"><Modules><Module name=\"m\" "
                                             L"binary_file=\"m.dll\"><Subscription name=\"t\" ") +
                                GetParam().attribute + L"/></Module></Modules></Application>";
  ASSERT_EQ(parser.parse(document), MODULE_STATUS_SUCCESS);
  const std::vector<ModuleConfig> modules = parser.getModuleConfigs();
  ASSERT_EQ(modules.size(), 1u);
  ASSERT_EQ(modules[0].subscriptions.size(), 1u);
  EXPECT_EQ(modules[0].subscriptions[0].trigger_load, GetParam().triggerLoad) << document;
}

INSTANTIATE_TEST_SUITE_P(Values, TriggerLoadTest,
                         ::testing::Values(TriggerLoadCase{L"", true}, TriggerLoadCase{L"trigger_load=\"true\"", true},
                                           TriggerLoadCase{L"trigger_load=\"1\"", true},
                                           TriggerLoadCase{L"trigger_load=\"TRUE\"", false},
                                           TriggerLoadCase{L"trigger_load=\"True\"", false},
                                           TriggerLoadCase{L"trigger_load=\"yes\"", false},
                                           TriggerLoadCase{L"trigger_load=\"0\"", false},
                                           TriggerLoadCase{L"trigger_load=\"\"", false},
                                           TriggerLoadCase{L"trigger_load=\" true\"", false},
                                           TriggerLoadCase{L"trigger_load=\"false\"", false},
                                           TriggerLoadCase{L"Trigger_Load=\"0\"", true}));

// rapidxml turns &amp;, &lt; and &gt; into their characters, and leading and trailing blanks
// inside values are kept.
TEST(XMLConfigParser, TranslatesEntitiesAndKeepsBlanksInValues) {
  XMLConfigParser parser(HelpersWithInstallDir(L""));
  ASSERT_EQ(parser.parse(L"<Application appcode=\" a&amp;b \"><Modules>"
                         L"<Module name=\"&lt;m&gt;\" binary_file=\" m.dll\"/></Modules></Application>"),
            MODULE_STATUS_SUCCESS);
  EXPECT_EQ(parser.getAppCode(), L" a&b ");
  const std::vector<ModuleConfig> modules = parser.getModuleConfigs();
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].name, L"<m>");
  EXPECT_EQ(modules[0].binary_file, L" m.dll");
}

// If the parser read past the first NUL, the trailing "<<<" would make the text malformed and
// raise a parse error. SUCCESS shows that reading stops at that NUL.
TEST(XMLConfigParser, ReadsTheTextOnlyUpToItsFirstNul) {
  XMLConfigParser parser(HelpersWithInstallDir(L""));
  std::wstring text = L"<Application appcode=\"a\"/>";
  text += std::wstring(3, L'\0') + L"<<< not read";
  EXPECT_EQ(parser.parse(text), MODULE_STATUS_SUCCESS);
}

// A module list fails at "two", which has no binary_file. "one", read earlier, is kept, while
// "three" is never reached.
TEST(XMLConfigParser, AFailureKeepsTheModulesReadBeforeItAndANewParseStartsTheListAfresh) {
  XMLConfigParser parser(HelpersWithInstallDir(L""));
  EXPECT_EQ(parser.parse(L"<Application appcode=\"a\"><Modules><Module name=\"one\" binary_file=\"1.dll\"/>"
                         L"<Module name=\"two\"/><Module name=\"three\" binary_file=\"3.dll\"/>"
                         L"</Modules></Application>"),
            MODULE_STATUS_NOT_FOUND);
  std::vector<ModuleConfig> modules = parser.getModuleConfigs();
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].name, L"one");

  // A module whose subscription fails is not added.
  EXPECT_EQ(parser.parse(L"<Application appcode=\"a\"><Modules><Module name=\"four\" binary_file=\"4.dll\">"
                         L"<Subscription/></Module></Modules></Application>"),
            MODULE_STATUS_NOT_FOUND);
  // The earlier "one" is gone too, so each parse clears the list first, even one that fails.
  EXPECT_TRUE(parser.getModuleConfigs().empty());

  ASSERT_EQ(parser.parse(L"<Application appcode=\"b\"><Modules><Module name=\"five\" binary_file=\"5.dll\"/>"
                         L"</Modules></Application>"),
            MODULE_STATUS_SUCCESS);
  modules = parser.getModuleConfigs();
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].name, L"five");
}

// ---- Defaults ----

TEST(AppConfigDefault, SearchesTheProgramFolderAndTheInstallFolder) {
  // Before load the search paths are empty. Load appends the program folder, then the registry's
  // install folder. It leaves the app code empty, the bus record holding only Quorlink.dll, and no
  // modules.
  AppConfigDefault config(HelpersWithInstallDir(L"C:\\Program Files\\Vessary"));
  EXPECT_TRUE(config.getSearchPaths().empty());
  ASSERT_EQ(config.load(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(config.getSearchPaths(), (std::vector<std::wstring>{ProgramFolder(), L"C:\\Program Files\\Vessary"}));
  EXPECT_EQ(config.getAppCode(), L"");
  EXPECT_EQ(Describe(config.getQuorlinkConfig()), L"bus{||Quorlink.dll|}");
  EXPECT_TRUE(config.getModuleConfigs().empty());

  // Every load appends both again.
  ASSERT_EQ(config.load(), MODULE_STATUS_SUCCESS);
  // Two loads append two paths each, which gives four.
  EXPECT_EQ(config.getSearchPaths().size(), 4u);
}

TEST(AppConfigDefault, KeepsTheInstallFolderMacroWhenTheRegistryHasNoValue) {
  // With no registry value, the install-folder macro is appended unexpanded, and load still
  // succeeds.
  AppConfigDefault config(HelpersWithInstallDir(L""));
  ASSERT_EQ(config.load(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(config.getSearchPaths(), (std::vector<std::wstring>{ProgramFolder(), L"$(Vessary.InstallDir)"}));
}

TEST(AppConfigDefault, AppendsNeitherPathWhenExpansionFails) {
  // The first failed expansion stops load, so not even the program folder is appended.
  AppConfigDefault config(std::make_shared<FailingPathHelpers>());
  EXPECT_EQ(config.load(), MODULE_STATUS_DATA_ERROR);
  EXPECT_TRUE(config.getSearchPaths().empty());
}

// ---- Configuration file ----

// A parser that hands out fixed records and counts its calls.
class FakeParser : public AppConfigParser {
 public:
  // The call count and last text show whether load reached the parser, and with what text.
  ModuleStatus parse(const std::wstring& text) override {
    ++parses;
    lastText = text;
    return status;
  }
  std::wstring getAppCode() override { return L"fake"; }
  std::vector<std::wstring> getSearchPaths() override { return {L"C:\\from\\file"}; }
  QuorlinkConfig getQuorlinkConfig() override { return bus; }
  std::vector<ModuleConfig> getModuleConfigs() override { return {ModuleConfig{L"m", L"", L"", L"m.dll", L"", {}}}; }

  // Every parse returns this status, so a test can force a failure.
  ModuleStatus status = MODULE_STATUS_SUCCESS;
  // getQuorlinkConfig returns this record, and a test may replace it before load.
  QuorlinkConfig bus{L"bus.xml", L"C:\\cfg", L"Bus.dll", L"C:\\bin"};
  int parses = 0;
  std::wstring lastText;
};

class AppConfigFileTest : public ::testing::Test {
 protected:
  // The expected search paths come from a fresh AppConfigDefault, because AppConfigFile appends
  // exactly these defaults after the file's own paths.
  void SetUp() override {
    folder_.emplace(L"appconfig");
    AppConfigDefault defaults;
    ASSERT_EQ(defaults.load(), MODULE_STATUS_SUCCESS);
    defaultSearchPaths_ = defaults.getSearchPaths();
  }

  // Writes the bytes as they stand: no conversion, no line-end translation.
  std::wstring WriteBytes(const std::wstring& name, const std::string& bytes) {
    // The path is returned so it can be passed to AppConfigFile; binary mode keeps CR LF and any
    // byte order mark intact.
    const std::wstring path = folder_->PathOf(name);
    std::ofstream file(path.c_str(), std::ios::binary);
    file << bytes;
    return path;
  }

  std::optional<test::ScratchFolder> folder_;
  std::vector<std::wstring> defaultSearchPaths_;
};

TEST_F(AppConfigFileTest, NothingIsStoredBeforeLoad) {
  // Until load runs, every getter returns an empty value. The bus record is all empty, not the
  // default record holding Quorlink.dll.
  AppConfigFile config(WriteBytes(L"c.xml", "<Application appcode=\"a\"/>"), std::make_shared<PathAPI>(),
                       std::make_shared<XMLConfigParser>());
  EXPECT_EQ(config.getAppCode(), L"");
  EXPECT_TRUE(config.getSearchPaths().empty());
  EXPECT_EQ(Describe(config.getQuorlinkConfig()), L"bus{|||}");
  EXPECT_TRUE(config.getModuleConfigs().empty());
}

TEST_F(AppConfigFileTest, AnApplicationAloneGivesTheDefaults) {
  // A document with only an app code leaves everything else to the defaults: the default search
  // paths, defaultQuorlinkConfig and no modules.
  AppConfigFile config(WriteBytes(L"c.xml", "<Application appcode=\"CORV\"/>"), std::make_shared<PathAPI>(),
                       std::make_shared<XMLConfigParser>());
  ASSERT_EQ(config.load(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(config.getAppCode(), L"CORV");
  EXPECT_EQ(config.getSearchPaths(), defaultSearchPaths_);
  EXPECT_EQ(Describe(config.getQuorlinkConfig()), Describe(Vorlund::defaultQuorlinkConfig));
  EXPECT_TRUE(config.getModuleConfigs().empty());
}

TEST_F(AppConfigFileTest, FileSearchPathsComeBeforeTheDefaults) {
  // The file's paths keep their written order, and the defaults are appended after them.
  AppConfigFile config(WriteBytes(L"c.xml", "<Application appcode=\"a\"><SearchPaths><Path path=\"C:\\one\"/>"
                                            "<Path path=\"C:\\two\"/></SearchPaths></Application>"),
                       std::make_shared<PathAPI>(), std::make_shared<XMLConfigParser>());
  ASSERT_EQ(config.load(), MODULE_STATUS_SUCCESS);
  std::vector<std::wstring> expected{L"C:\\one", L"C:\\two"};
  expected.insert(expected.end(), defaultSearchPaths_.begin(), defaultSearchPaths_.end());
  EXPECT_EQ(config.getSearchPaths(), expected);
}

TEST_F(AppConfigFileTest, ABusWithoutBinaryFileBecomesTheWholeDefaultRecord) {
  // An empty binary_file replaces the whole bus record with the default one, so the parser's
  // config_file and paths are dropped as well.
  auto parser = std::make_shared<FakeParser>();
  parser->bus = QuorlinkConfig{L"bus.xml", L"C:\\cfg", L"", L"C:\\bin"};
  AppConfigFile config(WriteBytes(L"c.xml", "x"), std::make_shared<PathAPI>(), parser);
  ASSERT_EQ(config.load(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(Describe(config.getQuorlinkConfig()), L"bus{||Quorlink.dll|}");

  // The real parser accepts an empty binary_file, so the same replacement follows from XML.
  AppConfigFile fromXml(WriteBytes(L"q.xml", "<Application appcode=\"a\"><Quorlink binary_file=\"\" "
                                             "config_file=\"bus.xml\" config_path=\"C:\\cfg\"/></Application>"),
                        std::make_shared<PathAPI>(), std::make_shared<XMLConfigParser>());
  ASSERT_EQ(fromXml.load(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(Describe(fromXml.getQuorlinkConfig()), L"bus{||Quorlink.dll|}");
}

TEST_F(AppConfigFileTest, StoresWhatTheParserRead) {
  auto parser = std::make_shared<FakeParser>();
  AppConfigFile config(WriteBytes(L"c.xml", "<Application appcode=\"a\"/>"), std::make_shared<PathAPI>(), parser);
  ASSERT_EQ(config.load(), MODULE_STATUS_SUCCESS);
  // The comparison goes through c_str, so only the text up to its first NUL counts.
  EXPECT_EQ(parser->lastText.c_str(), std::wstring(L"<Application appcode=\"a\"/>"));
  EXPECT_EQ(config.getAppCode(), L"fake");
  EXPECT_EQ(config.getSearchPaths().front(), L"C:\\from\\file");
  // The parser's one path comes first, followed by every default path.
  EXPECT_EQ(config.getSearchPaths().size(), 1 + defaultSearchPaths_.size());
  EXPECT_EQ(Describe(config.getQuorlinkConfig()), L"bus{bus.xml|C:\\cfg|Bus.dll|C:\\bin}");
  EXPECT_EQ(config.getModuleConfigs().size(), 1u);
}

TEST_F(AppConfigFileTest, AParserFailureIsReturnedUnchangedAndNothingIsStored) {
  auto parser = std::make_shared<FakeParser>();
  // A parser failure is returned unchanged from load. Nothing is stored, not even the default
  // search paths.
  parser->status = MODULE_STATUS_DATA_ERROR;
  AppConfigFile config(WriteBytes(L"c.xml", "x"), std::make_shared<PathAPI>(), parser);
  EXPECT_EQ(config.load(), MODULE_STATUS_DATA_ERROR);
  EXPECT_EQ(config.getAppCode(), L"");
  EXPECT_TRUE(config.getSearchPaths().empty());
  EXPECT_TRUE(config.getModuleConfigs().empty());

  // The lowercase root is not Application, so the real parser's NOT_FOUND reaches the caller
  // unchanged.
  AppConfigFile notFound(WriteBytes(L"n.xml", "<application appcode=\"a\"/>"), std::make_shared<PathAPI>(),
                         std::make_shared<XMLConfigParser>());
  EXPECT_EQ(notFound.load(), MODULE_STATUS_NOT_FOUND);
}

TEST_F(AppConfigFileTest, MissingCollaboratorsAreAnInvalidState) {
  const std::wstring path = WriteBytes(L"c.xml", "<Application appcode=\"a\"/>");
  // A null PathAPI or a null parser makes load return INVALID_STATE before any file is read or
  // parsed, which parses == 0 confirms.
  EXPECT_EQ(AppConfigFile(path, nullptr, std::make_shared<XMLConfigParser>()).load(), MODULE_STATUS_INVALID_STATE);
  auto parser = std::make_shared<FakeParser>();
  EXPECT_EQ(AppConfigFile(path, std::make_shared<PathAPI>(), nullptr).load(), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(AppConfigFile(path, nullptr, parser).load(), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(parser->parses, 0);
}

TEST_F(AppConfigFileTest, AnUnreadableFileIsUnsuccessful) {
  auto parser = std::make_shared<FakeParser>();
  // A missing file and a folder path both fail while reading, so load gives UNSUCCESSFUL and never
  // calls parse.
  EXPECT_EQ(AppConfigFile(folder_->PathOf(L"missing.xml"), std::make_shared<PathAPI>(), parser).load(),
            MODULE_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(AppConfigFile(folder_->Path(), std::make_shared<PathAPI>(), parser).load(), MODULE_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(parser->parses, 0);
}

TEST_F(AppConfigFileTest, AnEmptyFileHasNoApplication) {
  // An empty file reaches the parser as empty text, which has no Application.
  AppConfigFile config(WriteBytes(L"c.xml", ""), std::make_shared<PathAPI>(), std::make_shared<XMLConfigParser>());
  EXPECT_EQ(config.load(), MODULE_STATUS_NOT_FOUND);
}

TEST_F(AppConfigFileTest, AMalformedFileReachesTheCallersGuard) {
  AppConfigFile config(WriteBytes(L"c.xml", "<Application appcode=\"a\"><Modules></Application>"),
                       std::make_shared<PathAPI>(), std::make_shared<XMLConfigParser>());
  // AppConfigFile does not catch the parse error; only invokeGuarded turns it into a status.
  EXPECT_THROW(config.load(), rapidxml::parse_error);
  EXPECT_EQ(invokeGuarded([&config] { return config.load(); }), MODULE_STATUS_UNKNOWN_EXCEPTION);
}

TEST_F(AppConfigFileTest, CrLfLineEndsAndAByteOrderMarkReadLikePlainText) {
  // The same lines are written once with LF endings, and once with the UTF-8 byte order mark and
  // CR LF endings.
  const std::string lines[] = {
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
      "<Application appcode=\"a\">",
      "  <SearchPaths><Path path=\"C:\\one\"/></SearchPaths>",
      "  <Quorlink binary_file=\"Bus.dll\"/>",
      "  <Modules>",
      "    <Module name=\"m\" binary_file=\"m.dll\">",
      "      <Subscription name=\"t\" trigger_load=\"0\"/>",
      "    </Module>",
      "  </Modules>",
      "</Application>",
  };
  std::string plain;
  std::string windows = "\xEF\xBB\xBF";
  for (const std::string& line : lines) {
    plain += line + "\n";
    windows += line + "\r\n";
  }
  AppConfigFile plainConfig(WriteBytes(L"plain.xml", plain), std::make_shared<PathAPI>(),
                            std::make_shared<XMLConfigParser>());
  AppConfigFile windowsConfig(WriteBytes(L"windows.xml", windows), std::make_shared<PathAPI>(),
                              std::make_shared<XMLConfigParser>());
  ASSERT_EQ(plainConfig.load(), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(windowsConfig.load(), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(windowsConfig.getAppCode(), plainConfig.getAppCode());
  EXPECT_EQ(windowsConfig.getSearchPaths(), plainConfig.getSearchPaths());
  EXPECT_EQ(Describe(windowsConfig.getQuorlinkConfig()), Describe(plainConfig.getQuorlinkConfig()));
  EXPECT_EQ(Describe(windowsConfig.getModuleConfigs()), Describe(plainConfig.getModuleConfigs()));
  // Module m has empty config fields and an empty binary_path, and subscription t with
  // trigger_load "0" is false.
  EXPECT_EQ(Describe(plainConfig.getModuleConfigs()), L"module{m|||m.dll||t-;}");
}

}  // namespace
