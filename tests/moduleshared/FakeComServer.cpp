/*
 * Implements the COM fakes: a scope in the multithreaded apartment, a stack-held class factory, a
 * registration that serves a class object while it lives, and a malloc spy counting task-memory
 * blocks not yet freed. Constructors report a failed COM call as a nonfatal test failure rather
 * than stopping, and destructors undo what their constructor set up.
 */
#include "tests/moduleshared/FakeComServer.h"

#include <gtest/gtest.h>

// Not declared by the toolchain's headers.
extern "C" void WINAPI SetOaNoCache();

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
  // Aggregation is refused before the script is consulted, so no createResult can hide it.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  // A success createResult with createsNothing set returns that success with *out left null; a
  // failing createResult is returned whatever createsNothing says.
  if (FAILED(createResult) || createsNothing) return createResult;
  IUnknown* object = make_();
  // make_ handed over one reference and QueryInterface adds the caller's; the Release below drops
  // make_'s, so the caller holds the only one, or the object is destroyed when QueryInterface
  // failed.
  const HRESULT result = object->QueryInterface(iid, out);
  object->Release();
  return result;
}

ClassRegistration::ClassRegistration(const CLSID& clsid, IUnknown* classObject, DWORD context) {
  EXPECT_EQ(::CoRegisterClassObject(clsid, classObject, context, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
}

ClassRegistration::~ClassRegistration() {
  // cookie_ stays zero unless registration wrote one, and only a written cookie is revoked.
  if (cookie_ != 0) ::CoRevokeClassObject(cookie_);
}

TaskMemorySpy::TaskMemorySpy() {
  ::SetOaNoCache();
  EXPECT_EQ(::CoRegisterMallocSpy(this), S_OK);
}

TaskMemorySpy::~TaskMemorySpy() { ::CoRevokeMallocSpy(); }

HRESULT TaskMemorySpy::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!::IsEqualIID(iid, IID_IUnknown) && !::IsEqualIID(iid, IID_IMallocSpy)) return E_NOINTERFACE;
  *out = static_cast<IMallocSpy*>(this);
  // No AddRef here: AddRef and Release return constants and the spy's life is its own scope.
  return S_OK;
}

void* TaskMemorySpy::PostAlloc(void* actual) {
  if (actual != nullptr) ++outstanding_;
  return actual;
}

void* TaskMemorySpy::PreFree(void* request, BOOL spied) {
  // Only blocks flagged as spied are subtracted, so freeing a block allocated before the spy was
  // registered leaves the count alone.
  if (request != nullptr && spied) --outstanding_;
  return request;
}

}  // namespace test
