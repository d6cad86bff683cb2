#pragma once

#include <memory>
#include <string>
#include <typeinfo>

namespace Zephrane {

// A registration of the IOC container, without its type: what it holds, under which name, and the object itself.
class IOCFactoryInterface {
 public:
  virtual ~IOCFactoryInterface() = default;
  virtual const std::type_info& GetType() = 0;
  virtual const std::wstring& GetName() = 0;
  // The registered object, as the type that GetType names.
  virtual std::shared_ptr<void> Resolve() = 0;
};

}  // namespace Zephrane
