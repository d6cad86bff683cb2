/*
 * Tests AutoCOMController in two ways. A table of scripted COM answers, fed through the ComAPI
 * seam, checks which calls the constructor and destructor make and when a failure is logged. Three
 * cases on real threads check which apartment the thread is left in. The table expects a
 * multithreaded attempt first and an apartment-threaded retry only after RPC_E_CHANGED_MODE. It
 * also expects CoUninitialize only after S_OK or S_FALSE. Each real-thread case runs on its own
 * thread, so no COM state carries from one case to the next.
 */
#include "corvane/AutoCOMController.h"

#include "support/zephrane/WindowsHeaders.h"
#include "tests/harness/RecordingLogger.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// COM state belongs to a thread: each case runs on a fresh one.
void OnFreshThread(const std::function<void()>& body) { std::thread(body).join(); }

// S_OK from a new initialisation proves that the thread held no apartment any more.
void ExpectThreadHasNoApartment() {
  // The matching CoUninitialize keeps this probe from leaving an apartment behind itself.
  EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  ::CoUninitialize();
}

// COM answers from a script; every call is recorded.
class ScriptedCom : public ComAPI {
 public:
  explicit ScriptedCom(std::vector<HRESULT> answers) : answers_(std::move(answers)) {}
  HRESULT CoInitializeEx(void* reserved, DWORD coInit) override {
    // A non-null reserved argument is recorded as its own string, which fails the call comparison.
    calls.push_back(reserved == nullptr ? L"CoInitializeEx(" + std::to_wstring(coInit) + L")" : L"reserved given");
    // Calls beyond the script get E_UNEXPECTED, so an extra call shows up as a failure instead of
    // reading past the vector.
    const HRESULT answer = next_ < answers_.size() ? answers_[next_] : E_UNEXPECTED;
    ++next_;
    return answer;
  }
  void CoUninitialize() override { calls.push_back(L"CoUninitialize"); }
  std::vector<std::wstring> calls;

 private:
  std::vector<HRESULT> answers_;
  std::size_t next_ = 0;
};

struct ComCase {
  const char* name;
  std::vector<HRESULT> answers;
  bool initialized;
  std::vector<std::wstring> calls;  // the constructor's and the destructor's, in order
  bool failureRecord;
};

void PrintTo(const ComCase& test, std::ostream* out) { *out << test.name; }

// COINIT_MULTITHREADED is 0 and COINIT_APARTMENTTHREADED is 2, as ScriptedCom prints them with
// to_wstring.
const std::wstring kMultithreaded = L"CoInitializeEx(0)";
const std::wstring kApartment = L"CoInitializeEx(2)";
const std::wstring kUninitialize = L"CoUninitialize";

class AutoCOMControllerTable : public ::testing::TestWithParam<ComCase> {};

// CoUninitialize follows exactly one successful initialisation, and never a failed one.
TEST_P(AutoCOMControllerTable, UninitialisesOnceWhatItInitialised) {
  // The log is shared across cases, so it is cleared to keep earlier cases' records out of the
  // count.
  test::TestLog().Clear();
  ScriptedCom com(GetParam().answers);
  {
    AutoCOMController controller(&com);
    EXPECT_EQ(controller.IsInitialized(), GetParam().initialized);
  }
  EXPECT_EQ(com.calls, GetParam().calls);

  std::vector<test::LoggedRecord> records;
  for (const test::LoggedRecord& record : test::TestLog().Records()) {
    // Only the controller's own records count; anything else in the log is ignored.
    if (record.sourceFile == L"AutoCOMController") records.push_back(record);
  }
  // An ASSERT, so a wrong count stops the case before records[0] is read.
  ASSERT_EQ(records.size(), GetParam().failureRecord ? 1u : 0u);
  if (GetParam().failureRecord) {
    EXPECT_EQ(records[0].level, 4u);
    EXPECT_EQ(records[0].function, L"AutoCOMController::AutoCOMController");
    EXPECT_EQ(records[0].line, 23u);
    // 0x80010106 is RPC_E_CHANGED_MODE, the second answer in ModeChangedTwice.
    EXPECT_EQ(records[0].message, L"Failed to initialize COM, error: 0x80010106");
  }
}

// Only a second RPC_E_CHANGED_MODE is expected to be logged. Other failures, including
// E_OUTOFMEMORY on the retry, are expected to be silent, and no failing case expects
// CoUninitialize.
INSTANTIATE_TEST_SUITE_P(
    Answers, AutoCOMControllerTable,
    ::testing::Values(
        ComCase{"Multithreaded", {S_OK}, true, {kMultithreaded, kUninitialize}, false},
        ComCase{"AlreadyMultithreaded", {S_FALSE}, true, {kMultithreaded, kUninitialize}, false},
        ComCase{"SingleThreadedFallback", {RPC_E_CHANGED_MODE, S_OK}, true,
                {kMultithreaded, kApartment, kUninitialize}, false},
        ComCase{"AlreadySingleThreaded", {RPC_E_CHANGED_MODE, S_FALSE}, true,
                {kMultithreaded, kApartment, kUninitialize}, false},
        ComCase{"ModeChangedTwice", {RPC_E_CHANGED_MODE, RPC_E_CHANGED_MODE}, false, {kMultithreaded, kApartment},
                true},
        ComCase{"FallbackFails", {RPC_E_CHANGED_MODE, E_OUTOFMEMORY}, false, {kMultithreaded, kApartment}, false},
        ComCase{"OtherFailure", {E_OUTOFMEMORY}, false, {kMultithreaded}, false},
        ComCase{"InvalidArgument", {E_INVALIDARG}, false, {kMultithreaded}, false}),
    [](const ::testing::TestParamInfo<ComCase>& info) { return std::string(info.param.name); });


TEST(AutoCOMController, EntersTheMultithreadedApartmentAndLeavesIt) {
  OnFreshThread([] {
    {
      AutoCOMController controller;
      EXPECT_TRUE(controller.IsInitialized());
      // Asking for the other apartment kind fails only while the thread is in the multithreaded one.
      EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    }
    // Leaving the scope must have undone the controller's initialisation.
    ExpectThreadHasNoApartment();
  });
}

TEST(AutoCOMController, JoinsASingleThreadedApartmentAndBalancesItsOwnCall) {
  OnFreshThread([] {
    // Because the thread is already apartment-threaded, the controller's multithreaded attempt
    // meets RPC_E_CHANGED_MODE, as in the scripted fallback cases.
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
      AutoCOMController controller;
      EXPECT_TRUE(controller.IsInitialized());
    }
    EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE)
        << "the thread's own apartment must outlive the guard";
    ::CoUninitialize();
    ExpectThreadHasNoApartment();
  });
}

TEST(AutoCOMController, JoinsAnExistingMultithreadedApartment) {
  OnFreshThread([] {
    // Here the controller's own call returns S_FALSE, and it must still be balanced.
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      AutoCOMController controller;
      EXPECT_TRUE(controller.IsInitialized());
    }
    // RPC_E_CHANGED_MODE shows that the test's own multithreaded initialisation is still in force
    // after the controller balanced its call.
    EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    ::CoUninitialize();
    ExpectThreadHasNoApartment();
  });
}

}  // namespace
