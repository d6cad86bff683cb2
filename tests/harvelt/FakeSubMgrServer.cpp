/*
 * Serves a fake subscription-manager factory to the code under test, registered under the
 * factory's class identifier. The class object answers only IUnknown and the vendor's
 * class-factory interface; its Create builds a FakeFactory, whose SubMgrOf records the code and
 * reserved argument and hands out a new FakeSubMgr, whose GetProperty answers from the script's
 * property map. Every object reads and records into the one SubMgrScript and counts itself in its
 * liveObjects, so the script must outlive all of them. RegisteredSubMgrFactory keeps the class
 * object alive across its registration and notes the reference count registration left, so
 * references kept afterwards can be measured.
 */
#include "tests/harvelt/FakeSubMgrServer.h"

#include "tests/moduleshared/FakePlatformServer.h"

#include <oaidl.h>

namespace test {
namespace {

// The class under which the class object is registered for the code under test to create.
const CLSID kFactoryClass = {0x9BE8D7B2, 0x329C, 0x442A, {0xA4, 0xAC, 0xAB, 0xA9, 0xD7, 0x57, 0x26, 0x02}};
// The interface FakeFactory answers; Create is asked for it.
const IID kFactoryInterface = {0x6ABEF956, 0xE03F, 0x42F5, {0xA5, 0xFB, 0x57, 0xD6, 0x6D, 0xE3, 0xD4, 0x01}};
const IID kKsClassFactoryInterface = {0xFD542581, 0x722E, 0x45BE, {0xBE, 0xD4, 0x62, 0xA1, 0xBE, 0x46, 0xAF, 0x03}};
// An interface nobody asks for: what the object answers in place of ISubMgr when the script says it does not.
const IID kNoInterface = {0x0E5A4B1C, 0x2D3E, 0x4F50, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};

// The tables as these tests read them: the vendor's class factory creates at position 3; the factory object hands
// out an application's subscription manager at position 8.
class KsClassFactoryTable : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Create(REFIID iid, void** out) = 0;
};

class FactoryTable : public IUnknown {
 public:
  // These five placeholders exist only to push SubMgrOf to the position named above; removing or
  // reordering them would make callers reach the wrong method.
  virtual HRESULT STDMETHODCALLTYPE Slot3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot7() = 0;
  virtual HRESULT STDMETHODCALLTYPE SubMgrOf(BSTR code, LONG reserved, VARIANT* status, IUnknown** subMgr) = 0;
};

void setStatus(VARIANT* status, LONG value) {
  status->vt = VT_I4;
  status->lVal = value;
}

class FakeSubMgr final : public FakeObject<SubMgrTable> {
 public:
  // When the script says the object does not answer ISubMgr, it is built answering kNoInterface
  // instead, so a query for kSubMgrId fails.
  explicit FakeSubMgr(SubMgrScript& script)
      : FakeObject(script.answersSubMgr ? kSubMgrId : kNoInterface, script.liveObjects), script_(script) {}

  HRESULT STDMETHODCALLTYPE Slot3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, VARIANT* status, VARIANT* value) override {
    const std::wstring asked = ArgumentText(name);
    // Recorded before the lookup, so names with no entry appear in askedProperties too.
    script_.askedProperties.push_back(asked);
    const auto found = script_.properties.find(asked);
    if (found == script_.properties.end()) {
      // An unknown name still returns S_OK; only the status tells the caller, and value is left as
      // it came.
      setStatus(status, 7002);
      return S_OK;
    }
    setStatus(status, found->second.status);
    if (found->second.text) {
      value->vt = VT_BSTR;
      // The copy is sized from the wstring, and the new BSTR belongs to the caller through the
      // variant.
      value->bstrVal = ::SysAllocStringLen(found->second.text->data(), static_cast<UINT>(found->second.text->size()));
    } else {
      value->vt = VT_I4;
      value->lVal = 42;
    }
    return S_OK;
  }

 private:
  SubMgrScript& script_;
};

class FakeFactory final : public FakeObject<FactoryTable> {
 public:
  explicit FakeFactory(SubMgrScript& script) : FakeObject(kFactoryInterface, script.liveObjects), script_(script) {}

  HRESULT STDMETHODCALLTYPE Slot3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot7() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SubMgrOf(BSTR code, LONG reserved, VARIANT* status, IUnknown** subMgr) override {
    script_.askedCodes.push_back(ArgumentText(code));
    script_.reservedArguments.push_back(reserved);
    // The status is written and, unless givesNoSubMgr, an object is handed out even when
    // getSubMgrResult is a failure, so tests can see whether the caller releases an object that
    // came with an error.
    setStatus(status, script_.getSubMgrStatus);
    *subMgr = script_.givesNoSubMgr ? nullptr : static_cast<IUnknown*>(new FakeSubMgr(script_));
    return script_.getSubMgrResult;
  }

 private:
  SubMgrScript& script_;
};

}  // namespace

// Answers the vendor's class-factory interface only, as the suite's server does. Lives as long as its fixture.
class RegisteredSubMgrFactory::ClassObject final : public KsClassFactoryTable {
 public:
  explicit ClassObject(SubMgrScript& script) : script_(script) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!::IsEqualIID(iid, IID_IUnknown) && !::IsEqualIID(iid, kKsClassFactoryInterface)) return E_NOINTERFACE;
    *out = static_cast<KsClassFactoryTable*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Counts only; the object is owned by RegisteredSubMgrFactory's unique_ptr and deleted there,
  // never through Release.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE Create(REFIID iid, void** out) override {
    *out = nullptr;
    // With createsNothing and the default S_OK, creation reports success with the slot left null.
    if (FAILED(script_.createResult) || script_.createsNothing) return script_.createResult;
    auto* factory = new FakeFactory(script_);
    const HRESULT result = factory->QueryInterface(iid, out);
    factory->Release();
    return result;
  }

  std::atomic<long> references{1};

 private:
  SubMgrScript& script_;
};

// Initialisers run in declaration order: the class object exists before it is registered, and the
// baseline is read only after registration took its reference. Destruction runs the other way, so
// the registration is revoked before the class object is deleted.
RegisteredSubMgrFactory::RegisteredSubMgrFactory(SubMgrScript& script)
    : classObject_(std::make_unique<ClassObject>(script)),
      registration_(std::make_unique<ClassRegistration>(kFactoryClass, classObject_.get())),
      registeredReferences_(classObject_->references) {}

RegisteredSubMgrFactory::~RegisteredSubMgrFactory() = default;

// Subtracts the post-registration baseline: if the count was 3 after registering and is 4 now, the
// code under test still holds 1.
long RegisteredSubMgrFactory::classObjectReferences() const {
  return classObject_->references - registeredReferences_;
}

}  // namespace test
