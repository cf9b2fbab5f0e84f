/*
 * Turns each row of the fault table into a scenario to run and into the results that run must
 * show. fault_scenario writes the JSON: the normal system, values that move with the cycle, and
 * the fault rule. record_cycles, expected_model and expected_link_changes derive from the same row
 * which cycles leave a record, what it holds and where the link flips, while failure_counts and
 * moved reduce two readings of the line counters to their differences. A row's rule, counters,
 * cycle and link must therefore agree with each other.
 */
#include "tests/support/fault_cases.h"

#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fault_matrix {

Counts failure_counts(const LineCounters& c) {
  Counts n{{"noise", c.noise},
           {"cut", c.cut},
           {"overflow", c.overflow},
           {"not_hex", c.not_hex},
           {"length", c.length},
           {"lchksum", c.lchksum},
           {"chksum", c.chksum},
           {"wrong_adr", c.wrong_adr},
           {"unexpected_cid1", c.unexpected_cid1},
           {"unsolicited", c.unsolicited},
           {"late", c.late},
           {"superseded", c.superseded},
           {"timeouts", c.timeouts}};
  // Starts at 1, so answers with RTN 0 do not show up among the failures. The name is the key the
  // table uses: 128 gives "RTN 80H".
  for (unsigned rtn = 1; rtn < c.rtn.size(); ++rtn) {
    char name[16];
    std::snprintf(name, sizeof name, "RTN %02XH", rtn);
    n[name] = c.rtn[rtn];
  }
  return n;
}

Counts moved(const Counts& before, const Counts& after) {
  Counts d;
  // Names that did not move are left out, so the result compares directly with a row's moves:
  // timeouts going from 2 to 3 gives {"timeouts", 1}. A name missing from before counts from 0.
  // The difference is unsigned, so a counter must not fall between the two readings.
  for (const auto& [name, n] : after) {
    const auto b = before.find(name);
    const uint64_t was = b == before.end() ? 0 : b->second;
    if (n != was) d[name] = n - was;
  }
  return d;
}

// The fault hits the 41H/41H answer of cycle 3 unless the rule says otherwise.
// The first-byte time-out is 1000 ms; an answer later than that arrives in
// the quiet gap after the time-out and is dropped as late, and the next cycle
// starts once the line has been silent for the gap. An error
// answer answers its command with no INFO: the cycle goes on without the
// values it would have brought.
// clang-format off
const std::vector<FaultCase> FAULT_CASES = {
  // name                rule                      counters that move                     cycle             link
  {"dropped",            R"("drop")",              {{"timeouts", 1}},                     Cycle::lost,      Link::up},
  {"just_under_timeout", R"("delay", "ms": 900)",  {},                                    Cycle::published, Link::up},
  {"just_over_timeout",  R"("delay", "ms": 1100)", {{"timeouts", 1}, {"late", 1}},        Cycle::lost,      Link::up},
  {"bad_chksum",         R"("bad_chksum")",        {{"chksum", 1}, {"timeouts", 1}},      Cycle::lost,      Link::up},
  {"bad_lchksum",        R"("bad_lchksum")",       {{"lchksum", 1}, {"timeouts", 1}},     Cycle::lost,      Link::up},
  {"wrong_adr",          R"("wrong_adr")",         {{"wrong_adr", 1}, {"timeouts", 1}},   Cycle::lost,      Link::up},
  {"unexpected_cid1",    R"("wrong_cid1")",        {{"unexpected_cid1", 1}, {"timeouts", 1}}, Cycle::lost,  Link::up},
  {"rtn_01",             R"("rtn", "rtn": 1)",     {{"RTN 01H", 1}},                      Cycle::stale,     Link::up},
  {"rtn_02",             R"("rtn", "rtn": 2)",     {{"RTN 02H", 1}},                      Cycle::stale,     Link::up},
  {"rtn_03",             R"("rtn", "rtn": 3)",     {{"RTN 03H", 1}},                      Cycle::stale,     Link::up},
  {"rtn_04",             R"("rtn", "rtn": 4)",     {{"RTN 04H", 1}},                      Cycle::stale,     Link::up},
  {"rtn_05",             R"("rtn", "rtn": 5)",     {{"RTN 05H", 1}},                      Cycle::stale,     Link::up},
  {"rtn_06",             R"("rtn", "rtn": 6)",     {{"RTN 06H", 1}},                      Cycle::stale,     Link::up},
  {"rtn_80_maker",       R"("rtn", "rtn": 128)",   {{"RTN 80H", 1}},                      Cycle::stale,     Link::up},
  {"noise_before_soi",   R"("noise")",             {{"noise", 1}},                        Cycle::published, Link::up},
  {"cut_then_good",      R"("cut")",               {{"cut", 1}},                          Cycle::published, Link::up},
  {"single_bytes",       nullptr,                  {},                                    Cycle::published, Link::up, true},
  // Three time-outs in a row take the link down; the next completed cycle brings it up.
  {"three_lost_in_a_row", R"("drop", "command": "40H/41H", "cycles": [3, 4, 5])",
                                                   {{"timeouts", 3}},                     Cycle::lost,      Link::down, false, 3},
};
// clang-format on

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

std::vector<unsigned> record_cycles(const FaultCase& c) {
  std::vector<unsigned> cycles = {1, 2};
  if (c.cycle != Cycle::lost) cycles.push_back(FAULTY_CYCLE);
  // A lost cycle leaves a gap as long as the fault lasts. One attempt gives 1, 2, 4 and three
  // attempts give 1, 2, 6, while a published or stale case gives 1, 2, 3, 4. In each case index
  // AFTER_FAULT is the first record after the fault began.
  cycles.push_back(c.cycle == Cycle::lost ? FAULTY_CYCLE + c.attempts : FAULTY_CYCLE + 1);
  return cycles;
}

namespace {

sim::Model model_at(const sim::Scenario& sc, unsigned cycle) {
  sim::Model m = sc.model;
  // Each step's model replaces the one before it whole, so the last step that is not later than
  // the cycle wins; this relies on the timeline being in cycle order. Before the first step the
  // scenario's own model holds.
  for (const sim::Step& step : sc.timeline)
    if (step.cycle <= cycle) m = step.model;
  return m;
}

}  // namespace

sim::Model expected_model(const sim::Scenario& sc, const FaultCase& c, unsigned cycle) {
  sim::Model m = model_at(sc, cycle);
  // Only the rectifier part lags; AC and DC values are those of the faulty cycle itself. With the
  // values of changes_in_cycle, the record of cycle 3 shows rc_value 52.5 from cycle 2, not 52.75.
  if (c.cycle == Cycle::stale && cycle == FAULTY_CYCLE)
    m.rectifiers = model_at(sc, FAULTY_CYCLE - 1).rectifiers;
  return m;
}

std::vector<std::string> expected_link_changes(const FaultCase& c, std::size_t record) {
  // Both changes belong to one record because the lost cycles leave none: the link falls and
  // recovers between the record of cycle 2 and that of cycle 6.
  if (c.link == Link::down && record == AFTER_FAULT) return {"down", "up"};
  return {};
}

namespace {

Json::Value parse(const std::string& text) {
  Json::CharReaderBuilder b;
  Json::Value v;
  std::string errs;
  std::istringstream in(text);
  // Throws with the parser's message, so a malformed rule or scenario stops the test instead of
  // running without its fault.
  if (!Json::parseFromStream(b, in, &v, &errs)) throw std::runtime_error(errs);
  return v;
}

std::string path(const char* list, Json::ArrayIndex i, const char* field) {
  // path("ac.inputs", 1, "a") gives "ac.inputs[1].a"; the keys of a step's set are such flat
  // paths, not nested objects.
  return std::string(list) + "[" + std::to_string(i) + "]." + field;
}

// New analog values in cycle k, a different step for each so none can stand
// in for another.
Json::Value changes_in_cycle(const Json::Value& doc, unsigned k) {
  Json::Value set(Json::objectValue);
  // A double, so that n / 2, n / 4 and n / 8 below keep their fractions. The steps are multiples
  // of 1/8, which binary floating point holds exactly.
  const double n = k;
  for (Json::ArrayIndex i = 0; i < doc["ac"]["inputs"].size(); ++i) {
    set[path("ac.inputs", i, "a")] = 215 + n + i;
    set[path("ac.inputs", i, "b")] = 216 + n + i;
    set[path("ac.inputs", i, "c")] = 217 + n + i;
    set[path("ac.inputs", i, "f")] = 49.5 + n / 8;
  }
  set["ac.ac_a"] = 10 + n / 2;
  set["ac.ac_b"] = 11 + n / 2;
  set["ac.ac_c"] = 12 + n / 2;
  set["rectifiers.rc_value"] = 52 + n / 4;
  for (Json::ArrayIndex j = 0; j < doc["rectifiers"]["modules"].size(); ++j) {
    // j is an unsigned index, so dividing by a plain 8 would give 0 for the first eight modules.
    // Module 1 in cycle 3 gets 17 + 1.5 + 0.125 = 18.625.
    set[path("rectifiers.modules", j, "value")] = 17 + n / 2 + j / 8.0;
    set[path("rectifiers.modules", j, "p41_41[0]")] = 40 + n + j;
  }
  set["dc.screens[0].voltage"] = 52 + n / 4;
  set["dc.screens[0].current"] = 100 + 2 * n;
  set["dc.screens[0].m[0]"] = 2 + n / 8;
  set["dc.screens[0].n[0]"] = 20 + n;
  set["dc.screens[0].p[0]"] = 25 + n;
  return set;
}

}  // namespace

std::string fault_scenario(const FaultCase& c, const std::string& scenario_dir) {
  std::ifstream in(scenario_dir + "/normal.json");
  std::stringstream text;
  // A file that cannot be opened leaves the text empty, and parse then throws.
  text << in.rdbuf();
  Json::Value doc = parse(text.str());
  doc["description"] = std::string("fault matrix: ") + c.name;
  // Replaces whatever timeline the file has, so these steps alone move the values.
  Json::Value& timeline = doc["timeline"] = Json::Value(Json::arrayValue);
  // Cycle 1 runs on the file's own values. Steps up to 10 reach past the longest fault, whose next
  // good record is cycle 6.
  for (unsigned k = 2; k <= 10; ++k) {
    Json::Value step(Json::objectValue);
    step["cycle"] = k;
    step["set"] = changes_in_cycle(doc, k);
    timeline.append(step);
  }
  if (c.rule != nullptr) {
    // The row's text completes an object begun here: "delay", "ms": 900 becomes {"fault": "delay",
    // "ms": 900}.
    Json::Value rule = parse(std::string(R"({"fault": )") + c.rule + "}");
    // Defaults fill in only what the rule leaves out; three_lost_in_a_row brings its own command
    // and cycles, and appending to those would lengthen its fault.
    if (!rule.isMember("command")) rule["command"] = "41H/41H";
    if (!rule.isMember("cycles")) rule["cycles"].append(FAULTY_CYCLE);
    doc["faults"].append(rule);
  }
  return Json::writeString(Json::StreamWriterBuilder(), doc);
}

}  // namespace fault_matrix
