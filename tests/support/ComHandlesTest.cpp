#include "support/zephrane/ComHandles.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Counts its references; never frees itself, so that a test can read the count after the last release.
class CountedObject : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!::IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }

  ULONG references = 1;
};

TEST(ComHandlesTest, InterfaceOwnerReleasesItsOneReferenceWhereverItEndsUp) {
  CountedObject object;
  {
    Zephrane::UniqueComPtr<IUnknown> first(&object);
    Zephrane::UniqueComPtr<IUnknown> second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(object.references, 1u);

    Zephrane::UniqueComPtr<IUnknown> queried;
    ASSERT_EQ(second->QueryInterface(IID_IUnknown, queried.putVoid()), S_OK);
    EXPECT_EQ(object.references, 2u);
    queried.put();  // a slot handed out again gives up what it held
    EXPECT_EQ(object.references, 1u);
    EXPECT_FALSE(queried);
  }
  EXPECT_EQ(object.references, 0u);
}

TEST(ComHandlesTest, ReleasedInterfaceIsNoLongerOwned) {
  CountedObject object;
  Zephrane::UniqueComPtr<IUnknown> owner(&object);
  IUnknown* handedOn = owner.release();
  EXPECT_EQ(handedOn, &object);
  EXPECT_EQ(object.references, 1u);
}

TEST(ComHandlesTest, BstrAndVariantOwnersFreeWhatTheyHold) {
  Zephrane::UniqueBstr text(::SysAllocString(L"value"));
  ASSERT_TRUE(text);
  EXPECT_EQ(::SysStringLen(text.get()), 5u);

  Zephrane::UniqueVariant variant;
  EXPECT_EQ(variant.get().vt, VT_EMPTY);
  VARIANT* slot = variant.put();
  slot->vt = VT_BSTR;
  slot->bstrVal = text.release();
  // Handing the slot out again clears the string it held, as the destructor would.
  EXPECT_EQ(variant.put()->vt, VT_EMPTY);
}

}  // namespace
