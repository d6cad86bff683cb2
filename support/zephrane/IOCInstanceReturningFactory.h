#pragma once

#include "support/zephrane/IOCBaseFactory.h"

#include <memory>
#include <string>

namespace Zephrane {

// Hands out the one instance it was given, every time; keeps it alive as long as the factory lives.
template <typename T>
class IOCInstanceReturningFactory : public IOCBaseFactory<T> {
 public:
  IOCInstanceReturningFactory(const std::wstring& name, std::shared_ptr<T> instance)
      : IOCBaseFactory<T>(name), instance_(std::move(instance)) {}

  std::shared_ptr<T> CreateInstance() override { return instance_; }

 private:
  std::shared_ptr<T> instance_;
};

}  // namespace Zephrane
