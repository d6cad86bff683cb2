#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <objbase.h>

#include <atomic>
#include <functional>

// In-process COM fakes for the module libraries' tests: served to the test program by CoRegisterClassObject, with
// no registry entry. Each fake declares the vendor's interface tables on its own, apart from the product's header,
// so that a wrong identifier or slot in the product shows as a failed test.
namespace test {

// The calling thread in the multithreaded apartment for the length of a scope.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
};

// Reference counting and QueryInterface for a fake that answers IUnknown and one interface. Counts itself in live
// while it exists, so that a test sees a reference the code under test kept.
template <typename Interface>
class FakeObject : public Interface {
 public:
  FakeObject(const IID& iid, std::atomic<long>& live) : iid_(iid), live_(live) { ++live_; }
  virtual ~FakeObject() { --live_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!::IsEqualIID(iid, IID_IUnknown) && !::IsEqualIID(iid, iid_)) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  const IID iid_;
  std::atomic<long>& live_;
  std::atomic<ULONG> references_{1};
};

// A class object answering IClassFactory: each creation makes a new object through make (which hands over its one
// reference) unless createResult says to fail, or createsNothing to succeed without an object. Lives on the test's
// stack; its own count is never zero.
class FakeClassFactory : public IClassFactory {
 public:
  explicit FakeClassFactory(std::function<IUnknown*()> make) : make_(std::move(make)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  HRESULT createResult = S_OK;
  bool createsNothing = false;
  std::atomic<ULONG> references{1};

 private:
  std::function<IUnknown*()> make_;
};

// Serves a class object to this process under clsid (multiple use) while it lives, as an in-process server or, for
// classes the code creates as local servers, under that context.
class ClassRegistration {
 public:
  ClassRegistration(const CLSID& clsid, IUnknown* classObject, DWORD context = CLSCTX_INPROC_SERVER);
  ~ClassRegistration();
  ClassRegistration(const ClassRegistration&) = delete;
  ClassRegistration& operator=(const ClassRegistration&) = delete;

 private:
  DWORD cookie_ = 0;
};

// Counts the COM task-memory blocks (BSTRs among them) allocated while it lives and not freed yet. Turns the BSTR
// cache off for the process, so that every SysFreeString really frees. One at a time, on the apartment's thread.
class TaskMemorySpy : public IMallocSpy {
 public:
  TaskMemorySpy();
  virtual ~TaskMemorySpy();
  TaskMemorySpy(const TaskMemorySpy&) = delete;
  TaskMemorySpy& operator=(const TaskMemorySpy&) = delete;

  long outstanding() const { return outstanding_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override { return size; }
  void* STDMETHODCALLTYPE PostAlloc(void* actual) override;
  void* STDMETHODCALLTYPE PreFree(void* request, BOOL spied) override;
  void STDMETHODCALLTYPE PostFree(BOOL) override {}
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** newRequest, BOOL) override {
    *newRequest = request;
    return size;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override { return actual; }
  void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}

 private:
  std::atomic<long> outstanding_{0};
};

}  // namespace test
