/*
 * Routes one answer by its CID pair to the matching decoder and turns the decoder's byte count
 * into an offset within the whole INFO. read_answer rejects unsupported pairs first, since
 * dispatch relies on that check, then reports to the tap what lies behind the walk. DC answers go
 * through screens, which chains two decoder runs; the rest go through whole. The settings carry
 * the DC layout from one answer to the next, so an analog answer can determine how later alarm
 * answers are split.
 */
#include "protocol/answer_dispatch.h"

#include "protocol/ac_decoders.h"
#include "protocol/byte_reader.h"
#include "protocol/dc_decoders.h"
#include "protocol/diagnostic_line.h"
#include "protocol/rectifier_decoders.h"

namespace protocol {
namespace {

// The end of a decoder's walk as an INFO offset, or -1.
int walked(int result, int start) { return result < 0 ? -1 : result + start; }

// DATAFLAG and the screen count byte belong to the poll cycle; they are read
// here only for the tap. The context for the decoders after them: when the
// INFO ends within them, the tap has heard where, and hears nothing more.
DecodeContext tap_head(const poll::Info& info, int bytes, const DecodeContext& ctx) {
  if (ctx.tap == nullptr) return ctx;
  TappedByteReader head(info.bytes, info.n, ctx);
  uint8_t ignored;
  if (head.u8(ignored, unused("DATAFLAG")) && bytes > 1)
    head.u8(ignored, unused("DC screen count"));
  // Without a tap the decoders still run, store and print; only the field reports stop.
  return head.ok() ? ctx : DecodeContext{ctx.out};
}

// Bytes after the end of the walk that no decoder reads.
void tap_rest(const poll::Info& info, int end, const DecodeContext& ctx) {
  // The end can lie past the INFO: parse40_43 adds an unread list's count unchecked, so with K = 0
  // and an unexpected U = 200 it ends at 1 + 2 + 200 = 203. The remaining length would then be
  // negative.
  if (ctx.tap == nullptr || end < 0 || end >= info.n) return;
  TappedByteReader tail(info.bytes + end, info.n - end, ctx.at(end));
  tail.unread(static_cast<std::size_t>(info.n - end), {nullptr, FieldFate::not_read, "(rest)"});
}

AnswerRead whole(const char* name, RecordDecoder* decode, ravo36k_419_Data_t& rec,
                 const poll::Info& info, int start, const DecodeContext& ctx) {
  const poll::Info part = info.from(start);
  const int at = static_cast<int>(part.bytes - info.bytes);
  AnswerRead read;
  read.decoder = name;
  read.first = decode(rec, part.bytes, part.n, ctx.at(at));
  read.end = walked(read.first, at);
  return read;
}

// Screen 2 starts where screen 1 ended; a screen 1 that failed leaves no
// such position, so screen 2 keeps its values.
template <class Screen>
AnswerRead screens(const char* one, const char* both, Screen decode, ravo36k_419_Data_t& rec,
                   const poll::Info& info, const poll::DcScreens& s, const DecodeContext& ctx) {
  const DecodeContext body = tap_head(info, s.has_count ? 2 : 1, ctx);
  const int start = static_cast<int>(s.first.bytes - info.bytes);
  AnswerRead read;
  read.decoder = one;
  read.first = decode(rec.dc, s.first, body.at(start));
  read.end = walked(read.first, start);
  // A failed first screen must stop here, because -1 is no usable offset for the next part.
  if (s.count < 2 || read.first < 0) return read;
  // If screen 1 starts at 2 and walks 40 bytes, screen 2 starts at 42. An oversized P list makes
  // parse42_41 return its full length, which leaves screen 2 nothing to read, so it fails.
  const poll::Info rest = s.first.from(read.first);
  const int at = static_cast<int>(rest.bytes - info.bytes);
  // From here the result names both decoders even if screen 2 fails; `first` stays screen 1's
  // result and only `end` becomes -1.
  read.decoder = both;
  read.end = walked(decode(rec.dc2, rest, body.at(at)), at);
  return read;
}

AnswerRead dc_analog(ravo36k_419_Data_t& rec, const poll::Info& info, AnswerSettings& settings,
                     const DecodeContext& ctx) {
  if (info.n >= 2)
    print_line(*ctx.out, "pmbuspower_419 PMBUSPOWER_42_41 dc_number:%u\n",
               static_cast<unsigned>(info.bytes[1]));
  // This must come before dc_screens, which splits the INFO by this layout. A layout already known
  // is kept.
  if (settings.dc_layout == poll::DC_LAYOUT_UNKNOWN)
    settings.dc_layout = poll::detect_dc_layout(info);
  const int32_t factor = settings.dc_i_adjust;
  return screens(
      "parse42_41", "parse42_41 + parse42_41_2",
      [factor](dc_screen_t& screen, const poll::Info& part, const DecodeContext& c) {
        return parse42_41(screen, factor, part.bytes, part.n, c);
      },
      rec, info, poll::dc_screens(info, settings.dc_layout), ctx);
}

AnswerRead dc_alarms(ravo36k_419_Data_t& rec, const poll::Info& info,
                     const AnswerSettings& settings, const DecodeContext& ctx) {
  // Alarm answers use the layout as it stands and never settle it.
  const poll::DcScreens s = poll::dc_screens(info, settings.dc_layout);
  if (s.has_count) print_line(*ctx.out, "pmbuspower_419 PMBUSPOWER_42_44 dc_number:%u\n", s.count);
  return screens(
      "parse42_44", "parse42_44 + parse42_44_2",
      [](dc_screen_t& screen, const poll::Info& part, const DecodeContext& c) {
        return parse42_44(screen, part.bytes, part.n, c);
      },
      rec, info, s, ctx);
}

AnswerRead dispatch(ravo36k_419_Data_t& rec, uint8_t cid1, uint8_t cid2, const poll::Info& info,
                    AnswerSettings& settings, const DecodeContext& ctx) {
  switch (cid1 << 8 | cid2) {
    case 0x4041:
      return whole("parse40_41", parse40_41, rec, info, 1, tap_head(info, 1, ctx));
    case 0x4043:
      return whole("parse40_43", parse40_43, rec, info, 1, tap_head(info, 1, ctx));
    case 0x4044:
      return whole("parse40_44", parse40_44, rec, info, 1, tap_head(info, 1, ctx));
    case 0x4141: {
      const AnswerRead read = whole("parse41_41", parse41_41, rec, info, 0, ctx);
      // The walk started at 0, so both numbers count from the same byte.
      print_line(*ctx.out, "41_43 %d vs %d\n", info.n, read.first);
      return read;
    }
    case 0x4143:
      return whole("parse41_43", parse41_43, rec, info, 0, ctx);
    case 0x4144:
      return whole("parse41_44", parse41_44, rec, info, 0, ctx);
    case 0x4241:
      return dc_analog(rec, info, settings, ctx);
    // Only 42H/44H gets here, as has_decoder has turned away every other pair without a case.
    default:
      return dc_alarms(rec, info, settings, ctx);
  }
}

}  // namespace

bool has_decoder(uint8_t cid1, uint8_t cid2) {
  if (cid1 == 0x42) return cid2 == 0x41 || cid2 == 0x44;  // DC answers carry no switch states
  return (cid1 == 0x40 || cid1 == 0x41) && (cid2 == 0x41 || cid2 == 0x43 || cid2 == 0x44);
}

AnswerRead read_answer(ravo36k_419_Data_t& rec, uint8_t cid1, uint8_t cid2, const poll::Info& info,
                       AnswerSettings& settings, const DecodeContext& ctx) {
  // The record stays untouched, and the result has a null decoder name and -1 for both positions.
  if (!has_decoder(cid1, cid2)) return {};
  const AnswerRead read = dispatch(rec, cid1, cid2, info, settings, ctx);
  tap_rest(info, read.end, ctx);
  return read;
}

}  // namespace protocol
