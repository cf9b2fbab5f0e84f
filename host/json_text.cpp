/*
 * Loads JSON text with limits on size and nesting, parses it strictly, and gives lookup and
 * quoting helpers for error messages. Files go through the reader and then the strict parser, both
 * returning an empty string for success. Text from the network takes the bounded parser, which
 * checks size, then depth, and only then runs JsonCpp.
 */
#include "host/json_text.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

// JsonCpp reports "* Line 3, Column 5\n  Missing ',' ...\n" per error: keep
// the first error on one line.
std::string first_error(const std::string& errs) {
  std::istringstream in(errs);
  std::string where, what;
  std::getline(in, where);
  std::getline(in, what);
  const auto trim = [](const std::string& s) {
    const auto b = s.find_first_not_of("* \t");
    const auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  where = trim(where);
  what = trim(what);
  // With no second line the position stands alone, without a dangling colon.
  return what.empty() ? where : where + ": " + what;
}

}  // namespace

std::string read_text_file(const std::string& path, std::string& text, const char* kind) {
  std::error_code ec;
  // Checked first because on some platforms a directory opens as a stream and fails only on
  // reading.
  if (std::filesystem::is_directory(path, ec)) return "is a directory";
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string("cannot read: ") + std::strerror(errno);
  text.clear();
  char buf[65536];
  while (in && text.size() <= JSON_FILE_LIMIT) {
    // The request shrinks so that at most one byte past the limit is read: with exactly 4194304
    // bytes held it asks for one more, and getting it proves the file too large.
    in.read(buf,
            static_cast<std::streamsize>(std::min(sizeof buf, JSON_FILE_LIMIT + 1 - text.size())));
    // The last read usually comes up short and sets the fail state, yet gcount still tells how
    // many bytes arrived. That ends the loop; bad() then separates a real read error from the end
    // of the file.
    text.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::string("cannot read: ") + std::strerror(errno);
  if (text.size() > JSON_FILE_LIMIT) {
    text.clear();
    return "larger than " + std::to_string(JSON_FILE_LIMIT) + " bytes, too large for a " + kind;
  }
  return std::string();
}

std::string parse_json_text_strictly(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Set after strictMode, which replaces the settings, including this limit.
  builder["stackLimit"] = JSON_MAX_DEPTH;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errs;
  try {
    if (reader->parse(text.data(), text.data() + text.size(), &out, &errs)) return std::string();
  } catch (const Json::Exception&) {
    // The reader throws, instead of reporting, when the nesting passes its limit.
    return "nested more than " + std::to_string(JSON_MAX_DEPTH) + " levels deep";
  }
  return first_error(errs);
}

namespace {

// The deepest bracket nesting of `text`, strings skipped; stops counting
// once past `limit`.
int nesting_depth(const std::string& text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so an escaped quote does not end the string and expose
      // brackets inside it.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

JsonRefusal parse_json_bounded(const std::string& text, std::size_t max_bytes, int max_depth,
                               Json::Value& out, std::string& problem) {
  problem.clear();
  // The size check precedes the scan, which keeps the scan's cost bounded. Both early refusals
  // leave out as it was, unlike a failed parse.
  if (text.size() > max_bytes) {
    problem = std::to_string(text.size()) + " bytes, more than the " + std::to_string(max_bytes) +
              " taken";
    return JsonRefusal::too_large;
  }
  if (nesting_depth(text, max_depth) > max_depth) {
    problem = "nested more than " + std::to_string(max_depth) + " levels deep";
    return JsonRefusal::too_deep;
  }
  try {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // JsonCpp counts a value inside the deepest bracket as one more level: "[[1]]" has depth 2 but
    // takes 3 levels in the reader. Without the extra one, text at exactly max_depth would be
    // refused.
    builder["stackLimit"] = max_depth + 1;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errs;
    if (reader->parse(text.data(), text.data() + text.size(), &out, &errs)) return JsonRefusal::ok;
    problem = "not valid JSON: " + first_error(errs);
  } catch (const std::exception& e) {
    problem = std::string("not valid JSON: ") + e.what();
  } catch (...) {
    problem = "not valid JSON";
  }
  // Clears whatever the reader had built before it failed.
  out = Json::Value();
  return JsonRefusal::invalid;
}

const Json::Value* json_member(const Json::Value& object, const char* key) {
  // Tested first because find on a value such as a string or number is an error in JsonCpp. The
  // pointer returned refers into object, so it must not outlive it.
  if (!object.isObject()) return nullptr;
  return object.find(key, key + std::strlen(key));
}

std::string json_excerpt(const Json::Value& value, std::size_t max_chars) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  builder["precision"] = 15;  // 1e300, not 1.0000000000000001e+300
  std::string text = Json::writeString(builder, value);
  // The dots come on top of the limit: with max_chars 40, a 50-byte text becomes 43 bytes.
  if (text.size() > max_chars) text = text.substr(0, max_chars) + "...";
  return text;
}
