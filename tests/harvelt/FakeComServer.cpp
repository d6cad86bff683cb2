/*
 * Implements COM test scaffolding: a guard that joins the thread to a multithreaded apartment for
 * its lifetime, a class factory that builds its objects through a supplied maker unless scripted
 * to fail, and a guard that registers a class object for in-process creation and revokes it on
 * destruction.
 */
#include "tests/harvelt/FakeComServer.h"

#include <gtest/gtest.h>

namespace test {

ComApartment::ComApartment() { EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }

ComApartment::~ComApartment() { ::CoUninitialize(); }

HRESULT FakeClassFactory::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!::IsEqualIID(iid, IID_IUnknown) && !::IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
  *out = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

HRESULT FakeClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Aggregation is refused before createResult is consulted, so an outer object always gets
  // CLASS_E_NOAGGREGATION.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if (FAILED(createResult)) return createResult;
  IUnknown* object = make_();
  // The creating reference is dropped after the query, so the object lives on only through what
  // the query handed out.
  const HRESULT result = object->QueryInterface(iid, out);
  object->Release();
  return result;
}

ClassRegistration::ClassRegistration(const CLSID& clsid, IUnknown* classObject) {
  EXPECT_EQ(::CoRegisterClassObject(clsid, classObject, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
}

ClassRegistration::~ClassRegistration() {
  if (cookie_ != 0) ::CoRevokeClassObject(cookie_);
}

}  // namespace test
