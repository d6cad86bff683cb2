#pragma once

#include "tests/moduleshared/FakeComServer.h"

#include <oaidl.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A fake of the suite's subscription manager and its factory, served to the test program under the factory's real
// class identifier through the vendor's class-factory interface.
namespace test {

// The subscription manager's table as these tests read it: position 7 reads one property.
class SubMgrTable : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Slot3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Slot6() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, VARIANT* status, VARIANT* value) = 0;
};

// {66BB8540-EACF-4348-9121-243845EC8466}
inline constexpr IID kSubMgrId = {0x66BB8540, 0xEACF, 0x4348, {0x91, 0x21, 0x24, 0x38, 0x45, 0xEC, 0x84, 0x66}};

// One property's answer: a string, or the number 42, with a status.
struct SubMgrProperty {
  std::optional<std::wstring> text;  // nothing: VT_I4 42
  LONG status = 7000;
};

// What the fake answers, and what it was asked.
struct SubMgrScript {
  HRESULT createResult = S_OK;  // the class factory's creation of the factory object
  bool createsNothing = false;   // that creation succeeds without an object
  HRESULT getSubMgrResult = S_OK;
  LONG getSubMgrStatus = 7000;
  bool givesNoSubMgr = false;    // the factory call succeeds without an object
  bool answersSubMgr = true;     // the object answers ISubMgr
  std::map<std::wstring, SubMgrProperty> properties;  // any other: status 7002 and no value

  std::vector<std::wstring> askedCodes;
  std::vector<LONG> reservedArguments;
  std::vector<std::wstring> askedProperties;
  std::atomic<long> liveObjects{0};
};

// Serves the factory class that follows script while it lives; the class object never goes away before it.
class RegisteredSubMgrFactory {
 public:
  explicit RegisteredSubMgrFactory(SubMgrScript& script);
  ~RegisteredSubMgrFactory();
  RegisteredSubMgrFactory(const RegisteredSubMgrFactory&) = delete;
  RegisteredSubMgrFactory& operator=(const RegisteredSubMgrFactory&) = delete;

  // References the code under test holds on the class object beyond this fixture's own.
  long classObjectReferences() const;

 private:
  class ClassObject;
  std::unique_ptr<ClassObject> classObject_;
  std::unique_ptr<ClassRegistration> registration_;
  long registeredReferences_;
};

}  // namespace test
