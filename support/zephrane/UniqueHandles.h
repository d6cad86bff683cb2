/*
 * Provides a move-only RAII owner parameterised by traits, plus traits and aliases for nine kinds
 * of Windows resource. Each trait gives the handle type, the sentinel that means nothing is held,
 * and the release call. The owner compares only against that sentinel, so file and find handles
 * treat INVALID_HANDLE_VALUE as empty while the others treat null as empty. Every path that
 * replaces or drops a handle goes through reset, which closes the old handle only when it is not
 * the sentinel.
 */
#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <objbase.h>

#include <utility>

namespace Zephrane {

// Move-only owner of one resource. Traits name the handle type, its empty value and how it is released; the
// release calls of the code base stand in the traits below and nowhere else.
template <typename Traits>
class UniqueResource {
 public:
  using Handle = typename Traits::Handle;

  UniqueResource() noexcept = default;
  explicit UniqueResource(Handle handle) noexcept : handle_(handle) {}
  // The source is left holding the sentinel, so its destructor closes nothing.
  UniqueResource(UniqueResource&& other) noexcept : handle_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    // On self-move, release then reset would put back the same handle without closing it. The
    // check simply skips that.
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() { reset(); }

  Handle get() const noexcept { return handle_; }
  bool valid() const noexcept { return handle_ != Traits::Empty(); }
  explicit operator bool() const noexcept { return valid(); }

  // Gives up ownership without releasing.
  Handle release() noexcept { return std::exchange(handle_, Traits::Empty()); }

  void reset(Handle handle = Traits::Empty()) noexcept {
    // The handle is swapped out before Close runs, so handle_ never names a handle that is being
    // closed or already closed.
    Handle old = std::exchange(handle_, handle);
    if (old != Traits::Empty()) Traits::Close(old);
  }

  // For out-parameters of creating calls: releases what is held and hands out the slot.
  Handle* put() noexcept {
    reset();
    return &handle_;
  }

 private:
  Handle handle_ = Traits::Empty();
};

struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept { ::CloseHandle(handle); }
};

// Handles whose failure value is INVALID_HANDLE_VALUE (CreateFileW).
struct FileHandleTraits {
  using Handle = HANDLE;
  // A default UniqueFileHandle holds INVALID_HANDLE_VALUE and is not valid(). A null HANDLE placed
  // in one would count as valid and would be closed.
  static Handle Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) noexcept { ::CloseHandle(handle); }
};

struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() noexcept { return INVALID_HANDLE_VALUE; }
  // Find handles must be closed with FindClose, not CloseHandle.
  static void Close(Handle handle) noexcept { ::FindClose(handle); }
};

struct RegKeyTraits {
  using Handle = HKEY;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept { ::RegCloseKey(handle); }
};

struct ModuleTraits {
  using Handle = HMODULE;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept { ::FreeLibrary(handle); }
};

struct LocalMemoryTraits {
  using Handle = HLOCAL;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept { ::LocalFree(handle); }
};

// SIDs made by AllocateAndInitializeSid.
struct SidTraits {
  using Handle = PSID;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept { ::FreeSid(handle); }
};

struct ServiceHandleTraits {
  using Handle = SC_HANDLE;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept { ::CloseServiceHandle(handle); }
};

struct CoTaskMemoryTraits {
  using Handle = void*;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept { ::CoTaskMemFree(handle); }
};

using UniqueHandle = UniqueResource<KernelHandleTraits>;
using UniqueFileHandle = UniqueResource<FileHandleTraits>;
using UniqueFindHandle = UniqueResource<FindHandleTraits>;
using UniqueHkey = UniqueResource<RegKeyTraits>;
using UniqueModule = UniqueResource<ModuleTraits>;
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;
using UniqueSid = UniqueResource<SidTraits>;
using UniqueServiceHandle = UniqueResource<ServiceHandleTraits>;
using UniqueCoTaskMemory = UniqueResource<CoTaskMemoryTraits>;

}  // namespace Zephrane
