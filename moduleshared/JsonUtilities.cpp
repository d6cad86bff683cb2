/*
 * Text helpers and small RapidJSON helpers. ParsePlaneJsonToMap reads a one-level object from raw
 * text, not through a parser: it drops the outer characters, splits on commas and then on colons,
 * and strips quotes and blanks from each part.
 */
#include "moduleshared/JsonUtilities.h"

#include "support/etwlogging/LogMessage.h"

#include <algorithm>

namespace Corvane {
namespace {

constexpr wchar_t kSourceFile[] = L"JsonUtilities";

// The blanks are named rather than asked of the locale, whose idea of a blank can include no-break and typographic
// spaces that belong to a value.
bool isBlank(wchar_t character) { return character == L' ' || (character >= L'\t' && character <= L'\r'); }

}  // namespace

// Empty pieces are dropped. With ',' as the separator, "a,,b," gives "a" and "b", and an empty
// text gives no pieces.
std::vector<std::wstring> JsonUtilities::splitString(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t found = text.find(separator, start);
    const std::size_t end = found == std::wstring::npos ? text.size() : found;
    if (end > start) pieces.push_back(text.substr(start, end - start));
    if (found == std::wstring::npos) return pieces;
    start = found + 1;
  }
}

void JsonUtilities::stripQuotes(std::wstring& text) {
  text.erase(std::remove(text.begin(), text.end(), L'"'), text.end());
}

void JsonUtilities::trimLeading(std::wstring& text) {
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), isBlank));
}

void JsonUtilities::trimTrailing(std::wstring& text) {
  text.erase(std::find_if_not(text.rbegin(), text.rend(), isBlank).base(), text.end());
}

bool JsonUtilities::ParsePlaneJsonToMap(const std::wstring& json, PlaneJsonMap& map) {
  // The first and last characters are dropped unchecked and taken to be the braces; a text under
  // two characters leaves nothing.
  const std::wstring inner = json.size() < 2 ? std::wstring() : json.substr(1, json.size() - 2);
  const std::vector<std::wstring> pieces = splitString(inner, L',');
  // This is the only false return, and the map is left untouched. It also covers a text of nothing
  // but commas.
  if (pieces.empty()) {
    LogRecord(LOG_LEVEL_NORMAL, kSourceFile, L"Corvane::JsonUtilities::ParsePlaneJsonToMap", 16,
              L"Empty json, returning.");
    return false;
  }
  for (const std::wstring& piece : pieces) {
    std::vector<std::wstring> parts = splitString(piece, L':');
    // A name without a value, or the tail of a value that held a comma, carries no pair.
    if (parts.size() < 2) continue;
    // Only the first two parts count. A piece like "t":"12:30" splits into three parts, so the
    // value becomes 12.
    std::wstring& name = parts[0];
    std::wstring& value = parts[1];
    for (std::wstring* text : {&name, &value}) {
      stripQuotes(*text);
      trimLeading(*text);
      trimTrailing(*text);
    }
    // A name that appears twice ends up with its later value.
    map[name] = std::move(value);
  }
  return true;
}

bool JsonUtilities::stringifyJson(const JsonValue& value, std::wstring& text) {
  JsonStringBuffer buffer;
  JsonWriter writer(buffer);
  // This is false only when the writer refuses the value; text is then left unchanged.
  if (!value.Accept(writer)) return false;
  text = buffer.GetString();
  return true;
}

void JsonUtilities::setJsonStringMember(JsonDocument& document, const std::wstring& name, const std::wstring& value) {
  JsonDocument::AllocatorType& allocator = document.GetAllocator();
  JsonValue memberName(name.c_str(), allocator);
  JsonValue memberValue(value.c_str(), allocator);
  // An existing member of that name is removed before adding, so the new value takes its place
  // instead of sitting beside it.
  document.RemoveMember(name.c_str());
  document.AddMember(memberName, memberValue, allocator);
}

}  // namespace Corvane
