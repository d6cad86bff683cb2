/*
 * Execute runs sendPurgedRecord inside a guard that turns exceptions into HRESULTs.
 * sendPurgedRecord copies the record and purges empty-string members through
 * purgeEmptyValuesFromJson. It then logs the result, creates the platform client and makes one
 * enrollment call. The purge accepts a record only after the flat splitter does, then rebuilds it
 * through EmptyValueFilter into a JsonWriter and logs each name it reports as dropped. Every case
 * it does not handle leaves the record as received, so the send still goes ahead.
 */
#include "corvaner/SetEnrollmentData.h"

#include "corvaner/EmptyValueFilter.h"
#include "moduleshared/ApplicationId.h"
#include "moduleshared/BstrText.h"
#include "moduleshared/JsonUtilities.h"
#include "moduleshared/YsselClientAPI.h"
#include "support/etwlogging/LogMessage.h"

#include <memory>
#include <new>
#include <vector>

namespace Corvane {
namespace {

constexpr wchar_t kSourceFile[] = L"SetEnrollmentData";
constexpr wchar_t kPurgeFunction[] = L"Corvane::SetEnrollmentData::purgeEmptyValuesFromJson";

HRESULT sendPurgedRecord(const std::wstring& record) {
  constexpr wchar_t kFunction[] = L"Corvane::SetEnrollmentData::Execute";
  // The copy is what gets purged, since the caller's record arrives by const reference.
  std::wstring purged = record;
  SetEnrollmentData::purgeEmptyValuesFromJson(purged);
  LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kFunction, 18, L"SetEnrollmentData::Execute, json data to send: %s",
            purged.c_str());

  // A failed initialize returns before either BSTR is made, with its own HRESULT unchanged.
  const auto client = std::make_shared<YsselClientAPI>();
  const HRESULT created = client->initialize();
  if (FAILED(created)) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 25, L"SetEnrollmentData failed with result 0x%08X",
              static_cast<unsigned int>(created));
    return created;
  }
  const Zephrane::UniqueBstr recordText = makeBstr(purged);
  const Zephrane::UniqueBstr applicationId = makeBstr(kApplicationId);
  // recordText and applicationId are locals of this scope, so both outlive the call that reads
  // them.
  return client->SendEnrollmentData(applicationId.get(), recordText.get(), VARIANT_TRUE);
}

}  // namespace

HRESULT SetEnrollmentData::Execute(const std::wstring& record) noexcept {
  try {
    // A bad_alloc from the copy, the purge or make_shared becomes E_OUTOFMEMORY below.
    return sendPurgedRecord(record);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

void SetEnrollmentData::purgeEmptyValuesFromJson(std::wstring& record) {
  LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kPurgeFunction, 36, L"Purge empty value string from json.");
  // The flat splitter stays the gate: what it finds no piece in goes out as received.
  PlaneJsonMap pieces;
  // Only the splitter's verdict is used here: a record it rejects returns unchanged before any
  // rebuild is tried.
  if (!JsonUtilities::ParsePlaneJsonToMap(record, pieces)) {
    LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kPurgeFunction, 41, L"failed in ParsePlaneJsonToMap, retruning.");
    return;
  }
  // The rebuild reads the record as JSON, so that a value holding a comma, a colon, an escape or a number of any
  // size arrives as it was sent.
  using Filter = EmptyValueFilter<JsonWriter>;
  JsonStringBuffer buffer;
  JsonWriter writer(buffer);
  std::vector<std::wstring> dropped;
  // NotAnObject and OutputFailed both return with the record untouched; whatever the writer put in
  // buffer is discarded.
  switch (Filter::rebuild(record, writer, dropped)) {
    case Filter::Result::NotAnObject:
      LogRecord(LOG_LEVEL_WARNING, kSourceFile, kPurgeFunction, 45,
                L"Json data is not a JSON object, sending it as received.");
      return;
    case Filter::Result::OutputFailed:
      LogRecord(LOG_LEVEL_WARNING, kSourceFile, kPurgeFunction, 47,
                L"Json data could not be rebuilt, sending it as received.");
      return;
    case Filter::Result::Rebuilt:
      break;
  }
  for (const std::wstring& name : dropped) {
    LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kPurgeFunction, 53, L"Purge pair for empty value, corresponded key is: %s",
              name.c_str());
  }
  std::wstring rebuilt = buffer.GetString();
  // A compact record with no empty values rebuilds to the same text and is kept. A record whose
  // rebuilt text differs only in layout still differs here, so it is replaced even when nothing
  // was dropped.
  if (rebuilt == record) {
    LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kPurgeFunction, 60,
              L"There is no emty values in json, do not change original json.");
    return;
  }
  // The move comes after the comparison, which still needed both strings.
  record = std::move(rebuilt);
  LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kPurgeFunction, 65, L"Json Data after purge: %s", record.c_str());
}

}  // namespace Corvane
