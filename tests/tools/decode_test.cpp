// decode: frames built by the frame helper read field by field with the
// driver's decoders, each kind of fault shown with what was found and what
// was expected, and the layout walk checked against the decoders themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/frame_codec.h"
#include "sim/simulator.h"
#include "tests/support/frames.h"
#include "tools/decode/decode_print.h"
#include "tools/decode/decode_session.h"

namespace {

// Builds a command with VER 20H. Without info_hex the INFO is empty.
std::string command(uint8_t cid1, uint8_t cid2, const std::string& info_hex = "", uint8_t adr = 1) {
  const std::vector<uint8_t> info = hex_bytes(info_hex);
  return frame::encode(0x20, adr, cid1, cid2, info.data(), info.size());
}

// A whole frame whose CHKSUM fits the characters given, whatever they hold.
std::string with_chksum(const std::string& body) {
  char sum[8];
  // The sum covers the body without SOI. A body damaged on purpose thus passes the CHKSUM test,
  // and the fault reported is the one the test is about.
  std::snprintf(sum, sizeof sum, "%04X", frame::chksum(body.data(), body.size()));
  return "~" + body + sum + "\r";
}

// The body of an encoded frame: between SOI and CHKSUM.
std::string body_of(const std::string& frame) { return frame.substr(1, frame.size() - 6); }

// Keeps one DecodeSession across several frames, since an answer is read by the command fed before
// it and by what earlier answers left in the record.
struct Session {
  DecodeSession session{DecodeOptions{}};
  DecodedFrame feed(const std::string& text) { return session.decode(frame_in_text(text)); }
  // The answer to a command.
  DecodedFrame pair(uint8_t cid1, uint8_t cid2, const std::string& answer_info_hex,
                    const std::string& command_info = "") {
    // The decoded command is dropped; feeding it matters only for what the session remembers.
    feed(command(cid1, cid2, command_info));
    return feed(answer_frame(cid1, hex_bytes(answer_info_hex)));
  }
};

// Gives the first field of that name, or null. The pointer goes into d and is valid only as long
// as d is.
const ShownField* field(const DecodedFrame& d, const std::string& name) {
  for (const ShownField& f : d.fields)
    if (f.field.name == name) return &f;
  return nullptr;
}

// offset and size count INFO bytes, value is the text as printed, and stored says whether the
// field has a place in the record.
struct Expect {
  std::string name;
  std::size_t offset;
  std::size_t size;
  std::string value;
  bool stored;
};

// One answer with a selection of its fields; those not listed are not checked.
struct LayoutCase {
  uint8_t cid1, cid2;
  std::string info;
  std::vector<Expect> fields;
};

// Floats: 220 = 00 00 5C 43, 50 = 00 00 48 42, 53.5 = 00 00 56 42, 12.5 = 00 00 48 41,
// 18.5 = 00 00 94 41, 41 = 00 00 24 42, 1 = 00 00 80 3F, 2 = 00 00 00 40.
TEST(Decode, AnswersAreReadFieldByFieldIntoTheRecord) {
  // In the first case DATAFLAG and the input count take bytes 0 and 1, four floats fill 2 to 17,
  // the further count is at 18 and its single value at 19, so ac_a starts at 23. In the rectifier
  // case the first list has four values and is stored. The second has three, so its 12 bytes from
  // 32 are walked but not stored, and its value stays empty.
  const std::vector<LayoutCase> cases = {
      {0x40,
       0x41,
       "00 01 00005C43 00005C43 00005C43 00004842 01 0000803F 20202020 00004841 00004841",
       {{"channel_count", 1, 1, "1", true},
        {"acChannel[0].a", 2, 4, "220", true},
        {"acChannel[0].f", 14, 4, "50", true},
        {"acChannel[0].p40_41_count", 18, 1, "1", true},
        {"input 1 further values", 19, 4, "1", false},
        {"ac_a", 23, 4, "-0.1", true},
        {"ac_c", 31, 4, "12.5", true}}},
      {0x40,
       0x43,
       "10 00 03 010203",
       {{"DATAFLAG", 0, 1, "10H (switch states changed)", false},
        {"ac.airlock_count", 1, 1, "0", true},
        {"ac.p40_43", 3, 3, "01 02 03", true}}},
      {0x41,
       0x41,
       "01 00005642 02 00009441 04 00002442 00005642 00004842 00000000 00004841 03 00000000 "
       "00000000 00000000",
       {{"rc_value", 1, 4, "53.5", true},
        {"rc_count", 5, 1, "2", true},
        {"rcChannel[0].value", 6, 4, "18.5", true},
        {"rcChannel[0].p41_41", 11, 16, "41 53.5 50 0", true},
        {"rcChannel[1].p41_41_count", 31, 1, "3", true},
        {"rcChannel[1].p41_41", 32, 12, "", false}}},
      // Without the count byte: a DC voltage follows DATAFLAG.
      {0x42,
       0x41,
       "00 00005642 00004841 01 0000803F 00 01 20202020",
       {{"dc.voltage", 1, 4, "53.5", true},
        {"dc.current", 5, 4, "12.5", true},
        {"dc.m", 10, 4, "1", true},
        {"dc.p", 16, 4, "-0.1", true}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.info);
    Session s;
    // The 40H commands are sent with INFO 01, the others with none.
    const DecodedFrame d = s.pair(c.cid1, c.cid2, c.info, c.cid1 == 0x40 ? "01" : "");
    ASSERT_FALSE(d.rejected()) << d.problem();
    // The decoder returns the number of bytes it used, which here must be the whole INFO.
    EXPECT_EQ(d.decoder_result, static_cast<int>(hex_bytes(c.info).size()));
    for (const Expect& e : c.fields) {
      const ShownField* f = field(d, e.name);
      ASSERT_NE(f, nullptr) << e.name;
      EXPECT_EQ(f->field.offset, e.offset) << e.name;
      EXPECT_EQ(f->field.size, e.size) << e.name;
      EXPECT_EQ(f->value, e.value) << e.name;
      // A field that is walked but not kept has a null record pointer.
      EXPECT_EQ(f->record != nullptr, e.stored) << e.name;
    }
  }
}

TEST(Decode, SecondDcScreenWithTheCountByteGoesToDc2) {
  DecodeOptions with_count;
  // The layout is given in advance here. Only with the count byte is there a second screen to
  // read.
  with_count.dc_layout = poll::DC_LAYOUT_COUNT;
  DecodeSession s(with_count);
  s.decode(frame_in_text(command(0x42, 0x44)));
  // Byte 1 is the screen count. The first screen takes bytes 2 to 5: alarm 01, one M alert 05, no
  // P alerts. The second starts at 6 with alarm 02, then count 2 with 06 07 at 8 and 9, and count
  // 1 at 10, which puts its P alert 08 at 11.
  const DecodedFrame d = s.decode(
      frame_in_text(answer_frame(0x42, hex_bytes("00 02 01 01 05 00  02 02 06 07 01 08"))));
  ASSERT_FALSE(d.rejected());
  EXPECT_EQ(d.decoder, "parse42_44 + parse42_44_2");
  ASSERT_NE(field(d, "dc2.alert_m"), nullptr);
  EXPECT_EQ(field(d, "dc.alert_m")->value, "05");
  EXPECT_EQ(field(d, "dc2.alert_m")->value, "06 07");
  EXPECT_EQ(field(d, "dc2.alert_p")->field.offset, 11u);
  // The plus turns the byte into an int, so a failure prints a number and not a character.
  EXPECT_EQ(+s.record().dc2.alert_p[0], 8);
}

// what only labels the trace; problem is the full message, compared word for word.
struct FaultCase {
  const char* what;
  std::string frame;
  std::string problem;
};

TEST(Decode, EachFaultShowsWhatWasFoundAndExpected) {
  // Six INFO bytes make 12 characters, which is the LENID that the length cases below rely on.
  const std::string good = answer_frame(0x41, hex_bytes("00 00005642 00"));
  const std::string body = body_of(good);  // VER ADR CID1 RTN LENGTH INFO
  // The last five characters are the four of CHKSUM and the EOI.
  const std::string sum = good.substr(good.size() - 5, 4);
  char off_by_one[8];
  // The mask keeps four digits: FFFF plus one becomes 0000.
  std::snprintf(off_by_one, sizeof off_by_one, "%04lX",
                (std::stoul(sum, nullptr, 16) + 1) & 0xFFFF);
  std::string bad_info = body;
  // INFO starts at 12 in the body, so this is its third character. The message says 15 because it
  // counts positions from SOI.
  bad_info[14] = 'G';
  std::string bad_length = body;
  // Pins the position and value of LCHKSUM before it is overwritten. The LENID digits 0, 0 and 12
  // add up to 12, and 16 - 12 gives 4.
  ASSERT_EQ(body.substr(8, 4), "400C");  // LCHKSUM 4, LENID 12
  bad_length[8] = '5';
  const std::vector<FaultCase> cases = {
      {"CHKSUM off by one", "~" + body + off_by_one + "\r",
       "rejected: CHKSUM found " + std::string(off_by_one) + ", expected " + sum},
      {"LCHKSUM", with_chksum(bad_length), "rejected: LCHKSUM found 5, expected 4"},
      {"LENID against the INFO received", with_chksum(body.substr(0, body.size() - 2)),
       "rejected: LENGTH: LENID 12, 10 INFO characters received"},
      {"not hex in INFO", with_chksum(bad_info), "rejected: not hex: character 15 'G'"},
      {"not hex in the header", "~20x141000000FDB8\r",
       "not a frame: not hex: character 3 'x' in the header"},
      {"too short", "~2001\r",
       "not a frame: too short for a frame: 4 characters, at least 16 needed"},
  };
  // Each case gets a new session with the matching command already fed, so the answer is turned
  // down for its fault and not for want of a command.
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.feed(command(0x41, 0x41));
    const DecodedFrame d = s.feed(c.frame);
    EXPECT_TRUE(d.rejected());
    EXPECT_EQ(d.problem(), c.problem);
    EXPECT_TRUE(d.fields.empty());  // the driver never sees a rejected frame
    // The command stays open: the good answer after the bad one is still its answer.
    EXPECT_EQ(s.feed(good).command_number, 1u);
  }
}

// Two raw spaces stand for the byte 20H; CHKSUM counts them as sent.
TEST(Decode, RawSpaceFillerFrameIsReadAs20H) {
  // One rectifier with a list of four values, the last of them filler.
  const std::string info_hex = "00 00005642 01 00009441 04 00002442 00005642 00004842 20202020";
  std::string body = body_of(answer_frame(0x41, hex_bytes(info_hex)));
  // The search runs from the end, where the filler list value stands. Eight characters are
  // replaced by eight spaces, so LENGTH still fits and only CHKSUM has to be made anew.
  const std::size_t filler = body.rfind("20202020");
  body.replace(filler, 8, "        ");
  Session s;
  s.feed(command(0x41, 0x41));
  const DecodedFrame d = s.feed(with_chksum(body));
  ASSERT_FALSE(d.rejected()) << d.problem();
  // Eight spaces make four pairs, one for each byte of the float.
  EXPECT_EQ(d.check.space_pairs, 4u);
  const ShownField* list = field(d, "rcChannel[0].p41_41");
  ASSERT_NE(list, nullptr);
  // bytes shows what was read and value what the record holds, so the filler is 20 20 20 20 in one
  // and 0 in the other.
  EXPECT_EQ(list->bytes, "00 00 24 42 00 00 56 42 00 00 48 42 20 20 20 20");
  EXPECT_EQ(list->value, "41 53.5 50 0");
  EXPECT_EQ(list->field.note, "value 4 not supplied (4 equal bytes): stored as 0");
  EXPECT_NE(decoded_text(d).find("4 pair(s) of raw spaces, read as 20H"), std::string::npos);
}

// Each block has its own session, so no command is carried over from the block before.
TEST(Decode, AnswerIsReadAgainstTheCommandBeforeIt) {
  {
    Session s;
    // The last two arguments are ADR 1 and RTN 04H. Without a command the frame is accepted, but
    // its INFO is not read.
    const DecodedFrame lone = s.feed(answer_frame(0x41, {}, 1, 0x04));
    EXPECT_FALSE(lone.rejected());
    EXPECT_TRUE(lone.fields.empty());
    EXPECT_EQ(lone.notes.at(0),
              "no command before it: give the command frame first to read its INFO");
  }
  {
    Session s;
    s.feed(command(0x41, 0x41));
    // The answer comes from ADR 2 while the command went to ADR 1.
    const DecodedFrame other = s.feed(answer_frame(0x41, hex_bytes("00"), 2));
    EXPECT_TRUE(other.rejected());
    EXPECT_EQ(other.problem(),
              "does not answer the command of frame 1 (41H/41H to ADR 01H): the driver drops it "
              "as wrong ADR");
  }
  {
    Session s;
    s.feed(command(0x41, 0x45, "E501"));
    // A refusal still answers the open command, so it is tied to CID2 45H and not rejected.
    const DecodedFrame refused = s.feed(answer_frame(0x41, {}, 1, 0x04));
    EXPECT_FALSE(refused.rejected());
    EXPECT_EQ(refused.command_cid2, 0x45);
    EXPECT_EQ(refused.notes.at(0), "error answer: the driver takes it as the answer, with no INFO");
    EXPECT_NE(decoded_text(refused).find("RTN 04H CID2 invalid"), std::string::npos);
  }
}

// An answer without its command is tried as each answer its CID1 allows;
// the one whose walk ends at the end of INFO is shown, and said so.
TEST(Decode, LoneAnswerIsReadAsTheOneItsInfoFits) {
  // An empty from leaves the reason unchecked, and an empty fit means that no candidates are
  // tried.
  struct Case {
    const char* name;
    uint8_t cid1;
    std::string info;
    DecodeOptions options;
    bool inferred;
    uint8_t cid2;           // the command it is read as
    std::vector<bool> fit;  // of 41H, 43H, 44H (42H: 41H, 44H)
    std::string from;
  };
  DecodeOptions as44;
  as44.as_cid2 = 0x44;
  // DATAFLAG, one input with four floats and no further values, then the three floats ac_a, ac_b
  // and ac_c: 31 bytes, all used by the 40H/41H walk.
  const std::string ac = "00 01" + std::string("00005C43 00005C43 00005C43 00004842 00") +
                         "0000803F 0000803F 0000803F";
  // The INFO 00 00 says no rectifiers, so the 43H and 44H walks both end after the count, while
  // 41H needs a float before it. The last case repeats the rectifier states INFO, which would be
  // taken as 43H by itself, to show that the option decides.
  const std::vector<Case> cases = {
      {"AC analog",
       0x40,
       ac,
       {},
       true,
       0x41,
       {true, false, false},
       "no command before it; of 40H/41H, 40H/43H, 40H/44H only 40H/41H walks the INFO to its end"},
      {"rectifier states",
       0x41,
       "00 02 010203 01 04 010203 01 05",
       {},
       true,
       0x43,
       {false, true, false},
       ""},
      {"DC analog",
       0x42,
       "00 00005642 00004841 01 0000803F 00 00",
       {},
       true,
       0x41,
       {true, false},
       ""},
      {"several fit",
       0x41,
       "00 00",
       {},
       false,
       0,
       {false, true, true},
       "no command before it, and several answers walk the INFO to its end; give the command "
       "frame first, or --as"},
      {"none fits",
       0x41,
       "00 01 02",
       {},
       false,
       0,
       {false, false, false},
       "no command before it, and none of 41H/41H, 41H/43H, 41H/44H walks the INFO to its end"},
      {"named with --as",
       0x41,
       "00 02 010203 01 04 010203 01 05",
       as44,
       true,
       0x44,
       {},
       "as given with --as"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeSession s(c.options);
    const DecodedFrame d = s.decode(frame_in_text(answer_frame(c.cid1, hex_bytes(c.info))));
    EXPECT_FALSE(d.rejected());
    EXPECT_EQ(d.inferred, c.inferred);
    if (!c.from.empty()) {
      EXPECT_EQ(d.inferred_from, c.from);
    }
    // Stops here on a mismatch, because the loop below indexes both lists by the same k.
    ASSERT_EQ(d.candidates.size(), c.fit.size());
    for (std::size_t k = 0; k < c.fit.size(); ++k) EXPECT_EQ(d.candidates[k].fits, c.fit[k]) << k;
    // Without a single reading there are no fields, and the checks after this do not apply.
    if (!c.inferred) {
      EXPECT_TRUE(d.fields.empty());
      continue;
    }
    EXPECT_EQ(d.command_cid2, c.cid2);
    EXPECT_FALSE(d.fields.empty());
    const std::string text = decoded_text(d);
    EXPECT_NE(text.find("answer, read as " + std::string(c.cid1 == 0x40   ? "40H/"
                                                         : c.cid1 == 0x41 ? "41H/"
                                                                          : "42H/")),
              std::string::npos)
        << text;
  }
  // The session goes on from the answer it took: a 41H/43H answer after a
  // lone 41H/41H walks the rectifier count that one gave.
  Session s;
  // DATAFLAG, 53.5 V, then one rectifier at 12.5 with an empty list. No command is fed, so its
  // rc_count reaches the record only if the inferred reading is really decoded.
  const DecodedFrame analog = s.feed(answer_frame(0x41, hex_bytes("00 00005642 01 00004841 00")));
  ASSERT_TRUE(analog.inferred);
  EXPECT_EQ(s.session.record().rc_count, 1);
}

TEST(Decode, CommandInfoIsNamed) {
  Session s;
  // Seven bytes make six fields because the year takes two: 07EAH is 2026. The last byte, 08H, is
  // the sixth field.
  const DecodedFrame time = s.feed(command(0x41, 0x4E, "07EA0C120A0108"));
  ASSERT_EQ(time.command_fields.size(), 6u);
  EXPECT_EQ(time.command_fields[0].value, "2026");
  EXPECT_EQ(time.command_fields[5].value, "8");
  // LENID 00AH is ten characters, so INFO is five bytes: DCH, which names the signal, and the
  // float 53.5.
  const DecodedFrame parameter = s.feed("~20014248600ADC00005642FB7C\r");
  EXPECT_EQ(parameter.command_fields.at(0).value, "DCH: signal 006201");
  EXPECT_EQ(parameter.command_fields.at(1).value, "53.5");
  EXPECT_EQ(s.feed(command(0x41, 0x45, "E602")).command_fields.at(0).value, "control 419500200002");
}

// The switch answer walks the rectifier count of the analog answer before it;
// alone, it takes its own count byte and says so.
TEST(Decode, RectifierPartsFollowTheAnalogAnswer) {
  // Two rectifiers, each with three state bytes, a count of 1 and one further byte: 09 for the
  // first and 08 for the second.
  const std::string states = "00 02 000102 01 09 010101 01 08";
  {
    Session s;
    const DecodedFrame d = s.pair(0x41, 0x43, states);
    EXPECT_EQ(d.notes.at(0),
              "rc_count 2 taken from this answer's count byte: no 41H/41H answer came before it");
    EXPECT_EQ(field(d, "rcChannel[1].p41_43")->value, "08");
  }
  Session s;
  // This analog answer gives one rectifier, against the two in the states answer.
  s.pair(0x41, 0x41, "00 00005642 01 00009441 00");
  const DecodedFrame d = s.pair(0x41, 0x43, states);
  EXPECT_TRUE(d.notes.empty());
  EXPECT_EQ(field(d, "rcChannel[1].state"), nullptr);
  // The walk follows the 1 from the record, not the 2 in the answer. It covers bytes 0 to 6 and
  // ends after 09, so the second rectifier's five bytes are left as the rest from offset 7.
  EXPECT_EQ(d.fields.back().field.name, "(rest)");
  EXPECT_EQ(d.fields.back().field.offset, 7u);
}

// INFO as the simulator builds it from a scenario, for one command.
std::vector<uint8_t> sim_answer(sim::Simulator& s, uint8_t cid1, uint8_t cid2) {
  const std::string info = cid1 == 0x40 ? "01" : "";
  std::string out;
  for (const sim::Write& w : s.feed(command(cid1, cid2, info))) out += w.bytes;
  frame::Assembler a;
  uint8_t decoded[frame::MAX_DECODED];
  for (char c : out)
    if (a.feed(static_cast<uint8_t>(c)) == frame::Assembler::Event::frame &&
        frame::decode(a.body(), a.size(), decoded) == frame::Verdict::ok) {
      // The length lies in bytes 4 and 5, low byte first, and counts INFO characters. Two of them
      // make a byte, so 12 gives 6.
      const std::size_t n = (decoded[4] | decoded[5] << 8) / 2;
      return {decoded + frame::DECODED_HEADER, decoded + frame::DECODED_HEADER + n};
    }
  // This marks the test failed but does not stop it; the caller goes on with an empty INFO.
  ADD_FAILURE() << "no answer";
  return {};
}

// Every prefix of every answer of the shipped systems: the walk reaches the
// same end as the decoder, and marks a field missing exactly when the decoder
// finds the answer short.
TEST(Decode, WalkMatchesTheDecodersOnEveryCutOfRealAnswers) {
  const std::pair<uint8_t, uint8_t> commands[] = {{0x40, 0x41}, {0x40, 0x43}, {0x40, 0x44},
                                                  {0x41, 0x41}, {0x41, 0x43}, {0x41, 0x44},
                                                  {0x42, 0x41}, {0x42, 0x44}};
  for (const char* name : {"normal", "dc2", "demo"}) {
    sim::Simulator sim(
        sim::load_scenario(std::string(RAVO_SIM_SCENARIO_DIR) + "/" + name + ".json"));
    // Fed uncut before each 41H answer, so the rectifier count is known however short the answer
    // under test is.
    const std::vector<uint8_t> analog = sim_answer(sim, 0x41, 0x41);
    for (const auto& [cid1, cid2] : commands) {
      const std::vector<uint8_t> info = sim_answer(sim, cid1, cid2);
      // Runs from an empty INFO up to and including the whole one.
      for (std::size_t cut = 0; cut <= info.size(); ++cut) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(cid1) + "/" + std::to_string(cid2) +
                     " cut at " + std::to_string(cut));
        // A new session for each cut keeps values of a longer or shorter answer out of the record.
        Session s;
        if (cid1 == 0x41) {
          s.feed(command(0x41, 0x41));
          s.feed(answer_frame(0x41, analog));
        }
        s.feed(command(cid1, cid2, cid1 == 0x40 ? "01" : ""));
        const std::vector<uint8_t> part(info.begin(), info.begin() + cut);
        const DecodedFrame d = s.feed(answer_frame(cid1, part));
        ASSERT_FALSE(d.rejected());
        std::size_t end = 0, walked = 0;
        bool missing = false;
        for (const ShownField& f : d.fields) {
          // Each field must begin where the one before it ended, so the walk has neither gaps nor
          // overlaps.
          EXPECT_EQ(f.field.offset, end) << f.field.name;
          end = f.field.offset + f.field.size;
          missing = missing || f.field.missing;
          // The rest is INFO the walk did not name. It counts towards the end of the answer but
          // not towards what was walked.
          if (f.field.name != "(rest)") walked = end;
        }
        EXPECT_EQ(end, cut);
        // A negative decoder result means the answer was too short.
        EXPECT_EQ(missing, d.decoder_result < 0);
        if (d.decoder_result >= 0) {
          // The decoder may report either the end of the walked fields or the whole INFO, and both
          // are accepted.
          EXPECT_TRUE(static_cast<std::size_t>(d.decoder_result) == walked ||
                      static_cast<std::size_t>(d.decoder_result) == cut)
              << d.decoder_result;
        }
      }
    }
  }
}

}  // namespace
