/*
 * Decodes frames one after another while keeping the state that gives an answer its meaning: the
 * last command, the record filled so far, the DC layout and whether the rectifier count is known.
 * decode() checks a frame, tells commands from answers and pairs them; an answer without a command
 * goes to read_lone_answer, which may try several decoders. All these paths meet in decode_info,
 * which runs the protocol decoder on the session's record and turns the reported fields into rows.
 * The order of frames therefore matters, since each decoded answer can change how later ones are
 * read.
 */
#include "tools/decode/decode_session.h"

#include <cstdio>
#include <cstring>

#include "protocol/f32_field.h"
#include "site/rtn_text.h"

namespace {

// A command carries CID2 where an answer carries RTN: values an RTN can take
// mark an answer.
bool is_rtn(uint8_t v) { return v <= 0x06 || (v >= 0x80 && v <= 0xEF); }

// The caller has to make sure that at + n stays within info; n = 0 gives an empty string.
std::string hex_bytes(const std::vector<uint8_t>& info, std::size_t at, std::size_t n) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", info[at + i]);
    s += (i ? " " : "") + std::string(buf);
  }
  return s;
}

std::string dataflag_text(uint8_t flag) {
  std::string s = hex_h(flag);
  std::string changes;
  if (flag & poll::SWITCHES_CHANGED) changes = "switch states changed";
  if (flag & poll::ALARMS_CHANGED)
    changes += std::string(changes.empty() ? "" : ", ") + "alarms changed";
  return s + (changes.empty() ? "" : " (" + changes + ")");
}

std::string command_text(uint8_t cid1, uint8_t cid2) { return hex_h(cid1) + "/" + hex_h(cid2); }

// Every field the decoders' byte reader reported, in INFO order.
struct FieldLog : protocol::FieldTap {
  std::vector<protocol::FieldSeen> fields;
  void seen(const protocol::FieldSeen& f) override { fields.push_back(f); }
};

// Matches only the first byte of a record field; an offset inside a field finds nothing.
const RecordField* record_field_at(std::size_t offset) {
  for (const RecordField& f : record_fields())
    if (f.offset == offset) return &f;
  return nullptr;
}

// The record field a reported field lands in (or would land in).
const RecordField* destination(const protocol::FieldSeen& f, const ravo36k_419_Data_t& rec) {
  // The decoder reports an address, and its distance from the start of the record identifies the
  // field. This works only when rec is the very object the decoder wrote to and not a copy. An
  // address outside it, or none, gives null.
  if (f.label.dest == nullptr) return nullptr;
  const auto* base = reinterpret_cast<const unsigned char*>(&rec);
  const auto* at = static_cast<const unsigned char*>(f.label.dest);
  if (at < base || at >= base + sizeof rec) return nullptr;
  return record_field_at(static_cast<std::size_t>(at - base));
}

// Part numbers start at 0 and are printed from 1: part 0 under CID1 40H gives "input 1 ...", under
// another CID1 "rectifier 1 ...". A negative part means that the field belongs to the answer as a
// whole.
std::string part_name(const protocol::FieldSeen& f, uint8_t cid1) {
  const std::string what = f.label.what != nullptr ? f.label.what : "";
  if (f.label.part < 0) return what;
  return std::string(cid1 == 0x40 ? "input " : "rectifier ") + std::to_string(f.label.part + 1) +
         " " + what;
}

std::string count_text(std::size_t n) { return std::to_string(n); }

// The floats the decoder replaced by their substitute, as the record now holds them.
std::string substituted_note(uint32_t mask, const RecordField& r, const unsigned char* record) {
  std::string which;
  float substitute = 0;
  bool first = true;
  // Bit k of the mask stands for the float at 4 * k bytes into the field: a mask of 5 has bits 0
  // and 2 set and reads "value 1, 3 not supplied". The first marked float supplies the substitute
  // named in the note, so the mask must not be 0.
  for (std::size_t k = 0; k < 32; ++k) {
    if ((mask & (1u << k)) == 0) continue;
    if (first) substitute = protocol::f32_value(record + r.offset + 4 * k);
    first = false;
    which += (which.empty() ? "" : ", ") + std::to_string(k + 1);
  }
  const std::string as = "(4 equal bytes): stored as " + float_text(substitute);
  if (r.kind != FieldKind::f32_list) return "not supplied " + as;
  return "value " + which + " not supplied " + as;
}

// Chosen by the label's text, so these strings have to stay equal to the labels the decoders
// report; a label that matches none gets "not stored".
std::string filler_note(const std::string& what, uint8_t cid1, uint8_t cid2,
                        const ravo36k_419_Data_t& rec) {
  // The analog answers' DATAFLAG decides which state and alarm commands follow.
  if (what == "DATAFLAG")
    return cid1 != 0x42 && cid2 == 0x41
               ? "read by the poll cycle: its bits ask for the switch and alarm states"
               : "read by the poll cycle";
  if (what == "AC input count")
    return "not used: the answer carries two input parts whatever it says";
  if (what == "rectifier count")
    return "not used: the decoder walks rc_count (" + std::to_string(rec.rc_count) + ") parts";
  if (what == "DC screen count") return "screens in this answer";
  return "not stored";
}

// Explains what became of a field when its value alone would mislead; a plainly stored field gets
// an empty note. r is null when the field has no place in the record, and the wording then falls
// back on CID1 to name what ran out of room.
std::string note_for(const protocol::FieldSeen& f, const RecordField* r, uint8_t cid1, uint8_t cid2,
                     const ravo36k_419_Data_t& rec) {
  using protocol::FieldFate;
  const std::string what = f.label.what != nullptr ? f.label.what : "";
  switch (f.label.fate) {
    case FieldFate::stored:
      // Substituted values come before the size test, so a list that is both longer than the
      // record and partly substituted shows the substitution note.
      if (r != nullptr && f.substituted != 0)
        return substituted_note(f.substituted, *r, reinterpret_cast<const unsigned char*>(&rec));
      if (r != nullptr && static_cast<std::size_t>(f.size) > r->size)
        return "the first " + count_text(r->capacity()) + " stored";
      return "";
    case FieldFate::filler:
      return filler_note(what, cid1, cid2, rec);
    case FieldFate::no_room:
      return "not stored: the record has no room for them";
    case FieldFate::beyond_capacity:
      if (r == nullptr)
        return cid1 == 0x40 ? "not stored: the record holds " + count_text(AC_CHANNEL_CAPACITY) +
                                  " AC inputs"
                            : "not stored: the record holds " + count_text(RC_CHANNEL_CAPACITY) +
                                  " rectifiers";
      if (cid1 == 0x42) return "not stored: more than " + count_text(r->capacity()) + " values";
      return "not stored: the record holds exactly " + count_text(r->capacity());
    case FieldFate::cut_short:
      return "missing: " + std::to_string(f.announced) + " bytes announced, " +
             std::to_string(f.size) + " left";
    case FieldFate::not_read:
      if (what == "airlock states")
        return "not read: the record has no room for airlock states, so the decoder stops here";
      if (r != nullptr && cid1 == 0x42)
        return "not read: more than " + count_text(r->capacity()) +
               " values; the decoder takes the rest of the answer as used";
      if (r != nullptr)
        return "not read: the record holds exactly " + count_text(r->capacity()) + " switch states";
      return "not read by the decoder";
  }
  return "";
}

// The reported fields with their names and notes; a report of no bytes that
// the decoder had room for (an empty list) shows nothing.
std::vector<InfoField> named_fields(const std::vector<protocol::FieldSeen>& seen,
                                    const ravo36k_419_Data_t& rec, uint8_t cid1, uint8_t cid2) {
  std::vector<InfoField> out;
  for (const protocol::FieldSeen& f : seen) {
    const RecordField* r = destination(f, rec);
    InfoField field;
    field.offset = static_cast<std::size_t>(f.offset);
    field.size = static_cast<std::size_t>(f.size);
    // The record's own name takes precedence because show_fields finds the record field again by
    // this name.
    field.name = r != nullptr ? r->name : part_name(f, cid1);
    // Having a place in the record is not enough: a value that was cut short or beyond the
    // capacity has one too but was not written there.
    field.stored = r != nullptr && f.label.fate == protocol::FieldFate::stored;
    field.missing = f.label.fate == protocol::FieldFate::cut_short;
    field.note = note_for(f, r, cid1, cid2, rec);
    out.push_back(field);
  }
  return out;
}

}  // namespace

// Gives the first failure in the order the checks depend on each other: readable at all, then the
// frame's own checks, then the pairing. The result is empty when none of them failed.
std::string DecodedFrame::problem() const {
  if (!check.readable) return "not a frame: " + check.unreadable;
  if (!check.accepted()) return "rejected: " + check.rejection();
  return mismatch;
}

// A layout given by the user is in force from the first frame; otherwise it stays unknown until a
// decoder detects it.
DecodeSession::DecodeSession(const DecodeOptions& options) : options_(options) {
  settings_.dc_layout = options.dc_layout;
  if (settings_.dc_layout != poll::DC_LAYOUT_UNKNOWN) layout_origin_ = "as given with --layout";
}

// Takes frames in capture order. A command replaces the pending one even if that was never
// answered, and an accepted answer that fits the pending command uses it up, so a second answer in
// a row is treated as one without a command.
DecodedFrame DecodeSession::decode(const FrameText& text) {
  DecodedFrame d;
  d.number = ++count_;
  d.text = text;
  if (text.noise) return d;
  d.check = check_frame(text.body);
  const FrameCheck& c = d.check;
  if (!c.readable) return d;
  // A capture that records the direction settles the question. Without it the CID2 byte decides:
  // 41H is read as a command, 00H or 80H as an answer.
  d.answer = text.direction ? text.direction == 'r' : is_rtn(c.cid2);
  if (!d.answer) {
    if (c.accepted()) d.command_fields = command_fields(c.cid1, c.cid2, c.info);
    // Stored even when the command fails its checks, so that the next answer is still compared
    // with it.
    pending_ = Command{d.number, c.adr, c.cid1, c.cid2};
    return d;
  }
  if (!c.accepted()) return d;  // the driver goes on waiting for its answer
  if (!pending_) {
    read_lone_answer(d);
    return d;
  }
  // The pending command is left in place on a mismatch, so the right answer can still follow
  // later.
  if (c.adr != pending_->adr || c.cid1 != pending_->cid1) {
    d.mismatch = "does not answer the command of frame " + std::to_string(pending_->number) + " (" +
                 command_text(pending_->cid1, pending_->cid2) + " to ADR " + hex_h(pending_->adr) +
                 "): the driver drops it as " +
                 (c.adr != pending_->adr ? "wrong ADR" : "unexpected CID1");
    return d;
  }
  // Copied before the reset, because the reset destroys the stored command that read_answer still
  // needs.
  const Command cmd = *pending_;
  pending_.reset();
  read_answer(d, cmd);
  return d;
}

void DecodeSession::read_answer(DecodedFrame& d, const Command& cmd) {
  d.command_number = cmd.number;
  d.command_cid2 = cmd.cid2;
  // In an answer the cid2 position holds RTN, so the command's CID2 has to come from the stored
  // command.
  const uint8_t rtn = d.check.cid2;
  if (rtn != 0) {
    d.notes.push_back("error answer: the driver takes it as the answer, with no INFO");
    return;
  }
  if (protocol::has_decoder(cmd.cid1, cmd.cid2)) {
    decode_info(d, cmd.cid1, cmd.cid2);
    return;
  }
  d.notes.push_back("the driver counts it as the control command's answer");
  if (d.check.info.empty()) return;
  InfoField rest;
  rest.size = d.check.info.size();
  rest.name = "(rest)";
  rest.note = "not read by the driver";
  show_fields(d, {rest});
}

// Uses the command named by --as if there is one and otherwise tries the decoders. A CID2 of 0 in
// the options means that nothing was named, and a CID1 of 0 that any CID1 is accepted.
void DecodeSession::read_lone_answer(DecodedFrame& d) {
  const FrameCheck& c = d.check;
  const bool named = options_.as_cid2 != 0;
  if (named && options_.as_cid1 != 0 && options_.as_cid1 != c.cid1) {
    d.notes.push_back("no command before it, and --as names " +
                      command_text(options_.as_cid1, options_.as_cid2) + " while it carries CID1 " +
                      hex_h(c.cid1));
    return;
  }
  // An error answer is not decoded in either case. Without --as the answer also needs a CID1 that
  // has a 41H decoder, or there would be nothing to try.
  if (c.cid2 != 0 || (!named && !protocol::has_decoder(c.cid1, 0x41))) {
    d.notes.push_back("no command before it: give the command frame first to read its INFO");
    return;
  }
  d.inferred = true;
  if (named) {
    d.command_cid2 = options_.as_cid2;
    d.as_given = true;
    d.inferred_from = "as given with --as";
    if (protocol::has_decoder(c.cid1, d.command_cid2)) decode_info(d, c.cid1, d.command_cid2);
    return;
  }
  infer(d);
}

// Tries the answer as each answer its CID1 allows, each on a copy of the
// session's record, and keeps the one whose walk ends at the end of INFO.
void DecodeSession::infer(DecodedFrame& d) {
  const FrameCheck& c = d.check;
  const std::size_t size = c.info.size();
  // A trial decode writes to these four members, so they are saved here and put back after each
  // try; otherwise one candidate's values would leak into the next and into later frames. Decoder
  // state added to the session has to join this list if a trial can change it.
  const ravo36k_419_Data_t record = record_;
  const protocol::AnswerSettings settings = settings_;
  const std::string origin = layout_origin_;
  const bool rc_known = rc_count_known_;
  const auto restore = [&] {
    record_ = record;
    settings_ = settings;
    layout_origin_ = origin;
    rc_count_known_ = rc_known;
  };
  std::vector<uint8_t> fitting;
  for (uint8_t cid2 : {0x41, 0x43, 0x44}) {
    if (!protocol::has_decoder(c.cid1, cid2)) continue;
    // Works on a copy of the frame, so notes and fields of a failed try do not end up in the
    // result.
    DecodedFrame trial = d;
    decode_info(trial, c.cid1, cid2);
    restore();
    DecodedFrame::Candidate k;
    k.cid2 = cid2;
    k.decoder = trial.decoder;
    k.end = trial.decoder_result;
    // Fitting means that the walk ends exactly at the end of INFO: for 75 bytes an end of 75 fits,
    // 40 stops early and a negative end was refused.
    k.fits = k.end == static_cast<int>(size);
    if (k.end < 0) {
      // The last field reported before a refusal is where the decoder gave up, and its note says
      // what was missing.
      const ShownField* cut = trial.fields.empty() ? nullptr : &trial.fields.back();
      k.reached =
          "refused (-1) at " + (cut ? cut->field.name + ", byte " +
                                          std::to_string(cut->field.offset) + ": " + cut->field.note
                                    : std::string("the start"));
    } else {
      k.reached = k.fits ? "walks all " + std::to_string(size) + " bytes"
                         : "ends at byte " + std::to_string(k.end) + " of " + std::to_string(size);
    }
    for (const ShownField& f : trial.fields) {
      // Only values with a place in the record count. The limit is tested before adding, so the
      // text may pass 60 characters by one last entry.
      if (!f.record || k.brief.size() > 60) continue;
      k.brief += (k.brief.empty() ? "" : ", ") + f.field.name + " " + f.value;
    }
    if (k.fits) fitting.push_back(cid2);
    d.candidates.push_back(k);
  }
  std::string kinds;
  for (const DecodedFrame::Candidate& k : d.candidates)
    kinds += (kinds.empty() ? "" : ", ") + command_text(c.cid1, k.cid2);
  if (fitting.size() == 1) {
    d.command_cid2 = fitting[0];
    d.inferred_from = "no command before it; of " + kinds + " only " +
                      command_text(c.cid1, fitting[0]) + " walks the INFO to its end";
    // Decoded once more, this time without restoring, so that the session keeps the values, as it
    // does for an answer with a command.
    decode_info(d, c.cid1, fitting[0]);
    return;
  }
  // With no fit, or more than one, nothing is decoded and the session stays as it was; the
  // candidates remain in the frame for the reader to choose from.
  d.inferred = false;
  d.inferred_from =
      fitting.empty() ? "no command before it, and none of " + kinds + " walks the INFO to its end"
                      : "no command before it, and several answers walk the INFO "
                        "to its end; give the command frame first, or --as";
}

// Adds the layout in use to the frame's notes. before is the layout from ahead of the read: a
// change from unknown to known means that this very frame decided it, and the frame's number is
// remembered as the origin for later notes.
void DecodeSession::note_dc_layout(DecodedFrame& d, int32_t before) {
  const int32_t layout = settings_.dc_layout;
  if (before == poll::DC_LAYOUT_UNKNOWN && layout != poll::DC_LAYOUT_UNKNOWN)
    layout_origin_ = "detected from frame " + std::to_string(d.number) +
                     (layout == poll::DC_LAYOUT_NO_COUNT ? ": a DC voltage follows DATAFLAG"
                                                         : ": no DC voltage follows DATAFLAG");
  const bool count = layout != poll::DC_LAYOUT_NO_COUNT;
  d.notes.push_back(std::string("DC layout: ") +
                    (count ? "with the screen count byte" : "without the screen count byte") +
                    " (" +
                    (layout == poll::DC_LAYOUT_UNKNOWN
                         ? "not known yet; the driver reads it so until a 42H/41H answer decides"
                         : layout_origin_) +
                    ")");
}

void DecodeSession::decode_info(DecodedFrame& d, uint8_t cid1, uint8_t cid2) {
  const std::vector<uint8_t>& info = d.check.info;
  if ((cid1 << 8 | cid2) == 0x4143 || (cid1 << 8 | cid2) == 0x4144) {
    if (!rc_count_known_ && info.size() >= 2) {
      // The decoders for 41H/43H and 41H/44H walk rc_count parts, so without an earlier 41H/41H
      // answer the count comes from INFO byte 1. The known flag stays false, so the next such
      // answer brings its own count again.
      record_.rc_count = info[1];
      d.notes.push_back("rc_count " + std::to_string(info[1]) +
                        " taken from this answer's count byte: no 41H/41H answer came before it");
    }
  }
  if ((cid1 << 8 | cid2) == 0x4141) rc_count_known_ = true;

  static const uint8_t none[1] = {0};  // an empty INFO still has an address to start from
  const poll::Info all{info.empty() ? none : info.data(), static_cast<int>(info.size())};
  FieldLog log;
  // Taken before the read, because the decoder may settle the layout in settings_ during it.
  const int32_t layout_before = settings_.dc_layout;
  const protocol::AnswerRead read =
      protocol::read_answer(record_, cid1, cid2, all, settings_, {&diagnostics_, &log, 0});
  if (cid1 == 0x42) note_dc_layout(d, layout_before);
  d.decoder = read.decoder;
  d.decoder_result = read.end;
  // Comes after the read, since the notes and values are taken from the record as the decoder left
  // it.
  show_fields(d, named_fields(log.fields, record_, cid1, cid2));
}

// A stored field shows what the record now holds, substitutes included, and not a fresh reading of
// its bytes. Other fields are read from INFO by size: one byte as a number, four as a float,
// DATAFLAG with its meaning; any other size shows bytes only. A missing field gets no value, since
// INFO may end before it does.
void DecodeSession::show_fields(DecodedFrame& d, const std::vector<InfoField>& fields) {
  const std::vector<uint8_t>& info = d.check.info;
  const auto* rec = reinterpret_cast<const unsigned char*>(&record_);
  for (const InfoField& f : fields) {
    ShownField s;
    s.field = f;
    s.bytes = hex_bytes(info, f.offset, f.size);
    if (f.stored) s.record = find_record_field(f.name);
    if (s.record) {
      s.value = field_value_text(*s.record, rec);
      s.json_value = field_value_json(*s.record, rec);
    } else if (!f.missing && f.name == "DATAFLAG") {
      s.value = dataflag_text(info[f.offset]);
      s.json_value = unsigned{info[f.offset]};
    } else if (!f.missing && f.size == 1) {
      s.value = std::to_string(info[f.offset]);
      s.json_value = unsigned{info[f.offset]};
    } else if (!f.missing && f.size == 4) {
      const float v = protocol::f32_value(info.data() + f.offset);
      s.value = float_text(v);
      s.json_value = static_cast<double>(v);
    }
    d.fields.push_back(s);
  }
}
