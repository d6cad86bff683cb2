/*
 * Runs the gathering module. initialize reads the wanted data keys and the target from the module
 * parameters. start runs the sources into _data, logs them, and builds the JSON record from the
 * wanted keys. It then stores that record in the registry when the target asks for it, publishes
 * it, and unloads. initialize must run first, since resetRequestedValues gives each wanted key an
 * empty entry, so the record carries every wanted key even when no source fills it. The client-id
 * source asks the platform client service for application information and reads the device
 * identifier from the first element of its JSON array answer.
 */
#include "harvelt/HarveltImpl.h"

#include "common/DataKeys.h"
#include "common/SharedConstants.h"
#include "framework/message/Message.h"
#include "harvelt/ComCreation.h"
#include "moduleshared/ApplicationId.h"
#include "moduleshared/BstrText.h"
#include "moduleshared/JsonTextReader.h"
#include "moduleshared/JsonUtilities.h"
#include "moduleshared/VendorInterfaces.h"
#include "moduleshared/YsselClientAPI.h"
#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/ComHandles.h"

#include <memory>

namespace Corvane {
namespace {

constexpr wchar_t kSourceFile[] = L"HarveltImpl";

// {"application_id":"<application id>", "op":"get"}
std::wstring appInfoRequest() {
  // For an application id X this builds {"application_id":"X", "op":"get"}; the parentheses only
  // group the concatenation.
  return L"{" + (L"\"application_id\":\"" + kApplicationId + L"\", ") + L"\"op\":\"get\"" + L"}";
}

// The string member "deviceid" of an answer's element (the first member of that name); null when there is none.
const JsonValue* deviceIdOf(const JsonValue& element) {
  if (!element.IsObject()) return nullptr;
  // FindMember returns the first member with this name, so a repeated "deviceid" yields the
  // earlier one.
  const JsonValue::ConstMemberIterator member = element.FindMember(L"deviceid");
  if (member == element.MemberEnd() || !member->value.IsString()) return nullptr;
  return &member->value;
}

// A BSTR of the text, or a null BSTR for a null text.
Zephrane::UniqueBstr optionalBstr(const wchar_t* text) {
  return text != nullptr ? makeBstr(text) : Zephrane::UniqueBstr();
}

}  // namespace

ModuleStatus HarveltImpl::initialize() {
  constexpr wchar_t kFunction[] = L"Corvane::HarveltImpl::initialize";
  const auto dataKeys = parameters.find(kDataKeysParameter);
  if (dataKeys == parameters.end()) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 41, L"Failed to find data keys.");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  // The keys keep their order; resetRequestedValues runs only after this list exists, because it
  // iterates it.
  _dataKeys = JsonUtilities::splitString(dataKeys->second, L';');
  resetRequestedValues();

  const auto target = parameters.find(kHarveltTargetParameter);
  if (target == parameters.end()) {
    // The target is optional: a missing one is logged at normal level and leaves _target empty, so
    // start skips the registry copy.
    LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kFunction, 54, L"Failed to find target.");
  } else {
    _target = target->second;
  }
  return MODULE_STATUS_SUCCESS;
}

ModuleStatus HarveltImpl::start() {
  constexpr wchar_t kFunction[] = L"Corvane::HarveltImpl::start";
  execute();
  reportAll();
  const std::wstring record = buildJsonData();
  // The registry copy is written before the record goes out on the bus.
  if (_target == kSaveToRegistryTarget && saveGatheredDataToRegistry(record) != 0) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 71, L"Failed to save data to registry.");
  }
  const ModuleStatus status = publishEvent(record);
  if (status == MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_INFORMATION, kSourceFile, kFunction, 76, L"Message Published.");
  }
  // unload runs on every path, including a failed publication.
  unload();
  return status;
}

void HarveltImpl::execute() {
  constexpr wchar_t kFunction[] = L"Corvane::HarveltImpl::execute";
  getMachineID();
  gatherOSData();
  LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kFunction, 117, L"OSVer: %s", _data[kOsVersionKey].c_str());
  LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kFunction, 118, L"OSType: %s", _data[kOsTypeKey].c_str());
  // This must be set before the service sources, because getCohortData reads the application id
  // from _data.
  _data[kAppIdKey] = kApplicationId;
  gatherSubscriptionData();
  getYsselClientID();
  // References to the entries stay valid while the cohort source adds its own.
  std::wstring& cohortId = _data[kCohortIdKey];
  std::wstring& cohortName = _data[kCohortNameKey];
  // getCohortData writes only on success, so on failure these entries keep the empty value that
  // resetRequestedValues or operator[] gave them.
  getCohortData(cohortId, cohortName);
}

void HarveltImpl::reportAll() {
  constexpr wchar_t kFunction[] = L"Corvane::HarveltImpl::reportAll";
  LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kFunction, 129, L"report all data:");
  for (const auto& entry : _data) {
    LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kFunction, 132, L"_data[%s] = %s", entry.first.c_str(),
              entry.second.c_str());
  }
}

std::wstring HarveltImpl::buildJsonData() {
  JsonDocument document;
  document.SetObject();
  for (const std::wstring& key : _dataKeys) {
    // find is used rather than operator[], so building the record never adds entries to _data.
    const auto value = _data.find(key);
    if (value != _data.end()) JsonUtilities::setJsonStringMember(document, key, value->second);
  }
  constexpr wchar_t kFunction[] = L"Corvane::HarveltImpl::buildJsonData";
  std::wstring record;
  if (!JsonUtilities::stringifyJson(document, record)) {
    // Only a number that is not finite stops the writer, and the record holds strings alone.
    record = L"{}";
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 650, L"Failed to write Json for Harvelt output.");
  }
  LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kFunction, 651, L"Json for Harvelt output: %s", record.c_str());
  return record;
}

std::uint32_t HarveltImpl::saveGatheredDataToRegistry(const std::wstring& record) {
  // The byte count includes the terminating NUL. For example, a 10-character record with 2-byte
  // wchar_t gives (10 + 1) * 2 = 22 bytes.
  const auto byteCount = static_cast<DWORD>((record.size() + 1) * sizeof(wchar_t));
  const auto result = static_cast<std::uint32_t>(setRegistryValueThroughBroker(
      kCorvaneRegistryKey.c_str(), kGatheredDataValue.c_str(), record.c_str(), byteCount));
  // Any nonzero HRESULT counts as failure here, including success codes other than S_OK; failure
  // codes show as large unsigned values.
  if (result != 0) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, L"Corvane::HarveltImpl::saveGatheredDataToRegistry", 708,
              L"Failed to SAVE Corvane registry key, error is %u", static_cast<unsigned int>(result));
  }
  return result;
}

ModuleStatus HarveltImpl::publishEvent(const std::wstring& record) {
  const std::shared_ptr<Vorlund::Message> message = Vorlund::Message::create(kContextRetrievedMessage, name, record);
  if (!message) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, L"Corvane::HarveltImpl::publishEvent", 97, L"Failed to create event.");
    return MODULE_STATUS_DATA_ERROR;
  }
  return publish(message);
}

void HarveltImpl::resetRequestedValues() {
  for (const std::wstring& key : _dataKeys) _data[key].clear();
}

void HarveltImpl::getYsselClientID() {
  const auto client = std::make_shared<YsselClientAPI>();
  const HRESULT result = client->initialize();
  if (FAILED(result)) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, L"Corvane::HarveltImpl::getYsselClientID", 599,
              L"Failed to initialize YsselClientAPI, error code: 0x%08X", static_cast<unsigned int>(result));
    return;
  }
  std::wstring deviceId;
  // _data is written only when the answer yields an identifier, so an earlier value survives a
  // failure.
  if (getDeviceAppInfo(*client, deviceId)) _data[kClientIdKey] = std::move(deviceId);
}

bool HarveltImpl::getDeviceAppInfo(YsselClientAPI& client, std::wstring& deviceId) {
  constexpr wchar_t kFunction[] = L"Corvane::HarveltImpl::getDeviceAppInfo";
  std::wstring responseText;
  {
    Zephrane::UniqueBstr request = makeBstr(appInfoRequest());
    Zephrane::UniqueBstr response;
    const HRESULT result = client.GetAppInfo(request.get(), response.put());
    // The request is freed right after the call, before the answer is examined.
    request.reset();
    if (FAILED(result)) {
      LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 698, L"GetAppInfo failed with result 0x%08X",
                static_cast<unsigned int>(result));
      return false;
    }
    // The text is copied out, so the response BSTR is freed when the block closes, on the failure
    // path above as well.
    responseText = bstrText(response.get());
  }

  JsonDocument document;
  if (!JsonTextReader::readDocument(document, responseText)) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 694, L"AppInfo JSON is invalid");
    return false;
  }
  // An object root or an empty array stops here; document[0] below needs a non-empty array.
  if (!document.IsArray() || document.Empty()) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 690, L"AppInfo JSON is not in expected format");
    return false;
  }
  const JsonValue* found = deviceIdOf(document[0]);
  if (found == nullptr) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 686, L"Unable to get JSON element: deviceid");
    return false;
  }
  // A present but empty "deviceid" string is accepted and yields an empty identifier.
  deviceId = found->GetString();
  return true;
}

HRESULT setRegistryValueThroughBroker(const wchar_t* keyPath, const wchar_t* valueName, const void* data,
                                      DWORD byteCount) {
  Zephrane::UniqueComPtr<IKsRegistryBroker> broker;
  const HRESULT created = createComObjectFromFactory(CLSID_KsRegistryBroker, nullptr, CLSCTX_LOCAL_SERVER,
                                                     IID_IKsRegistryBroker, broker.putVoid());
  if (FAILED(created)) return created;
  // A creation that reports success yet gives no object is turned into E_FAIL, so callers never
  // see success without a write.
  if (!broker) return E_FAIL;
  // A null path or name becomes a null BSTR rather than an empty one.
  const Zephrane::UniqueBstr key = optionalBstr(keyPath);
  const Zephrane::UniqueBstr value = optionalBstr(valueName);
  return broker->SetValue(HKEY_LOCAL_MACHINE, key.get(), value.get(), REG_SZ, byteCount,
                          static_cast<const BYTE*>(data), 0);
}

}  // namespace Corvane
