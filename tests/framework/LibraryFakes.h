#pragma once

#include "framework/DllAPI.h"
#include "framework/PathSearch.h"
#include "tests/harness/RecordingLogger.h"

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace test {

// A library loader over an in-memory table of exports: what was loaded, looked up and freed is kept in order.
class FakeDllAPI : public Vorlund::DllAPI {
 public:
  HMODULE const handle = reinterpret_cast<HMODULE>(0x5A000000);

  std::map<std::string, void*> exports;
  bool loadSucceeds = true;
  bool loadThrows = false;
  bool freeSucceeds = true;

  std::vector<std::wstring> loads;
  std::vector<std::string> lookups;
  std::vector<HMODULE> lookupModules;
  std::vector<HMODULE> frees;

  bool loadLibrary(const wchar_t* path, HMODULE* out) override {
    loads.push_back(path);
    if (loadThrows) throw std::runtime_error("load");
    *out = loadSucceeds ? handle : nullptr;
    return loadSucceeds;
  }
  void* getProcAddress(HMODULE module, const char* name) override {
    lookups.push_back(name);
    lookupModules.push_back(module);
    const auto found = exports.find(name);
    return found == exports.end() ? nullptr : found->second;
  }
  bool freeLibrary(HMODULE module) override {
    frees.push_back(module);
    return freeSucceeds;
  }
};

// A path search over an in-memory set of existing files.
class FakePathSearch : public Vorlund::PathSearch {
 public:
  std::set<std::wstring> files;       // full paths
  std::vector<std::wstring> folders;  // searched in order

  bool checkIfExists(const std::wstring& path) override { return files.count(path) > 0; }
  bool findFilePath(const std::wstring& fileName, std::wstring& outDirectory) override {
    for (const std::wstring& folder : folders) {
      if (files.count(folder + L"\\" + fileName) > 0) {
        outDirectory = folder;
        return true;
      }
    }
    return false;
  }
};

// The records of one source file whose line is the given one.
inline std::vector<LoggedRecord> RecordsAt(const std::wstring& sourceFile, std::uint32_t line) {
  std::vector<LoggedRecord> found;
  for (const LoggedRecord& record : TestLog().Records()) {
    if (record.sourceFile == sourceFile && record.line == line) found.push_back(record);
  }
  return found;
}

inline std::vector<LoggedRecord> RecordsOf(const std::wstring& sourceFile) {
  std::vector<LoggedRecord> found;
  for (const LoggedRecord& record : TestLog().Records()) {
    if (record.sourceFile == sourceFile) found.push_back(record);
  }
  return found;
}

}  // namespace test
