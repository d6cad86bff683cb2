#pragma once

#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>

// The one key that a registry value helper call opens and closes. Status is ERROR_INVALID_HANDLE while no key is
// held and, after an open or create, the result of that call.
class RegKeyHolder {
 public:
  RegKeyHolder() = default;
  RegKeyHolder(const RegKeyHolder&) = delete;
  RegKeyHolder& operator=(const RegKeyHolder&) = delete;

  HKEY Handle() const { return key_.get(); }
  std::uint32_t Status() const { return status_; }

  // Takes the outcome of an open or create: the key when result is 0.
  void Adopt(std::uint32_t result, HKEY key) {
    Close();
    status_ = result;
    if (result == ERROR_SUCCESS) key_.reset(key);
  }

  void Close() {
    key_.reset();
    status_ = ERROR_INVALID_HANDLE;
  }

 private:
  Zephrane::UniqueHkey key_;
  std::uint32_t status_ = ERROR_INVALID_HANDLE;
};
