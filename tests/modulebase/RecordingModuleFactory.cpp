/*
 * Supplies the module base's createModuleObject for this test program from a factory stored in
 * g_factory; NewRecordingModule installs a factory that builds a RecordingModule and runs the
 * test's setUp on it, then calls NewModule.
 */
#include "tests/modulebase/RecordingModuleFactory.h"

#include "modulebase/ModuleExports.h"
#include "modulebase/ModuleObjectFactory.h"

#include <gtest/gtest.h>

#include <utility>

namespace test {
namespace {

std::function<Vorlund::Module*()> g_factory;

}  // namespace

void SetModuleFactory(std::function<Vorlund::Module*()> factory) { g_factory = std::move(factory); }

ModuleHandle* NewRecordingModule(const std::function<void(RecordingModule&)>& setUp) {
  // setUp is captured by value, so this factory stays usable after the call returns and serves
  // each later request until replaced.
  SetModuleFactory([setUp]() -> Vorlund::Module* {
    auto* module = new RecordingModule();
    if (setUp) setUp(*module);
    return module;
  });
  ModuleHandle* handle = nullptr;
  EXPECT_EQ(NewModule(&handle), MODULE_STATUS_SUCCESS);
  EXPECT_NE(handle, nullptr);
  return handle;
}

}  // namespace test

namespace Vorlund {

// An empty g_factory yields null, the failed allocation the header describes.
Module* createModuleObject() { return test::g_factory ? test::g_factory() : nullptr; }

}  // namespace Vorlund
