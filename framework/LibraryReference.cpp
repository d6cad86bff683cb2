#include "framework/LibraryReference.h"

#include "common/ModuleStatus.h"

#include <utility>

namespace Vorlund {

LibraryReference::LibraryReference(std::shared_ptr<DllLoader> loader, HMODULE module) noexcept
    : loader_(std::move(loader)), module_(module) {}

LibraryReference::LibraryReference(LibraryReference&& other) noexcept
    : loader_(std::move(other.loader_)), module_(std::exchange(other.module_, nullptr)) {}

// The self-check matters: without it, reset would free the module and then take back a null from
// itself.
LibraryReference& LibraryReference::operator=(LibraryReference&& other) noexcept {
  if (this != &other) {
    reset();
    loader_ = std::move(other.loader_);
    module_ = std::exchange(other.module_, nullptr);
  }
  return *this;
}

LibraryReference::~LibraryReference() { reset(); }

void LibraryReference::reset() noexcept {
  // The handle is cleared first, so a later reset or the destructor never frees the same load
  // twice.
  const HMODULE module = std::exchange(module_, nullptr);
  // Without a loader the handle is simply forgotten, since there is nothing to free it through.
  if (module == nullptr || !loader_) return;
  invokeGuarded([&] {
    loader_->freeLibrary(module);
    return MODULE_STATUS_SUCCESS;
  });
  // The loader is dropped after the free, so a reset object holds neither handle nor loader.
  loader_.reset();
}

void LibraryReference::release() noexcept {
  module_ = nullptr;
  loader_.reset();
}

}  // namespace Vorlund
