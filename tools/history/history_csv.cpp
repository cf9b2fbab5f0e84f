/*
 * Formats history entries as CSV with a fixed set of columns. history_csv_row() must produce
 * exactly the cells that history_csv_header() announces, so every branch for absent data writes
 * empty cells in place of values. The alarms cell gathers the set alarm bytes of the record in one
 * text, or the reason why an entry could not be read.
 */
#include "tools/history/history_csv.h"

#include <cstring>

#include "protocol/record.h"
#include "site/hex_text.h"
#include "site/record_fields.h"

namespace {

// A cell as RFC 4180 wants it: quoted when it holds a comma, a quote or a line end.
std::string cell(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    // A quote inside a quoted cell is doubled, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool is_alarm_field(const RecordField& f) {
  // Judged by the part after the last dot. Single bytes qualify by ending in "alarm"; byte lists
  // only by one of four exact names.
  const std::string leaf =
      f.name.substr(f.name.rfind('.') == std::string::npos ? 0 : f.name.rfind('.') + 1);
  if (f.kind == FieldKind::byte)
    return leaf.size() >= 5 && leaf.compare(leaf.size() - 5, 5, "alarm") == 0;
  return f.kind == FieldKind::bytes &&
         (leaf == "p40_44" || leaf == "p41_44" || leaf == "alert_m" || leaf == "alert_p");
}

// "name=01H" for every set alarm byte, list elements with their index.
std::string alarm_flags(const unsigned char* record) {
  std::string out;
  for (const RecordField* f : shown_fields(record, false)) {
    if (!is_alarm_field(*f)) continue;
    const std::size_t n = shown_elements(*f, record, false);
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char v = record[f->offset + i];
      if (v == 0) continue;
      out += out.empty() ? "" : " ";
      out += f->name;
      // Only lists get an index, counted from 0, so the third element of p41_44 appears as
      // p41_44[2].
      if (f->kind == FieldKind::bytes) out += "[" + std::to_string(i) + "]";
      out += "=" + hex_text::byte(v) + "H";
    }
  }
  return out;
}

bool screen_present(const dc_screen_t& s) {
  // A screen with all of these at zero counts as absent, and its cells stay empty instead of
  // showing 0.
  return +s.voltage != 0 || +s.current != 0 || s.m_count != 0 || s.n_count != 0 || s.p_count != 0;
}

}  // namespace

std::string history_csv_header() {
  std::string h = "time,device,dc_voltage,dc_current,dc2_voltage,dc2_current";
  for (int i = 1; i <= AC_CHANNEL_CAPACITY; ++i) {
    const std::string p = ",ac" + std::to_string(i) + "_";
    h += p + "a_v" + p + "b_v" + p + "c_v" + p + "hz";
  }
  return h + ",rectifiers,rectifier_current,alarms\n";
}

std::string history_csv_row(const HistoryEntry& e) {
  std::string row = cell(e.time) + "," + cell(e.device);
  if (!e.intact || e.record.size() != RECORD_SIZE) {
    // Each comma opens one cell after the device. With two AC channels that is 4 + 8 + 2 + 1 = 15,
    // making 17 columns with time and device, and the reason lands in the last one.
    row += std::string(4 + 4 * AC_CHANNEL_CAPACITY + 2 + 1, ',');  // empty cells, then alarms
    return row +
           (e.intact ? "not a " + std::to_string(RECORD_SIZE) + "-byte record"
                     : std::string("damaged entry")) +
           "\n";
  }
  ravo36k_419_Data_t rec;
  // The size was checked above, so the copy fills the record exactly.
  std::memcpy(&rec, e.record.data(), RECORD_SIZE);
  auto num = [](float v) { return "," + float_text(v); };
  row += num(rec.dc.voltage) + num(rec.dc.current);
  row += screen_present(rec.dc2) ? num(rec.dc2.voltage) + num(rec.dc2.current) : ",,";
  for (int i = 0; i < AC_CHANNEL_CAPACITY; ++i) {
    const ac_channel_t& ac = rec.acChannel[i];
    if (i < rec.channel_count)
      row += num(ac.a) + num(ac.b) + num(ac.c) + num(ac.f);
    else
      row += ",,,,";
  }
  // The clamp keeps the loop inside rcChannel; the count column still shows rc_count as stored,
  // even above the capacity.
  const int rectifiers = rec.rc_count < RC_CHANNEL_CAPACITY ? rec.rc_count : RC_CHANNEL_CAPACITY;
  float sum = 0;
  for (int k = 0; k < rectifiers; ++k) sum += rec.rcChannel[k].value;
  row += "," + std::to_string(unsigned{rec.rc_count}) + num(sum);
  return row + "," + cell(alarm_flags(reinterpret_cast<const unsigned char*>(e.record.data()))) +
         "\n";
}
