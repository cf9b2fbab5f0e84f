// The options of a site file's section, declared once per section: its
// member, the command's flag, the type, range and help; the default is the
// settings struct's. The section's parser (here), the flags and their
// --help (tools/common/section_flags.h) and the tables of docs/ come from
// one such table. Every problem is one line in one style:
// "SECTION.MEMBER: must be a whole number from 1 to 36500, not -1",
// "SECTION: unknown member \"dayz\" (did you mean \"days\"?)".
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

// A text that names a file: never empty.
template <class S>
struct FileMember {
  std::string S::*member;
};

template <class S>
struct SectionOption {
  // The member of the section; "tls.key" is "key" in the section's "tls" object.
  const char* key;
  const char* flag;       // the command's flag, or nullptr for a member only a file gives
  const char* type_name;  // in --help and docs: FILE, N, URL, ...
  // The whole numbers are the fundamental types, never std::size_t, which is
  // `unsigned` on 32-bit targets and `unsigned long` on 64-bit ones: a size
  // member then matches one of them, and no type is listed twice.
  std::variant<std::string S::*, FileMember<S>, bool S::*, unsigned S::*, int S::*, long S::*,
               unsigned long S::*, std::vector<std::string> S::*,
               void (*)(const std::string&, S&)>  // a text its own parser reads (throws why)
      target;
  int64_t low, high;  // of a number
  const char* help;   // without the default, which --help and docs append
  // The default as docs say it where the struct's is not it (an empty text).
  const char* default_text = nullptr;
  // Required when set: why, after "missing ", e.g. "(the SQLite file to use)".
  const char* missing = nullptr;
};

// `v` as JSON on one line, cut at 40 characters: how a problem shows a value.
std::string shown_value(const Json::Value& v);

// "" or "must be a whole number from LO to HI, not X"; 60.0 counts as 60.
std::string whole_number_problem(const Json::Value& v, int64_t low, int64_t high, int64_t& out);

// "unknown member \"KEY\" (did you mean \"NEAR\"?)", else "(known: a, b, c)".
std::string unknown_member_problem(const std::string& key, const std::vector<std::string>& known);

namespace section_detail {

template <class S>
struct ValueText {
  const S& s;
  std::string operator()(std::string S::*m) const { return s.*m; }
  std::string operator()(FileMember<S> f) const { return s.*f.member; }
  std::string operator()(bool S::*m) const { return s.*m ? "true" : "false"; }
  std::string operator()(std::vector<std::string> S::*m) const {
    std::string t;
    for (const std::string& e : s.*m) t += (t.empty() ? "" : ", ") + e;
    return t;
  }
  std::string operator()(void (*)(const std::string&, S&)) const { return std::string(); }
  template <class T>
  std::string operator()(T S::*m) const {
    return std::to_string(s.*m);
  }
};

}  // namespace section_detail

// The row's member of `s` as text ("" for a row its own parser reads).
template <class S>
std::string option_value(const SectionOption<S>& o, const S& s) {
  return std::visit(section_detail::ValueText<S>{s}, o.target);
}

// The default as docs and --help show it: the struct's value, else the row's
// text; "" when there is none to show.
template <class S>
std::string option_default(const SectionOption<S>& o) {
  if (o.default_text) return o.default_text;
  return option_value(o, S{});
}

template <class S>
bool is_number_option(const SectionOption<S>& o) {
  return std::holds_alternative<unsigned S::*>(o.target) ||
         std::holds_alternative<int S::*>(o.target) ||
         std::holds_alternative<long S::*>(o.target) ||
         std::holds_alternative<unsigned long S::*>(o.target);
}

template <class S>
bool is_boolean_option(const SectionOption<S>& o) {
  return std::holds_alternative<bool S::*>(o.target);
}

namespace section_detail {

template <class S>
struct ReadValue {
  const SectionOption<S>& o;
  const Json::Value& v;
  S& out;
  std::string operator()(std::string S::*m) const {
    if (!v.isString()) return "must be a text, not " + shown_value(v);
    out.*m = v.asString();
    return std::string();
  }
  std::string operator()(FileMember<S> f) const {
    if (!v.isString() || v.asString().empty()) return "must be a file name, not " + shown_value(v);
    out.*f.member = v.asString();
    return std::string();
  }
  std::string operator()(bool S::*m) const {
    if (!v.isBool()) return "must be true or false, not " + shown_value(v);
    out.*m = v.asBool();
    return std::string();
  }
  std::string operator()(std::vector<std::string> S::*m) const {
    if (!v.isArray())
      return std::string("must be a list: [\"") + o.type_name + "\", ...], not " + shown_value(v);
    std::vector<std::string> list;
    for (const Json::Value& e : v) {
      if (!e.isString() || e.asString().empty())
        return std::string("must hold texts (") + o.type_name + "), not " + shown_value(e);
      list.push_back(e.asString());
    }
    out.*m = std::move(list);
    return std::string();
  }
  std::string operator()(void (*parse)(const std::string&, S&)) const {
    if (!v.isString())
      return std::string("must be a text (") + o.type_name + "), not " + shown_value(v);
    try {
      parse(v.asString(), out);
    } catch (const std::exception& e) {
      return e.what();
    }
    return std::string();
  }
  template <class T>
  std::string operator()(T S::*m) const {
    int64_t n = 0;
    std::string problem = whole_number_problem(v, o.low, o.high, n);
    if (problem.empty()) out.*m = static_cast<T>(n);
    return problem;
  }
};

// "" or the problem of one value, which is stored into `out` when good.
template <class S>
std::string read_value(const SectionOption<S>& o, const Json::Value& v, S& out) {
  return std::visit(ReadValue<S>{o, v, out}, o.target);
}

inline std::string parent_of(const char* key) {
  const std::string k = key;
  const auto dot = k.find('.');
  return dot == std::string::npos ? std::string() : k.substr(0, dot);
}

inline std::string leaf_of(const char* key) {
  const std::string k = key;
  return k.substr(k.find('.') + 1);
}

}  // namespace section_detail

// Reads `section` (named `name`, "mqtt") into `out` with the table's rows:
// returns "" or the first problem as one line, "mqtt.queue: must be ...".
// Unknown members come first, then the rows in table order.
template <class S, std::size_t N>
std::string read_section(const Json::Value& section, const SectionOption<S> (&rows)[N],
                         const std::string& name, S& out) {
  using namespace section_detail;
  if (!section.isObject()) return name + ": must be an object";
  // The members of the section itself and of each object inside it.
  std::vector<std::string> known;
  const auto add = [](std::vector<std::string>& list, const std::string& k) {
    for (const auto& e : list)
      if (e == k) return;
    list.push_back(k);
  };
  for (const auto& o : rows) {
    const std::string parent = parent_of(o.key);
    add(known, parent.empty() ? std::string(o.key) : parent);
  }
  for (const std::string& key : section.getMemberNames()) {
    bool is_known = false;
    for (const auto& k : known) is_known = is_known || k == key;
    if (!is_known) return name + ": " + unknown_member_problem(key, known);
  }
  for (const std::string& parent : known) {
    std::vector<std::string> inner;
    for (const auto& o : rows)
      if (parent_of(o.key) == parent) inner.push_back(leaf_of(o.key));
    if (inner.empty() || !section.isMember(parent)) continue;
    const Json::Value& object = section[parent];
    const std::string at = name + "." + parent;
    if (!object.isObject()) return at + ": must be an object";
    for (const std::string& key : object.getMemberNames()) {
      bool is_known = false;
      for (const auto& k : inner) is_known = is_known || k == key;
      if (!is_known) return at + ": " + unknown_member_problem(key, inner);
    }
  }
  for (const auto& o : rows) {
    const std::string parent = parent_of(o.key);
    const Json::Value* object = &section;
    if (!parent.empty()) object = section.isMember(parent) ? &section[parent] : nullptr;
    const std::string leaf = leaf_of(o.key);
    const std::string at = name + "." + o.key;
    if (!object || !object->isMember(leaf)) {
      if (o.missing) return at + ": missing " + o.missing;
      continue;
    }
    const std::string problem = read_value(o, (*object)[leaf], out);
    if (!problem.empty()) return at + ": " + problem;
  }
  return std::string();
}

// The table as Markdown, the form docs/ shows it in:
// | Member | Flag | Default | Range | Meaning |, one row per option.
template <class S, std::size_t N>
std::string options_markdown(const SectionOption<S> (&rows)[N]) {
  std::string t = "| Member | Flag | Default | Range | Meaning |\n|---|---|---|---|---|\n";
  for (const auto& o : rows) {
    std::string flag;
    if (o.flag)
      flag = std::string("`") + o.flag +
             (is_boolean_option(o) ? "" : std::string(" ") + o.type_name) + "`";
    std::string d = o.missing ? "(required)" : option_default(o);
    if (d.empty()) d = "none";
    const std::string range =
        is_number_option(o) ? std::to_string(o.low) + "-" + std::to_string(o.high) : "";
    std::string meaning;
    for (const char* c = o.help; *c; ++c)
      meaning += *c == '|' ? std::string("\\|") : std::string(1, *c);
    t += std::string("| \"") + o.key + "\" | " + flag + " | " + d + " | " + range + " | " +
         meaning + " |\n";
  }
  return t;
}
