#include "corvane/AutoCOMController.h"

#include "support/zephrane/WindowsHeaders.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <functional>
#include <thread>

namespace {

// COM state belongs to a thread: each case runs on a fresh one.
void OnFreshThread(const std::function<void()>& body) { std::thread(body).join(); }

// S_OK from a new initialisation proves that the thread held no apartment any more.
void ExpectThreadHasNoApartment() {
  EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  ::CoUninitialize();
}

TEST(AutoCOMController, EntersTheMultithreadedApartmentAndLeavesIt) {
  OnFreshThread([] {
    {
      AutoCOMController controller;
      EXPECT_TRUE(controller.IsInitialized());
      // Asking for the other apartment kind fails only while the thread is in the multithreaded one.
      EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    }
    ExpectThreadHasNoApartment();
  });
}

TEST(AutoCOMController, JoinsASingleThreadedApartmentAndBalancesItsOwnCall) {
  OnFreshThread([] {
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
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      AutoCOMController controller;
      EXPECT_TRUE(controller.IsInitialized());
    }
    EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    ::CoUninitialize();
    ExpectThreadHasNoApartment();
  });
}

}  // namespace
