#pragma once

#include "framework/DllLoader.h"
#include "support/zephrane/WindowsHeaders.h"

#include <memory>

namespace Vorlund {

// Owns one load of a library file, taken through a DllLoader and given back through the same loader when the
// owner goes. Move-only.
class LibraryReference {
 public:
  LibraryReference() noexcept = default;
  // module must come from loader's loadDLL; its load now belongs to this owner.
  LibraryReference(std::shared_ptr<DllLoader> loader, HMODULE module) noexcept;
  LibraryReference(LibraryReference&& other) noexcept;
  LibraryReference& operator=(LibraryReference&& other) noexcept;
  LibraryReference(const LibraryReference&) = delete;
  LibraryReference& operator=(const LibraryReference&) = delete;
  ~LibraryReference();

  HMODULE module() const noexcept { return module_; }
  explicit operator bool() const noexcept { return module_ != nullptr; }
  // Gives the load back now; a failure to free it is not reported.
  void reset() noexcept;
  // Lets go of the load without giving it back: the file stays loaded for the rest of the process.
  void release() noexcept;

 private:
  std::shared_ptr<DllLoader> loader_;
  HMODULE module_ = nullptr;
};

}  // namespace Vorlund
