#include "support/zephrane/CObfuscatedRegKey.h"

#include "support/zephrane/CObfuscatedRegKeyImpl.h"

#include <memory>
#include <new>

namespace Zephrane {

namespace {

std::shared_ptr<internal::CRegKeyImpl> MakeImpl() noexcept {
  try {
    return std::make_shared<CObfuscatedRegKeyImpl>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

CObfuscatedRegKey::CObfuscatedRegKey() noexcept : CRegKey(MakeImpl()) {}

CObfuscatedRegKey::~CObfuscatedRegKey() = default;

}  // namespace Zephrane
