// The option tables of the site file's sections: each row reads the same
// from its member and from its flag, and every section refuses a bad member
// in the one style.
#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include "site/history_policy.h"
#include "tools/common/section_flags.h"
#include "web/web_settings.h"
#ifdef RAVO_HAVE_MQTT
#include "mqtt/mqtt_settings.h"
#endif

namespace {

// A value for the row other than its default: the flag's text and the member's JSON.
template <class S>
struct Sample {
  // The row being sampled. std::visit on its target picks the overload below that fits the kind of
  // member, and each returns the flag's text first and the JSON value second.
  const SectionOption<S>& o;
  std::string parsed_text;  // for the rows read by their own parser
  std::pair<std::string, Json::Value> operator()(std::string S::*) const {
    return {"sample-text", "sample-text"};
  }
  std::pair<std::string, Json::Value> operator()(FileMember<S>) const {
    return {"/etc/ravo36k/sample", "/etc/ravo36k/sample"};
  }
  // The opposite of the member's default. The text is empty because a boolean flag takes no value.
  std::pair<std::string, Json::Value> operator()(bool S::*m) const { return {"", !(S{}.*m)}; }
  // The two forms differ here: the section needs an array, while the flag takes the bare entry.
  std::pair<std::string, Json::Value> operator()(std::vector<std::string> S::*) const {
    Json::Value list(Json::arrayValue);
    list.append("site-17.example.net");
    return {"site-17.example.net", list};
  }
  // A row with a parser function has no member to look at, so the caller supplies a text that this
  // parser takes.
  std::pair<std::string, Json::Value> operator()(void (*)(const std::string&, S&)) const {
    return {parsed_text, parsed_text};
  }
  // Takes the member types that have no overload of their own, which are the numbers; for strings,
  // booleans and lists the non-template overloads win.
  template <class T>
  std::pair<std::string, Json::Value> operator()(T S::*m) const {
    // The upper end of the range, or the lower end if the default already is the upper one. The
    // sample thus differs from the default and also shows that the end itself is accepted.
    const int64_t n = static_cast<int64_t>(S{}.*m) == o.high ? o.low : o.high;
    return {std::to_string(n), Json::Int64(n)};
  }
};

// Every row with a flag set at once, from a section and from the flags;
// `whole` shows what the rows read by their own parser stored.
template <class S, std::size_t N>
void every_row_reads_alike(const SectionOption<S> (&rows)[N], const std::string& parsed_text,
                           S (*parse)(const Json::Value&), std::string (*whole)(const S&)) {
  // The same samples go down two ways, into a JSON section for the parser and into an argument
  // list for CLI11, and the two results are compared row by row.
  Json::Value section(Json::objectValue);
  // Stands in the place of the program name and is dropped again before parsing.
  std::vector<std::string> args{"poll"};
  for (const auto& o : rows) {
    // Without a flag there is nothing to compare the member with.
    if (!o.flag) continue;
    const auto [flag_text, value] = std::visit(Sample<S>{o, parsed_text}, o.target);
    const std::string key = o.key;
    // A dotted key means a member of a nested object: "tls.key" becomes key inside tls. One level
    // is handled, as the split is at the first dot.
    const auto dot = key.find('.');
    if (dot == std::string::npos)
      section[key] = value;
    else
      section[key.substr(0, dot)][key.substr(dot + 1)] = value;
    args.push_back(o.flag);
    // A value after a boolean flag would be left over as an argument of its own.
    if (!is_boolean_option(o)) args.push_back(flag_text);
  }
  const S from_file = parse(section);

  SectionFlags<S> flags(rows);
  CLI::App app;
  flags.add(app);
  // CLI11's parse of a vector expects the arguments last to first and without the program name.
  // Stopping one short of rend() leaves out "poll": {"poll", "--a", "1"} becomes {"1", "--a"}.
  std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
  app.parse(reversed);
  ASSERT_TRUE(flags.given());
  const S from_flags = flags.settings();

  const S defaults{};
  for (const auto& o : rows) {
    if (!o.flag) continue;
    SCOPED_TRACE(o.key);
    const std::string got = option_value(o, from_file);
    EXPECT_EQ(option_value(o, from_flags), got) << o.flag;
    // Rows with their own parser are left out here and covered by the comparisons of whole after
    // the loop.
    if (!std::holds_alternative<void (*)(const std::string&, S&)>(o.target)) {
      // If a sample equalled the default, a flag that was silently ignored would still pass the
      // comparison above.
      EXPECT_NE(got, option_value(o, defaults)) << "the sample is the default";
    }
  }
  EXPECT_EQ(whole(from_flags), whole(from_file));
  // Guards the parsed text in the same way: it must not yield what the defaults hold.
  EXPECT_NE(whole(from_file), whole(defaults));
}

// Fixes the file name, so that the parser fits the one-argument function pointer that the helpers
// take.
HistoryPolicy history_of(const Json::Value& v) { return parse_history_section(v, "site.json"); }

TEST(SectionOptions, EveryRowReadsTheSameFromItsMemberAndItsFlag) {
  {
    SCOPED_TRACE("history");
    every_row_reads_alike(
        HISTORY_OPTIONS, "", &history_of, +[](const HistoryPolicy& p) { return p.file; });
  }
  {
    SCOPED_TRACE("http");
    // The listen text is stored as two members, host and port, so both are joined again to compare
    // them.
    every_row_reads_alike(
        HTTP_OPTIONS, "0.0.0.0:9443", &web_settings_from_json,
        +[](const WebSettings& s) { return s.host + ":" + std::to_string(s.port); });
  }
#ifdef RAVO_HAVE_MQTT
  {
    SCOPED_TRACE("mqtt");
    every_row_reads_alike(
        MQTT_OPTIONS, "mqtts://broker.example:8884",
        +[](const Json::Value& v) { return parse_mqtt_section(v, "site.json"); },
        +[](const MqttSettings& s) { return s.url(); });
  }
#endif
}

// The problem a section gives for `member` set to `value`, besides the
// required members (`base`).
struct SectionCase {
  const char* name;
  std::function<std::string(const Json::Value&)> problem;  // "" when taken
  // Copied for each case, so that the one member added to it is the only thing wrong with the
  // section.
  Json::Value base;
};

// The caller names the exception type the section promises. Any other type passes through and
// fails the test.
template <class S, class Error>
std::function<std::string(const Json::Value&)> problem_of(S (*parse)(const Json::Value&)) {
  return [parse](const Json::Value& v) {
    try {
      parse(v);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string();
  };
}

WebSettings http_of(const Json::Value& v) { return web_settings_from_json(v); }

// The callers pick sections by index: history 0, http 1, mqtt 2. The optional one comes last so
// that the other two keep their places in a build without it.
std::vector<SectionCase> sections() {
  std::vector<SectionCase> s;
  Json::Value history(Json::objectValue);
  history["file"] = "h.db";
  s.push_back({"history", problem_of<HistoryPolicy, HistoryPolicyError>(&history_of), history});
  s.push_back({"http", problem_of<WebSettings, std::invalid_argument>(&http_of),
               Json::Value(Json::objectValue)});
#ifdef RAVO_HAVE_MQTT
  Json::Value mqtt(Json::objectValue);
  mqtt["url"] = "mqtt://127.0.0.1";
  s.push_back({"mqtt", problem_of<MqttSettings, MqttSettingsError>(+[](const Json::Value& v) {
                 return parse_mqtt_section(v, "site.json");
               }),
               mqtt});
#endif
  return s;
}

// The pointers lead into the caller's table and are valid only as long as it is.
template <class S, std::size_t N>
std::vector<const SectionOption<S>*> number_rows(const SectionOption<S> (&rows)[N]) {
  std::vector<const SectionOption<S>*> out;
  for (const auto& o : rows)
    if (is_number_option(o)) out.push_back(&o);
  return out;
}

// Each number member just past either end of its range, refused in words
// that give the range and the value.
template <class S, std::size_t N>
void ranges_in_one_style(const SectionOption<S> (&rows)[N], const SectionCase& c,
                         const std::string& where) {
  // A range of 10 to 100000, for instance, is tried with 9 and 100001.
  for (const SectionOption<S>* o : number_rows(rows))
    for (const int64_t bad : {o->low - 1, o->high + 1}) {
      Json::Value v = c.base;
      // The key is used as one name and not split at a dot, so a number row inside a nested object
      // would need the split made elsewhere in these tests.
      v[o->key] = Json::Int64(bad);
      EXPECT_EQ(c.problem(v), where + c.name + "." + o->key + ": must be a whole number from " +
                                  std::to_string(o->low) + " to " + std::to_string(o->high) +
                                  ", not " + std::to_string(bad));
    }
}

TEST(SectionOptions, RangesAndUnknownMembersInOneStyle) {
  const std::vector<SectionCase> all = sections();
  // Messages from the history and mqtt parsers start with the file name they were given; those
  // from the http parser do not.
  ranges_in_one_style(HISTORY_OPTIONS, all[0], "site.json: ");
  ranges_in_one_style(HTTP_OPTIONS, all[1], "");
#ifdef RAVO_HAVE_MQTT
  ranges_in_one_style(MQTT_OPTIONS, all[2], "site.json: ");
#endif
  // A typo gets the member it most likely meant; anything else the list.
  const struct {
    const char* section;
    const char* key;
    const char* problem;
  } unknown[] = {
      {"history", "max_mbb", "history: unknown member \"max_mbb\" (did you mean \"max_mb\"?)"},
      {"http", "lsten", "http: unknown member \"lsten\" (did you mean \"listen\"?)"},
      {"http", "tls.cert", "http.tls: unknown member \"cert\" (known: certificate, key)"},
      {"http", "tls.kye", "http.tls: unknown member \"kye\" (did you mean \"key\"?)"},
      {"http", "users",
       "http: unknown member \"users\" (known: listen, password_file, tls, plain_http, "
       "host_names, history_points)"},
      {"mqtt", "keepalve", "mqtt: unknown member \"keepalve\" (did you mean \"keepalive\"?)"},
  };
  for (const auto& u : unknown)
    for (const SectionCase& c : all) {
      // An entry whose section is not in the list, such as mqtt in a build without it, matches
      // nothing and is passed over.
      if (std::string(c.name) != u.section) continue;
      Json::Value v = c.base;
      const std::string key = u.key;
      const auto dot = key.find('.');
      // The value given does not matter, as the name alone has to be refused.
      if (dot == std::string::npos)
        v[key] = 1;
      else
        v[key.substr(0, dot)][key.substr(dot + 1)] = "x";
      const std::string got = c.problem(v);
      EXPECT_NE(got.find(u.problem), std::string::npos) << got;
      // Stricter than the search before it: apart from the file name in front, nothing may
      // surround the problem.
      EXPECT_TRUE(got == u.problem || got == std::string("site.json: ") + u.problem) << got;
    }
}

}  // namespace
