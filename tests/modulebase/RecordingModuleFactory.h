#pragma once

#include "modulebase/Module.h"
#include "modulebase/ModuleHandle.h"
#include "tests/modulebase/ModuleHost.h"

#include <functional>

// The module factory of the module base's own test program: createModuleObject makes what the test asks for.
namespace test {

// What the next createModuleObject returns; an empty factory stands for an allocation that failed.
void SetModuleFactory(std::function<Vorlund::Module*()> factory);

// NewModule with a RecordingModule made by the test's hooks; fails the test when no handle comes back.
ModuleHandle* NewRecordingModule(const std::function<void(RecordingModule&)>& setUp = nullptr);

}  // namespace test
