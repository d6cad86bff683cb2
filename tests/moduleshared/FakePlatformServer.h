#pragma once

#include "tests/moduleshared/FakeComServer.h"

#include <oaidl.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Fakes of the vendor's platform client service and platform cache object, served to the test program under their
// real class identifiers.
namespace test {

// What the fake platform client answers, and what it was asked.
struct PlatformClientScript {
  HRESULT appInfoResult = S_OK;
  std::optional<std::wstring> appInfoResponse;  // none: a null response string
  HRESULT enrollmentResult = S_OK;
  std::function<void()> onEnrollment;  // runs inside the enrollment call, after it is recorded

  struct Enrollment {
    std::wstring applicationId;
    std::wstring record;
    VARIANT_BOOL flag;
  };
  std::vector<std::wstring> appInfoRequests;
  std::vector<Enrollment> enrollments;
  std::atomic<long> liveObjects{0};
};

// What the fake cache object answers, and what it was asked.
struct CacheObjectScript {
  HRESULT getDataResult = S_OK;
  std::optional<std::wstring> data;  // none: a null data string

  struct Request {
    std::wstring applicationId;
    std::wstring objectName;
  };
  std::vector<Request> requests;
  std::atomic<long> liveObjects{0};
};

// Serves a platform client that follows script while it lives. classObject.createResult makes creation fail.
class RegisteredPlatformClient {
 public:
  explicit RegisteredPlatformClient(PlatformClientScript& script);

  FakeClassFactory classObject;

 private:
  ClassRegistration registration_;
};

// Serves a cache object that follows script while it lives. classObject.createResult makes creation fail.
class RegisteredCacheObject {
 public:
  explicit RegisteredCacheObject(CacheObjectScript& script);

  FakeClassFactory classObject;

 private:
  ClassRegistration registration_;
};

// The text of a BSTR argument, every character of it.
std::wstring ArgumentText(BSTR text);

}  // namespace test
