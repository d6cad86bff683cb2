#pragma once

#include "support/zephrane/IOCFactoryInterface.h"
#include "support/zephrane/IOCInstanceReturningFactory.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

namespace Zephrane {

// The name every registration of this code base is made under.
extern const std::wstring IOCDefaultRegistrationName;

// Shared objects of one deliverable, looked up by type (and the default registration name). No lock: a container
// is filled by its owner on one thread while the owner is set up, and only read afterwards. Allocation failures
// propagate as exceptions; nothing else fails.
class IOCContainer {
 public:
  IOCContainer() = default;
  virtual ~IOCContainer() = default;
  IOCContainer(const IOCContainer&) = delete;
  IOCContainer& operator=(const IOCContainer&) = delete;

  // Registers instance as the T of this container, replacing (and releasing) an earlier registration of T.
  template <typename T>
  void RegisterInstance(std::shared_ptr<T> instance) {
    if (IsRegistered<T>()) Unregister<T>();
    auto factory = std::make_shared<IOCInstanceReturningFactory<T>>(IOCDefaultRegistrationName, std::move(instance));
    registrations_[KeyOf<T>()][IOCDefaultRegistrationName] = std::move(factory);
  }

  template <typename T>
  bool IsRegistered() {
    return FindFactory<T>() != nullptr;
  }

  // Nothing happens when T is not registered.
  template <typename T>
  void Unregister() {
    const auto byType = registrations_.find(KeyOf<T>());
    if (byType != registrations_.end()) byType->second.erase(IOCDefaultRegistrationName);
  }

  // Empty when T is not registered.
  template <typename T>
  std::shared_ptr<IOCFactoryInterface> FindFactory() {
    const auto byType = registrations_.find(KeyOf<T>());
    if (byType == registrations_.end()) return nullptr;
    const auto byName = byType->second.find(IOCDefaultRegistrationName);
    if (byName == byType->second.end()) return nullptr;
    return byName->second;
  }

 private:
  template <typename T>
  static std::uint64_t KeyOf() {
    return static_cast<std::uint64_t>(typeid(T).hash_code());
  }

  std::map<std::uint64_t, std::map<std::wstring, std::shared_ptr<IOCFactoryInterface>>> registrations_;
};

}  // namespace Zephrane
