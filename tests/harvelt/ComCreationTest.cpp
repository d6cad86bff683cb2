/*
 * Checks the two ways Corvane creates a COM object through a vendor class factory, and the direct
 * way, against a class object registered in this process. VendorClassObject hands out itself as
 * the factory under either of two identifiers, as its flags allow, and counts its references and
 * creations. It can also be made to misbehave: succeed with an empty slot, refuse while leaving a
 * referenced pointer behind, or fail creation. Each test sets those flags, registers the object
 * and takes the idle reference count, then runs every road in kFactoryRoads and checks the result,
 * the out pointer and that the count is back to idle.
 */
#include "harvelt/ComCreation.h"
#include "tests/moduleshared/FakeComServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

// The vendor's class-factory table as this test reads it: slot 3 creates an instance, with no outer object.
class KsFactoryTable : public IUnknown {
 public:
  // Being the first virtual after IUnknown's three, it lands in the table position the vendor's
  // callers use; declaring another virtual before it would move it.
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(REFIID iid, void** out) = 0;
};

// The two identifiers under which the class object may hand out its factory; the tests switch each
// one on or off to drive both the first request and the fallback.
const IID kPrimaryFactoryId = {0xFD542581, 0x722E, 0x45BE, {0xBE, 0xD4, 0x62, 0xA1, 0xBE, 0x46, 0xAF, 0x03}};
const IID kFallbackFactoryId = {0x6058502E, 0x6069, 0x43F4, {0xB7, 0x33, 0x12, 0x86, 0x49, 0xA2, 0x0B, 0xD5}};
// A class and an interface of this test's own.
const CLSID kVendorClass = {0x3E1B7A52, 0x9C4D, 0x4E6F, {0x81, 0x2A, 0x5B, 0x6C, 0x7D, 0x8E, 0x9F, 0x01}};
// Built into every made object as the interface it answers, and passed by the roads as the
// requested one, so a created object can be queried for it.
const IID kMadeInterface = {0x3E1B7A53, 0x9C4D, 0x4E6F, {0x81, 0x2A, 0x5B, 0x6C, 0x7D, 0x8E, 0x9F, 0x02}};

// The class object of a vendor class: hands out its factory under the identifiers it is told to, and counts what
// it is asked. A broken server may leave itself in the slot of a request it refuses.
class VendorClassObject : public KsFactoryTable {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    const bool primary = ::IsEqualIID(iid, kPrimaryFactoryId);
    const bool fallback = ::IsEqualIID(iid, kFallbackFactoryId);
    // Tested before the answer flags, so a server set this way reports success with a null slot
    // for either identifier, whatever answersPrimary and answersFallback say.
    if ((primary || fallback) && answersWithoutFactory) return S_OK;
    if (::IsEqualIID(iid, IID_IUnknown) || (primary && answersPrimary) || (fallback && answersFallback)) {
      *out = static_cast<KsFactoryTable*>(this);
      AddRef();
      return S_OK;
    }
    // The refusal still hands out a pointer with a reference taken; unless the caller releases it,
    // references stays above the idle count the tests compare against.
    if ((primary || fallback) && leavesItselfWhenRefusing) {
      *out = static_cast<KsFactoryTable*>(this);
      AddRef();
    }
    return E_NOINTERFACE;
  }
  // The counts never reach a delete: the object is a fixture member, and the tally exists only to
  // be compared with the idle count.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE CreateInstance(REFIID iid, void** out) override {
    // Counted and recorded before the failure check, so a refused creation still shows as asked.
    ++creations;
    askedInterface = iid;
    if (FAILED(createResult)) return createResult;
    auto* object = new test::FakeObject<IUnknown>(kMadeInterface, liveObjects);
    // The creating reference is dropped after the query, so the made object stays alive only
    // through what the query handed out, and liveObjects reaches zero once the caller releases it.
    const HRESULT result = object->QueryInterface(iid, out);
    object->Release();
    return result;
  }

  bool answersPrimary = true;
  bool answersFallback = true;
  bool leavesItselfWhenRefusing = false;
  bool answersWithoutFactory = false;  // a broken server: success, and nothing in the slot
  HRESULT createResult = S_OK;
  // Starts at 1 for the fixture's own hold; registration adds its own, which is why tests compare
  // with idleReferences() taken after registering rather than with 1.
  std::atomic<ULONG> references{1};
  int creations = 0;
  IID askedInterface = GUID_NULL;
  std::atomic<long> liveObjects{0};
};

using Creation = std::function<HRESULT(void** object)>;

// The two ways to take the factory road.
const struct {
  const char* name;
  Creation create;
} kFactoryRoads[] = {
    {"createComInstance",
     [](void** object) {
       // The final true selects the factory road; with false the same call goes straight to COM's
       // own creation, as the last test shows.
       return Corvane::createComInstance(kVendorClass, nullptr, CLSCTX_INPROC_SERVER, kMadeInterface, object, true);
     }},
    {"createComObjectFromFactory",
     [](void** object) {
       return Corvane::createComObjectFromFactory(kVendorClass, nullptr, CLSCTX_INPROC_SERVER, kMadeInterface,
                                                  object);
     }},
};

class ComCreationTest : public ::testing::Test {
 protected:
  // The references the class object holds with no creation under way: the test's own and the registration's.
  ULONG idleReferences() const { return classObject.references; }

  // Declared before classObject, so COM is initialised before the class object exists and
  // uninitialised only after it is destroyed.
  test::ComApartment apartment;
  VendorClassObject classObject;
};

TEST_F(ComCreationTest, FactoryRoadCreatesThroughWhicheverFactoryTheServerHandsOut) {
  const struct {
    bool primary;
    bool fallback;
  } servers[] = {{true, true}, {true, false}, {false, true}};
  test::ClassRegistration registration(kVendorClass, &classObject);
  // Taken after registering, so the registration's reference is part of the baseline.
  const ULONG idle = idleReferences();
  for (const auto& road : kFactoryRoads) {
    for (const auto& server : servers) {
      SCOPED_TRACE(testing::Message() << road.name << " primary " << server.primary << " fallback "
                                      << server.fallback);
      classObject.answersPrimary = server.primary;
      classObject.answersFallback = server.fallback;
      // Reset each case so a value left by an earlier case cannot satisfy the check below.
      classObject.askedInterface = GUID_NULL;
      IUnknown* object = reinterpret_cast<IUnknown*>(1);
      ASSERT_EQ(road.create(reinterpret_cast<void**>(&object)), S_OK);
      ASSERT_NE(object, nullptr);
      EXPECT_TRUE(::IsEqualIID(classObject.askedInterface, kMadeInterface));
      // The factory reference taken while creating must be given back, leaving only the fixture's
      // and the registration's.
      EXPECT_EQ(classObject.references, idle) << "the factory is released";
      object->Release();
      // Zero here shows the caller's reference was the only one the made object still had.
      EXPECT_EQ(classObject.liveObjects, 0);
    }
  }
}

TEST_F(ComCreationTest, ServerWithoutEitherFactoryFailsAndKeepsNoReference) {
  classObject.answersPrimary = false;
  classObject.answersFallback = false;
  test::ClassRegistration registration(kVendorClass, &classObject);
  const ULONG idle = idleReferences();
  // With true, each refused request leaves a referenced pointer in the slot; ending at the idle
  // count proves both roads released it.
  for (bool leavesItself : {false, true}) {
    classObject.leavesItselfWhenRefusing = leavesItself;
    for (const auto& road : kFactoryRoads) {
      SCOPED_TRACE(testing::Message() << road.name << " leaves itself " << leavesItself);
      // A non-null sentinel, so the nullptr check proves the failing call cleared the slot instead
      // of leaving it untouched.
      IUnknown* object = reinterpret_cast<IUnknown*>(1);
      EXPECT_TRUE(FAILED(road.create(reinterpret_cast<void**>(&object))));
      EXPECT_EQ(object, nullptr);
      // No creation shows that neither road called CreateInstance through a refused or leftover
      // pointer.
      EXPECT_EQ(classObject.creations, 0);
      EXPECT_EQ(classObject.references, idle);
    }
  }
}

// The primary request is refused but leaves a referenced pointer, and the fallback then succeeds;
// ending idle shows the leftover and the fallback factory were both released.
TEST_F(ComCreationTest, FactoryLeftBehindByARefusedFirstRequestIsReleasedBeforeTheFallback) {
  classObject.answersPrimary = false;
  classObject.leavesItselfWhenRefusing = true;
  test::ClassRegistration registration(kVendorClass, &classObject);
  const ULONG idle = idleReferences();
  for (const auto& road : kFactoryRoads) {
    SCOPED_TRACE(road.name);
    IUnknown* object = nullptr;
    ASSERT_EQ(road.create(reinterpret_cast<void**>(&object)), S_OK);
    object->Release();
    EXPECT_EQ(classObject.references, idle);
  }
}

TEST_F(ComCreationTest, SuccessWithoutAFactoryIsRefused) {
  classObject.answersWithoutFactory = true;
  test::ClassRegistration registration(kVendorClass, &classObject);
  for (const auto& road : kFactoryRoads) {
    SCOPED_TRACE(road.name);
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    // Success with an empty slot is reported by both roads as E_POINTER, with the slot cleared.
    EXPECT_EQ(road.create(reinterpret_cast<void**>(&object)), E_POINTER);
    EXPECT_EQ(object, nullptr);
  }
}

TEST_F(ComCreationTest, FactoryCreationFailureIsReturnedAndTheFactoryReleased) {
  classObject.createResult = E_ACCESSDENIED;
  test::ClassRegistration registration(kVendorClass, &classObject);
  const ULONG idle = idleReferences();
  for (const auto& road : kFactoryRoads) {
    SCOPED_TRACE(road.name);
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    // The factory's failure passes through unchanged rather than being replaced by a code of the
    // roads' own.
    EXPECT_EQ(road.create(reinterpret_cast<void**>(&object)), E_ACCESSDENIED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(classObject.references, idle);
  }
}

TEST_F(ComCreationTest, NullObjectSlotIsRefusedBeforeAnyComCall) {
  test::ClassRegistration registration(kVendorClass, &classObject);
  const ULONG idle = idleReferences();
  // With a null slot every entry point answers E_POINTER whatever the road flag, and the unchanged
  // counts show the class object kept no reference and made nothing.
  EXPECT_EQ(Corvane::createComInstance(kVendorClass, nullptr, CLSCTX_INPROC_SERVER, kMadeInterface, nullptr, true),
            E_POINTER);
  EXPECT_EQ(Corvane::createComInstance(kVendorClass, nullptr, CLSCTX_INPROC_SERVER, kMadeInterface, nullptr, false),
            E_POINTER);
  EXPECT_EQ(
      Corvane::createComObjectFromFactory(kVendorClass, nullptr, CLSCTX_INPROC_SERVER, kMadeInterface, nullptr),
      E_POINTER);
  EXPECT_EQ(classObject.references, idle);
  EXPECT_EQ(classObject.creations, 0);
}

TEST_F(ComCreationTest, DirectRoadIsCoCreateInstance) {
  std::atomic<long> live{0};
  // live is declared before factory, so the counter outlives the factory and every object it
  // makes.
  test::FakeClassFactory factory([&live] { return new test::FakeObject<IUnknown>(kMadeInterface, live); });
  test::ClassRegistration registration(kVendorClass, &factory);

  IUnknown* object = nullptr;
  ASSERT_EQ(Corvane::createComInstance(kVendorClass, nullptr, CLSCTX_ALL, kMadeInterface,
                                       reinterpret_cast<void**>(&object), false),
            S_OK);
  ASSERT_NE(object, nullptr);
  object->Release();
  EXPECT_EQ(live, 0);

  // The factory's failure comes back from the direct road unchanged, with the slot cleared.
  factory.createResult = E_OUTOFMEMORY;
  object = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(Corvane::createComInstance(kVendorClass, nullptr, CLSCTX_ALL, kMadeInterface,
                                       reinterpret_cast<void**>(&object), false),
            E_OUTOFMEMORY);
  EXPECT_EQ(object, nullptr);
}

}  // namespace
