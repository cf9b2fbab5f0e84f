/*
 * Splits the INFO bytes of answers and commands into named fields with their offsets. For an
 * answer, answer_fields picks a walker by CID1 and CID2, and the walker moves one Walk forward
 * through the bytes, using each count byte it reads to size the list behind it. The Walk appends
 * to the result as it goes and refuses further fields once it has ended, so a walker returns at
 * the first failure. When the walk is over, note_list_fillers adds notes to the collected fields.
 * Commands take a separate path in command_fields, which matches the codes together with the exact
 * INFO length.
 */
#include "tools/info_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "protocol/f32_field.h"
#include "protocol/record.h"
#include "signals/control_commands.h"
#include "tools/record_fields.h"
#include "tools/rtn_text.h"

namespace {

// Walks an INFO front to back, recording each field; the first field that
// does not fit ends the walk, as it ends the decoder.
class Walk {
 public:
  // Both arguments are kept as references and must outlive the Walk.
  Walk(const std::vector<uint8_t>& info, std::vector<InfoField>& out) : info_(info), out_(out) {}

  bool ended() const { return ended_; }
  const uint8_t* at(std::size_t offset) const { return info_.data() + offset; }

  // Takes the next size bytes as one field and returns false when the walk is over. A field that
  // does not fit is still recorded with what is left: 4 bytes wanted with 3 left gives size 3,
  // missing set and stored false, and the walk ends there.
  bool field(std::size_t size, const std::string& name, bool stored, const std::string& note = "") {
    if (ended_) return false;
    if (size == 0) return true;  // an empty list: nothing to show
    InfoField f;
    f.offset = pos_;
    f.name = name;
    f.note = note;
    // pos_ never passes the end, so this subtraction cannot wrap.
    if (size > info_.size() - pos_) {
      f.size = info_.size() - pos_;
      f.missing = true;
      f.note = "missing: " + std::to_string(size) + " bytes announced, " + std::to_string(f.size) +
               " left";
      out_.push_back(f);
      pos_ = info_.size();
      ended_ = true;
      return false;
    }
    f.size = size;
    f.stored = stored;
    out_.push_back(f);
    pos_ += size;
    return true;
  }

  // Reads a one-byte field; v keeps its old value when the byte is not there.
  bool u8(uint8_t& v, const std::string& name, bool stored, const std::string& note = "") {
    if (!field(1, name, stored, note)) return false;
    // field() has already moved pos_ past the byte, so it lies one back.
    v = info_[pos_ - 1];
    return true;
  }

  // A float the decoder replaces when the system does not supply it.
  bool f32_or(const std::string& name, const char* substitute) {
    if (!field(4, name, true)) return false;
    // The four bytes just passed are tested, and the note goes to the entry that field() has just
    // appended.
    if (protocol::not_supplied(at(pos_ - 4)))
      out_.back().note = std::string("not supplied (4 equal bytes): stored as ") + substitute;
    return true;
  }

  // What the decoder leaves unread from here on.
  void rest(const std::string& note) {
    // Setting ended_ makes later calls do nothing, so a walker can give a specific reason first
    // and still finish with its general rest(NOT_READ). Nothing is added when no bytes are left.
    if (ended_ || pos_ >= info_.size()) return;
    InfoField f;
    f.offset = pos_;
    f.size = info_.size() - pos_;
    f.name = "(rest)";
    f.note = note;
    out_.push_back(f);
    pos_ = info_.size();
    ended_ = true;
  }

 private:
  const std::vector<uint8_t>& info_;
  std::vector<InfoField>& out_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

const char* const NOT_READ = "not read by the decoder";

// Counts from one for display, as in "input 3", while index_name keeps the record's zero-based
// index, as in "acChannel[2].".
std::string nth(const char* what, std::size_t i) {
  return std::string(what) + " " + std::to_string(i + 1);
}

std::string index_name(const char* block, std::size_t i) {
  return std::string(block) + "[" + std::to_string(i) + "].";
}

void dataflag(Walk& w, const char* note) { w.field(1, "DATAFLAG", false, note); }

// N | N x (a b c f | P | P x f32) | ac_a ac_b ac_c
void ac_analog(Walk& w) {
  // The result of dataflag() is not checked: on an empty INFO it ends the walk, and the next read
  // then fails.
  dataflag(w, "read by the poll cycle: its bits ask for the switch and alarm states");
  uint8_t inputs = 0;
  if (!w.u8(inputs, "channel_count", true)) return;
  for (std::size_t i = 0; i < inputs; ++i) {
    // Inputs beyond the record's capacity are still stepped over, as one 16-byte field for their
    // four floats, because the offsets of everything behind them depend on it.
    const bool kept = i < static_cast<std::size_t>(AC_CHANNEL_CAPACITY);
    const std::string p = kept ? index_name("acChannel", i) : nth("input", i) + " ";
    if (kept) {
      for (const char* phase : {"a", "b", "c", "f"})
        if (!w.f32_or(p + phase, "0")) return;
    } else if (!w.field(16, p + "a b c f", false, "not stored: the record holds 2 AC inputs")) {
      return;
    }
    uint8_t further = 0;
    if (!w.u8(further, kept ? p + "p40_41_count" : p + "further value count", kept)) return;
    // Each further value is a 4-byte float, so a count of 3 skips 12 bytes.
    if (further > 0 && !w.field(4u * further, nth("input", i) + " further values", false,
                                "not stored: the record has no room for them"))
      return;
  }
  // These three come after the last input, wherever that ends. With one input and no further
  // values ac_a lies at offset 19: DATAFLAG, the input count, 16 bytes of floats and the further
  // value count come before it.
  for (const char* v : {"ac_a", "ac_b", "ac_c"})
    if (!w.f32_or(v, "-0.1")) return;
  w.rest(NOT_READ);
}

// K | K states | U | U states
void ac_switches(Walk& w) {
  dataflag(w, "read by the poll cycle");
  uint8_t airlocks = 0;
  if (!w.u8(airlocks, "ac.airlock_count", true)) return;
  if (airlocks > ac_states_t::AIRLOCK_MAX()) {
    w.rest("not read: the record has no room for airlock states, so the decoder stops here");
    return;
  }
  uint8_t count = 0;
  if (!w.u8(count, "ac.p40_43_count", true)) return;
  // Only the exact count is stored; a shorter list ends the walk just as a longer one does.
  if (count == ac_states_t::P40_43_SIZE())
    w.field(count, "ac.p40_43", true);
  else
    w.rest("not read: the record holds exactly " + std::to_string(ac_states_t::P40_43_SIZE()) +
           " switch states");
  w.rest(NOT_READ);
}

// inputs | 2 x (4 alarms | Q | Q bytes | R | R bytes) | ac_a_alarm ac_b_alarm ac_c_alarm
void ac_alarms(Walk& w) {
  dataflag(w, "read by the poll cycle");
  uint8_t inputs = 0;
  if (!w.u8(inputs, "AC input count", false,
            "not used: the answer carries two input parts whatever it says"))
    return;
  // The loop runs over the record's capacity and not over the count byte just read.
  for (std::size_t i = 0; i < static_cast<std::size_t>(AC_CHANNEL_CAPACITY); ++i) {
    const std::string p = index_name("acChannel", i);
    for (const char* a : {"a_alarm", "b_alarm", "c_alarm", "f_alarm"})
      if (!w.field(1, p + a, true)) return;
    uint8_t unstored = 0;
    if (!w.u8(unstored, nth("input", i) + " switch alarm count", false, "not stored")) return;
    if (unstored > 0 && !w.field(unstored, nth("input", i) + " switch alarms", false,
                                 "not stored: the record has no room for them"))
      return;
    uint8_t count = 0;
    if (!w.u8(count, p + "p40_44_count", true)) return;
    // A list of any other length is stepped over under a display name. Three alarms for the first
    // input become "input 1 further alarms", 3 bytes, not stored.
    const bool fits = count == ac_channel_t::p40_44_SIZE();
    if (count > 0 && !w.field(count, fits ? p + "p40_44" : nth("input", i) + " further alarms",
                              fits, fits ? "" : "not stored: the record holds exactly 8"))
      return;
  }
  for (const char* a : {"ac_a_alarm", "ac_b_alarm", "ac_c_alarm"})
    if (!w.field(1, a, true)) return;
  w.rest(NOT_READ);
}

// DATAFLAG | rc_value | M | M x (value | P | P x f32)
void rectifier_analog(Walk& w) {
  dataflag(w, "read by the poll cycle: its bits ask for the switch and alarm states");
  if (!w.field(4, "rc_value", true)) return;
  uint8_t rectifiers = 0;
  if (!w.u8(rectifiers, "rc_count", true)) return;
  for (std::size_t k = 0; k < rectifiers; ++k) {
    // Rectifiers past the capacity are walked too, so that their bytes appear under "rectifier 41"
    // and so on instead of in the unread rest.
    const bool kept = k < static_cast<std::size_t>(RC_CHANNEL_CAPACITY);
    const std::string p = index_name("rcChannel", k);
    const std::string away = "not stored: the record holds 40 rectifiers";
    if (!w.field(4, kept ? p + "value" : nth("rectifier", k) + " value", kept, kept ? "" : away))
      return;
    uint8_t further = 0;
    if (!w.u8(further, kept ? p + "p41_41_count" : nth("rectifier", k) + " further value count",
              kept, kept ? "" : away))
      return;
    // Further values are stored only for a kept rectifier with exactly the record's number of
    // them. Three values for the first one give a 12-byte field "rectifier 1 further values", with
    // the note that the record holds exactly 4.
    const bool fits = kept && further == rc_channel_t::P41_41_SIZE();
    if (further == 0) continue;
    if (!w.field(4u * further, fits ? p + "p41_41" : nth("rectifier", k) + " further values", fits,
                 fits   ? ""
                 : kept ? "not stored: the record holds exactly 4"
                        : away))
      return;
  }
  w.rest(NOT_READ);
}

// DATAFLAG | count | rc_count x (state[3] | U | U bytes)  or  (alarm | W | W bytes)
void rectifier_parts(Walk& w, const AnswerContext& ctx, bool alarms) {
  dataflag(w, "read by the poll cycle");
  // The number of parts comes from the context, limited to the record's capacity. With an rc_count
  // of 50 and room for 40, the walk covers 40 parts and leaves the other bytes to rest(); a count
  // of zero or less walks none.
  const int parts = std::min(ctx.rc_count, RC_CHANNEL_CAPACITY);
  uint8_t count = 0;
  if (!w.u8(count, "rectifier count", false,
            "not used: the decoder walks rc_count (" + std::to_string(ctx.rc_count) + ") parts"))
    return;
  for (int k = 0; k < parts; ++k) {
    const std::string p = index_name("rcChannel", static_cast<std::size_t>(k));
    // The two answers differ only here and in the list behind it: one alarm byte against three
    // state bytes.
    if (!(alarms ? w.field(1, p + "alarm", true) : w.field(3, p + "state", true))) return;
    const char* list = alarms ? "p41_44" : "p41_43";
    const unsigned capacity = alarms ? rc_channel_t::P41_44_SIZE() : rc_channel_t::P41_43_SIZE();
    uint8_t n = 0;
    if (!w.u8(n, p + list + "_count", true)) return;
    // The list is stored only at its exact length; any other nonempty list is skipped and the walk
    // goes on with the next rectifier.
    const bool fits = n == capacity;
    if (n > 0 &&
        !w.field(n, fits ? p + list : nth("rectifier", k) + " further bytes", fits,
                 fits ? "" : "not stored: the record holds exactly " + std::to_string(capacity)))
      return;
  }
  w.rest(NOT_READ);
}

// voltage current | M | M x f32 | N | N x f32 | P | P x f32; false when the decoder fails.
bool dc_analog_screen(Walk& w, const std::string& s) {
  if (!w.field(4, s + ".voltage", true) || !w.field(4, s + ".current", true)) return false;
  struct List {
    const char* name;
    unsigned capacity;
  };
  for (const List& l : {List{"m", dc_screen_t::M_SIZE()}, List{"n", dc_screen_t::N_SIZE()}}) {
    uint8_t n = 0;
    if (!w.u8(n, s + "." + l.name + "_count", true)) return false;
    // Unlike the rectifier lists, a list shorter than the capacity is stored. A longer one is
    // skipped whole, and the walk continues behind it.
    const bool fits = n <= l.capacity;
    if (!w.field(4u * n, s + "." + l.name, fits,
                 fits ? "" : "not stored: more than " + std::to_string(l.capacity) + " values"))
      return false;
  }
  uint8_t p = 0;
  if (!w.u8(p, s + ".p_count", true)) return false;
  // Too many values here end the walk instead of being skipped. The result is still true, so dc()
  // may try a second screen, but its first field fails on the ended walk and adds nothing.
  if (p > dc_screen_t::P_SIZE()) {
    w.rest("not read: more than 3 values; the decoder takes the rest of the answer as used");
    return true;
  }
  return w.field(4u * p, s + ".p", true);
}

// alarm | A | A bytes | B | B bytes
bool dc_alarm_screen(Walk& w, const std::string& s) {
  if (!w.field(1, s + ".alarm", true)) return false;
  struct List {
    const char* name;
    unsigned capacity;
  };
  for (const List& l : {List{"alert_m", dc_screen_t::ALERT_M_SIZE()},
                        List{"alert_p", dc_screen_t::ALERT_P_SIZE()}}) {
    // A list longer than the record's room still counts as stored. The field covers all n bytes,
    // and its note says how many of them are kept.
    uint8_t n = 0;
    if (!w.u8(n, s + "." + l.name + "_count", true)) return false;
    if (!w.field(n, s + "." + l.name, true,
                 n > l.capacity ? "the first " + std::to_string(l.capacity) + " stored" : ""))
      return false;
  }
  return true;
}

// DATAFLAG | [count] | screen | [screen 2]
void dc(Walk& w, const AnswerContext& ctx, bool alarms) {
  dataflag(w, "read by the poll cycle");
  uint8_t count = 0;
  // Without a count byte in the layout, count stays 0 and one screen is walked.
  if (ctx.dc_count_byte && !w.u8(count, "DC screen count", false, "screens in this answer")) return;
  const auto screen = alarms ? dc_alarm_screen : dc_analog_screen;
  // Counts of 0 and 1 both give one screen. A count of 3 gives dc and dc2, and the third screen's
  // bytes fall into the unread rest.
  if (screen(w, "dc") && count >= 2) screen(w, "dc2");
  w.rest(NOT_READ);
}

// 4 equal bytes in a stored float list: the decoder's substitute.
void note_list_fillers(std::vector<InfoField>& fields, const std::vector<uint8_t>& info) {
  for (InfoField& f : fields) {
    // A missing field is never marked stored, so the fields examined below lie whole within info.
    // One that already has a note keeps it.
    if (!f.stored || !f.note.empty()) continue;
    // Compares the end of the name, so rcChannel[0].p41_41 matches and its p41_41_count does not.
    const bool rc = f.name.size() > 7 && f.name.compare(f.name.size() - 7, 7, ".p41_41") == 0;
    const bool dc = f.name == "dc.p" || f.name == "dc2.p";
    if (!rc && !dc) continue;
    std::string which;
    // Goes through the floats and collects their positions counted from one. If the second and
    // third of three are fillers, the note begins "value 2, 3 not supplied".
    for (std::size_t k = 0; k * 4 < f.size; ++k) {
      const uint8_t* b = info.data() + f.offset + 4 * k;
      // The two kinds of list have different tests as well as different substitutes, so they must
      // not be merged.
      if (rc ? protocol::all_equal(b) : protocol::not_supplied(b))
        which += (which.empty() ? "" : ", ") + std::to_string(k + 1);
    }
    if (!which.empty())
      f.note = "value " + which + " not supplied (4 equal bytes): stored as " + (rc ? "0" : "-0.1");
  }
}

const char* group_name(uint8_t cid1) {
  switch (cid1) {
    case 0x40:
      return "AC distribution";
    case 0x41:
      return "rectifiers";
    case 0x42:
      return "DC distribution";
    default:
      return "";
  }
}

std::string parameter_text(uint8_t type) {
  // Finds the signal by encoding a setting for each known id and comparing the type byte that
  // comes out, so this tool needs no table of its own. The value 0 is only there to complete the
  // request.
  for (std::string_view id : signals::parameter_signal_ids()) {
    const std::string request = "{\"signal_id\":\"" + std::string(id) + "\",\"SetValue\":\"0\"}";
    if (signals::encode_parameter_setting(request).info[0] == type)
      return hex_h(type) + ": signal " + std::string(id);
  }
  return hex_h(type) + ": not a parameter the driver sets";
}

std::string remote_text(uint8_t a, uint8_t b) {
  // Searches in the same way through the encoder. An id for which it yields nothing is passed
  // over, and the first match wins.
  for (std::string_view id : signals::remote_control_ids()) {
    const auto info = signals::encode_remote_control(id);
    if (info && (*info)[0] == a && (*info)[1] == b) return "control " + std::string(id);
  }
  return "not a control the driver sends";
}

}  // namespace

// The switch in answer_fields relies on this check, because its default branch takes whatever pair
// is left.
bool is_data_command(uint8_t cid1, uint8_t cid2) {
  return cid1 >= 0x40 && cid1 <= 0x42 && (cid2 == 0x41 || cid2 == 0x43 || cid2 == 0x44);
}

std::string command_name(uint8_t cid1, uint8_t cid2) {
  const std::string group = group_name(cid1);
  if (group.empty()) return "";
  switch (cid2) {
    case 0x41:
      return group + " analog values";
    case 0x43:
      return group + " switch states";
    case 0x44:
      return group + " alarm states";
    case 0x45:
      // A code known for one group only gives an empty name for the others: 41H/45H has a name,
      // 40H/45H has none.
      return cid1 == 0x41 ? "rectifier remote control" : "";
    case 0x48:
      return cid1 == 0x42 ? "DC parameter setting" : "";
    case 0x4E:
      return cid1 == 0x41 ? "set time" : "";
    default:
      return "";
  }
}

std::vector<InfoField> answer_fields(uint8_t cid1, uint8_t cid2, const std::vector<uint8_t>& info,
                                     const AnswerContext& ctx) {
  std::vector<InfoField> out;
  Walk w(info, out);
  if (!is_data_command(cid1, cid2)) {
    w.rest("not read by the driver");
    return out;
  }
  // Joins both codes into one number, so 41H and 43H select 0x4143.
  switch (cid1 << 8 | cid2) {
    case 0x4041:
      ac_analog(w);
      break;
    case 0x4043:
      ac_switches(w);
      break;
    case 0x4044:
      ac_alarms(w);
      break;
    case 0x4141:
      rectifier_analog(w);
      break;
    case 0x4143:
      rectifier_parts(w, ctx, false);
      break;
    case 0x4144:
      rectifier_parts(w, ctx, true);
      break;
    case 0x4241:
      dc(w, ctx, false);
      break;
    // After the check above, 42H with 43H or 44H remains, and both are walked as alarm screens.
    default:
      dc(w, ctx, true);
      break;
  }
  // Must follow the walk, as it selects fields by their final name, stored flag and note.
  note_list_fillers(out, info);
  return out;
}

std::vector<CommandField> command_fields(uint8_t cid1, uint8_t cid2,
                                         const std::vector<uint8_t>& info) {
  std::vector<CommandField> out;
  const auto add = [&](std::size_t offset, std::size_t size, const char* name, std::string value) {
    out.push_back({offset, size, name, std::move(value)});
  };
  const std::size_t n = info.size();
  // Each branch asks for the exact length, so the fixed indexes below stay within info. A known
  // command of another length ends up as one "INFO" field without a value, and an empty INFO gives
  // no fields.
  if (is_data_command(cid1, cid2) && n == 1) {
    add(0, 1, "command group", std::to_string(info[0]));
  } else if (cid1 == 0x41 && cid2 == 0x4E && n == 7) {
    const char* names[] = {"month", "day", "hour", "minute", "second"};
    // The year has its high byte first: 07H D0H is 7 * 256 + 208 = 2000. The five single bytes
    // follow from offset 2.
    add(0, 2, "year", std::to_string(info[0] << 8 | info[1]));
    for (std::size_t i = 0; i < 5; ++i) add(2 + i, 1, names[i], std::to_string(info[2 + i]));
  } else if (cid1 == 0x42 && cid2 == 0x48 && n == 5) {
    add(0, 1, "parameter", parameter_text(info[0]));
    add(1, 4, "value", float_text(protocol::f32_value(info.data() + 1)));
  } else if (cid1 == 0x41 && cid2 == 0x45 && n == 2) {
    add(0, 2, "control", remote_text(info[0], info[1]));
  } else if (n > 0) {
    add(0, n, "INFO", "");
  }
  return out;
}
