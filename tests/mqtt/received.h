// What the broker tests read of the messages they received and of the
// tool's capture: JSON payloads, a topic with a payload, the commands sent.
#pragma once

#include <json/reader.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/tool_run.h"
#include "tests/mqtt/broker.h"

inline Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::istringstream in(text);
  std::string errors;
  if (!Json::parseFromStream(b, in, &v, &errors)) return Json::Value();
  return v;
}

inline bool has(const std::vector<Received>& m, const std::string& topic,
                const std::string& payload) {
  for (const Received& r : m)
    if (r.topic == topic && r.payload == payload) return true;
  return false;
}

inline std::vector<Json::Value> json_lines(const std::string& text) {
  std::vector<Json::Value> out;
  for (const std::string& l : lines_of(text))
    if (!l.empty() && l[0] == '{') out.push_back(parse(l));
  return out;
}

// The frames the tool sent, from its capture file, as CID1 CID2 hex text ("4248").
inline std::multiset<std::string> sent_commands(const std::string& capture) {
  std::multiset<std::string> out;
  std::ifstream in(capture);
  for (std::string line; std::getline(in, line);) {
    const Json::Value e = parse(line);
    if (e["dir"].asString() != "tx") continue;
    const std::string f = e["frame"].asString();
    if (f.size() > 9) out.insert(f.substr(5, 4));
  }
  return out;
}
