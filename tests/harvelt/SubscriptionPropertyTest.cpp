/*
 * Checks how getSubscriptionPropertyString reads a named property through a fake subscription
 * manager, one table case at a time. FakeSubMgr records what the call passed in, fills the status
 * and value VARIANTs as its PropertyAnswer says, and returns that answer's result. Each case then
 * checks the returned flag, the output string, the log records, and that no task memory is left
 * allocated. Every fake shares the fixture's live_ counter, which must be back at zero once all
 * cases are done.
 */
#include "harvelt/HarveltImpl.h"
#include "moduleshared/VendorInterfaces.h"

#include "tests/harvelt/FakeSubMgrServer.h"
#include "tests/moduleshared/ExpectRecords.h"
#include "tests/moduleshared/FakeComServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>

namespace {

// How the fake fills the status VARIANT.
enum class StatusFill { I4, LowWordOnly, Untouched };

// What the fake answers.
struct PropertyAnswer {
  HRESULT result = S_OK;
  StatusFill fill = StatusFill::I4;
  // The table treats 7000 as the manager's success status, and the 7001 case must be refused.
  LONG status = 7000;
  std::optional<std::wstring> text;  // VT_BSTR; nothing: see number
  bool nullText = false;             // VT_BSTR holding a null BSTR
  bool number = false;               // VT_I4 42
};

class FakeSubMgr : public test::FakeObject<test::SubMgrTable> {
 public:
  FakeSubMgr(const PropertyAnswer& answer, std::atomic<long>& live)
      : FakeObject(test::kSubMgrId, live), answer_(answer) {}

  HRESULT STDMETHODCALLTYPE Slot3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Slot6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, VARIANT* status, VARIANT* value) override {
    askedName = name != nullptr ? std::wstring(name, ::SysStringLen(name)) : L"(null)";
    const VARIANT zero = {};
    // Compares every byte with a value-initialised VARIANT, so a caller that set only vt would
    // fail here. With the whole VARIANT zeroed, a 16-bit fill leaves the rest of it reading as
    // zero.
    statusArrivedZeroed = std::memcmp(status, &zero, sizeof(zero)) == 0;
    valueArrivedEmpty = value->vt == VT_EMPTY;
    switch (answer_.fill) {
      case StatusFill::I4: status->vt = VT_I4; status->lVal = answer_.status; break;
      case StatusFill::LowWordOnly: status->vt = VT_I2; status->iVal = static_cast<SHORT>(answer_.status); break;
      case StatusFill::Untouched: break;
    }
    // nullText wins over text, and text is dereferenced only when nullText is false. With neither
    // set, number decides; with none of the three, the value stays VT_EMPTY.
    if (answer_.text || answer_.nullText) {
      value->vt = VT_BSTR;
      value->bstrVal = answer_.nullText ? nullptr
                                        : ::SysAllocStringLen(answer_.text->data(),
                                                              static_cast<UINT>(answer_.text->size()));
    } else if (answer_.number) {
      value->vt = VT_I4;
      value->lVal = 42;
    }
    // Returned whatever was filled in, so a failed call still hands back an allocated string,
    // which the memory spy then requires the caller to free.
    return answer_.result;
  }

  std::wstring askedName;
  bool statusArrivedZeroed = false;
  bool valueArrivedEmpty = false;

 private:
  PropertyAnswer answer_;
};

class SubscriptionPropertyTest : public test::RecordingTest {
 protected:
  test::ComApartment apartment_;
  std::atomic<long> live_{0};
};

PropertyAnswer text(const std::wstring& value) {
  PropertyAnswer answer;
  answer.text = value;
  return answer;
}

TEST_F(SubscriptionPropertyTest, OnlyAStringWithTheManagersSuccessStatusIsRead) {
  PropertyAnswer nullText;
  nullText.nullText = true;
  PropertyAnswer notFailed = text(L"kept");
  notFailed.result = S_FALSE;
  PropertyAnswer narrowStatus = text(L"narrow");
  narrowStatus.fill = StatusFill::LowWordOnly;
  PropertyAnswer number;
  number.number = true;
  PropertyAnswer otherStatus = text(L"x");
  otherStatus.status = 7001;
  PropertyAnswer failed = text(L"x");
  failed.result = E_FAIL;
  PropertyAnswer noStatus = text(L"x");
  noStatus.fill = StatusFill::Untouched;
  const struct {
    const char* name;
    PropertyAnswer answer;
    std::optional<std::wstring> expected;  // nothing: unreadable
  } cases[] = {
      {"a string", text(L"2024-01-31"), std::wstring(L"2024-01-31")},
      {"the string's own length", text(std::wstring(L"a\0b", 3)), std::wstring(L"a\0b", 3)},
      {"a null string", nullText, std::wstring()},
      {"a result that is not a failure", notFailed, std::wstring(L"kept")},
      {"a status filled as 16 bits", narrowStatus, std::wstring(L"narrow")},
      {"a number", number, std::nullopt},
      {"another status", otherStatus, std::nullopt},
      {"a failed call", failed, std::nullopt},
      {"a status left untouched", noStatus, std::nullopt},
  };
  for (const auto& propertyCase : cases) {
    SCOPED_TRACE(propertyCase.name);
    test::TestLog().Clear();
    // Created per case, so outstanding() counts only what this one call leaves allocated.
    test::TaskMemorySpy memory;
    auto* subMgr = new FakeSubMgr(propertyCase.answer, live_);
    // A sentinel that every refused case expects to survive, showing the output is written only on
    // success.
    std::wstring value = L"untouched";
    EXPECT_EQ(Corvane::HarveltImpl::getSubscriptionPropertyString(*reinterpret_cast<Corvane::ISubMgr*>(subMgr),
                                                                  L"package_id", value),
              propertyCase.expected.has_value());
    EXPECT_EQ(value, propertyCase.expected.value_or(L"untouched"));
    EXPECT_EQ(subMgr->askedName, L"package_id");
    EXPECT_TRUE(subMgr->statusArrivedZeroed) << "the status VARIANT is zeroed whole before the call";
    EXPECT_TRUE(subMgr->valueArrivedEmpty);
    EXPECT_EQ(memory.outstanding(), 0) << "the name and the value are freed";
    subMgr->Release();
    // Success logs nothing, while each refusal, whatever its cause, logs the same single record
    // about the property that could not be read.
    if (propertyCase.expected) {
      test::ExpectRecords({});
    } else {
      test::ExpectRecords({{4, L"HarveltImpl", L"Corvane::HarveltImpl::getSubscriptionPropertyString", 191,
                            L"Failed to get property \"package_id\" from SubMgr"}});
    }
  }
  // Each fake was released in its own loop pass, so the shared counter must have returned to zero.
  EXPECT_EQ(live_, 0);
}

}  // namespace
