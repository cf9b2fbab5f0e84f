/*
 * Turns poll reports into output, either as a readable block or as one JSON object per line.
 * add_device has to run for each device, in runtime order, before a report about it arrives,
 * because the two vectors it fills are indexed by the report's device number. A report's raw bytes
 * are first converted to a record, and if that fails nothing is written for the cycle. text_block
 * and json_object then add the Get_Value lookups, the alarm events and the line counters. With
 * JSON on, link changes and the summary go to stderr, so the output carries only JSON objects.
 */
#include "tools/cycle_printer.h"

#include <json/writer.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>

#include "tools/device_config.h"
#include "tools/json_out.h"
#include "tools/line_faults.h"

namespace {

// Keys looked up through Get_Value for both output forms; a key added here appears in the text
// block and under "values" in the JSON with no other change.
const char* const SIGNALS[] = {"out_v", "ac"};

// Outcome of one Get_Value call: value counts only when ok is true, otherwise refusal holds the
// exception's text.
struct Lookup {
  bool ok = false;
  float value = 0.0f;
  std::string refusal;
};

// A refusal arrives as an exception, and catching it here lets the rest of the cycle still be
// printed. ok is set after the call returns, so a throw leaves it false.
Lookup get_value(const QMTSPDevice& device, const std::string& key) {
  Lookup l;
  try {
    l.value = device.Get_Value(0, key);
    l.ok = true;
  } catch (const std::exception& e) {
    l.refusal = e.what();
  }
  return l;
}

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Two upper-case hex digits and an H: 4 gives "04H". The mask keeps the text at three characters,
// which the buffer holds with room to spare.
std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02XH", v & 0xFF);
  return buf;
}

// Time the characters alone need on the wire, without any waiting: at 9600 bit/s and 10 bits a
// character, 480 characters take 480 * 10 / 9600 = 0.5 s. The cast comes first so that the
// division is not done in integers.
double line_seconds(const CycleReport& r, const PrinterSettings& s) {
  return static_cast<double>(r.chars_sent + r.chars_received) * s.bits_per_char / s.baud;
}

}  // namespace

CyclePrinter::CyclePrinter(DriverOutput& out, const PrinterSettings& settings)
    : out_(out), settings_(settings) {}

void CyclePrinter::add_device(const Json::Value& config) {
  shown_.push_back({app_flag(config, "has_ac"), app_flag(config, "has_dc")});
  addresses_.push_back(configured_address(config));
}

// Devices count from 0 in the code and from 1 in what is printed. at() throws std::out_of_range
// for a device that was not passed to add_device.
std::string CyclePrinter::device_name(std::size_t device) const {
  return "device " + std::to_string(device + 1) + " (address " +
         std::to_string(addresses_.at(device)) + ")";
}

// On false the caller returns without output, and the message on stderr is the only trace of the
// lost record.
bool CyclePrinter::record_of(const CycleReport& r, ravo36k_419_Data_t& rec) const {
  if (record_from_bytes(r.record, rec)) return true;
  std::cerr << "ravo36k poll: " << device_name(r.device) << " published " << r.record.size()
            << " bytes instead of a " << sizeof rec << "-byte record" << std::endl;
  return false;
}

void CyclePrinter::cycle_completed(const CycleReport& r) {
  ravo36k_419_Data_t rec{};
  if (!record_of(r, rec)) return;
  // The JSON form gets its newline here; text_block brings its own line ends and a closing blank
  // line.
  out_.write(settings_.json ? one_line_json(json_object(r, rec)) + "\n" : text_block(r, rec));
}

// Gives the object cycle_completed would write, without the newline. An unusable record yields an
// empty string and, unlike record_of, no message.
std::string CyclePrinter::json_text(const CycleReport& r) const {
  ravo36k_419_Data_t rec{};
  if (!record_from_bytes(r.record, rec)) return std::string();
  return one_line_json(json_object(r, rec));
}

void CyclePrinter::restored(const CycleReport& r, const RestoredFrom& from) {
  ravo36k_419_Data_t rec{};
  if (!record_of(r, rec)) return;
  if (!settings_.json) {
    out_.write(text_block(r, rec, from.text()));
    return;
  }
  Json::Value j = json_object(r, rec);
  j["restored"]["file"] = from.file;
  j["restored"]["entry"] = static_cast<Json::Int64>(from.entry);
  j["restored"]["saved_at"] = from.saved_at;
  // json_object always adds the line counters; they are taken out again here, matching the text
  // form, which ends a restored block before them.
  j.removeMember("line");
  out_.write(one_line_json(j) + "\n");
}

void CyclePrinter::link_changed(std::size_t device, bool up) {
  const std::string line = device_name(device) + ": link " + (up ? "up" : "down") + "\n";
  if (settings_.json)
    std::cerr << "ravo36k poll: " << line << std::flush;
  else
    out_.write(line);
}

std::string CyclePrinter::text_block(const CycleReport& r, const ravo36k_419_Data_t& rec,
                                     const std::string& restored_from) const {
  std::string s = (restored_from.empty() ? "cycle " + std::to_string(r.cycle) : "restored") +
                  "   " + device_name(r.device) + "   " + update_time_text(rec) + "\n";
  if (!restored_from.empty()) s += "  from " + restored_from + "\n";
  s += record_text(rec, shown_.at(r.device));
  s += "  Get_Value";
  for (const char* key : SIGNALS) {
    const Lookup l = get_value(*r.object, key);
    s += std::string("   ") + key + " " + (l.ok ? fmt("%.2f", l.value) : "refused: " + l.refusal);
  }
  s += "\n";
  for (const AlarmEvent& e : r.events) {
    const AlarmReport& a = e.report;
    // The second id and the value text appear only when they add something: ids "A" and "A" print
    // as "id A", ids "A" and "B" as "id A/B".
    s += std::string("  alarm ") + (e.start ? "start" : "end") + ": " + a.alarm_text +
         "   (level " + std::to_string(a.level) + ", id " + a.id1 +
         (a.id2.empty() || a.id2 == a.id1 ? "" : "/" + a.id2) +
         (a.value_text.empty() || a.value_text == a.alarm_text ? "" : ", value " + a.value_text) +
         ")\n";
  }
  if (!restored_from.empty()) return s + "\n";
  const LineCounters& c = r.counters;
  s += "  line: cycle " + fmt("%.3f s", c.last_cycle_ms / 1000.0) + " (line time " +
       fmt("%.3f s", line_seconds(r, settings_)) + " for " +
       std::to_string(r.chars_sent + r.chars_received) + " characters at " +
       std::to_string(settings_.baud) + " bit/s)   frames sent " + std::to_string(c.frames_sent) +
       "   answers " + std::to_string(c.answers_accepted) + "   rejections " +
       std::to_string(c.rejections()) + "   time-outs " + std::to_string(c.timeouts) + "\n";
  std::string detail = rejected_kinds(c);
  // The index is the RTN value itself. Counting starts at 1 because RTN 0 is the normal answer and
  // not a line fault.
  for (unsigned rtn = 1; rtn < c.rtn.size(); ++rtn)
    if (c.rtn[rtn])
      detail += std::string(detail.empty() ? "" : ", ") + "RTN " + hex2(rtn) + " " +
                std::to_string(c.rtn[rtn]);
  if (c.superseded)
    detail +=
        std::string(detail.empty() ? "" : ", ") + "superseded " + std::to_string(c.superseded);
  if (!detail.empty()) s += "  line faults so far: " + detail + "\n";
  return s + "\n";
}

Json::Value CyclePrinter::json_object(const CycleReport& r, const ravo36k_419_Data_t& rec) const {
  Json::Value j(Json::objectValue);
  j["device"] = static_cast<Json::UInt64>(r.device + 1);
  j["address"] = addresses_.at(r.device);
  j["cycle"] = static_cast<Json::UInt64>(r.cycle);
  j["data_id"] = r.data_id;
  j["record"] = record_json(rec);
  Json::Value values(Json::objectValue);
  for (const char* key : SIGNALS) {
    const Lookup l = get_value(*r.object, key);
    if (l.ok) {
      values[key] = double{l.value};
    } else {
      // A refused key holds an object with "refused" where a number would stand, so a reader of
      // the JSON has to check the type first.
      values[key] = Json::Value(Json::objectValue);
      values[key]["refused"] = l.refusal;
    }
  }
  j["values"] = values;
  Json::Value events(Json::arrayValue);
  for (const AlarmEvent& e : r.events) {
    Json::Value ev(Json::objectValue);
    ev["event"] = e.start ? "start" : "end";
    ev["level"] = e.report.level;
    ev["id1"] = e.report.id1;
    ev["id2"] = e.report.id2;
    ev["value"] = e.report.value_text;
    ev["text"] = e.report.alarm_text;
    events.append(ev);
  }
  j["events"] = events;
  Json::Value link(Json::arrayValue);
  for (bool up : r.link_changes) link.append(up ? "up" : "down");
  j["link"] = link;
  const LineCounters& c = r.counters;
  Json::Value line(Json::objectValue);
  line["cycle_ms"] = static_cast<Json::UInt64>(c.last_cycle_ms);
  line["chars_sent"] = static_cast<Json::UInt64>(r.chars_sent);
  line["chars_received"] = static_cast<Json::UInt64>(r.chars_received);
  line["line_time_ms"] = line_seconds(r, settings_) * 1000.0;
  line["frames_sent"] = static_cast<Json::UInt64>(c.frames_sent);
  line["answers"] = static_cast<Json::UInt64>(c.answers_accepted);
  line["rejections"] = static_cast<Json::UInt64>(c.rejections());
  line["timeouts"] = static_cast<Json::UInt64>(c.timeouts);
  line["superseded"] = static_cast<Json::UInt64>(c.superseded);
  line["completed_cycles"] = static_cast<Json::UInt64>(c.completed_cycles);
  Json::Value kinds(Json::objectValue);
  // Every kind in the table is written, even with a count of 0, whereas "rtn" below lists only
  // codes that occurred, 00H included.
  for (const auto& k : LINE_REJECTIONS) kinds[k.name] = static_cast<Json::UInt64>(c.*k.field);
  line["rejected"] = kinds;
  Json::Value rtn(Json::objectValue);
  for (unsigned v = 0; v < c.rtn.size(); ++v)
    if (c.rtn[v]) rtn[hex2(v)] = static_cast<Json::UInt64>(c.rtn[v]);
  line["rtn"] = rtn;
  j["line"] = line;
  return j;
}

void CyclePrinter::summary(const Runtime& runtime) {
  const auto count = [](uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string s;
  for (std::size_t i = 0; i < runtime.size(); ++i) {
    const LineCounters& c = runtime.device(i).counters();
    s += device_name(i) + ": " + count(runtime.completed(i), "cycle", "cycles") + ", " +
         count(c.frames_sent, "frame sent", "frames sent") + ", " +
         count(c.answers_accepted, "answer", "answers") + ", " +
         count(c.rejections(), "rejection", "rejections") + ", " +
         count(c.timeouts, "time-out", "time-outs") + "\n";
  }
  if (settings_.json)
    std::cerr << s << std::flush;
  else
    out_.write(s);
}
