#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace Corvane {

// The JSON documents of both modules: UTF-16 text, memory-pool allocator.
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF16<>>;
using JsonValue = rapidjson::GenericValue<rapidjson::UTF16<>>;
// Their compact writer, into a UTF-16 text.
using JsonStringBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF16<>>;
using JsonWriter = rapidjson::Writer<JsonStringBuffer, rapidjson::UTF16<>, rapidjson::UTF16<>>;

// A one-level object read by the flat splitter: member name -> member text, quotes removed and blanks trimmed.
using PlaneJsonMap = std::unordered_map<std::wstring, std::wstring>;

// Helpers for the flat records the two modules exchange. None of them throws for bad input; running out of memory
// propagates to the caller.
class JsonUtilities {
 public:
  JsonUtilities() = delete;

  // The non-empty pieces between separators, in order; nothing is trimmed.
  static std::vector<std::wstring> splitString(const std::wstring& text, wchar_t separator);
  // Removes every double quote.
  static void stripQuotes(std::wstring& text);
  // Remove the blanks space, tab, line feed, vertical tab, form feed and carriage return (no others) at one end.
  static void trimLeading(std::wstring& text);
  static void trimTrailing(std::wstring& text);

  // Reads a one-level object of string members without a JSON parser: the text between the first and the last
  // character is cut at every comma, each piece at its first colon into a name and a value (a further colon cuts
  // the value), quotes are removed and both are trimmed; a later name replaces an earlier one's value. A piece
  // without a value part is skipped. Nothing is unescaped. Adds to map without clearing it; false, with a level-1
  // record, when the text holds no piece.
  static bool ParsePlaneJsonToMap(const std::wstring& json, PlaneJsonMap& map);

  // The compact form of a value the module built itself (the writer recurses once per level): no blank between
  // tokens; inside strings only the double quote, the backslash and the control characters are escaped. False, text
  // untouched, when the writer refuses a part of the value (a number that is not finite): a cut text is never given.
  [[nodiscard]] static bool stringifyJson(const JsonValue& value, std::wstring& text);

  // Gives the object a string member, the name and the value each taken up to its first NUL and copied into the
  // document. A member of the same name is removed first, the object's last member taking its place, so the new
  // member always ends up last. The document must hold an object.
  static void setJsonStringMember(JsonDocument& document, const std::wstring& name, const std::wstring& value);
};

}  // namespace Corvane
