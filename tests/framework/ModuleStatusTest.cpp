/*
 * Checks two helpers from the module status header. moduleStatusName turns a status into its wide
 * name string, and unknown codes map to MODULE_STATUS_UNKNOWN. invokeGuarded runs a body and
 * returns that body's status. Any exception the body throws becomes
 * MODULE_STATUS_UNKNOWN_EXCEPTION.
 */
#include "common/ModuleStatus.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace {

// One test case for the name lookup: a status code and the exact wide string moduleStatusName must
// return for it.
struct NamedStatus {
  ModuleStatus status;
  const wchar_t* name;
};

class ModuleStatusNameTest : public ::testing::TestWithParam<NamedStatus> {};

TEST_P(ModuleStatusNameTest, NamesTheStatus) {
  EXPECT_STREQ(moduleStatusName(GetParam().status), GetParam().name);
}

// The named codes: 0 for success, the run 0x80000001 to 0x80000010 with no gaps, and 0x800000FF on
// its own.
INSTANTIATE_TEST_SUITE_P(
    Vocabulary, ModuleStatusNameTest,
    ::testing::Values(NamedStatus{0, L"MODULE_STATUS_SUCCESS"},
                      NamedStatus{0x80000001, L"MODULE_STATUS_NOT_SUPPORTED"},
                      NamedStatus{0x80000002, L"MODULE_STATUS_UNSUCCESSFUL"},
                      NamedStatus{0x80000003, L"MODULE_STATUS_BUFFER_TOO_SMALL"},
                      NamedStatus{0x80000004, L"MODULE_STATUS_NOT_IMPLEMENTED"},
                      NamedStatus{0x80000005, L"MODULE_STATUS_INVALID_BUFFER_SIZE"},
                      NamedStatus{0x80000006, L"MODULE_STATUS_DATA_ERROR"},
                      NamedStatus{0x80000007, L"MODULE_STATUS_INVALID_HANDLE"},
                      NamedStatus{0x80000008, L"MODULE_STATUS_INVALID_PARAMETER"},
                      NamedStatus{0x80000009, L"MODULE_STATUS_NO_MEMORY"},
                      NamedStatus{0x8000000A, L"MODULE_STATUS_NOT_FOUND"},
                      NamedStatus{0x8000000B, L"MODULE_STATUS_ON_DEMAND_ENABLED"},
                      NamedStatus{0x8000000C, L"MODULE_STATUS_PROPERTY_NOT_FOUND"},
                      NamedStatus{0x8000000D, L"MODULE_STATUS_TIMEOUT"},
                      NamedStatus{0x8000000E, L"MODULE_STATUS_NO_SUBSCRIBERS"},
                      NamedStatus{0x8000000F, L"MODULE_STATUS_UNKNOWN_EXCEPTION"},
                      NamedStatus{0x80000010, L"MODULE_STATUS_DUPLICATE_MODULE"},
                      NamedStatus{0x800000FF, L"MODULE_STATUS_INVALID_STATE"}));

// Codes just outside each edge of the named set must all read MODULE_STATUS_UNKNOWN. These are 1
// after success, 0x80000000 before the run, 0x80000011 after it, and 0x800000FE and 0x80000100 on
// either side of 0x800000FF, plus the extremes 0x7FFFFFFF and 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(OutsideTheVocabulary, ModuleStatusNameTest,
                         ::testing::Values(NamedStatus{1, L"MODULE_STATUS_UNKNOWN"},
                                           NamedStatus{0x7FFFFFFF, L"MODULE_STATUS_UNKNOWN"},
                                           NamedStatus{0x80000000, L"MODULE_STATUS_UNKNOWN"},
                                           NamedStatus{0x80000011, L"MODULE_STATUS_UNKNOWN"},
                                           NamedStatus{0x800000FE, L"MODULE_STATUS_UNKNOWN"},
                                           NamedStatus{0x80000100, L"MODULE_STATUS_UNKNOWN"},
                                           NamedStatus{0xFFFFFFFF, L"MODULE_STATUS_UNKNOWN"}));

TEST(InvokeGuarded, ReturnsTheBodysStatusUnchanged) {
  EXPECT_EQ(invokeGuarded([] { return MODULE_STATUS_SUCCESS; }), MODULE_STATUS_SUCCESS);
  // A failure status is passed through as the raw value 0x8000000A, which the table above names
  // NOT_FOUND.
  EXPECT_EQ(invokeGuarded([] { return MODULE_STATUS_NOT_FOUND; }), 0x8000000Au);
}

TEST(InvokeGuarded, TurnsEveryExceptionIntoUnknownException) {
  // The bodies cover std exceptions from several bases, and non-exception types (an int and a
  // wstring). They also include an empty std::function, so the catch must take anything, not only
  // std::exception.
  const std::function<ModuleStatus()> throwingBodies[] = {
      []() -> ModuleStatus { throw std::runtime_error("standard"); },
      []() -> ModuleStatus { throw std::system_error(std::make_error_code(std::errc::io_error)); },
      []() -> ModuleStatus { throw std::bad_alloc(); },
      []() -> ModuleStatus { throw 42; },
      []() -> ModuleStatus { throw std::wstring(L"not an exception type"); },
      std::function<ModuleStatus()>(),  // empty: calling it throws std::bad_function_call
  };
  for (const auto& body : throwingBodies) EXPECT_EQ(invokeGuarded(body), MODULE_STATUS_UNKNOWN_EXCEPTION);
}

// invokeGuarded neither undoes nor repeats the body: steps stays at 1, the one increment made
// before the throw.
TEST(InvokeGuarded, KeepsWhatTheBodyDidBeforeItThrew) {
  int steps = 0;
  invokeGuarded([&steps]() -> ModuleStatus {
    ++steps;
    throw std::logic_error("cut short");
  });
  EXPECT_EQ(steps, 1);
}

}  // namespace
