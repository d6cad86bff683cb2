#pragma once

#include "moduleshared/JsonTextScreen.h"
#include "moduleshared/JsonUtilities.h"

#include <rapidjson/reader.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Corvane {

// Reads JSON texts from outside (service answers, bus messages) with RapidJSON without recursion, so that the depth
// of a text costs heap, never stack, and without reaching the reader's assertions (JsonTextScreen). A text is read
// up to its first NUL and must be one JSON value with nothing but blanks after it.
class JsonTextReader {
 public:
  JsonTextReader() = delete;

  // Parses the text into the document. False when it is not JSON; the document is then not to be read. A document
  // with the memory-pool allocator is destroyed without recursion too, whatever its depth.
  static bool readDocument(JsonDocument& document, const std::wstring& text);

  // Hands the text's events to a handler of RapidJSON's reader (its Handler concept, UTF-16). Every number reaches
  // the handler's RawNumber with its own text, whatever its size; Int, Uint, Int64, Uint64 and Double are never
  // called. False when the text is not JSON or the handler refused an event (the handler knows which); the handler
  // has then seen the events up to that point.
  template <typename Handler>
  static bool read(const std::wstring& text, Handler& handler) {
    std::wstring readerText;
    std::vector<std::wstring> numbers;
    if (!JsonTextScreen::passes(text, readerText, numbers)) return false;
    NumberTexts<Handler> restoring(handler, numbers);
    rapidjson::GenericStringStream<rapidjson::UTF16<>> stream(readerText.c_str());
    rapidjson::GenericReader<rapidjson::UTF16<>, rapidjson::UTF16<>> reader;
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    return !reader.Parse<kFlags>(stream, restoring).IsError();
  }

 private:
  // Between the reader and the handler: each number's own text in place of the 0 the reader was given for it, every
  // other event as it comes.
  template <typename Handler>
  class NumberTexts : public rapidjson::BaseReaderHandler<rapidjson::UTF16<>, NumberTexts<Handler>> {
   public:
    using Ch = wchar_t;

    NumberTexts(Handler& handler, const std::vector<std::wstring>& numbers) : handler_(handler), numbers_(numbers) {}

    // The reader passes every number as text, so the typed number events never come.
    bool Default() { return false; }
    bool Null() { return handler_.Null(); }
    bool Bool(bool value) { return handler_.Bool(value); }
    bool RawNumber(const Ch*, rapidjson::SizeType, bool) {
      if (next_ == numbers_.size()) return false;
      const std::wstring& number = numbers_[next_++];
      return handler_.RawNumber(number.c_str(), static_cast<rapidjson::SizeType>(number.size()), true);
    }
    bool String(const Ch* text, rapidjson::SizeType length, bool copy) { return handler_.String(text, length, copy); }
    bool StartObject() { return handler_.StartObject(); }
    bool Key(const Ch* text, rapidjson::SizeType length, bool copy) { return handler_.Key(text, length, copy); }
    bool EndObject(rapidjson::SizeType memberCount) { return handler_.EndObject(memberCount); }
    bool StartArray() { return handler_.StartArray(); }
    bool EndArray(rapidjson::SizeType elementCount) { return handler_.EndArray(elementCount); }

   private:
    Handler& handler_;
    const std::vector<std::wstring>& numbers_;
    std::size_t next_ = 0;
  };
};

}  // namespace Corvane
