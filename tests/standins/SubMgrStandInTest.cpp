// The subscription-manager stand-in, created as the system creates it: CoGetClassObject with the vendor's
// class-factory interface (primary, else fallback) from the multithreaded apartment, CreateInstance in its slot 3,
// then the factory object's slot 8 and the manager's slot 7.

#include "standins/comsupport/KsClassFactory.h"
#include "standins/submgr/SubMgr.h"
#include "support/zephrane/ComHandles.h"
#include "tests/harness/ComStandIns.h"
#include "tests/standins/ComTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using comtest::Bstr;
using comtest::CallSlot;
using comtest::CanUnloadNow;
using test::ComClass;
using test::ScopedComStandIn;

// The class context used for both CoGetClassObject and CoCreateInstance in this file, so the two
// activations differ only in the interface they ask for.
constexpr DWORD kAllContexts = 0x17;

// Provisioning settings. Property.<application>.<name> gives a text value and PropertyNumber gives
// a number (read back as VT_I4). PropertyStatus replaces the status reported for that property:
// affid answers 7003 with its text "77". Brask provisions only package_id.
constexpr char kOskel[] =
    "Property.Oskel.package_id=PKG-1\n"
    "Property.Oskel.trial=true\n"
    "PropertyNumber.Oskel.segmentid=42\n"
    "Property.Oskel.affid=77\n"
    "PropertyStatus.Oskel.affid=7003\n"
    "Property.Brask.package_id=PKG-2\n";

// Fixture that builds the chain a caller walks: class object, then the factory object from its
// slot 3, then the manager from slot 8.
class SubMgrStandInTest : public comtest::ComStandInTest {
 protected:
  // The class object through the given interface identifier; null with the failure otherwise.
  HRESULT classObject(REFIID iid, Zephrane::UniqueComPtr<IUnknown>& factory) {
    return ::CoGetClassObject(CLSID_SubMgrFactory, kAllContexts, nullptr, iid, factory.putVoid());
  }

  // The factory object, made through IKsClassFactory's slot 3.
  Zephrane::UniqueComPtr<IUnknown> factoryObject() {
    Zephrane::UniqueComPtr<IUnknown> classFactory;
    // These are EXPECTs, not ASSERTs, so the helper can return an empty pointer that callers check
    // with ASSERT_TRUE.
    EXPECT_EQ(classObject(IID_IKsClassFactory, classFactory), S_OK);
    Zephrane::UniqueComPtr<IUnknown> factory;
    if (classFactory) {
      EXPECT_EQ(CallSlot(classFactory.get(), 3, &IID_ISubMgrFactory, factory.putVoid()), S_OK);
    }
    return factory;
  }

  // Slot 8 of the factory object, with a status VARIANT zeroed whole first.
  HRESULT subscriptionManager(IUnknown* factory, const wchar_t* code, VARIANT& status,
                              Zephrane::UniqueComPtr<IUnknown>& manager, LONG reserved = 0) {
    // Zeroing the whole VARIANT means fields the callee leaves alone read as zero rather than
    // stack contents. The StatusVariant test shows a callee may write only part of it.
    std::memset(&status, 0, sizeof(status));
    auto codeText = Bstr(code);
    // Slot 8 takes the application code, a reserved LONG, the status VARIANT and the manager out
    // pointer, in that order.
    return CallSlot(factory, 8, codeText.get(), reserved, &status, manager.put());
  }

  // Returns an empty pointer if any step fails. This includes an unknown application, where slot 8
  // answers S_OK with a null object.
  Zephrane::UniqueComPtr<ISubMgr> managerOf(const wchar_t* code) {
    auto factory = factoryObject();
    VARIANT status;
    Zephrane::UniqueComPtr<IUnknown> object;
    Zephrane::UniqueComPtr<ISubMgr> manager;
    // The object is checked because S_OK alone does not promise a manager.
    if (factory && subscriptionManager(factory.get(), code, status, object) == S_OK && object) {
      EXPECT_EQ(object->QueryInterface(IID_ISubMgr, manager.putVoid()), S_OK);
    }
    return manager;
  }
};

TEST_F(SubMgrStandInTest, TheSystemsRoadReachesTheApplicationsPropertiesAndReleasesEverything) {
  ScopedComStandIn standIn(ComClass::SubscriptionManager, folder_, kOskel);
  {
    auto factory = factoryObject();
    ASSERT_TRUE(factory);
    VARIANT status;
    Zephrane::UniqueComPtr<IUnknown> object;
    ASSERT_EQ(subscriptionManager(factory.get(), L"Oskel", status, object), S_OK);
    EXPECT_EQ(status.vt, VT_I4);
    EXPECT_EQ(status.lVal, SUBMGR_STATUS_SUCCESS);
    ASSERT_TRUE(object);
    Zephrane::UniqueComPtr<IUnknown> manager;
    ASSERT_EQ(object->QueryInterface(IID_ISubMgr, manager.putVoid()), S_OK);

    auto name = Bstr(L"package_id");
    Zephrane::UniqueVariant propertyStatus;
    Zephrane::UniqueVariant value;
    ASSERT_EQ(CallSlot(manager.get(), 7, name.get(), propertyStatus.put(), value.put()), S_OK);
    EXPECT_EQ(propertyStatus.get().vt, VT_I4);
    EXPECT_EQ(propertyStatus.get().lVal, SUBMGR_STATUS_SUCCESS);
    ASSERT_EQ(value.get().vt, VT_BSTR);
    EXPECT_STREQ(value.get().bstrVal, L"PKG-1");
    // A length of 5 means the BSTR holds exactly "PKG-1" with no trailing characters.
    EXPECT_EQ(::SysStringLen(value.get().bstrVal), 5u);
    // The module reports it cannot unload while the block's pointers are alive; after they are
    // released it reports that it can.
    EXPECT_EQ(CanUnloadNow(L"SubMgr.dll"), S_FALSE);
  }
  EXPECT_EQ(CanUnloadNow(L"SubMgr.dll"), S_OK);

  const auto trace = standIn.Trace();
  std::wstring calls;
  for (const auto& line : trace) calls += line.what + L" ";
  // Exactly these six traced calls, in this order, each followed by a space; any extra call would
  // break the match.
  EXPECT_EQ(calls, L"DllGetClassObject CreateInstance GetSubscriptionManager GetProperty Release Release ");
  // The first entry records the class id and the interface id the activation asked for.
  EXPECT_EQ(trace[0].arguments,
            L"clsid={9BE8D7B2-329C-442A-A4AC-ABA9D7572602} iid={FD542581-722E-45BE-BED4-62A1BE46AF03}");
  EXPECT_EQ(trace[2].arguments, L"applicationCode=\"Oskel\" reserved=0");
  // The manager field holds the instance of the object that served the next entry, GetProperty,
  // which ties the returned manager to the one queried. 7000 is the status traced for success.
  EXPECT_EQ(trace[2].result, L"0x00000000 status=VT_I4:7000 manager=" + std::to_wstring(trace[3].instance));
  EXPECT_EQ(trace[3].result, L"0x00000000 status=VT_I4:7000 value=VT_BSTR:\"PKG-1\"");
}

// One property lookup. text is checked only for VT_BSTR and number only for VT_I4; for VT_EMPTY
// neither is checked.
struct PropertyCase {
  const wchar_t* code;
  const wchar_t* name;
  LONG status;
  VARTYPE type;
  const wchar_t* text;  // for VT_BSTR
  LONG number;          // for VT_I4
};

class PropertyTest : public SubMgrStandInTest, public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(PropertyTest, AnswersEachPropertyOfItsApplicationAsProvisioned) {
  ScopedComStandIn standIn(ComClass::SubscriptionManager, folder_, kOskel);
  auto manager = managerOf(GetParam().code);
  ASSERT_TRUE(manager);
  auto name = Bstr(GetParam().name);
  Zephrane::UniqueVariant status;
  Zephrane::UniqueVariant value;
  ASSERT_EQ(manager->GetProperty(name.get(), status.put(), value.put()), S_OK);
  // Only lVal is compared; the status vt is not checked here.
  EXPECT_EQ(status.get().lVal, GetParam().status);
  ASSERT_EQ(value.get().vt, GetParam().type);
  if (GetParam().type == VT_BSTR) {
    EXPECT_STREQ(value.get().bstrVal, GetParam().text);
  }
  if (GetParam().type == VT_I4) {
    EXPECT_EQ(value.get().lVal, GetParam().number);
  }
}

// Application codes match without regard to case ("oskel" finds Oskel), but property names are
// case-sensitive ("Package_ID" is unknown). Each application sees only its own properties, so
// Brask has no trial.
INSTANTIATE_TEST_SUITE_P(
    Properties, PropertyTest,
    ::testing::Values(PropertyCase{L"Oskel", L"trial", SUBMGR_STATUS_SUCCESS, VT_BSTR, L"true", 0},
                      PropertyCase{L"oskel", L"package_id", SUBMGR_STATUS_SUCCESS, VT_BSTR, L"PKG-1", 0},
                      PropertyCase{L"Brask", L"package_id", SUBMGR_STATUS_SUCCESS, VT_BSTR, L"PKG-2", 0},
                      PropertyCase{L"Oskel", L"segmentid", SUBMGR_STATUS_SUCCESS, VT_I4, nullptr, 42},
                      PropertyCase{L"Oskel", L"affid", 7003, VT_BSTR, L"77", 0},
                      PropertyCase{L"Oskel", L"Package_ID", SUBMGR_STATUS_UNKNOWN_PROPERTY, VT_EMPTY, nullptr, 0},
                      PropertyCase{L"Brask", L"trial", SUBMGR_STATUS_UNKNOWN_PROPERTY, VT_EMPTY, nullptr, 0}));

TEST_F(SubMgrStandInTest, AnUnknownApplicationGetsItsStatusAndNoManager) {
  ScopedComStandIn standIn(ComClass::SubscriptionManager, folder_, kOskel);
  auto factory = factoryObject();
  ASSERT_TRUE(factory);
  VARIANT status;
  Zephrane::UniqueComPtr<IUnknown> manager;
  // An unknown application is not a call failure: the result is S_OK, and the outcome is carried
  // in the status only.
  EXPECT_EQ(subscriptionManager(factory.get(), L"Zubrec", status, manager), S_OK);
  EXPECT_EQ(status.vt, VT_I4);
  EXPECT_EQ(status.lVal, SUBMGR_STATUS_UNKNOWN_APPLICATION);
  EXPECT_FALSE(manager);

  // A nonzero reserved argument and an empty code are both refused as E_INVALIDARG.
  EXPECT_EQ(subscriptionManager(factory.get(), L"Oskel", status, manager, 1), E_INVALIDARG);
  EXPECT_EQ(subscriptionManager(factory.get(), L"", status, manager), E_INVALIDARG);
  auto code = Bstr(L"Oskel");
  // A null status pointer is refused as E_POINTER before any manager is made.
  EXPECT_EQ(CallSlot(factory.get(), 8, code.get(), LONG(0), static_cast<VARIANT*>(nullptr), manager.put()),
            E_POINTER);
}

// settings switch the factory interfaces off; the two flags say which CoGetClassObject requests
// must then succeed.
struct FactoryInterfaceCase {
  const char* settings;
  bool primary;   // CoGetClassObject for the primary identifier succeeds
  bool fallback;  // and for the fallback one
};

class FactoryInterfaceTest : public SubMgrStandInTest, public ::testing::WithParamInterface<FactoryInterfaceCase> {};

TEST_P(FactoryInterfaceTest, TheClassObjectAnswersTheInterfacesItsSettingsAllow) {
  ScopedComStandIn standIn(ComClass::SubscriptionManager, folder_, GetParam().settings);
  Zephrane::UniqueComPtr<IUnknown> primary;
  Zephrane::UniqueComPtr<IUnknown> fallback;
  // Wine reports a refused interface on this road as REGDB_E_CLASSNOTREG rather than E_NOINTERFACE: only success
  // or failure is checked.
  EXPECT_EQ(SUCCEEDED(classObject(IID_IKsClassFactory, primary)), GetParam().primary);
  EXPECT_EQ(SUCCEEDED(classObject(IID_IKsClassFactoryFallback, fallback)), GetParam().fallback);
  EXPECT_EQ(static_cast<bool>(primary), GetParam().primary);
  EXPECT_EQ(static_cast<bool>(fallback), GetParam().fallback);

  // Either road makes the same factory object in slot 3.
  for (IUnknown* classFactory : {primary.get(), fallback.get()}) {
    if (classFactory == nullptr) continue;
    Zephrane::UniqueComPtr<IUnknown> factory;
    EXPECT_EQ(CallSlot(classFactory, 3, &IID_ISubMgrFactory, factory.putVoid()), S_OK);
    EXPECT_TRUE(factory);
  }
  // The class is not for CoCreateInstance: its class object has no IClassFactory.
  Zephrane::UniqueComPtr<IUnknown> direct;
  // CoCreateInstance asks the class object for IClassFactory, which it never answers, so
  // activation fails whatever settings are in force.
  EXPECT_TRUE(FAILED(::CoCreateInstance(CLSID_SubMgrFactory, nullptr, kAllContexts, IID_ISubMgrFactory,
                                        direct.putVoid())));
}

// Default settings allow both interfaces; each switch removes one, and with both switched off
// neither road works.
INSTANTIATE_TEST_SUITE_P(Modes, FactoryInterfaceTest,
                         ::testing::Values(FactoryInterfaceCase{"", true, true},
                                           FactoryInterfaceCase{"PrimaryFactoryInterface=0\n", false, true},
                                           FactoryInterfaceCase{"FallbackFactoryInterface=0\n", true, false},
                                           FactoryInterfaceCase{"PrimaryFactoryInterface=0\n"
                                                                "FallbackFactoryInterface=0\n",
                                                                false, false}));

TEST_F(SubMgrStandInTest, TheStatusVariantIsFilledAsTheSettingsSay) {
  ScopedComStandIn standIn(ComClass::SubscriptionManager, folder_, kOskel);
  struct Mode {
    const char* setting;
    VARTYPE type;
  };
  // "I2" writes the status as VT_I2, and "untouched" leaves the VARIANT as the caller passed it.
  for (const Mode mode : {Mode{"StatusVariant=I2\n", VT_I2}, Mode{"StatusVariant=untouched\n", VT_ILLEGAL}}) {
    standIn.SetSettings(std::string(kOskel) + mode.setting);
    auto factory = factoryObject();
    ASSERT_TRUE(factory);
    auto code = Bstr(L"Oskel");
    VARIANT status;
    // A nonzero fill with vt set to VT_ILLEGAL makes any write detectable, and before keeps a copy
    // for the byte comparison.
    std::memset(&status, 0xCC, sizeof(status));
    status.vt = VT_ILLEGAL;
    VARIANT before = status;
    Zephrane::UniqueComPtr<IUnknown> manager;
    ASSERT_EQ(CallSlot(factory.get(), 8, code.get(), LONG(0), &status, manager.put()), S_OK) << mode.setting;
    EXPECT_TRUE(manager);
    EXPECT_EQ(status.vt, mode.type) << mode.setting;
    if (mode.type == VT_I2) {
      // Only the low 16 bits are written: a reader of the whole 32-bit value sees what was there before.
      EXPECT_EQ(status.iVal, 7000);
      // lVal still has the fill bytes in its upper half, so it cannot equal 7000.
      EXPECT_NE(status.lVal, 7000);
    } else {
      EXPECT_EQ(std::memcmp(&status, &before, sizeof(status)), 0);
    }
  }
}

TEST_F(SubMgrStandInTest, TheManagerCanBeToldToRefuseItsInterface) {
  ScopedComStandIn standIn(ComClass::SubscriptionManager, folder_, std::string(kOskel) + "SubMgrInterface=0\n");
  auto factory = factoryObject();
  ASSERT_TRUE(factory);
  VARIANT status;
  Zephrane::UniqueComPtr<IUnknown> object;
  ASSERT_EQ(subscriptionManager(factory.get(), L"Oskel", status, object), S_OK);
  ASSERT_TRUE(object);
  Zephrane::UniqueComPtr<IUnknown> manager;
  // The object is still handed out; only its QueryInterface for ISubMgr is refused.
  EXPECT_EQ(object->QueryInterface(IID_ISubMgr, manager.putVoid()), E_NOINTERFACE);
  EXPECT_FALSE(manager);
}

TEST_F(SubMgrStandInTest, ForcedResultsReplaceEachCallAndLeaveOutputsUntouched) {
  ScopedComStandIn standIn(ComClass::SubscriptionManager, folder_,
                           std::string(kOskel) + "Fail.GetProperty=0x80004005\n");
  auto manager = managerOf(L"Oskel");
  ASSERT_TRUE(manager);
  auto name = Bstr(L"package_id");
  VARIANT status;
  VARIANT value;
  std::memset(&status, 0xCC, sizeof(status));
  std::memset(&value, 0xCC, sizeof(value));
  const VARIANT before = value;
  EXPECT_EQ(manager->GetProperty(name.get(), &status, &value), E_FAIL);
  EXPECT_EQ(std::memcmp(&value, &before, sizeof(value)), 0);
  // status is compared with the copy of value; both were filled with the same byte pattern, so
  // equal bytes mean neither was written.
  EXPECT_EQ(std::memcmp(&status, &before, sizeof(status)), 0);

  standIn.SetSettings(std::string(kOskel) + "Fail.GetSubscriptionManager=0x8000FFFF\n");
  auto factory = factoryObject();
  ASSERT_TRUE(factory);
  Zephrane::UniqueComPtr<IUnknown> object;
  // 0x8000FFFF comes back as E_UNEXPECTED, and no object is returned.
  EXPECT_EQ(subscriptionManager(factory.get(), L"Oskel", status, object), E_UNEXPECTED);
  EXPECT_FALSE(object);

  standIn.SetSettings(std::string(kOskel) + "Fail.CreateInstance=0x80040111\n");
  Zephrane::UniqueComPtr<IUnknown> classFactory;
  ASSERT_EQ(classObject(IID_IKsClassFactory, classFactory), S_OK);
  Zephrane::UniqueComPtr<IUnknown> refused;
  // 0x80040111 comes back as CLASS_E_CLASSNOTAVAILABLE from the class object's slot 3.
  EXPECT_EQ(CallSlot(classFactory.get(), 3, &IID_ISubMgrFactory, refused.putVoid()), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_FALSE(refused);

  // The first GetProperty was the only one traced, and it records the forced code as its result.
  const auto results = standIn.Calls(L"GetProperty");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, L"0x80004005");
}

TEST_F(SubMgrStandInTest, PlaceholderSlotsAnswerNotImplemented) {
  ScopedComStandIn standIn(ComClass::SubscriptionManager, folder_, kOskel);
  auto factory = factoryObject();
  auto manager = managerOf(L"Oskel");
  ASSERT_TRUE(factory && manager);
  // Slots 3 to 7 of the factory object and 3 to 6 of the manager are called with no arguments.
  // Each must answer E_NOTIMPL; the working methods sit in the factory's slot 8 and the manager's
  // slot 7.
  for (int slot = 3; slot <= 7; ++slot) EXPECT_EQ(CallSlot(factory.get(), slot), E_NOTIMPL) << slot;
  for (int slot = 3; slot <= 6; ++slot) EXPECT_EQ(CallSlot(manager.get(), slot), E_NOTIMPL) << slot;
}

}  // namespace
