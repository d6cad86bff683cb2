// A process that does not end in time is reported with where each of its threads stood: a Corvane.exe run held in a
// probe module's start, waited for once the probe has recorded that it is there.
#include "tests/corvane/InstallDirValue.h"
#include "tests/corvane/ProbeConfiguration.h"
#include "tests/harness/ProcessRunner.h"
#include "tests/harness/ScratchFolder.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

std::size_t CountOf(const std::wstring& text, const std::wstring& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A frame line of the file starts so, with or without the function's name after it.
std::wstring FrameOf(const std::wstring& file) { return L"\n  " + file; }

// The block of the thread whose frames name this file; empty when no thread's do.
std::wstring ThreadNaming(const std::wstring& stacks, const std::wstring& file) {
  const std::size_t frame = stacks.find(FrameOf(file));
  if (frame == std::wstring::npos) return std::wstring();
  const std::size_t start = stacks.rfind(L"thread ", frame);
  const std::size_t end = stacks.find(L"thread ", frame);
  return stacks.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

TEST(StuckRunReportTest, NamesEveryThreadAndTheModulesItsStackCrosses) {
  const test::Watchdog watchdog;
  test::InstallDirValue installDir;
  const test::ScratchFolder folder(L"stuck_run");
  installDir.SetText(REG_SZ, folder.Path());
  const test::ProbeConfiguration modules(folder.Path());
  modules.Write(L"stuck.xml", {{L"Stuck", L"HangIn=start\n"}});

  test::StartedProgram corvane(test::BinaryFolder() + L"\\Corvane.exe", L"/gatherdata stuck.xml");
  ASSERT_TRUE(corvane.started()) << "CreateProcessW error " << corvane.startError();
  modules.WaitForEvent(L"Stuck", L"start");
  // The run never ends by itself now: a short wait runs out, and the stacks are read before the process is ended.
  const test::ProcessResult run = corvane.Wait(1000);
  ASSERT_TRUE(run.timedOut);
  const std::wstring& stacks = run.stacks;

  // The run's thread, the watchdog's and the bus's at least.
  EXPECT_GE(CountOf(stacks, L"thread 0x"), 3u) << stacks;
  const std::wstring stuck = ThreadNaming(stacks, L"ProbeModule.dll");
  ASSERT_FALSE(stuck.empty()) << stacks;
  // Walked from the module's start out through the framework into the program's entry.
  EXPECT_LT(stuck.find(FrameOf(L"ProbeModule.dll")), stuck.find(FrameOf(L"Corvane.exe"))) << stuck;
  EXPECT_NE(stuck.find(L"BaseThreadInitThunk"), std::wstring::npos) << stuck;
}

}  // namespace
