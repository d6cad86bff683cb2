#pragma once

#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <string>

namespace test {

struct LoadedLibrary {
  Zephrane::UniqueModule module;
  DWORD error = ERROR_SUCCESS;  // of LoadLibraryW, when module is empty
};

// A library of the build's folder (file name only, as "Quorlink.dll"), loaded into the test program at the first
// call for it and kept to the end of the program, as a host keeps the libraries it runs; a test that loads it again
// (or has the module manager load it) then only counts a reference. For libraries that tests would otherwise load
// and free in every test: each load of a DLL of this build takes a TLS index that freeing it does not give back
// (README, "Building here and on Windows"). Any thread may call it.
const LoadedLibrary& LoadedForTheProgram(const std::wstring& fileName);

}  // namespace test
