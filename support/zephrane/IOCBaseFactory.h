#pragma once

#include "support/zephrane/IOCFactoryInterface.h"

#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

namespace Zephrane {

// A registration of type T under a name; derived factories decide which object CreateInstance hands out.
template <typename T>
class IOCBaseFactory : public IOCFactoryInterface {
 public:
  explicit IOCBaseFactory(std::wstring name) : name_(std::move(name)) {}

  const std::type_info& GetType() override { return typeid(T); }
  const std::wstring& GetName() override { return name_; }
  std::shared_ptr<void> Resolve() override { return CreateInstance(); }
  virtual std::shared_ptr<T> CreateInstance() = 0;

 private:
  std::wstring name_;
};

}  // namespace Zephrane
