#pragma once

#include "support/zephrane/ProcessHelpers.h"
#include "support/zephrane/WindowsHeaders.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace test {

// A folder of the running test's own under the temporary folder, named after the prefix, the process and the test:
// made empty in SetUp and removed with everything in it in TearDown.
class ScratchFolderTest : public ::testing::Test {
 protected:
  explicit ScratchFolderTest(std::wstring prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
    const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = std::wstring(temp) + prefix_ + std::to_wstring(::GetCurrentProcessId()) + L"_" +
            std::wstring(name, name + std::char_traits<char>::length(name));
    // Parameterised tests are named "Case/N".
    for (wchar_t& c : root_) {
      if (c == L'/') c = L'_';
    }
    removeDirectoryTree(root_.c_str());
    ASSERT_TRUE(::CreateDirectoryW(root_.c_str(), nullptr));
  }
  void TearDown() override { removeDirectoryTree(root_.c_str()); }

  std::wstring root_;

 private:
  std::wstring prefix_;
};

}  // namespace test
