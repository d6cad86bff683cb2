#pragma once

#include "framework/DllAPI.h"
#include "support/zephrane/WindowsHeaders.h"

#include <memory>
#include <string>

namespace Vorlund {

// Loads libraries, finds their exports and frees them, with argument checks and records. No exception leaves it.
// Holds no lock: its only state is the API object, fixed at construction.
class DllLoader {
 public:
  // An empty api makes a default DllAPI.
  explicit DllLoader(std::shared_ptr<DllAPI> api = nullptr);
  virtual ~DllLoader() = default;
  DllLoader(const DllLoader&) = delete;
  DllLoader& operator=(const DllLoader&) = delete;

  // True when path was loaded; its handle then goes through out. A null out is refused before anything is loaded.
  virtual bool loadDLL(const std::wstring& path, HMODULE* out);
  // The export's address; null when the library has none (with a record) or the lookup threw (without one).
  virtual void* getProcAddress(HMODULE module, const char* name);
  // The API object's result, unguarded and without a record.
  virtual bool freeLibrary(HMODULE module);

 private:
  std::shared_ptr<DllAPI> api_;
};

}  // namespace Vorlund
