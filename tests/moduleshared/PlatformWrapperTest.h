#pragma once

#include "tests/moduleshared/FakeComServer.h"

#include <gtest/gtest.h>

#include <memory>

// The life cycle that every wrapper of a platform object shares, run for one wrapper by a test program that
// instantiates the suite with traits of that wrapper:
//   Wrapper     the wrapper class
//   Script      the fake object's script, with liveObjects
//   Registered  serves the fake object while it lives; its classObject can make the creation fail
//   Call        makes the wrapper's one call and returns its result
//   Calls       how many calls the fake object received
namespace test {

template <typename Traits>
class PlatformWrapperTest : public ::testing::Test {
 protected:
  ComApartment apartment;
  typename Traits::Script script;
};

TYPED_TEST_SUITE_P(PlatformWrapperTest);

TYPED_TEST_P(PlatformWrapperTest, HoldsOneServiceObjectFromInitializeToRelease) {
  typename TypeParam::Registered registered(this->script);
  auto wrapper = std::make_shared<typename TypeParam::Wrapper>();
  EXPECT_FALSE(wrapper->isInitialized());
  ASSERT_EQ(wrapper->initialize(), S_OK);
  EXPECT_TRUE(wrapper->isInitialized());
  EXPECT_EQ(this->script.liveObjects, 1);

  EXPECT_EQ(wrapper->initialize(), E_UNEXPECTED);
  EXPECT_EQ(this->script.liveObjects, 1) << "a second initialize keeps the first object";
  EXPECT_EQ(TypeParam::Call(*wrapper), S_OK);
  EXPECT_EQ(TypeParam::Calls(this->script), 1u);

  wrapper->release();
  EXPECT_FALSE(wrapper->isInitialized());
  EXPECT_EQ(this->script.liveObjects, 0);
  wrapper->release();

  ASSERT_EQ(wrapper->initialize(), S_OK) << "a released wrapper starts again";
  wrapper.reset();
  EXPECT_EQ(this->script.liveObjects, 0) << "destruction releases the object";
}

TYPED_TEST_P(PlatformWrapperTest, CallWithoutAnObjectIsRefusedWithoutReachingTheService) {
  typename TypeParam::Registered registered(this->script);
  typename TypeParam::Wrapper wrapper;
  EXPECT_EQ(TypeParam::Call(wrapper), E_POINTER);
  ASSERT_EQ(wrapper.initialize(), S_OK);
  wrapper.release();
  EXPECT_EQ(TypeParam::Call(wrapper), E_POINTER);
  EXPECT_EQ(TypeParam::Calls(this->script), 0u);
}

TYPED_TEST_P(PlatformWrapperTest, FailedCreationIsReturnedAndLeavesTheWrapperEmpty) {
  typename TypeParam::Wrapper wrapper;
  EXPECT_EQ(wrapper.initialize(), REGDB_E_CLASSNOTREG) << "nothing serves the class";
  EXPECT_FALSE(wrapper.isInitialized());

  typename TypeParam::Registered registered(this->script);
  registered.classObject.createResult = E_ACCESSDENIED;
  EXPECT_EQ(wrapper.initialize(), E_ACCESSDENIED);
  EXPECT_FALSE(wrapper.isInitialized());

  registered.classObject.createResult = S_OK;
  registered.classObject.createsNothing = true;
  EXPECT_EQ(wrapper.initialize(), E_POINTER) << "success without an object";
  EXPECT_FALSE(wrapper.isInitialized());
}

REGISTER_TYPED_TEST_SUITE_P(PlatformWrapperTest, HoldsOneServiceObjectFromInitializeToRelease,
                            CallWithoutAnObjectIsRefusedWithoutReachingTheService,
                            FailedCreationIsReturnedAndLeavesTheWrapperEmpty);

}  // namespace test
