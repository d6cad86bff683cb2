/*
 * Reads this application's cohort from the platform cache object and splits it into an id and a
 * name. getCohortData creates and initialises the cache client, then asks it for the object named
 * Yssel_Cohort_V1 under the application id held in _data. It turns the answer into text and hands
 * it to parseCohortData. That method parses the text as a JSON object, takes the string member
 * "old" (or "new"), and parses that string again as a flat object whose "id" and "name" become the
 * outputs.
 */
#include "common/DataKeys.h"
#include "harvelt/HarveltImpl.h"
#include "harvelt/JSONParser.h"
#include "harvelt/YsselGenericCacheObjectAPI.h"
#include "moduleshared/BstrText.h"
#include "moduleshared/JsonUtilities.h"
#include "support/etwlogging/LogMessage.h"

#include <memory>

namespace Corvane {
namespace {

constexpr wchar_t kSourceFile[] = L"GetCohortData";
constexpr wchar_t kFetchFunction[] = L"Corvane::HarveltImpl::getCohortData";
constexpr wchar_t kParseFunction[] = L"Corvane::HarveltImpl::parseCohortData";

const std::wstring kCohortObjectName = L"Yssel_Cohort_V1";

}  // namespace

bool HarveltImpl::getCohortData(std::wstring& cohortId, std::wstring& cohortName) {
  const auto cache = std::make_shared<YsselGenericCacheObjectAPI>();
  HRESULT result = cache->initialize();
  if (FAILED(result)) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFetchFunction, 22,
              L"Failed to initialize YsselGenericCacheObjectAPI, error code: 0x%08X",
              static_cast<unsigned int>(result));
    return false;
  }

  // This is declared outside the block so the answer outlives the two name BSTRs, which are freed
  // as soon as the block closes, before the result is checked.
  Zephrane::UniqueBstr data;
  {
    const Zephrane::UniqueBstr objectName = makeBstr(kCohortObjectName);
    // operator[] creates an empty entry when the key is missing; execute sets the application id
    // before it calls this source.
    const Zephrane::UniqueBstr application = makeBstr(_data[kAppIdKey]);
    result = cache->GetData(application.get(), objectName.get(), data.put());
  }
  if (FAILED(result)) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFetchFunction, 40, L"GetAppInfo failed with result 0x%08X",
              static_cast<unsigned int>(result));
    return false;
  }

  const std::wstring text = bstrText(data.get());
  LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kFetchFunction, 32,
            L"svc data returned from Get Data: %s, we will try to parse it", text.c_str());
  // The outputs are written only inside parseCohortData and only on success, so a failure here
  // leaves them as they were.
  const bool parsed = parseCohortData(text, cohortId, cohortName);
  if (!parsed) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFetchFunction, 36, L"Failed to parse svc data responce for cohort.");
  }
  return parsed;
}

bool HarveltImpl::parseCohortData(const std::wstring& text, std::wstring& cohortId, std::wstring& cohortName) {
  JsonDocument document;
  if (!JSONParser::InitJsonDocument(document, text)) return false;
  // Each missing name leaves its own record; "new" is consulted only without "old".
  JsonValue cohort;
  if (!JSONParser::findDocumentField(document, L"old", cohort) &&
      !JSONParser::findDocumentField(document, L"new", cohort)) {
    return false;
  }
  // A null, number or object value fails here, and so does "" (an empty string), because there is
  // no inner text to parse.
  if (!cohort.IsString() || cohort.GetStringLength() == 0) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kParseFunction, 59,
              L"Cohort data is not properly formatted: it is not a string or string is empty, nothing to parse, "
              L"returning.");
    return false;
  }
  PlaneJsonMap members;
  members.reserve(8);
  // The member's value is JSON text itself. For example, "old":"{\"id\":\"7\",\"name\":\"A\"}"
  // gives members id=7 and name=A.
  if (!JsonUtilities::ParsePlaneJsonToMap(cohort.GetString(), members)) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kParseFunction, 66, L"Failed to parse out cohort data.");
    return false;
  }
  // operator[] inserts an empty value for a missing key, so an inner object with only "id" sets
  // cohortName to the empty string.
  cohortId = members[L"id"];
  cohortName = members[L"name"];
  return true;
}

}  // namespace Corvane
