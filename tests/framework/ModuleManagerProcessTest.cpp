// The module manager over real libraries: copies of the test module library and the stand-in bus, driven by
// ModuleManagerHost.exe in a process of its own under a time-out.

#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"
#include "tests/harness/FileLogging.h"
#include "tests/harness/ProcessRunner.h"
#include "tests/harness/ScratchFolder.h"
#include "tests/harness/StandInTrace.h"
#include "tests/testmodule/TestModuleTrace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using test::ReadTrace;
using test::TraceCall;

void WriteText(const std::wstring& path, const std::string& text) {
  Zephrane::UniqueFileHandle file(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The position of the first call of exportName in calls; calls.size() when there is none.
std::size_t PositionOf(const std::vector<TraceCall>& calls, const std::wstring& exportName) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].exportName == exportName) return i;
  }
  return calls.size();
}

class ModuleManagerProcessTest : public ::testing::Test {
 protected:
  // A copy of the test module library named name, steered by settings.
  void AddModule(const std::wstring& name, const std::string& settings) {
    const std::wstring source = test::BinaryFolder() + L"\\TestModule.dll";
    ASSERT_TRUE(::CopyFileW(source.c_str(), folder_.PathOf(name + L".dll").c_str(), FALSE));
    WriteText(folder_.PathOf(name + L".ini"), settings + "[Trace]\r\nDetach=1\r\n");
    modules_ += "<Module name=\"" + Narrow(name) + "\" binary_file=\"" + Narrow(name) + ".dll\" binary_path=\"" +
                Narrow(folder_.Path()) + "\"/>";
  }

  // Runs the host over the modules added, with the stand-in bus of the build given busSettings besides its
  // threads and trace; the host's exit code.
  DWORD RunHost(const std::string& busSettings = std::string()) {
    WriteText(folder_.PathOf(L"bus.settings"),
              "DeliveryThreads=2\r\nTraceFile=" + Narrow(folder_.PathOf(L"bus.trace")) + "\r\n" + busSettings);
    WriteText(folder_.PathOf(L"modules.xml"),
              "<Application appcode=\"TEST\"><Quorlink binary_file=\"Quorlink.dll\" binary_path=\"" +
                  Narrow(test::BinaryFolder()) + "\" config_file=\"bus.settings\" config_path=\"" +
                  Narrow(folder_.Path()) + "\"/><Modules>" + modules_ + "</Modules></Application>");
    const test::ProcessResult result =
        test::RunDeliverable(L"ModuleManagerHost.exe", L"\"" + folder_.PathOf(L"modules.xml") + L"\"", 30000);
    EXPECT_TRUE(result.started) << result.startError;
    EXPECT_TRUE(test::EndedInTime(result));
    return result.exitCode;
  }

  std::vector<TraceCall> Trace(const std::wstring& name) { return ReadTrace(folder_.PathOf(name + L".trace")); }

  test::ScratchFolder folder_{L"modulemanager"};
  std::string modules_;
};

TEST_F(ModuleManagerProcessTest, ModuleThatLeavesFromItsCallbackAndRunsOnEndsCleanly) {
  // The callback runs on in its library until the host stops the bus, which a host must do before it frees the
  // file. The name is the run's own: the scratch folder's, which holds no backslash.
  const std::string busStopped = Narrow(folder_.Path().substr(folder_.Path().rfind(L'\\') + 1));
  AddModule(L"Teller", "[Bus]\r\nPublish=News\r\n[Unload]\r\nFrom=StartModule\r\n");
  AddModule(L"Listener", "[Bus]\r\nSubscribe=News\r\n[Unload]\r\nFrom=Callback\r\n[Callback]\r\nStayUntilEvent=" +
                             busStopped + "\r\n");
  ASSERT_EQ(RunHost("StopEvent=" + busStopped + "\r\n"), 0u);

  const std::vector<TraceCall> teller = Trace(L"Teller");
  EXPECT_EQ(test::ExportNames(teller),
            (std::vector<std::wstring>{L"NewModule", L"InitializeModule", L"StartModule", L"StopModule",
                                       L"UninitializeModule", L"DestroyModule", L"Detach"}));
  const std::vector<TraceCall> listener = Trace(L"Listener");
  // Every call below is there to read.
  ASSERT_EQ(test::ExportNames(listener),
            (std::vector<std::wstring>{L"NewModule", L"InitializeModule", L"StartModule", L"Callback", L"StopModule",
                                       L"UninitializeModule", L"DestroyModule", L"CallbackEnded", L"Detach"}));
  const std::size_t callback = PositionOf(listener, L"Callback");
  const std::size_t ended = PositionOf(listener, L"CallbackEnded");
  EXPECT_EQ(listener[ended].Field(L"unload"), L"0");
  EXPECT_EQ(listener[ended].Field(L"wait"), L"0");  // woken by the set, not by a failed wait
  // The module was removed on the unload worker while its callback still ran on the bus's thread; its library
  // went only after the callback had ended.
  const DWORD busThread = listener[callback].thread;
  const DWORD worker = listener[PositionOf(listener, L"DestroyModule")].thread;
  EXPECT_NE(worker, busThread);
  EXPECT_NE(worker, listener[PositionOf(listener, L"StartModule")].thread);
  EXPECT_EQ(listener[ended].thread, busThread);
  EXPECT_LT(ended, PositionOf(listener, L"Detach"));
}

TEST_F(ModuleManagerProcessTest, ModulesThatFailAreDroppedAndTheRunEnds) {
  AddModule(L"Refuser", "[Fail]\r\nInitializeModule=0x80000002\r\n");
  AddModule(L"Quitter", "[Fail]\r\nStartModule=0x80000002\r\n");
  AddModule(L"Leaver", "[Unload]\r\nFrom=InitializeModule\r\n[Fail]\r\nStopModule=0x80000006\r\n");
  ASSERT_EQ(RunHost(), 0u);
  EXPECT_EQ(test::ExportNames(Trace(L"Refuser")),
            (std::vector<std::wstring>{L"NewModule", L"InitializeModule", L"DestroyModule", L"Detach"}));
  EXPECT_EQ(test::ExportNames(Trace(L"Quitter")),
            (std::vector<std::wstring>{L"NewModule", L"InitializeModule", L"StartModule", L"UninitializeModule",
                                       L"DestroyModule", L"Detach"}));
  EXPECT_EQ(test::ExportNames(Trace(L"Leaver")),
            (std::vector<std::wstring>{L"NewModule", L"InitializeModule", L"StartModule", L"StopModule",
                                       L"UninitializeModule", L"DestroyModule", L"Detach"}));
}

// The one record of the host's log at sourceFile and line, as the log file has it.
test::FileLogRecord HostRecordAt(const std::wstring& sourceFile, std::uint32_t line) {
  std::vector<test::FileLogRecord> found;
  for (const test::FileLogRecord& record : test::ReadFileLog(L"ModuleManagerHost", L"ModuleManagerHost")) {
    if (record.sourceFile == sourceFile && record.line == line) found.push_back(record);
  }
  EXPECT_EQ(found.size(), 1u) << Narrow(sourceFile) << ":" << line;
  return found.empty() ? test::FileLogRecord() : found.front();
}

TEST_F(ModuleManagerProcessTest, BusThatDoesNotStopKeepsTheModuleFilesLoadedToTheEnd) {
  test::ScopedFileLogging logging;
  AddModule(L"Teller", "[Bus]\r\nPublish=News\r\n[Unload]\r\nFrom=StartModule\r\n");
  // The callback runs on after the module has left, and the failed stop does not wait for it.
  AddModule(L"Listener",
            "[Bus]\r\nSubscribe=News\r\n[Unload]\r\nFrom=Callback\r\n[Callback]\r\nStayUntilDestroyed=1\r\n");
  ASSERT_EQ(RunHost("Fail.StopMessageManager=0x80000002\r\n"), 0u);

  // Each module was removed and its module object destroyed, but no file was unloaded: no "Detach".
  const std::vector<std::wstring> removed = {L"NewModule",  L"InitializeModule",   L"StartModule",
                                             L"StopModule", L"UninitializeModule", L"DestroyModule"};
  EXPECT_EQ(test::ExportNames(Trace(L"Teller")), removed);
  EXPECT_EQ(test::ExportNames(Trace(L"Listener")),
            (std::vector<std::wstring>{L"NewModule", L"InitializeModule", L"StartModule", L"Callback", L"StopModule",
                                       L"UninitializeModule", L"DestroyModule", L"CallbackEnded"}));

  std::vector<std::wstring> busCalls;
  for (const test::TraceLine& line : test::ReadStandInTrace(folder_.PathOf(L"bus.trace"))) {
    if (line.what.find(L"MessageManager") == std::wstring::npos) continue;
    busCalls.push_back(line.what);
    EXPECT_EQ(line.result, line.what == L"StopMessageManager" ? L"0x80000002" : L"0x00000000") << line.what;
  }
  // The trace begins once InitializeMessageManager has named its file.
  EXPECT_EQ(busCalls, (std::vector<std::wstring>{L"InitializeMessageManager", L"StartMessageManager",
                                                 L"StopMessageManager", L"DestroyMessageManager"}));

  struct Expected {
    const wchar_t* sourceFile;
    std::uint32_t line;
    const wchar_t* function;
    const wchar_t* message;
  };
  const Expected records[] = {
      {L"QuorlinkLib", 121, L"Vorlund::QuorlinkLib::stop", L"Failed to stop message bus. Error code: 2147483650."},
      {L"ModuleManagerImpl", 237, L"Vorlund::ModuleManager::_Impl::stop",
       L"Failed to stop the message bus. Error code 2147483650"},
      {L"ModuleManagerImpl", 250, L"Vorlund::ModuleManager::_Impl::teardown",
       L"Message bus not stopped: keeping 2 module library files loaded until the process ends."},
  };
  for (const Expected& expected : records) {
    const test::FileLogRecord record = HostRecordAt(expected.sourceFile, expected.line);
    EXPECT_EQ(record.levelName, L"Warning") << expected.line;
    EXPECT_EQ(record.function, expected.function) << expected.line;
    EXPECT_EQ(record.message, expected.message) << expected.line;
  }
}

}  // namespace
