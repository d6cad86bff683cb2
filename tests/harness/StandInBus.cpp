#include "tests/harness/StandInBus.h"

#include "support/zephrane/WindowsHeaders.h"
#include "tests/harness/ProcessRunner.h"

#include <gtest/gtest.h>

namespace test {
namespace {

template <typename Function>
void Resolve(HMODULE library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
  ASSERT_NE(function, nullptr) << name;
}

}  // namespace

void StandInBus::Start(const std::string& settings) {
  folder_.emplace(L"standin_bus");
  ASSERT_NO_FATAL_FAILURE(folder_->WriteFile(L"quorlink.ini", settings));
  const std::wstring settingsPath = folder_->PathOf(L"quorlink.ini");

  library_.reset(::LoadLibraryW((BinaryFolder() + L"\\Quorlink.dll").c_str()));
  ASSERT_TRUE(library_.valid()) << ::GetLastError();
  NewMessageManagerFunction newManager = nullptr;
  InitializeMessageManagerFunction initialize = nullptr;
  StartMessageManagerFunction start = nullptr;
  Resolve(library_.get(), "NewMessageManager", newManager);
  Resolve(library_.get(), "InitializeMessageManager", initialize);
  Resolve(library_.get(), "StartMessageManager", start);
  Resolve(library_.get(), "StopMessageManager", stop_);
  Resolve(library_.get(), "DestroyMessageManager", destroy_);
  Resolve(library_.get(), "Publish", table_.Publish);
  Resolve(library_.get(), "Request", table_.Request);
  Resolve(library_.get(), "Subscribe", table_.Subscribe);
  Resolve(library_.get(), "SubscribeFilter", table_.SubscribeFilter);
  Resolve(library_.get(), "Unsubscribe", table_.Unsubscribe);
  Resolve(library_.get(), "InvalidateReplyCallback", table_.InvalidateReplyCallback);

  ASSERT_EQ(newManager(&table_.handle), 0u);
  ASSERT_EQ(initialize(table_.handle, settingsPath.c_str()), 0u);
  ASSERT_EQ(start(table_.handle), 0u);
}

void StandInBus::Stop() {
  if (table_.handle != nullptr) {
    EXPECT_EQ(stop_(table_.handle, 0), 0u);
    EXPECT_EQ(destroy_(table_.handle), 0u);
  }
  table_ = {};
  library_.reset();
  folder_.reset();
}

}  // namespace test
