/*
 * Turns scenario JSON into a Scenario, or throws a ScenarioError that starts with the file name.
 * parse_scenario() strips the non-model keys from a copy of the document and reads the starting
 * model from it. The same copy is then the base for the edits in read_timeline(), and the finished
 * model goes to read_faults(), which needs its address, so the model has to be read first. A
 * FieldError from these readers is caught in parse_scenario() and becomes the ScenarioError.
 */
#include "sim/scenario.h"

#include <algorithm>
#include <cstring>

#include "host/hex_digits.h"
#include "host/json_text.h"
#include "sim/json_fields.h"

namespace sim {
namespace {

Json::Value parse_json(const std::string& text, const std::string& name) {
  Json::Value doc;
  const std::string error = parse_json_text_strictly(text, doc);
  if (!error.empty()) throw ScenarioError(name + ": not valid JSON: " + error);
  return doc;
}

std::optional<std::pair<uint8_t, uint8_t>> read_command(const Json::Value& v,
                                                        const std::string& path) {
  const std::string text = to_string(v, path);
  if (text == "any") return std::nullopt;
  const auto hex = hex::digit;
  const bool shape = text.size() == 7 && (text[2] == 'H' || text[2] == 'h') && text[3] == '/' &&
                     (text[6] == 'H' || text[6] == 'h');
  // Characters are looked up only once the shape holds, so a short text is not read past its end.
  // A wrong shape gives four -1 values and ends in the same error as a bad digit.
  const int d[4] = {shape ? hex(text[0]) : -1, shape ? hex(text[1]) : -1, shape ? hex(text[4]) : -1,
                    shape ? hex(text[5]) : -1};
  if (std::any_of(d, d + 4, [](int x) { return x < 0; }))
    throw FieldError(path, "expected a command like \"41H/41H\" or \"any\"");
  // For "41H/43H" the digits 4, 1, 4, 3 become 4 << 4 | 1 = 0x41 and 4 << 4 | 3 = 0x43.
  return std::make_pair(static_cast<uint8_t>(d[0] << 4 | d[1]),
                        static_cast<uint8_t>(d[2] << 4 | d[3]));
}

FaultRule read_fault(const Json::Value& v, const std::string& path, const Model& model) {
  Fields f(v, path);
  FaultRule r;
  // The kind comes first because it decides which of the fields in the switch below are taken at
  // all.
  if (!f.has("fault")) throw FieldError(f.path("fault"), "missing");
  const std::string kind = to_string(f.take("fault"), f.path("fault"));
  const auto k = fault_by_name(kind);
  if (!k) {
    std::string known;
    for (std::size_t i = 0; i < FAULT_KINDS; ++i)
      known += std::string(i ? ", " : "") + fault_name(static_cast<FaultKind>(i));
    throw FieldError(f.path("fault"), "unknown fault \"" + kind + "\" (known: " + known + ")");
  }
  r.kind = *k;
  if (f.has("command")) r.command = read_command(f.take("command"), f.path("command"));
  if (f.has("cycles")) {
    const Json::Value& list = to_array(f.take("cycles"), f.path("cycles"), 100000);
    for (Json::ArrayIndex i = 0; i < list.size(); ++i)
      r.cycles.push_back(to_uint(list[i], index_path(f.path("cycles"), i), 1, 1000000000));
  }
  // Zero has to be refused: Simulator::faults_for() takes the hit count modulo this number.
  if (f.has("every")) r.every = to_uint(f.take("every"), f.path("every"), 1, 1000000);

  auto number = [&f](const char* key, unsigned min, unsigned max) {
    return to_uint(f.take(key), f.path(key), min, max);
  };
  switch (r.kind) {
    case FaultKind::delay:
      if (!f.has("ms")) throw FieldError(f.path("ms"), "missing (the delay in milliseconds)");
      r.ms = number("ms", 0, 600000);
      break;
    case FaultKind::rtn:
      if (!f.has("rtn")) throw FieldError(f.path("rtn"), "missing (the RTN to answer with)");
      r.value = static_cast<uint8_t>(number("rtn", 0, 255));
      break;
    case FaultKind::wrong_adr:
      // Without "adr" the next address is used, wrapped to one byte: 5 gives 6, 255 gives 0.
      r.value =
          static_cast<uint8_t>(f.has("adr") ? number("adr", 0, 255) : (model.address + 1) & 0xFF);
      if (*r.value == model.address) throw FieldError(f.path("adr"), "is the system's own address");
      break;
    case FaultKind::wrong_cid1:
      if (f.has("cid1")) r.value = static_cast<uint8_t>(number("cid1", 0, 255));
      break;
    case FaultKind::noise:
      if (f.has("bytes")) r.noise = to_hex_bytes(f.take("bytes"), f.path("bytes"));
      if (r.noise.empty()) throw FieldError(f.path("bytes"), "needs at least one byte");
      // The noise goes out ahead of the real answer, so a 7E in it would look like the start of
      // another frame.
      if (std::count(r.noise.begin(), r.noise.end(), 0x7E) != 0)
        throw FieldError(f.path("bytes"), "must not contain 7E, which starts a frame");
      break;
    case FaultKind::split:
      if (f.has("parts")) r.parts = number("parts", 2, 64);
      if (f.has("gap_ms")) r.gap_ms = number("gap_ms", 0, 600000);
      break;
    case FaultKind::cut:
      if (f.has("keep")) r.keep = number("keep", 0, 4200);
      break;
    default:
      break;
  }
  f.finish();
  return r;
}

// Each timeline entry edits the model document; every resulting model is
// read at load time, so a bad edit fails before the first command.
std::vector<Step> read_timeline(const Json::Value& list, Json::Value model_doc) {
  // Holds each entry's cycle with its place in the file, so that errors still name the right entry
  // after sorting.
  std::vector<std::pair<unsigned, Json::ArrayIndex>> order;
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    const std::string path = index_path("timeline", i);
    Fields f(list[i], path);
    if (!f.has("cycle")) throw FieldError(f.path("cycle"), "missing");
    if (!f.has("set")) throw FieldError(f.path("set"), "missing");
    order.emplace_back(to_uint(f.take("cycle"), f.path("cycle"), 1, 1000000000), i);
    if (!f.take("set").isObject()) throw FieldError(f.path("set"), "expected an object");
    f.finish();
  }
  // Stability matters for entries with the same cycle: they are applied in file order, so the
  // later one wins where both set the same key.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Step> steps;
  for (const auto& [cycle, i] : order) {
    const std::string where = index_path("timeline", i) + ": ";
    const Json::Value& set = list[i]["set"];
    try {
      // model_doc keeps the edits of earlier entries, so a step's model includes the changes of
      // the steps before it, not just its own.
      for (const std::string& key : set.getMemberNames()) set_at_path(model_doc, key, set[key]);
      Model m = read_model(model_doc);
      // Entries for one cycle share one step. Cycles 5, 3, 5 in the file sort to 3, 5, 5 and give
      // two steps; the second 5 replaces the model of the first, whose edits it includes.
      if (!steps.empty() && steps.back().cycle == cycle)
        steps.back().model = std::move(m);
      else
        steps.push_back({cycle, std::move(m)});
    } catch (const FieldError& e) {
      throw FieldError("", where + e.what());
    }
  }
  return steps;
}

}  // namespace

std::vector<FaultRule> read_faults(const Json::Value& list, const Model& model) {
  std::vector<FaultRule> rules;
  for (Json::ArrayIndex i = 0; i < list.size(); ++i)
    rules.push_back(read_fault(list[i], index_path("faults", i), model));
  return rules;
}

Scenario parse_scenario(const std::string& json_text, const std::string& name) {
  const Json::Value doc = parse_json(json_text, name);
  Scenario s;
  s.name = name;
  try {
    if (!doc.isObject()) throw FieldError("", "expected a JSON object");
    Json::Value model_doc = doc;
    // read_model() gets the model part alone; doc itself stays whole, as the removed keys are read
    // from it below.
    for (const char* key : {"description", "timeline", "faults"}) model_doc.removeMember(key);
    s.model = read_model(model_doc);
    if (doc.isMember("description")) s.description = to_string(doc["description"], "description");
    if (doc.isMember("timeline"))
      s.timeline = read_timeline(to_array(doc["timeline"], "timeline", 100000), model_doc);
    if (doc.isMember("faults"))
      s.faults = read_faults(to_array(doc["faults"], "faults", 1000), s.model);
  } catch (const FieldError& e) {
    throw ScenarioError(name + ": " + e.what());
  }
  return s;
}

Scenario load_scenario(const std::string& path) {
  std::string text;
  const std::string problem = read_text_file(path, text, "scenario");
  if (!problem.empty()) throw ScenarioError(path + ": " + problem);
  return parse_scenario(text, path);
}

}  // namespace sim
