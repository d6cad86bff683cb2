#pragma once

#include "support/zephrane/CRegKey.h"

namespace Zephrane {

// A registry key that stores every value protected (see CObfuscatedRegKeyImpl); otherwise a CRegKey. When its
// implementation cannot be allocated every operation fails with 14: it never stores a value unprotected.
class CObfuscatedRegKey : public CRegKey {
 public:
  CObfuscatedRegKey() noexcept;
  ~CObfuscatedRegKey() override;

  CObfuscatedRegKey(const CObfuscatedRegKey&) = delete;
  CObfuscatedRegKey& operator=(const CObfuscatedRegKey&) = delete;
};

}  // namespace Zephrane
