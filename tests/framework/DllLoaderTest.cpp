/*
 * Tests DllLoader against FakeDllAPI, which records every load, lookup and free, and then against
 * the default API over a real library. The fixture clears the process-wide test log before each
 * case so that record counts start at zero. The cases separate the failures that write a record (a
 * null out pointer, a missing export) from those reported only by the return value (a refused or
 * throwing load, a throwing lookup, a refused free).
 */
#include "framework/DllLoader.h"
#include "tests/framework/LibraryFakes.h"
#include "tests/harness/ProcessRunner.h"
#include "tests/harness/RecordingLogger.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using test::FakeDllAPI;
using test::RecordsAt;
using test::TestLog;

class DllLoaderTest : public ::testing::Test {
 protected:
  // TestLog is shared by all cases, so without this, records left by earlier cases would break the
  // size checks.
  void SetUp() override { TestLog().Clear(); }

  std::shared_ptr<FakeDllAPI> api_ = std::make_shared<FakeDllAPI>();
  // Declared after api_ so that member order builds the FakeDllAPI before the loader receives it.
  Vorlund::DllLoader loader_{api_};
};

TEST_F(DllLoaderTest, NullOutPointerIsRefusedBeforeLoading) {
  EXPECT_FALSE(loader_.loadDLL(L"C:\\x\\a.dll", nullptr));
  // The pointer is checked before any call into the API, so no load is recorded.
  EXPECT_TRUE(api_->loads.empty());
  const auto records = RecordsAt(L"DllLoader", 40);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 2u);
  EXPECT_EQ(records[0].function, L"Vorlund::DllLoader::loadDLL");
  EXPECT_EQ(records[0].message, L"Invalid pHandle specified. Exiting.");
}

TEST_F(DllLoaderTest, LoadReportsTheApiResultAndThrowingAsFailure) {
  HMODULE module = nullptr;
  EXPECT_TRUE(loader_.loadDLL(L"C:\\x\\a.dll", &module));
  EXPECT_EQ(module, api_->handle);
  ASSERT_EQ(api_->loads.size(), 1u);
  EXPECT_EQ(api_->loads[0], L"C:\\x\\a.dll");

  // A false result and a thrown exception from the API both give false, and neither writes a
  // record, as the final check shows.
  api_->loadSucceeds = false;
  EXPECT_FALSE(loader_.loadDLL(L"C:\\x\\a.dll", &module));
  api_->loadThrows = true;
  EXPECT_FALSE(loader_.loadDLL(L"C:\\x\\a.dll", &module));
  EXPECT_TRUE(TestLog().Records().empty());
}

TEST_F(DllLoaderTest, MissingExportGivesNullWithOneRecord) {
  int marker = 0;
  api_->exports["Present"] = &marker;
  EXPECT_EQ(loader_.getProcAddress(api_->handle, "Present"), &marker);
  EXPECT_TRUE(TestLog().Records().empty());

  EXPECT_EQ(loader_.getProcAddress(api_->handle, "Absent"), nullptr);
  const auto records = RecordsAt(L"DllLoader", 62);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 2u);
  // The record is written from a lambda inside getProcAddress, which is why the lambda's name
  // appears in the function field.
  EXPECT_EQ(records[0].function, L"Vorlund::DllLoader::getProcAddress::<lambda_1>::operator ()");
  EXPECT_EQ(records[0].message, L"getProcAddress was unsuccessful in finding the handle's address");
}

TEST_F(DllLoaderTest, LookupThatThrowsGivesNullWithoutARecord) {
  int marker = 0;
  api_->exports["Present"] = &marker;
  api_->lookupThrows = true;
  // The exception is caught after exactly one lookup. Unlike a plain miss, it leaves no record.
  EXPECT_EQ(loader_.getProcAddress(api_->handle, "Present"), nullptr);
  EXPECT_EQ(api_->lookups.size(), 1u);
  EXPECT_TRUE(TestLog().Records().empty());
}

TEST_F(DllLoaderTest, FreePassesTheApiResultOn) {
  EXPECT_TRUE(loader_.freeLibrary(api_->handle));
  api_->freeSucceeds = false;
  EXPECT_FALSE(loader_.freeLibrary(api_->handle));
  EXPECT_EQ(api_->frees.size(), 2u);
  EXPECT_TRUE(TestLog().Records().empty());
}

// The default API object over a real library: the file is mapped while loaded and unmapped by the last release.
TEST(DllLoaderDefaultApiTest, LoadsResolvesAndFreesARealLibrary) {
  // A null API object selects the loader's default one, which calls the real platform loader.
  Vorlund::DllLoader loader(nullptr);
  const std::wstring path = test::BinaryFolder() + L"\\TestModule.dll";
  // The library must not be mapped beforehand, or the check that the free unmaps it would prove
  // nothing.
  ASSERT_EQ(::GetModuleHandleW(path.c_str()), nullptr);

  HMODULE module = nullptr;
  ASSERT_TRUE(loader.loadDLL(path, &module));
  EXPECT_EQ(::GetModuleHandleW(path.c_str()), module);
  EXPECT_EQ(loader.getProcAddress(module, "NewModule"), reinterpret_cast<void*>(::GetProcAddress(module, "NewModule")));
  EXPECT_NE(loader.getProcAddress(module, "NewModule"), nullptr);
  // TestModule.dll has no export under this name, so the lookup gives null.
  EXPECT_EQ(loader.getProcAddress(module, "GetModuleVersionStr"), nullptr);
  EXPECT_TRUE(loader.freeLibrary(module));
  EXPECT_EQ(::GetModuleHandleW(path.c_str()), nullptr);

  // A failed load writes null to the out pointer, replacing the handle from the earlier load.
  EXPECT_FALSE(loader.loadDLL(test::BinaryFolder() + L"\\NoSuchLibrary.dll", &module));
  EXPECT_EQ(module, nullptr);
}

}  // namespace
