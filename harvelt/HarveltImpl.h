#pragma once

#include <string>

namespace Corvane {

class ISubMgr;

// The gathering module object.
class HarveltImpl {
 public:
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
  // ---- end of machine sources ----
};

}  // namespace Corvane
