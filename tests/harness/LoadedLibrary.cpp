/*
 * Keeps one load per file name in a map guarded by a function-local mutex; a failed load is kept
 * with its error and is not tried again.
 */
#include "tests/harness/LoadedLibrary.h"

#include "tests/harness/ProcessRunner.h"

#include <map>
#include <mutex>

namespace test {

const LoadedLibrary& LoadedForTheProgram(const std::wstring& fileName) {
  static std::mutex mutex;
  static std::map<std::wstring, LoadedLibrary> libraries;
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = libraries.find(fileName);
  if (found != libraries.end()) return found->second;
  // Map entries never move, so the returned reference stays valid after later inserts.
  LoadedLibrary& library = libraries[fileName];
  library.module.reset(::LoadLibraryW((BinaryFolder() + L"\\" + fileName).c_str()));
  if (!library.module) library.error = ::GetLastError();
  return library;
}

}  // namespace test
