#include "host/json_text.h"

#include <json/writer.h>

std::string json_excerpt(const Json::Value& value, std::size_t max_chars) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  builder["precision"] = 15;  // 1e300, not 1.0000000000000001e+300
  std::string text = Json::writeString(builder, value);
  if (text.size() > max_chars) text = text.substr(0, max_chars) + "...";
  return text;
}
