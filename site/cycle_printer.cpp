/*
 * Turns cycle reports into output, either a readable block or one JSON object per line. Each
 * report's bytes are first decoded into a record, then text_block or json_object appends to a
 * buffer that goes out in a single write. Values shown beside the record are read from the live
 * device, so formatting a cycle belongs on the loop's thread; json_later takes those values early
 * so that the text can be built elsewhere. Device indexes are those of the runtime, and the
 * addresses and display choices stored by add_device must follow the same order.
 */
#include "site/cycle_printer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

#include "site/device_config.h"
#include "site/json_out.h"
#include "site/line_faults.h"
#include "site/number_text.h"

namespace {

// json_object pairs these names with the looked-up values by index, so both must keep this order.
const char* const SIGNALS[] = {"ac", "out_v"};  // in byte order, as JSON members go

using Lookup = CyclePrinter::Value;

Lookup get_value(const QMTSPDevice& device, const char* key) {
  Lookup l;
  // A refusal arrives as an exception; keeping its text lets the rest of the cycle still be
  // printed.
  try {
    l.value = device.Get_Value(0, key);
    l.ok = true;
  } catch (const std::exception& e) {
    l.refusal = e.what();
  }
  return l;
}

// The device's values the JSON shows, read now (the device is the loop's).
std::vector<Lookup> values_of(const CycleReport& r) {
  std::vector<Lookup> values;
  for (const char* key : SIGNALS) values.push_back(get_value(*r.object, key));
  return values;
}

// The time the characters need at the configured speed, without pauses: 96 characters of 10 bits
// at 9600 baud take 0.1 s.
double line_seconds(const CycleReport& r, const PrinterSettings& s) {
  return static_cast<double>(r.chars_sent + r.chars_received) * s.bits_per_char / s.baud;
}

// The rejection kinds in byte order of their names, for JSON.
const std::vector<const RejectionKind*>& rejections_by_name() {
  // Sorted once, on first use. Pointers are sorted because the text output walks LINE_REJECTIONS
  // in its own order.
  static const std::vector<const RejectionKind*> sorted = [] {
    std::vector<const RejectionKind*> v;
    for (const auto& k : LINE_REJECTIONS) v.push_back(&k);
    std::sort(v.begin(), v.end(), [](const RejectionKind* a, const RejectionKind* b) {
      return std::strcmp(a->name, b->name) < 0;
    });
    return v;
  }();
  return sorted;
}

void append_count(std::string& out, uint64_t n, const char* one, const char* many) {
  append_uint(out, n);
  out += ' ';
  // Zero takes the plural: "0 cycles", "1 cycle".
  out += n == 1 ? one : many;
}

void append_detail(std::string& detail, const char* name, uint64_t n) {
  if (!detail.empty()) detail += ", ";
  detail += name;
  detail += ' ';
  append_uint(detail, n);
}

}  // namespace

// The output is kept by reference and must outlive the printer; the settings are copied.
CyclePrinter::CyclePrinter(DriverOutput& out, const PrinterSettings& settings)
    : out_(out), settings_(settings) {}

void CyclePrinter::add_device(const SiteDevice& device) {
  // Both vectors grow together and are indexed by the device's runtime index. A device missing
  // here makes the at() lookups throw std::out_of_range.
  shown_.push_back({device.has_ac, device.has_dc});
  addresses_.push_back(device.address);
}

void CyclePrinter::append_device_name(std::string& out, std::size_t device) const {
  out += "device ";
  // Indexes start at 0 but people count from 1: index 0 is printed as "device 1".
  append_uint(out, device + 1);
  out += " (address ";
  append_uint(out, addresses_.at(device));
  out += ')';
}

std::string CyclePrinter::device_name(std::size_t device) const {
  std::string s;
  append_device_name(s, device);
  return s;
}

bool CyclePrinter::record_of(const CycleReport& r, ravo36k_419_Data_t& rec) const {
  if (record_from_bytes(r.record, rec)) return true;
  // The complaint goes to stderr, which keeps it out of the JSON lines, and the caller then drops
  // the cycle.
  std::cerr << "ravo36k poll: " << device_name(r.device) << " published " << r.record.size()
            << " bytes instead of a " << sizeof rec << "-byte record" << std::endl;
  return false;
}

void CyclePrinter::cycle_completed(const CycleReport& r) {
  ravo36k_419_Data_t rec{};
  if (!record_of(r, rec)) return;
  // The buffer is shared by the printing methods, so each one clears it before it appends.
  buf_.clear();
  if (settings_.json) {
    json_object(buf_, r, rec, values_of(r));
    buf_ += '\n';
  } else {
    text_block(r, rec);
  }
  out_.write(buf_);
}

std::string CyclePrinter::json_text(const CycleReport& r) const {
  ravo36k_419_Data_t rec{};
  std::string text;
  // Bytes that are not a record leave the text empty, without the message that record_of prints. A
  // local string is used, so a block in buf_ is not disturbed.
  if (record_from_bytes(r.record, rec)) json_object(text, r, rec, values_of(r));
  return text;
}

std::function<std::string()> CyclePrinter::json_later(const CycleReport& r) const {
  struct Taken {
    CycleReport report;
    ravo36k_419_Data_t rec{};
    std::vector<Lookup> values;
  };
  // std::function needs a copyable callable; copies of the returned function share this one
  // snapshot.
  auto t = std::make_shared<Taken>();
  if (!record_from_bytes(r.record, t->rec)) return nullptr;
  t->report = r;
  t->report.object = nullptr;  // the device is not asked later, from another thread
  // Read through `r`, since the copied report no longer has its device pointer.
  t->values = values_of(r);
  // Besides the snapshot, json_object reads the printer's settings and addresses, so add_device
  // must not run while the function may be called.
  return [this, t] {
    std::string text;
    json_object(text, t->report, t->rec, t->values);
    return text;
  };
}

void CyclePrinter::restored(const CycleReport& r, const RestoredFrom& from) {
  ravo36k_419_Data_t rec{};
  if (!record_of(r, rec)) return;
  buf_.clear();
  if (settings_.json) {
    // Passing `from` swaps the line figures for a "restored" member.
    json_object(buf_, r, rec, values_of(r), &from);
    buf_ += '\n';
  } else {
    text_block(r, rec, &from);
  }
  out_.write(buf_);
}

void CyclePrinter::link_changed(std::size_t device, bool up) {
  notice(device, up ? "link up" : "link down");
}

void CyclePrinter::notice(std::size_t device, const std::string& text) {
  const std::string line = device_name(device) + ": " + text + "\n";
  // With JSON on, plain text among the objects would break a reader that parses line by line.
  if (settings_.json)
    std::cerr << "ravo36k poll: " << line << std::flush;
  else
    out_.write(line);
}

void CyclePrinter::stale(std::size_t device, const StaleNotice& n) {
  buf_.clear();
  if (settings_.json) {
    JsonWriter j(buf_);
    j.begin_object();
    j.key("address").value(addresses_.at(device));
    j.key("device").value(uint64_t{device + 1});
    // The reason is given just while the data is stale; the object for fresh data has no "refused"
    // member.
    if (n.stale) j.key("refused").value(n.refusal);
    j.key("seconds_without_cycle").value(n.seconds);
    j.key("stale").value(n.stale);
    j.end_object();
    j.flush();
  } else {
    append_device_name(buf_, device);
    buf_ += ": ";
    buf_ += stale_text(n);
  }
  buf_ += '\n';
  out_.write(buf_);
}

void CyclePrinter::text_block(const CycleReport& r, const ravo36k_419_Data_t& rec,
                              const RestoredFrom* from) {
  // Appends to the shared buffer: the caller clears it before and writes it after.
  std::string& s = buf_;
  if (from) {
    s += "restored";
  } else {
    s += "cycle ";
    append_uint(s, r.cycle);
  }
  s += "   ";
  append_device_name(s, r.device);
  s += "   ";
  append_update_time(s, rec);
  s += '\n';
  if (from) {
    s += "  from ";
    s += from->text();
    s += '\n';
  }
  append_record_text(s, rec, shown_.at(r.device));
  s += "  Get_Value";
  // Asks the device during formatting, so `r.object` must still point to it; a report with the
  // pointer cleared, as in json_later, cannot be printed here.
  for (const char* key : {"out_v", "ac"}) {
    const Lookup l = get_value(*r.object, key);
    s += "   ";
    s += key;
    s += ' ';
    if (l.ok) {
      append_fixed(s, l.value, 2);
    } else {
      s += "refused: ";
      s += l.refusal;
    }
  }
  s += '\n';
  for (const AlarmEvent& e : r.events) {
    const AlarmReport& a = e.report;
    s += "  alarm ";
    s += e.start ? "start" : "end";
    s += ": ";
    s += a.alarm_text;
    s += "   (level ";
    s += std::to_string(a.level);
    s += ", id ";
    s += a.id1;
    // The same joining rule as alarm_key, so an identifier printed here can be looked up in the
    // history.
    if (!a.id2.empty() && a.id2 != a.id1) {
      s += '/';
      s += a.id2;
    }
    // A value text that is merely the alarm text again is left out.
    if (!a.value_text.empty() && a.value_text != a.alarm_text) {
      s += ", value ";
      s += a.value_text;
    }
    s += ")\n";
  }
  // A restored record involved no exchange on the line, so the block ends before the counters.
  if (from) {
    s += '\n';
    return;
  }
  const LineCounters& c = r.counters;
  s += "  line: cycle ";
  // Measured time beside the computed line time: the gap between them is what was spent waiting
  // rather than transmitting. 1234 ms prints as 1.234.
  append_fixed(s, c.last_cycle_ms / 1000.0, 3);
  s += " s (line time ";
  append_fixed(s, line_seconds(r, settings_), 3);
  s += " s for ";
  append_uint(s, r.chars_sent + r.chars_received);
  s += " characters at ";
  append_uint(s, static_cast<uint64_t>(settings_.baud));
  s += " bit/s)   frames sent ";
  append_uint(s, c.frames_sent);
  s += "   answers ";
  append_uint(s, c.answers_accepted);
  s += "   rejections ";
  append_uint(s, c.rejections());
  s += "   time-outs ";
  append_uint(s, c.timeouts);
  s += '\n';
  std::string detail;
  // Kinds with a zero count are skipped here, whereas the JSON lists them all.
  for (const RejectionKind& k : LINE_REJECTIONS)
    if (c.*k.field) append_detail(detail, k.name, c.*k.field);
  // Starts at 1 because RTN 0 is the normal answer and no fault; the JSON loop starts at 0 and
  // includes it.
  for (unsigned rtn = 1; rtn < c.rtn.size(); ++rtn) {
    if (!c.rtn[rtn]) continue;
    if (!detail.empty()) detail += ", ";
    detail += "RTN ";
    append_hex_byte(detail, rtn);
    detail += ' ';
    append_uint(detail, c.rtn[rtn]);
  }
  if (c.superseded) append_detail(detail, "superseded", c.superseded);
  // Without a single fault the whole line is dropped.
  if (!detail.empty()) {
    s += "  line faults so far: ";
    s += detail;
    s += '\n';
  }
  s += '\n';
}

// Members in byte order of their names, as every JSON object the tool writes.
void CyclePrinter::json_object(std::string& out, const CycleReport& r,
                               const ravo36k_419_Data_t& rec, const std::vector<Lookup>& values,
                               const RestoredFrom* from) const {
  // Members come out in the order of the calls below, so a new one has to be inserted at its
  // sorted place, not at the end.
  JsonWriter j(out);
  j.begin_object();
  j.key("address").value(addresses_.at(r.device));
  j.key("cycle").value(uint64_t{r.cycle});
  j.key("data_id").value(r.data_id);
  j.key("device").value(uint64_t{r.device + 1});
  j.key("events").begin_array();
  for (const AlarmEvent& e : r.events) {
    j.begin_object();
    j.key("event").value(e.start ? "start" : "end");
    j.key("id1").value(e.report.id1);
    j.key("id2").value(e.report.id2);
    j.key("level").value(e.report.level);
    j.key("text").value(e.report.alarm_text);
    j.key("value").value(e.report.value_text);
    j.end_object();
  }
  j.end_array();
  // A restored record has no "line" member at all, rather than one full of zeros.
  if (!from) {
    const LineCounters& c = r.counters;
    j.key("line").begin_object();
    j.key("answers").value(uint64_t{c.answers_accepted});
    j.key("chars_received").value(uint64_t{r.chars_received});
    j.key("chars_sent").value(uint64_t{r.chars_sent});
    j.key("completed_cycles").value(uint64_t{c.completed_cycles});
    j.key("cycle_ms").value(uint64_t{c.last_cycle_ms});
    j.key("frames_sent").value(uint64_t{c.frames_sent});
    // Milliseconds, to compare with "cycle_ms": 96 characters at 9600 baud and 10 bits give 100.
    j.key("line_time_ms").value_double7(line_seconds(r, settings_) * 1000.0);
    j.key("rejected").begin_object();
    // Zero counts are written too, so the set of names stays the same from cycle to cycle.
    for (const RejectionKind* k : rejections_by_name()) j.key(k->name).value(uint64_t{c.*k->field});
    j.end_object();
    j.key("rejections").value(uint64_t{c.rejections()});
    j.key("rtn").begin_object();
    for (unsigned v = 0; v < c.rtn.size(); ++v) {
      // Unlike the rejections, RTNs that did not occur are omitted; a reader must take a missing
      // name as zero.
      if (!c.rtn[v]) continue;
      std::string name;
      append_hex_byte(name, v);
      j.key(name).value(uint64_t{c.rtn[v]});
    }
    j.end_object();
    j.key("superseded").value(uint64_t{c.superseded});
    j.key("timeouts").value(uint64_t{c.timeouts});
    j.end_object();
  }
  j.key("link").begin_array();
  // One entry per change, in the report's order; the array is empty when the link did not change.
  for (bool up : r.link_changes) j.value(up ? "up" : "down");
  j.end_array();
  j.key("record");
  write_record_json(j, rec);
  if (from) {
    j.key("restored").begin_object();
    j.key("entry").value(int64_t{from->entry});
    j.key("file").value(from->file);
    j.key("saved_at").value(from->saved_at);
    j.end_object();
  }
  j.key("values").begin_object();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Lookup& l = values[i];
    j.key(SIGNALS[i]);
    // A member of "values" is a number when read and an object with the reason when refused, so
    // readers must handle both types.
    if (l.ok) {
      j.value(l.value);
    } else {
      j.begin_object().key("refused").value(l.refusal).end_object();
    }
  }
  j.end_object();
  j.end_object();
}

void CyclePrinter::summary(const Runtime& runtime) {
  std::string s;
  // Relies on the runtime holding no more devices than were added to the printer, in the same
  // order, because the name comes from the index.
  for (std::size_t i = 0; i < runtime.size(); ++i) {
    const LineCounters& c = runtime.device(i).counters();
    append_device_name(s, i);
    s += ": ";
    append_count(s, runtime.completed(i), "cycle", "cycles");
    s += ", ";
    append_count(s, c.frames_sent, "frame sent", "frames sent");
    s += ", ";
    append_count(s, c.answers_accepted, "answer", "answers");
    s += ", ";
    append_count(s, c.rejections(), "rejection", "rejections");
    s += ", ";
    append_count(s, c.timeouts, "time-out", "time-outs");
    s += '\n';
  }
  // The totals are plain text in both modes, so with JSON on they go to stderr.
  if (settings_.json)
    std::cerr << s << std::flush;
  else
    out_.write(s);
}
