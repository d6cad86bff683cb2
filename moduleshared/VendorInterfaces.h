#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <oaidl.h>
#include <unknwn.h>

// The vendor's COM classes and interfaces that the module libraries call, declared from what this system relies on:
// identifiers, method positions and argument lists. Positions count an interface's table from 0, 0 to 2 being
// IUnknown; slots this system never calls are declared only to hold the positions of those it does.
namespace Corvane {

// The vendor's class-factory interface, asked of CoGetClassObject for classes created through it.
// {FD542581-722E-45BE-BED4-62A1BE46AF03}
inline constexpr IID IID_IKsClassFactory = {
    0xFD542581, 0x722E, 0x45BE, {0xBE, 0xD4, 0x62, 0xA1, 0xBE, 0x46, 0xAF, 0x03}};
// Asked for when a server does not hand out IID_IKsClassFactory. {6058502E-6069-43F4-B733-128649A20BD5}
inline constexpr IID IID_IKsClassFactoryFallback = {
    0x6058502E, 0x6069, 0x43F4, {0xB7, 0x33, 0x12, 0x86, 0x49, 0xA2, 0x0B, 0xD5}};

class IKsClassFactory : public IUnknown {
 public:
  // Position 3. Unlike IClassFactory it takes no outer object.
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(REFIID iid, void** object) = 0;
};

// The registry broker, a local server that writes registry values on the module's behalf; created through
// IKsClassFactory. {20966775-18A4-4299-B8E3-772C336B52A7}
inline constexpr CLSID CLSID_KsRegistryBroker = {
    0x20966775, 0x18A4, 0x4299, {0xB8, 0xE3, 0x77, 0x2C, 0x33, 0x6B, 0x52, 0xA7}};
// {5D0B92D9-3A32-4B51-B3E5-1E569294E785}
inline constexpr IID IID_IKsRegistryBroker = {
    0x5D0B92D9, 0x3A32, 0x4B51, {0xB3, 0xE5, 0x1E, 0x56, 0x92, 0x94, 0xE7, 0x85}};

class IKsRegistryBroker : public IUnknown {
 public:
  // Position 3: writes value valueName of keyPath under the predefined key rootKey, byteCount bytes of data stored
  // as type. options is always 0.
  virtual HRESULT STDMETHODCALLTYPE SetValue(HKEY rootKey, BSTR keyPath, BSTR valueName, DWORD type, DWORD byteCount,
                                             const BYTE* data, DWORD options) = 0;
};

// The platform client service. {B62A9F7D-4F97-4740-9EEE-3554F2AD2E4B}
inline constexpr CLSID CLSID_YsselClient = {
    0xB62A9F7D, 0x4F97, 0x4740, {0x9E, 0xEE, 0x35, 0x54, 0xF2, 0xAD, 0x2E, 0x4B}};
// {861CEB0E-B6F3-4DA8-A7E7-DBC43D335628}
inline constexpr IID IID_IYsselClient = {
    0x861CEB0E, 0xB6F3, 0x4DA8, {0xA7, 0xE7, 0xDB, 0xC4, 0x3D, 0x33, 0x56, 0x28}};

class IYsselClient : public IUnknown {
 public:
  // Position 3: the application information for a JSON request; the caller frees *response.
  virtual HRESULT STDMETHODCALLTYPE GetAppInfo(BSTR request, BSTR* response) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused7() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused8() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused9() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused10() = 0;
  // Position 11: the enrollment call.
  virtual HRESULT STDMETHODCALLTYPE SendEnrollmentData(BSTR applicationId, BSTR record, VARIANT_BOOL flag) = 0;
};

// The platform cache object. {58BF5FF7-38FF-46DB-B7F3-DDDEE3F087CC}
inline constexpr CLSID CLSID_YsselGenericCacheObject = {
    0x58BF5FF7, 0x38FF, 0x46DB, {0xB7, 0xF3, 0xDD, 0xDE, 0xE3, 0xF0, 0x87, 0xCC}};
// {C0825349-6960-4BC5-BA93-616DF26B6751}
inline constexpr IID IID_IYsselGenericCacheObject = {
    0xC0825349, 0x6960, 0x4BC5, {0xBA, 0x93, 0x61, 0x6D, 0xF2, 0x6B, 0x67, 0x51}};

class IYsselGenericCacheObject : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Unused3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused7() = 0;
  // Position 8: the object an application keeps under a name; the caller frees *data.
  virtual HRESULT STDMETHODCALLTYPE GetData(BSTR applicationId, BSTR objectName, BSTR* data) = 0;
};

// The suite's subscription-manager factory, created through IKsClassFactory. {9BE8D7B2-329C-442A-A4AC-ABA9D7572602}
inline constexpr CLSID CLSID_SubMgrFactory = {
    0x9BE8D7B2, 0x329C, 0x442A, {0xA4, 0xAC, 0xAB, 0xA9, 0xD7, 0x57, 0x26, 0x02}};
// {6ABEF956-E03F-42F5-A5FB-57D66DE3D401}
inline constexpr IID IID_ISubMgrFactory = {
    0x6ABEF956, 0xE03F, 0x42F5, {0xA5, 0xFB, 0x57, 0xD6, 0x6D, 0xE3, 0xD4, 0x01}};

// What the subscription manager reports in the status VARIANT of a call that did its work.
inline constexpr LONG kSubMgrStatusSuccess = 7000;

class ISubMgrFactory : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Unused3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused7() = 0;
  // Position 8: the subscription manager of an installed application, asked for ISubMgr afterwards. reserved is
  // always 0.
  virtual HRESULT STDMETHODCALLTYPE GetSubMgr(BSTR applicationCode, LONG reserved, VARIANT* status,
                                              IUnknown** subMgr) = 0;
};

// The subscription manager of one application. {66BB8540-EACF-4348-9121-243845EC8466}
inline constexpr IID IID_ISubMgr = {0x66BB8540, 0xEACF, 0x4348, {0x91, 0x21, 0x24, 0x38, 0x45, 0xEC, 0x84, 0x66}};

class ISubMgr : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Unused3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused6() = 0;
  // Position 7: one subscription property; the caller clears both VARIANTs.
  virtual HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, VARIANT* status, VARIANT* value) = 0;
};

}  // namespace Corvane
