#include "tests/harness/StandInBus.h"

#include "support/zephrane/WindowsHeaders.h"

#include <gtest/gtest.h>

namespace test {
namespace {

template <typename Function>
void Resolve(HMODULE library, const char* name, Function& function) {
  // The pass through void* turns the export's address into the wanted function-pointer type
  // without a direct cast between unrelated function types.
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
  ASSERT_NE(function, nullptr) << name;
}

}  // namespace

void StandInBus::Start(const std::string& settings) {
  folder_.emplace(L"standin_bus");
  ASSERT_NO_FATAL_FAILURE(folder_->WriteFile(L"quorlink.ini", settings));
  const std::wstring settingsPath = folder_->PathOf(L"quorlink.ini");

  const LoadedLibrary& library = LoadedForTheProgram(L"Quorlink.dll");
  ASSERT_TRUE(library.module.valid()) << "LoadLibraryW failed with " << library.error;
  const HMODULE module = library.module.get();
  NewMessageManagerFunction newManager = nullptr;
  InitializeMessageManagerFunction initialize = nullptr;
  StartMessageManagerFunction start = nullptr;
  Resolve(module, "NewMessageManager", newManager);
  Resolve(module, "InitializeMessageManager", initialize);
  Resolve(module, "StartMessageManager", start);
  Resolve(module, "StopMessageManager", stop_);
  Resolve(module, "DestroyMessageManager", destroy_);
  Resolve(module, "Publish", table_.Publish);
  Resolve(module, "Request", table_.Request);
  Resolve(module, "Subscribe", table_.Subscribe);
  Resolve(module, "SubscribeFilter", table_.SubscribeFilter);
  Resolve(module, "Unsubscribe", table_.Unsubscribe);
  Resolve(module, "InvalidateReplyCallback", table_.InvalidateReplyCallback);

  ASSERT_EQ(newManager(&table_.handle), 0u);
  ASSERT_EQ(initialize(table_.handle, settingsPath.c_str()), 0u);
  ASSERT_EQ(start(table_.handle), 0u);
}

void StandInBus::Stop() {
  // A null handle means Start never made an instance, so there is nothing to stop or destroy.
  if (table_.handle != nullptr) {
    EXPECT_EQ(stop_(table_.handle, 0), 0u);
    EXPECT_EQ(destroy_(table_.handle), 0u);
  }
  table_ = {};
  folder_.reset();
}

}  // namespace test
