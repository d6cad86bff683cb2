/*
 * Exercises IOCContainer, which keeps one factory per registered type. It checks lookups on an
 * empty container, and that registering a type again replaces its factory. It also checks that an
 * instance factory hands back the same object each time, and that instances are released when the
 * container lets go of them. Factories returned by FindFactory are shared pointers, so they keep
 * their instance alive after Unregister.
 */
#include "support/zephrane/IOCContainer.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

namespace {

using Zephrane::IOCContainer;
using Zephrane::IOCFactoryInterface;
using Zephrane::IOCInstanceReturningFactory;

struct Service {
  virtual ~Service() = default;
};
// A second, unregistered type, used to show that registrations are kept per type.
struct OtherService {};

TEST(IOCContainerTest, EmptyContainerHasNothingAndUnregisterDoesNothing) {
  IOCContainer container;
  EXPECT_FALSE(container.IsRegistered<Service>());
  EXPECT_EQ(container.FindFactory<Service>(), nullptr);
  container.Unregister<Service>();
  EXPECT_FALSE(container.IsRegistered<Service>());
}

TEST(IOCContainerTest, RegisteringAgainReplacesAndReleasesTheFirstInstance) {
  IOCContainer container;
  auto first = std::make_shared<Service>();
  // The weak pointer watches the first instance without keeping it alive.
  std::weak_ptr<Service> firstWatch = first;
  // Moving the instance in leaves the container holding its only reference, so expiry below proves
  // the container dropped it.
  container.RegisterInstance(std::move(first));
  auto second = std::make_shared<Service>();
  container.RegisterInstance(second);

  // Registering the second instance discarded the first registration and, with it, the last owner
  // of the first instance.
  EXPECT_TRUE(firstWatch.expired());
  const std::shared_ptr<IOCFactoryInterface> factory = container.FindFactory<Service>();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->Resolve().get(), second.get());
  EXPECT_FALSE(container.IsRegistered<OtherService>());

  // Unregister removes the entry from the container only; the factory already held by the test is
  // untouched.
  container.Unregister<Service>();
  EXPECT_EQ(container.FindFactory<Service>(), nullptr);
  // The factory that was handed out still holds its instance.
  EXPECT_EQ(factory->Resolve().get(), second.get());
}

TEST(IOCContainerTest, FactoryHandsOutTheOneInstanceUnderTheDefaultName) {
  IOCContainer container;
  auto instance = std::make_shared<Service>();
  container.RegisterInstance(instance);
  // The cast reaches the concrete instance factory, whose name, type and CreateInstance are not
  // used through the interface.
  const auto factory =
      std::dynamic_pointer_cast<IOCInstanceReturningFactory<Service>>(container.FindFactory<Service>());
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->GetName(), L"Unnamed registration");
  EXPECT_EQ(factory->GetType(), typeid(Service));
  // Repeated calls return the registered object itself, never a new one.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(factory->CreateInstance(), instance);
    EXPECT_EQ(factory->Resolve().get(), instance.get());
  }
}

TEST(IOCContainerTest, ReleasesItsInstancesWhenItGoes) {
  auto instance = std::make_shared<Service>();
  std::weak_ptr<Service> watch = instance;
  {
    IOCContainer container;
    container.RegisterInstance(std::move(instance));
    EXPECT_FALSE(watch.expired());
  }
  // Leaving the scope destroys the container, which must drop its reference so the weak pointer
  // expires.
  EXPECT_TRUE(watch.expired());
}

}  // namespace
