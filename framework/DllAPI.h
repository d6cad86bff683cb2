#pragma once

#include "support/zephrane/WindowsHeaders.h"

namespace Vorlund {

// The operating system's library calls, behind an interface so that the loaders can be tested without files.
// Holds no state; any thread may call it.
class DllAPI {
 public:
  DllAPI() = default;
  virtual ~DllAPI() = default;
  DllAPI(const DllAPI&) = delete;
  DllAPI& operator=(const DllAPI&) = delete;

  // LoadLibraryW of path; the handle (null on failure) goes through out. True when a handle came back.
  virtual bool loadLibrary(const wchar_t* path, HMODULE* out);
  // The export's address, null when the library has no such export.
  virtual void* getProcAddress(HMODULE module, const char* name);
  // Reserved for the signature trust check of a library file. This host does not call it; the default accepts
  // every file.
  virtual bool checkTrust(const wchar_t* path);
  // FreeLibrary; false when it failed. The caller gives up the handle either way.
  virtual bool freeLibrary(HMODULE module);
};

}  // namespace Vorlund
