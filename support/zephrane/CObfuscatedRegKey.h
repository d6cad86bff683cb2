#pragma once

#include "support/zephrane/CRegKey.h"

namespace Zephrane {

// A registry key that stores every value protected (see CObfuscatedRegKeyImpl); otherwise a CRegKey.
class CObfuscatedRegKey : public CRegKey {
 public:
  CObfuscatedRegKey() noexcept;
  ~CObfuscatedRegKey() override;

  CObfuscatedRegKey(const CObfuscatedRegKey&) = delete;
  CObfuscatedRegKey& operator=(const CObfuscatedRegKey&) = delete;
};

}  // namespace Zephrane
