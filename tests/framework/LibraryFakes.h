#pragma once

#include "common/QuorlinkApi.h"
#include "framework/DllAPI.h"
#include "framework/PathSearch.h"
#include "tests/harness/RecordingLogger.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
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
  bool lookupThrows = false;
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
    if (lookupThrows) throw std::runtime_error("lookup");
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

// Traffic entry points of a bus that is never called: only their addresses travel. The subscribe calls answer 1,
// the others 0.
namespace idlebus {

inline std::uint32_t Publish(MessageManagerHandle*, const MessageHeader*, const wchar_t*, const wchar_t*,
                             const wchar_t*) {
  return 0;
}
inline std::uint32_t Request(MessageManagerHandle*, std::uint64_t, void*, QuorlinkReplyCallback, const MessageHeader*,
                             const wchar_t*, const wchar_t*, const wchar_t*, std::uint64_t) {
  return 0;
}
inline std::uint32_t InvalidateReplyCallback(MessageManagerHandle*, QuorlinkReplyCallback) { return 0; }
inline std::uint32_t Subscribe(MessageManagerHandle*, void*, QuorlinkMessageCallback, const wchar_t*,
                               const wchar_t*) {
  return 1;
}
inline std::uint32_t SubscribeFilter(MessageManagerHandle*, void*, QuorlinkMessageCallback, const wchar_t*,
                                     const wchar_t*) {
  return 1;
}
inline std::uint32_t Unsubscribe(MessageManagerHandle*, std::uint32_t) { return 0; }

}  // namespace idlebus

// One export of a fake library: its name, its address and the line of the record that reports it missing.
struct LibraryExport {
  const char* name;
  void* address;
  std::uint32_t line;
};

// What an import refused for the missing export exports[missing] leaves in the loader and the log: the names looked
// up in order, in the loaded library, and none after the missing one; one level-4 record of importFunctions naming
// it (source as given); and the loader's own record.
inline void ExpectStoppedAtMissingExport(const FakeDllAPI& api, const LibraryExport* exports, std::size_t missing,
                                         const std::wstring& source) {
  ASSERT_EQ(api.lookups.size(), missing + 1);
  for (std::size_t i = 0; i <= missing; ++i) {
    EXPECT_EQ(api.lookups[i], exports[i].name);
    EXPECT_EQ(api.lookupModules[i], api.handle);
  }
  const std::vector<LoggedRecord> records = RecordsAt(source, exports[missing].line);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 4u);
  EXPECT_EQ(records[0].function, L"Vorlund::" + source + L"::importFunctions");
  const char* const name = exports[missing].name;
  EXPECT_EQ(records[0].message, L"Failed to load " + std::wstring(name, name + std::strlen(name)) +
                                    L" function. Aborting.");
  EXPECT_EQ(RecordsAt(L"DllLoader", 62).size(), 1u);
}

}  // namespace test
