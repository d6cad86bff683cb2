/*
 * Builds a fake platform client and a fake cache object and serves them through FakeClassFactory
 * under fixed class identifiers. Each fake records its decoded arguments into the script the test
 * owns, answers with a freshly allocated BSTR or null, and returns the script's result; every
 * other slot returns E_NOTIMPL. Fakes hold their script by reference, so a script must outlive
 * each object made from it, and its liveObjects shows how many are still alive. The registered
 * wrappers build the factory before registering its address, which their member order guarantees.
 */
#include "tests/moduleshared/FakePlatformServer.h"

namespace test {
namespace {

const CLSID kPlatformClientClass = {0xB62A9F7D, 0x4F97, 0x4740, {0x9E, 0xEE, 0x35, 0x54, 0xF2, 0xAD, 0x2E, 0x4B}};
const IID kPlatformClientInterface = {0x861CEB0E, 0xB6F3, 0x4DA8, {0xA7, 0xE7, 0xDB, 0xC4, 0x3D, 0x33, 0x56, 0x28}};
const CLSID kCacheObjectClass = {0x58BF5FF7, 0x38FF, 0x46DB, {0xB7, 0xF3, 0xDD, 0xDE, 0xE3, 0xF0, 0x87, 0xCC}};
const IID kCacheObjectInterface = {0xC0825349, 0x6960, 0x4BC5, {0xBA, 0x93, 0x61, 0x6D, 0xF2, 0x6B, 0x67, 0x51}};

// The platform client's table as these tests read it: slot 3 the application information, slot 11 the enrollment.
class PlatformClientTable : public IUnknown {
 public:
  // IUnknown fills slots 0 to 2, so AppInfo is slot 3 and the seven placeholders put Enroll at
  // slot 11; a product table off by one slot would call a placeholder and get E_NOTIMPL.
  virtual HRESULT STDMETHODCALLTYPE AppInfo(BSTR request, BSTR* response) = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot7() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot8() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot9() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot10() = 0;
  virtual HRESULT STDMETHODCALLTYPE Enroll(BSTR applicationId, BSTR record, VARIANT_BOOL flag) = 0;
};

// The cache object's table as these tests read it: slot 8 reads a named object.
class CacheObjectTable : public IUnknown {
 public:
  // Five placeholders after IUnknown's three slots put Data at slot 8.
  virtual HRESULT STDMETHODCALLTYPE Slot3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot7() = 0;
  virtual HRESULT STDMETHODCALLTYPE Data(BSTR applicationId, BSTR objectName, BSTR* data) = 0;
};

// A missing answer becomes a null BSTR, while an empty string becomes an allocated zero-length
// one; passing the length keeps any embedded NUL.
BSTR AllocatedAnswer(const std::optional<std::wstring>& text) {
  return text ? ::SysAllocStringLen(text->data(), static_cast<UINT>(text->size())) : nullptr;
}

class FakePlatformClient final : public FakeObject<PlatformClientTable> {
 public:
  explicit FakePlatformClient(PlatformClientScript& script)
      : FakeObject(kPlatformClientInterface, script.liveObjects), script_(script) {}

  // The request is recorded first, and the response is written even when appInfoResult is a
  // failure, so a failing call can still hand back an allocated string.
  HRESULT STDMETHODCALLTYPE AppInfo(BSTR request, BSTR* response) override {
    script_.appInfoRequests.push_back(ArgumentText(request));
    *response = AllocatedAnswer(script_.appInfoResponse);
    return script_.appInfoResult;
  }
  HRESULT STDMETHODCALLTYPE Slot4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot7() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot8() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot9() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot10() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Enroll(BSTR applicationId, BSTR record, VARIANT_BOOL flag) override {
    // Recorded before onEnrollment runs, so the hook already sees this enrollment in the list.
    script_.enrollments.push_back({ArgumentText(applicationId), ArgumentText(record), flag});
    if (script_.onEnrollment) script_.onEnrollment();
    return script_.enrollmentResult;
  }

 private:
  PlatformClientScript& script_;
};

class FakeCacheObject final : public FakeObject<CacheObjectTable> {
 public:
  explicit FakeCacheObject(CacheObjectScript& script)
      : FakeObject(kCacheObjectInterface, script.liveObjects), script_(script) {}

  HRESULT STDMETHODCALLTYPE Slot3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot7() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Data(BSTR applicationId, BSTR objectName, BSTR* data) override {
    // As with AppInfo, data is allocated and handed back even when getDataResult reports a
    // failure.
    script_.requests.push_back({ArgumentText(applicationId), ArgumentText(objectName)});
    *data = AllocatedAnswer(script_.data);
    return script_.getDataResult;
  }

 private:
  CacheObjectScript& script_;
};

}  // namespace

// classObject is declared before registration_, so it exists before its address is registered, and
// the registration is revoked before the factory is destroyed.
RegisteredPlatformClient::RegisteredPlatformClient(PlatformClientScript& script)
    : classObject([&script] { return new FakePlatformClient(script); }),
      registration_(kPlatformClientClass, &classObject) {}

RegisteredCacheObject::RegisteredCacheObject(CacheObjectScript& script)
    : classObject([&script] { return new FakeCacheObject(script); }),
      registration_(kCacheObjectClass, &classObject) {}

// SysStringLen rather than the first NUL, so embedded NULs are kept; a null BSTR gives an empty
// string.
std::wstring ArgumentText(BSTR text) {
  return text != nullptr ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
}

}  // namespace test
