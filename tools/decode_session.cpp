/*
 * Replays a sequence of frames through the driver's own parsers and records for each frame what
 * was read from it. decode() sorts frames into commands and answers, remembers the latest command
 * in pending_, and hands a matching answer to read_answer(), which needs that command because an
 * answer does not say what it answers. decode_info() then runs the parser into record_, and
 * show_fields() afterwards reads the stored values back out of it. record_, the DC layout and the
 * rectifier count carry over between frames, so frames must come in captured order.
 */
#include "tools/decode_session.h"

#include <cstdio>

#include "protocol/ac_decoders.h"
#include "protocol/dc_decoders.h"
#include "protocol/f32_field.h"
#include "protocol/rectifier_decoders.h"
#include "tools/rtn_text.h"

namespace {

// A command carries CID2 where an answer carries RTN: values an RTN can take
// mark an answer.
bool is_rtn(uint8_t v) { return v <= 0x06 || (v >= 0x80 && v <= 0xEF); }

// There is no bounds check: at + n must not exceed info.size(). With n of 0 the result is empty;
// otherwise the bytes are separated by single spaces, such as "01 0A".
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

// The end of a decoder's walk as an INFO offset, or -1.
int walked(int result, int start) { return result < 0 ? -1 : result + start; }

}  // namespace

// The tests run from the outermost failure inwards, since the checks mean nothing on an unreadable
// frame and a mismatch is only looked for on an accepted one. The text is empty when none applies.
std::string DecodedFrame::problem() const {
  if (!check.readable) return "not a frame: " + check.unreadable;
  if (!check.accepted()) return "rejected: " + check.rejection();
  return mismatch;
}

DecodeSession::DecodeSession(const DecodeOptions& options) : dc_layout_(options.dc_layout) {
  if (dc_layout_ != poll::DC_LAYOUT_UNKNOWN) layout_origin_ = "as given with --layout";
}

DecodedFrame DecodeSession::decode(const FrameText& text) {
  DecodedFrame d;
  d.number = ++count_;
  d.text = text;
  if (text.noise) return d;
  d.check = check_frame(text.body);
  const FrameCheck& c = d.check;
  if (!c.readable) return d;
  // A direction from a capture decides outright. Without one the CID2 byte does: 00H is taken as
  // an RTN and so an answer, 41H as a command.
  d.answer = text.direction ? text.direction == 'r' : is_rtn(c.cid2);
  if (!d.answer) {
    if (c.accepted()) d.command_fields = command_fields(c.cid1, c.cid2, c.info);
    // A readable command replaces the pending one even when its checks fail; only the reading of
    // its INFO fields depends on acceptance.
    pending_ = Command{d.number, c.adr, c.cid1, c.cid2};
    return d;
  }
  if (!c.accepted()) return d;  // the driver goes on waiting for its answer
  if (!pending_) {
    d.notes.push_back("no command before it: give the command frame first to read its INFO");
    return d;
  }
  // pending_ is kept on a mismatch, so a later frame can still answer the command. When both ADR
  // and CID1 differ, the text names the ADR.
  if (c.adr != pending_->adr || c.cid1 != pending_->cid1) {
    d.mismatch = "does not answer the command of frame " + std::to_string(pending_->number) + " (" +
                 command_text(pending_->cid1, pending_->cid2) + " to ADR " + hex_h(pending_->adr) +
                 "): the driver drops it as " +
                 (c.adr != pending_->adr ? "wrong ADR" : "unexpected CID1");
    return d;
  }
  // Copied before the reset, which destroys the original. Each command takes one answer: a second
  // one finds nothing pending and gets the note above instead of fields.
  const Command cmd = *pending_;
  pending_.reset();
  read_answer(d, cmd);
  return d;
}

void DecodeSession::read_answer(DecodedFrame& d, const Command& cmd) {
  d.command_number = cmd.number;
  d.command_cid2 = cmd.cid2;
  // In an answer the CID2 position holds the RTN, which is why the command's codes are passed
  // along separately.
  const uint8_t rtn = d.check.cid2;
  if (rtn != 0) {
    d.notes.push_back("error answer: the driver takes it as the answer, with no INFO");
    return;
  }
  if (is_data_command(cmd.cid1, cmd.cid2)) {
    decode_info(d, cmd.cid1, cmd.cid2);
    return;
  }
  d.notes.push_back("the driver counts it as the control command's answer");
  if (!d.check.info.empty()) show_fields(d, answer_fields(cmd.cid1, cmd.cid2, d.check.info, {}));
}

bool DecodeSession::dc_count_byte(DecodedFrame& d, const std::vector<uint8_t>& info) {
  // Detection needs a 41H answer and stops once a layout is known, so a layout given in the
  // options is never overridden. It relies on read_answer() having set d.command_cid2 first.
  if (dc_layout_ == poll::DC_LAYOUT_UNKNOWN && d.command_cid2 == 0x41) {
    static const uint8_t none[1] = {0};
    dc_layout_ =
        poll::detect_dc_layout({info.empty() ? none : info.data(), static_cast<int>(info.size())});
    if (dc_layout_ != poll::DC_LAYOUT_UNKNOWN)
      layout_origin_ =
          "detected from frame " + std::to_string(d.number) +
          (dc_layout_ == poll::DC_LAYOUT_NO_COUNT ? ": a DC voltage follows DATAFLAG"
                                                  : ": no DC voltage follows DATAFLAG");
  }
  // An unknown layout counts as having the byte; only DC_LAYOUT_NO_COUNT turns it off.
  const bool count = dc_layout_ != poll::DC_LAYOUT_NO_COUNT;
  d.notes.push_back(std::string("DC layout: ") +
                    (count ? "with the screen count byte" : "without the screen count byte") +
                    " (" +
                    (dc_layout_ == poll::DC_LAYOUT_UNKNOWN
                         ? "not known yet; the driver reads it so until a 42H/41H answer decides"
                         : layout_origin_) +
                    ")");
  return count;
}

void DecodeSession::decode_info(DecodedFrame& d, uint8_t cid1, uint8_t cid2) {
  const std::vector<uint8_t>& info = d.check.info;
  static const uint8_t none[1] = {0};  // an empty INFO still has an address to start from
  const poll::Info all{info.empty() ? none : info.data(), static_cast<int>(info.size())};
  const poll::Info after_flag = all.from(1);
  AnswerContext ctx;
  const auto one = [&](const char* name, int result, int start) {
    d.decoder = name;
    d.decoder_result = walked(result, start);
  };
  // Both codes are joined into one key, so 41H and 43H become 0x4143. The 40H parsers are started
  // behind DATAFLAG, hence their start of 1, while the 41H parsers get the whole INFO and start at
  // 0.
  switch (cid1 << 8 | cid2) {
    case 0x4041:
      one("parse40_41", protocol::parse40_41(record_, after_flag.bytes, after_flag.n), 1);
      break;
    case 0x4043:
      one("parse40_43", protocol::parse40_43(record_, after_flag.bytes, after_flag.n), 1);
      break;
    case 0x4044:
      one("parse40_44", protocol::parse40_44(record_, after_flag.bytes, after_flag.n), 1);
      break;
    case 0x4141:
      one("parse41_41", protocol::parse41_41(record_, all.bytes, all.n), 0);
      rc_count_known_ = true;
      break;
    case 0x4143:
    case 0x4144: {
      // rc_count_known_ stays false here, so until a 41H/41H answer arrives each such answer uses
      // its own count byte rather than one left by an earlier answer.
      if (!rc_count_known_ && info.size() >= 2) {
        record_.rc_count = info[1];
        d.notes.push_back("rc_count " + std::to_string(info[1]) +
                          " taken from this answer's count byte: no 41H/41H answer came before it");
      }
      ctx.rc_count = record_.rc_count;
      const bool alarms = cid2 == 0x44;
      one(alarms ? "parse41_44" : "parse41_43",
          alarms ? protocol::parse41_44(record_, all.bytes, all.n)
                 : protocol::parse41_43(record_, all.bytes, all.n),
          0);
      break;
    }
    // Takes the remaining commands that is_data_command() lets through and reads them as DC
    // screens.
    default: {
      ctx.dc_count_byte = dc_count_byte(d, info);
      const poll::DcScreens s = poll::dc_screens(all, dc_layout_);
      const bool alarms = cid2 == 0x44;
      // The screens' first byte lies inside the same buffer, so the pointer difference is its INFO
      // offset.
      const int start = static_cast<int>(s.first.bytes - all.bytes);
      const int first = alarms ? protocol::parse42_44(record_.dc, s.first.bytes, s.first.n)
                               : protocol::parse42_41(record_.dc, 1, s.first.bytes, s.first.n);
      d.decoder = alarms ? "parse42_44" : "parse42_41";
      d.decoder_result = walked(first, start);
      // The second screen begins where the first ended, so it can only be read when the first
      // succeeded. With start 2, a first walk of 60 and a second of 50, the result is 112; if the
      // second fails it is -1.
      if (s.count >= 2 && first >= 0) {
        const poll::Info rest = s.first.from(first);
        const int second = alarms ? protocol::parse42_44(record_.dc2, rest.bytes, rest.n)
                                  : protocol::parse42_41(record_.dc2, 1, rest.bytes, rest.n);
        d.decoder += alarms ? " + parse42_44_2" : " + parse42_41_2";
        d.decoder_result = walked(second, start + first);
      }
      break;
    }
  }
  show_fields(d, answer_fields(cid1, cid2, info, ctx));
}

void DecodeSession::show_fields(DecodedFrame& d, const std::vector<InfoField>& fields) {
  const std::vector<uint8_t>& info = d.check.info;
  const auto* rec = reinterpret_cast<const unsigned char*>(&record_);
  for (const InfoField& f : fields) {
    ShownField s;
    s.field = f;
    s.bytes = hex_bytes(info, f.offset, f.size);
    // A stored field shows what the parser put into record_, so the parser must have run before
    // this. Other fields are read from the INFO bytes; DATAFLAG is tested before the one-byte
    // case, which would show it as a bare number. Sizes other than 1 and 4 get hex bytes only.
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
