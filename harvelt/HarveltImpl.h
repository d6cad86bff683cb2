#pragma once

#include "modulebase/BaseModule.h"
#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Corvane {

class ISubMgr;
class YsselClientAPI;

// The gathering module object of Harvelt.dll. initialize reads which data keys are wanted ("data_keys") and where
// the record goes ("harvelt_target"); start runs every data source once, builds the gathered-data record, stores it
// as "GatheredData" when the target asks for it, publishes it as "Context.Retrieved" and asks to be unloaded.
//
// Runs on the host's main thread inside InitializeModule and StartModule, in the COM apartment of the program; no
// bus callback reaches it, so the fields need no lock. Sources are best-effort: they log their failures and leave
// the keys they cannot gather as they were. A string or BSTR that cannot be allocated throws std::bad_alloc, which
// the module's export turns into a status.
class HarveltImpl : public Vorlund::BaseModule {
 public:
  HarveltImpl() = default;
  ~HarveltImpl() override = default;

  // MODULE_STATUS_UNSUCCESSFUL, gathering nothing later, when there is no "data_keys" parameter.
  ModuleStatus initialize() override;
  // The status of the publication. The module asks to be unloaded whatever happened before.
  ModuleStatus start() override;

  // Runs the sources once, in their order.
  void execute();
  // Logs every gathered value.
  void reportAll();
  // The record: a compact JSON object of the wanted keys in "data_keys" order, each with its gathered value as a
  // string (the empty string when nothing was gathered); a repeated key moves to the end. Should the writer refuse
  // it, the empty object, with a level-4 record: never a cut text.
  std::wstring buildJsonData();
  // Writes the record as HKLM "Software\Kestrane\Corvane\" value "GatheredData" (REG_SZ) through the registry
  // broker. 0, or the HRESULT of the broker's creation or call, logged.
  std::uint32_t saveGatheredDataToRegistry(const std::wstring& record);
  // Publishes the record as "Context.Retrieved" with the module's name as sender: MODULE_STATUS_DATA_ERROR when the
  // message cannot be made, otherwise the bus client's status.
  ModuleStatus publishEvent(const std::wstring& record);
  // Every wanted key gets the empty string.
  void resetRequestedValues();

  // ---- Platform service sources (HarveltImpl.cpp, GetCohortData.cpp) ----
  // "client_id": the device identifier the platform client service keeps for this application. Left as it was when
  // the client cannot be created or its answer has no identifier.
  void getYsselClientID();
  // Asks an initialised client for the application information and takes the "deviceid" string of the answer's
  // first element (an empty one included). False, deviceId untouched, on a failed call or an answer of another
  // shape. The answer is freed on every path.
  static bool getDeviceAppInfo(YsselClientAPI& client, std::wstring& deviceId);
  // The cohort that the platform cache object keeps for the "app_id" of _data (created empty when missing). False,
  // both outputs untouched, when the object cannot be read or yields no pair.
  bool getCohortData(std::wstring& cohortId, std::wstring& cohortName);
  // Reads the cohort from the cache object's text: an object whose string member "old" (or, only when "old" is
  // missing, "new") holds a flat object with "id" and "name". Once that inner text yields a pair both outputs are
  // set, a missing one to the empty text; otherwise false, both untouched.
  static bool parseCohortData(const std::wstring& text, std::wstring& cohortId, std::wstring& cohortName);
  // ---- end of platform service sources ----

  // ---- Machine sources (LocalDataSources.cpp, SubscriptionData.cpp) ----
  // Registry reads are from HKEY_LOCAL_MACHINE with KEY_READ; text values are taken up to their first NUL. Every
  // failure is logged; these sources never throw but for a string that cannot be allocated.

  // The text value of keyPath\valueName, whatever its stored type, into value. False, value untouched, when the key
  // cannot be opened or the value read (also one of more than 520 bytes).
  static bool getSZRegKeyValue(const wchar_t* keyPath, const wchar_t* valueName, std::wstring& value);

  // The Program Files folder with backslashes only and one at its end. False, folder untouched, when the system
  // names none. Logs nothing.
  static bool getProgramFilesDir(std::wstring& folder);

  // The suite's in-product-transaction flag: "true" when its 4-byte value is 1, else "false"; untouched when it
  // cannot be read.
  static void getSubscriptionIPTData(std::wstring& flag);

  // The suite's culture text (the empty text included); false, culture untouched, when it cannot be read.
  static bool getCultureFromRegistry(std::wstring& culture);

  // The SKU from the suite's OEM information file named by the build key; untouched when there is none.
  static void getSubscriptionSKUData(std::wstring& sku);

  // One text property of the subscription manager. False, value untouched, when the call fails, its status is not
  // the manager's success or the value is not a string. Throws std::bad_alloc when the name's BSTR cannot be made.
  static bool getSubscriptionPropertyString(ISubMgr& subMgr, const std::wstring& name, std::wstring& value);

  // "hardware_id" and "software_id" from the utility library, loaded and freed within the call: both are the empty
  // string first and stay so when the library cannot be loaded, lacks the export or fails.
  void getMachineID();
  // "os_ver" (major.minor.service pack, then .64 from Windows XP on and .32 before; empty for a release that is not
  // identified) and "os_type" ("windows").
  void gatherOSData();
  // "eula_accept_date", set whenever the suite's value can be read, also when it is empty.
  void getSubscriptionEULADate();
  // The subscription source: the flag, the EULA date, and the properties, SKU and culture of the installed
  // application that the suite's subscription manager answers for. Without an application, a factory or a manager
  // only the EULA date may be set; a property that cannot be read gives the empty string ("is_trial": "false").
  void gatherSubscriptionData();
  // ---- end of machine sources ----

 protected:
  std::unordered_map<std::wstring, std::wstring> _data;  // every gathered value under its data key
  std::vector<std::wstring> _dataKeys;                   // the wanted keys, in order, repetitions kept
  std::wstring _target;                                  // "harvelt_target", empty when absent
};

// Writes one registry value under HKEY_LOCAL_MACHINE through the vendor's registry broker, a local COM server made
// through its class factory. A null key path or value name is passed on as a null BSTR. The HRESULT of the
// creation when it fails (E_FAIL when it succeeded without an object), else that of the broker's call.
HRESULT setRegistryValueThroughBroker(const wchar_t* keyPath, const wchar_t* valueName, const void* data,
                                      DWORD byteCount);

}  // namespace Corvane
