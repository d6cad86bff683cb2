// The library wrappers over real files: the test module library and the stand-in bus library of this build.

#include "framework/LibraryFactory.h"
#include "support/zephrane/UniqueHandles.h"
#include "tests/framework/LibraryFakes.h"
#include "tests/harness/ChildTest.h"
#include "tests/harness/ProcessRunner.h"
#include "tests/harness/RecordingLogger.h"
#include "tests/harness/ScratchFolder.h"
#include "tests/testmodule/TestModuleTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using test::FakePathSearch;
using test::ReadTrace;
using test::RecordsAt;
using test::TestLog;
using test::TraceCall;
using test::TracePointer;
using Token = Vorlund::ModuleLib::LockToken;

// One unload request as a module made it through kUnload.
struct UnloadRequest {
  void* context;
  std::wstring name;
};
// Every request in the order it arrived; SetUp empties it before each case.
std::vector<UnloadRequest> g_unloads;

// Always answers success. The name is copied into a wstring, so the module's pointer only needs to
// live for the duration of the call.
ModuleStatus RecordUnload(void* context, const wchar_t* moduleName) {
  g_unloads.push_back({context, moduleName});
  return MODULE_STATUS_SUCCESS;
}

int g_unloadContext = 0;
// The context is the address of g_unloadContext, so a case can check that the module passes back
// exactly the context it was given.
const UnloadCallback kUnload = {&g_unloadContext, &RecordUnload};

// Creates or overwrites the file with the bytes exactly as given, with no encoding or terminator
// added. A failed ASSERT here ends only this helper, not the calling test.
void WriteText(const std::wstring& path, const std::string& text) {
  Zephrane::UniqueFileHandle file(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
}

// Keeps only the low byte of each character, so only ASCII text comes through unchanged.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

// Both sides are turned into plain pointers so that a table entry can be compared with the export
// the platform resolves.
template <typename Function>
const void* Address(Function function) {
  return reinterpret_cast<const void*>(function);
}
const void* Export(HMODULE module, const char* name) {
  return reinterpret_cast<const void*>(::GetProcAddress(module, name));
}

// Asks whether a file with this full path is currently mapped in the process.
bool IsMapped(const std::wstring& path) { return ::GetModuleHandleW(path.c_str()) != nullptr; }

// Each test works in a folder of its own, with its own copies of the libraries it loads.
class LibraryLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestLog().Clear();
    g_unloads.clear();
    // Held in an optional so that the folder is made in SetUp, after the log and unload list are
    // cleared.
    folder_.emplace(L"modulelibs");
  }

  const std::wstring& Folder() const { return folder_->Path(); }

  // A copy of the test module library under name (without extension) in the test's folder.
  Vorlund::ModuleConfig CopyTestModule(const std::wstring& name) {
    const std::wstring source = test::BinaryFolder() + L"\\TestModule.dll";
    // FALSE lets the copy overwrite a file of the same name.
    EXPECT_TRUE(::CopyFileW(source.c_str(), (Folder() + L"\\" + name + L".dll").c_str(), FALSE));
    Vorlund::ModuleConfig config;
    config.name = name;
    config.binary_file = name + L".dll";
    return config;
  }

  // Reads the trace that the copy named name writes beside itself, named after it with .trace.
  std::vector<TraceCall> ModuleTrace(const std::wstring& name) {
    return ReadTrace(Folder() + L"\\" + name + L".trace");
  }

  std::optional<test::ScratchFolder> folder_;
  std::shared_ptr<FakePathSearch> paths_ = std::make_shared<FakePathSearch>();
  // Given nullptr, the factory still loads real files, which every case in this fixture relies on.
  Vorlund::LibraryFactory factory_{nullptr};
};

TEST_F(LibraryLoadingTest, ModuleLibraryIsDrivenAndFreedByItsLastHolder) {
  Vorlund::ModuleConfig config = CopyTestModule(L"Alpha");
  // The config file is found only through paths_, so it is added to FakePathSearch's file set;
  // initialize then hands the module the full path.
  config.config_file = L"alpha.xml";
  config.config_path = Folder();
  paths_->files.insert(Folder() + L"\\alpha.xml");
  const std::wstring path = Folder() + L"\\Alpha.dll";
  // The bus handle is an arbitrary non-null value that the module must pass on unchanged, and the
  // trace shows it as b05. All the entry points are null.
  const QuorlinkApiTable table = {reinterpret_cast<MessageManagerHandle*>(0xB05), nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr};

  std::shared_ptr<Vorlund::ModuleLib> lib = factory_.createModuleLib(config, Folder());
  // Creating the wrapper maps nothing; import is the first step that loads the file.
  EXPECT_FALSE(IsMapped(path));
  Token token = lib->lock();
  ASSERT_EQ(lib->import(token), MODULE_STATUS_SUCCESS);
  EXPECT_TRUE(IsMapped(path));
  ASSERT_EQ(lib->initialize(token, paths_, {{L"data_keys", L"os_type"}}, &table, &kUnload), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(lib->start(token), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(lib->stop(token), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(lib->uninitialize(token), MODULE_STATUS_SUCCESS);
  // Read before unlock because getHandle needs the token.
  const std::wstring handle = TracePointer(lib->getHandle(token));
  lib->unlock(token);
  // Unlocking keeps the library mapped. Dropping the last shared_ptr unmaps it and, according to
  // the trace, calls DestroyModule.
  EXPECT_TRUE(IsMapped(path));
  lib.reset();
  EXPECT_FALSE(IsMapped(path));

  const std::vector<TraceCall> calls = ModuleTrace(L"Alpha");
  ASSERT_EQ(test::ExportNames(calls),
            (std::vector<std::wstring>{L"NewModule", L"InitializeModule", L"StartModule", L"StopModule",
                                       L"UninitializeModule", L"DestroyModule"}));
  // Every export returned 0 and was given the same module handle.
  for (const TraceCall& call : calls) {
    EXPECT_EQ(call.result, 0u) << std::string(call.exportName.begin(), call.exportName.end());
    EXPECT_EQ(call.Field(L"handle"), handle);
  }
  const TraceCall& initialize = calls[1];
  EXPECT_EQ(initialize.Field(L"name"), L"Alpha");
  EXPECT_EQ(initialize.Field(L"config"), Folder() + L"\\alpha.xml");
  // Exactly one parameter pair was passed, so count is 1.
  EXPECT_EQ(initialize.Field(L"count"), L"1");
  EXPECT_EQ(initialize.Parameters(),
            (std::vector<std::pair<std::wstring, std::wstring>>{{L"data_keys", L"os_type"}}));
  EXPECT_EQ(initialize.Field(L"bus"), L"b05");
  EXPECT_EQ(initialize.Field(L"unloadContext"), TracePointer(&g_unloadContext));
  EXPECT_EQ(initialize.Field(L"unloadFunction"), TracePointer(reinterpret_cast<const void*>(&RecordUnload)));
  EXPECT_TRUE(TestLog().Records().empty());
}

TEST_F(LibraryLoadingTest, ModuleFailureIsReportedAndTheModuleCanAskToLeave) {
  const Vorlund::ModuleConfig config = CopyTestModule(L"Beta");
  // Beta.ini sits beside the copy. Going by the results below, it makes StopModule return
  // 0x80000002 and makes StartModule ask to be unloaded.
  WriteText(Folder() + L"\\Beta.ini", "[Fail]\r\nStopModule=0x80000002\r\n[Unload]\r\nFrom=StartModule\r\n");
  const QuorlinkApiTable table = {};
  std::shared_ptr<Vorlund::ModuleLib> lib = factory_.createModuleLib(config, Folder());
  Token token = lib->lock();
  ASSERT_EQ(lib->import(token), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(lib->initialize(token, paths_, {}, &table, &kUnload), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(lib->start(token), MODULE_STATUS_SUCCESS);
  // The request arrives through kUnload during start, while this thread still holds the lock
  // token.
  ASSERT_EQ(g_unloads.size(), 1u);
  EXPECT_EQ(g_unloads[0].context, &g_unloadContext);
  EXPECT_EQ(g_unloads[0].name, L"Beta");

  // A failed stop leaves the module in the started state.
  EXPECT_EQ(lib->stop(token), MODULE_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(lib->getState(token), Vorlund::MODULE_STATE_STARTED);
  lib->unlock(token);
  const auto records = RecordsAt(L"ModuleLib", 178);
  ASSERT_EQ(records.size(), 1u);
  // The status is printed in decimal: 0x80000002 is 2147483650.
  EXPECT_EQ(records[0].message, L"Failed to stop module. Module Name: Beta. Error code: 2147483650.");
  lib.reset();
  // No UninitializeModule appears: the module is destroyed straight from the started state when
  // the wrapper goes.
  EXPECT_EQ(test::ExportNames(ModuleTrace(L"Beta")),
            (std::vector<std::wstring>{L"NewModule", L"InitializeModule", L"StartModule", L"StopModule",
                                       L"DestroyModule"}));
}

TEST_F(LibraryLoadingTest, ModuleLoadedAgainAfterItLeftGetsANewObjectFromTheSameLoad) {
  const Vorlund::ModuleConfig config = CopyTestModule(L"Gamma");
  const QuorlinkApiTable table = {};
  std::shared_ptr<Vorlund::ModuleLib> lib = factory_.createModuleLib(config, Folder());
  Token token = lib->lock();
  ASSERT_EQ(lib->import(token), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(lib->initialize(token, paths_, {}, &table, &kUnload), MODULE_STATUS_SUCCESS);
  // After uninitialize, a second import creates a new module object (a second NewModule) without
  // loading the file again.
  ASSERT_EQ(lib->uninitialize(token), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(lib->import(token), MODULE_STATUS_SUCCESS);
  EXPECT_TRUE(lib->isLoaded(token));
  lib->unlock(token);
  const std::wstring path = Folder() + L"\\Gamma.dll";
  lib.reset();
  // One load, one release: nothing keeps the file mapped.
  EXPECT_FALSE(IsMapped(path));
  const std::vector<TraceCall> calls = ModuleTrace(L"Gamma");
  ASSERT_EQ(test::ExportNames(calls),
            (std::vector<std::wstring>{L"NewModule", L"InitializeModule", L"UninitializeModule", L"DestroyModule",
                                       L"NewModule", L"DestroyModule"}));
  // Each DestroyModule is given the handle from the NewModule that came just before it.
  EXPECT_EQ(calls[3].Field(L"handle"), calls[0].Field(L"handle"));
  EXPECT_EQ(calls[5].Field(L"handle"), calls[4].Field(L"handle"));
}

TEST_F(LibraryLoadingTest, LibraryWithoutTheModuleExportsIsRefused) {
  const std::wstring source = test::BinaryFolder() + L"\\Quorlink.dll";
  // The bus library has none of the module exports, so it serves as a binary that cannot be
  // imported as a module.
  ASSERT_TRUE(::CopyFileW(source.c_str(), (Folder() + L"\\NotAModule.dll").c_str(), FALSE));
  Vorlund::ModuleConfig config;
  config.name = L"NotAModule";
  config.binary_file = L"NotAModule.dll";
  std::shared_ptr<Vorlund::ModuleLib> lib = factory_.createModuleLib(config, Folder());
  Token token = lib->lock();
  // Import stops at the first export it cannot find and reports NOT_FOUND.
  EXPECT_EQ(lib->import(token), MODULE_STATUS_NOT_FOUND);
  lib->unlock(token);
  EXPECT_EQ(RecordsAt(L"ModuleLib", 304).size(), 1u);
  lib.reset();
  // Once the wrapper is gone, nothing keeps the refused file mapped.
  EXPECT_FALSE(IsMapped(Folder() + L"\\NotAModule.dll"));
}

// A module library whose path does not fit the buffer of its own path lookup gets a cut path back (the platform
// fills the whole buffer and adds no NUL); the module must not take that for its own path and read settings or
// write a trace under the cut name.
TEST_F(LibraryLoadingTest, TestModuleBeyondMaxPathUsesNoCutPath) {
  const std::wstring deep = Folder() + L"\\" + std::wstring(120, L'a');
  ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
  const std::wstring name(150, L'b');
  const std::wstring path = deep + L"\\" + name + L".dll";
  // The path is the folder plus 1 + 120 + 1 + 150 + 4 = 276 characters, so it is longer than
  // MAX_PATH whatever the scratch folder's length.
  ASSERT_GE(path.size(), static_cast<std::size_t>(MAX_PATH));
  const std::wstring source = test::BinaryFolder() + L"\\TestModule.dll";
  ASSERT_TRUE(::CopyFileW(source.c_str(), (L"\\\\?\\" + path).c_str(), FALSE));
  // Settings under the name a cut path would give: they must not be read.
  const std::wstring cut = path.substr(0, MAX_PATH);
  // A module that read this file would fail in NewModule, so a successful import shows that the
  // file was not read.
  WriteText(L"\\\\?\\" + cut + L".ini", "[Fail]\r\nNewModule=0x80000002\r\n");

  Vorlund::ModuleConfig config;
  config.name = L"Deep";
  config.binary_file = name + L".dll";
  {
    std::shared_ptr<Vorlund::ModuleLib> lib = factory_.createModuleLib(config, deep);
    Token token = lib->lock();
    EXPECT_EQ(lib->import(token), MODULE_STATUS_SUCCESS);
    lib->unlock(token);
  }
  // Lists the deep folder: only the planted .ini and the copy may be there, with no trace under
  // the cut name or any other.
  std::vector<std::wstring> files;
  WIN32_FIND_DATAW found = {};
  Zephrane::UniqueFindHandle search(::FindFirstFileW((L"\\\\?\\" + deep + L"\\*").c_str(), &found));
  ASSERT_TRUE(search);
  do {
    const std::wstring file = found.cFileName;
    if (file != L"." && file != L"..") files.push_back(file);
  } while (::FindNextFileW(search.get(), &found));
  search.reset();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::wstring>{cut.substr(deep.size() + 1) + L".ini", name + L".dll"}));
}

// The stand-in bus library's trace: tab-separated sequence, thread, instance, export, arguments, result.
std::vector<std::vector<std::string>> BusTrace(const std::wstring& path) {
  std::vector<std::vector<std::string>> lines;
  Zephrane::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // A missing trace gives no lines, so the later comparison fails rather than this helper.
  if (!file) return lines;
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.append(buffer, read);
  std::size_t begin = 0;
  while (begin < bytes.size()) {
    std::size_t end = bytes.find('\n', begin);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(begin, end - begin);
    // Drops a trailing CR so that CRLF and LF lines split the same way.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Splits on every tab: a line without tabs gives one field, and adjacent tabs give an empty
    // field.
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // Blank lines are skipped.
    if (!line.empty()) lines.push_back(fields);
    begin = end + 1;
  }
  return lines;
}

// Each case that runs the bus library loads a new copy of it, and each new copy takes one of the process's TLS
// indexes for good (README, "Building here and on Windows"): these cases run in a child process of their own, so
// that this program can be repeated in one process as often as wanted.
TEST(BusLibraryLoadingTest, BusLibraryRunsItsInstanceAndHandsItsTableToModules) {
  // Runs the DISABLED_ case of the same name in a child process. gtest skips DISABLED_ cases
  // unless told to run them, so the case does not also run in this process.
  EXPECT_TRUE(
      test::PassesInChildProcess(L"LibraryLoadingTest.DISABLED_BusLibraryRunsItsInstanceAndHandsItsTableToModules"));
}

TEST(BusLibraryLoadingTest, BusLibraryFailureIsReportedWithItsStatus) {
  EXPECT_TRUE(test::PassesInChildProcess(L"LibraryLoadingTest.DISABLED_BusLibraryFailureIsReportedWithItsStatus"));
}

TEST_F(LibraryLoadingTest, DISABLED_BusLibraryRunsItsInstanceAndHandsItsTableToModules) {
  const std::wstring busTrace = Folder() + L"\\bus.trace";
  // The bus reads its trace path from bus.cfg. Narrow keeps only low bytes, so this works while
  // the folder path is ASCII.
  WriteText(Folder() + L"\\bus.cfg", "TraceFile=" + Narrow(busTrace) + "\r\n");
  // The bus finds bus.cfg by searching the folders of paths_.
  paths_->folders = {Folder()};
  paths_->files.insert(Folder() + L"\\bus.cfg");
  Vorlund::QuorlinkConfig busConfig;
  busConfig.binary_file = L"Quorlink.dll";
  busConfig.config_file = L"bus.cfg";
  // The bus is loaded straight from the build folder, not from a copy, so the unmapping check
  // after the block depends on this being the last load.
  const std::wstring busPath = test::BinaryFolder() + L"\\Quorlink.dll";
  const Vorlund::ModuleConfig moduleConfig = CopyTestModule(L"Delta");
  {
    std::shared_ptr<Vorlund::QuorlinkLib> bus = factory_.createQuorlinkLib(busConfig, test::BinaryFolder());
    ASSERT_EQ(bus->import(), MODULE_STATUS_SUCCESS);
    // Each table entry must equal the export resolved from this mapping.
    const HMODULE loaded = ::GetModuleHandleW(busPath.c_str());
    ASSERT_NE(loaded, nullptr);
    const QuorlinkApiTable* table = bus->getApiTable();
    ASSERT_NE(table->handle, nullptr);
    EXPECT_EQ(Address(table->Publish), Export(loaded, "Publish"));
    EXPECT_EQ(Address(table->Request), Export(loaded, "Request"));
    EXPECT_EQ(Address(table->Subscribe), Export(loaded, "Subscribe"));
    EXPECT_EQ(Address(table->SubscribeFilter), Export(loaded, "SubscribeFilter"));
    EXPECT_EQ(Address(table->Unsubscribe), Export(loaded, "Unsubscribe"));
    EXPECT_EQ(Address(table->InvalidateReplyCallback), Export(loaded, "InvalidateReplyCallback"));
    ASSERT_EQ(bus->initialize(paths_), MODULE_STATUS_SUCCESS);
    ASSERT_EQ(bus->start(), MODULE_STATUS_SUCCESS);

    {
      std::shared_ptr<Vorlund::ModuleLib> module = factory_.createModuleLib(moduleConfig, Folder());
      Token token = module->lock();
      ASSERT_EQ(module->import(token), MODULE_STATUS_SUCCESS);
      // The module receives the bus's own table, not a copy made here.
      ASSERT_EQ(module->initialize(token, paths_, {}, table, &kUnload), MODULE_STATUS_SUCCESS);
      module->unlock(token);
    }
    const std::vector<TraceCall> calls = ModuleTrace(L"Delta");
    // Three calls: creation, initialize, and the one made when the module wrapper was dropped.
    ASSERT_EQ(calls.size(), 3u);
    const TraceCall& initialize = calls[1];
    // No parameters were passed, so count is 0.
    EXPECT_EQ(initialize.Field(L"count"), L"0");
    EXPECT_EQ(initialize.Field(L"bus"), TracePointer(table->handle));
    EXPECT_EQ(initialize.Field(L"Publish"), TracePointer(reinterpret_cast<const void*>(table->Publish)));
    EXPECT_EQ(initialize.Field(L"Request"), TracePointer(reinterpret_cast<const void*>(table->Request)));
    EXPECT_EQ(initialize.Field(L"InvalidateReplyCallback"),
              TracePointer(reinterpret_cast<const void*>(table->InvalidateReplyCallback)));
    EXPECT_EQ(initialize.Field(L"Subscribe"), TracePointer(reinterpret_cast<const void*>(table->Subscribe)));
    EXPECT_EQ(initialize.Field(L"SubscribeFilter"),
              TracePointer(reinterpret_cast<const void*>(table->SubscribeFilter)));
    EXPECT_EQ(initialize.Field(L"Unsubscribe"), TracePointer(reinterpret_cast<const void*>(table->Unsubscribe)));

    ASSERT_EQ(bus->stop(), MODULE_STATUS_SUCCESS);
  }
  // Leaving the block dropped the last holder of the bus, and the file is no longer mapped.
  EXPECT_FALSE(IsMapped(busPath));
  EXPECT_TRUE(TestLog().Records().empty());

  const auto lines = BusTrace(busTrace);
  std::vector<std::string> exports;
  for (const auto& line : lines) {
    if (line.size() >= 4) exports.push_back(line[3]);
  }
  // The trace holds exactly these four calls, in this order.
  EXPECT_EQ(exports, (std::vector<std::string>{"InitializeMessageManager", "StartMessageManager",
                                               "StopMessageManager", "DestroyMessageManager"}));
  ASSERT_GE(lines.size(), 3u);
  // Field 4 holds the arguments: the first call received a config path ending in bus.cfg followed
  // by a quote.
  EXPECT_NE(lines[0][4].find("\\bus.cfg\""), std::string::npos) << lines[0][4];
  // The third call, StopMessageManager, received reserved=0.
  EXPECT_NE(lines[2][4].find("reserved=0"), std::string::npos) << lines[2][4];
}

TEST_F(LibraryLoadingTest, DISABLED_BusLibraryFailureIsReportedWithItsStatus) {
  // Going by the failure below, this setting makes StartMessageManager return 0x80000002.
  WriteText(Folder() + L"\\bus.cfg", "Fail.StartMessageManager=0x80000002\r\n");
  paths_->folders = {Folder()};
  paths_->files.insert(Folder() + L"\\bus.cfg");
  Vorlund::QuorlinkConfig busConfig;
  busConfig.binary_file = L"Quorlink.dll";
  busConfig.config_file = L"bus.cfg";
  std::shared_ptr<Vorlund::QuorlinkLib> bus = factory_.createQuorlinkLib(busConfig, test::BinaryFolder());
  ASSERT_EQ(bus->import(), MODULE_STATUS_SUCCESS);
  ASSERT_EQ(bus->initialize(paths_), MODULE_STATUS_SUCCESS);
  EXPECT_EQ(bus->start(), MODULE_STATUS_UNSUCCESSFUL);
  const auto records = RecordsAt(L"QuorlinkLib", 110);
  ASSERT_EQ(records.size(), 1u);
  // The status appears in decimal: 0x80000002 is 2147483650.
  EXPECT_EQ(records[0].message, L"Failed to start message bus. Error code: 2147483650.");
}

TEST_F(LibraryLoadingTest, MissingBusLibraryDoesNotLoad) {
  Vorlund::QuorlinkConfig busConfig;
  busConfig.binary_file = L"Quorlink.dll";
  // Folder() holds no Quorlink.dll, so the load must fail.
  std::shared_ptr<Vorlund::QuorlinkLib> bus = factory_.createQuorlinkLib(busConfig, Folder());
  // A file that fails to load gives UNSUCCESSFUL, whereas a missing export gives NOT_FOUND.
  EXPECT_EQ(bus->import(), MODULE_STATUS_UNSUCCESSFUL);
  const auto records = RecordsAt(L"QuorlinkLib", 67);
  ASSERT_EQ(records.size(), 1u);
  // The message names the full path: the folder joined to binary_file with a backslash.
  EXPECT_EQ(records[0].message, L"Failed to load DLL " + Folder() + L"\\Quorlink.dll");
}

}  // namespace
