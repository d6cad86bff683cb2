/*
 * Parses service answers into JSON documents and pulls top-level members out of them, logging each
 * failure with its own record. InitJsonDocument must succeed first, leaving an object root, before
 * findDocumentField is used on the same document; an array or scalar root is refused.
 */
#include "harvelt/JSONParser.h"

#include "moduleshared/JsonTextReader.h"
#include "support/etwlogging/LogMessage.h"

namespace Corvane {
namespace {

constexpr wchar_t kSourceFile[] = L"JSONParser";

}  // namespace

bool JSONParser::InitJsonDocument(JsonDocument& document, const std::wstring& json) {
  constexpr wchar_t kFunction[] = L"Corvane::JSONParser::InitJsonDocument";
  if (!JsonTextReader::readDocument(document, json)) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 13, L"Unable to parse JSON message");
    return false;
  }
  // A text that parses to an array or scalar is still refused, since findDocumentField needs an
  // object root.
  if (!document.IsObject()) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 18,
              L"JSON Message improperly formatted: Unable to Parse JSON String to document.");
    return false;
  }
  return true;
}

bool JSONParser::findDocumentField(JsonDocument& document, const std::wstring& name, JsonValue& value) {
  // FindMember returns the first member with this name, so with a repeated name the earliest one
  // wins.
  const JsonDocument::MemberIterator member = document.FindMember(name.c_str());
  if (member == document.MemberEnd()) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, L"Corvane::JSONParser::findDocumentField", 29,
              L"JSON Message improperly formatted: No \"%s\" field detected. ", name.c_str());
    return false;
  }
  value = member->value;  // a move: the member keeps a null value
  return true;
}

}  // namespace Corvane
