#include "host/frame_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/frames.h"

namespace {

std::string wire(const std::string& s) { return s + "\r"; }

TEST(FrameEncode, MatchesReferenceVectors) {
  struct Case {
    uint8_t ver, cid1, cid2;
    std::string info;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0x20, 0x40, 0x41, "01", "~20014041E00201FD3C"},
      {0x20, 0x40, 0x43, "01", "~20014043E00201FD3A"},
      {0x20, 0x41, 0x41, "", "~200141410000FDB3"},
      {0x20, 0x42, 0x41, "", "~200142410000FDB2"},
      {0x21, 0x42, 0x41, "01", "~21014241E00201FD39"},
      {0x20, 0x42, 0x48, "DC00005642", "~20014248600ADC00005642FB7C"},
  };
  for (const auto& c : cases) {
    const auto info = hex_bytes(c.info);
    EXPECT_EQ(frame::encode(c.ver, 1, c.cid1, c.cid2, info.data(), info.size()), wire(c.expected))
        << c.expected;
  }
}

// encode_to writes into a buffer of exactly frame_chars(n): a wrong size
// would show as a write past its end (the tests run under ASan).
TEST(FrameEncode, IntoBufferOfFrameCharsMatchesEncode) {
  for (std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{7}, frame::MAX_INFO, frame::MAX_INFO + 5}) {
    const std::vector<uint8_t> info(n, 0xA5);
    std::vector<char> out(frame::frame_chars(n));
    const std::size_t written = frame::encode_to(out.data(), 0x20, 1, 0x42, 0x48, info.data(), n);
    EXPECT_EQ(written, out.size()) << n;
    EXPECT_EQ(std::string(out.data(), written), frame::encode(0x20, 1, 0x42, 0x48, info.data(), n))
        << n;
  }
}

TEST(FrameChecksums, LchksumOfNibbleSumSixteenIsZero) {
  EXPECT_EQ(frame::lchksum(0x000), 0);
  EXPECT_EQ(frame::lchksum(0x002), 0xE);
  EXPECT_EQ(frame::lchksum(0x0FE), 0x3);  // 15+14 = 29, -29 mod 16 = 3
  EXPECT_EQ(frame::lchksum(0x088), 0x0);  // 8+8 = 16
  EXPECT_EQ(frame::lchksum(0x0A6), 0x0);  // 10+6 = 16
}

TEST(FrameChecksums, ChksumWrapsModulo65536) {
  // 600 characters of 'F' sum to 42000; 1600 sum to 112000 > 65535.
  const std::string many(1600, 'F');
  EXPECT_EQ(frame::chksum(many.data(), many.size()),
            static_cast<uint16_t>(0x10000 - 112000 % 65536));
  EXPECT_EQ(frame::chksum("", 0), 0);  // 65536 mod 65536
}

struct Decoded {
  frame::Verdict verdict;
  std::vector<uint8_t> bytes;
};

Decoded decode_text(const std::string& body) {
  std::vector<uint8_t> out(frame::MAX_DECODED);
  const auto v = frame::decode(body.data(), body.size(), out.data());
  return {v, out};
}

TEST(FrameDecode, ReadsHeaderLenidAndInfo) {
  const auto d = decode_text("20014248600ADC00005642FB7C");
  ASSERT_EQ(d.verdict, frame::Verdict::ok);
  EXPECT_EQ(std::vector<uint8_t>(d.bytes.begin(), d.bytes.begin() + 11),
            (std::vector<uint8_t>{0x20, 0x01, 0x42, 0x48, 10, 0, 0xDC, 0x00, 0x00, 0x56, 0x42}));
}

// The checksum counts the characters as sent, lower case and raw spaces too.
std::string with_chksum(const std::string& body) {
  char tail[5];
  std::snprintf(tail, sizeof tail, "%04x", frame::chksum(body.data(), body.size()));
  return body + tail;
}

TEST(FrameDecode, AcceptsLowerCaseAndRawSpaceFillers) {
  const auto lower = decode_text(with_chksum("20014248600adc00005642"));
  ASSERT_EQ(lower.verdict, frame::Verdict::ok);
  EXPECT_EQ(lower.bytes[6], 0xDC);
  const auto filler = decode_text(with_chksum("20014041C004  01"));
  ASSERT_EQ(filler.verdict, frame::Verdict::ok);
  EXPECT_EQ(filler.bytes[6], 0x20);
  EXPECT_EQ(filler.bytes[7], 0x01);
}

TEST(FrameDecode, RejectsEachBrokenField) {
  const std::string good = "20014248600ADC00005642FB7C";
  struct Case {
    const char* what;
    std::string body;
    frame::Verdict verdict;
  };
  const std::vector<Case> cases = {
      {"LCHKSUM", "20014248700ADC00005642FB7B", frame::Verdict::lchksum},
      {"CHKSUM", "20014248600ADC00005642FB7D", frame::Verdict::chksum},
      {"odd LENID", "20014248D009DC0000564FB7C", frame::Verdict::length},
      {"LENID longer than INFO", "20014248500CDC00005642FB7C", frame::Verdict::length},
      {"non-hex in INFO", "20014248600ADC0000564GFB7C", frame::Verdict::not_hex},
      {"non-hex in header", "2X014248600ADC00005642FB7C", frame::Verdict::not_hex},
      {"single space", "20014248600ADC000056 2FB7C", frame::Verdict::not_hex},
      {"too short", "200142", frame::Verdict::length},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.body).verdict, c.verdict) << c.what;
  EXPECT_EQ(decode_text(good).verdict, frame::Verdict::ok);
}

std::vector<frame::Assembler::Event> feed_all(frame::Assembler& a, const std::string& bytes,
                                              std::vector<std::string>* bodies = nullptr) {
  std::vector<frame::Assembler::Event> events;
  for (unsigned char c : bytes) {
    const auto e = a.feed(c);
    if (e == frame::Assembler::Event::none) continue;
    events.push_back(e);
    if (e == frame::Assembler::Event::frame && bodies) bodies->emplace_back(a.body(), a.size());
  }
  return events;
}

TEST(FrameAssembler, ResynchronisesOnSoi) {
  using E = frame::Assembler::Event;
  frame::Assembler a;
  std::vector<std::string> bodies;
  // Noise, a cut-off frame, then two good frames in one read and a second CR.
  const auto events = feed_all(a, "xx\r~2001~200141410000FDB3\r\r~200142410000FDB2\r", &bodies);
  EXPECT_EQ(events, (std::vector<E>{E::noise, E::cut, E::frame, E::noise, E::frame}));
  EXPECT_EQ(bodies, (std::vector<std::string>{"200141410000FDB3", "200142410000FDB2"}));
}

TEST(FrameAssembler, SplitOverManyReadsIsOneFrame) {
  frame::Assembler a;
  std::vector<std::string> bodies;
  for (char c : std::string("~20014041E00201FD3C\r")) feed_all(a, std::string(1, c), &bodies);
  EXPECT_EQ(bodies, std::vector<std::string>{"20014041E00201FD3C"});
}

TEST(FrameAssembler, CapsAnOversizedFrame) {
  using E = frame::Assembler::Event;
  frame::Assembler a;
  std::string huge = "~" + std::string(frame::MAX_BODY_CHARS + 10, '0') + "\r~200141410000FDB3\r";
  std::vector<std::string> bodies;
  const auto events = feed_all(a, huge, &bodies);
  EXPECT_EQ(events, (std::vector<E>{E::overflow, E::frame}));
  EXPECT_EQ(bodies.size(), 1u);
}

// What a reader may wait for before it looks again: never more than the
// frame still needs, so waiting for that many never holds back a frame.
TEST(FrameAssembler, CountsTheCharactersAFrameStillNeeds) {
  // ~20014041E00201FD3C\r: LENGTH E002, LENID 2, 20 characters in all.
  const std::string frame = "~20014041E00201FD3C\r";
  const struct {
    const char* fed;
    std::size_t missing;
  } cases[] = {
      {"", 18},                                      // nothing yet: a shortest frame
      {"xx", 18},                                    // noise is no frame
      {"~", 17},                                     // header, CHKSUM and EOI to come
      {"~20014041E0", 7},                            // LENGTH still incomplete
      {"~20014041E002", 7},                          // LENID 2: INFO, CHKSUM, EOI
      {"~20014041E00201FD3", 2},                     // the last CHKSUM digit and EOI
      {"~20014041E00201FD3C", 1},                    // only EOI
      {"~20014041E00201FD3C\r", 18},                 // whole: back between frames
      {"~2001404100GG", 1},                          // LENGTH unreadable: as it comes
      {"~20014041E002010000000000000000000000", 1},  // longer than it said
  };
  for (const auto& c : cases) {
    frame::Assembler a;
    for (const char* p = c.fed; *p; ++p) a.feed(static_cast<uint8_t>(*p));
    EXPECT_EQ(a.chars_missing(), c.missing) << c.fed;
  }
  // Fed its own count at every step, a frame ends exactly at its EOI.
  frame::Assembler a;
  std::size_t at = 0;
  while (at < frame.size()) {
    const std::size_t n = std::min(a.chars_missing(), frame.size() - at);
    for (std::size_t k = 0; k < n; ++k) a.feed(static_cast<uint8_t>(frame[at + k]));
    at += n;
  }
  EXPECT_EQ(at, frame.size());
  EXPECT_EQ(a.chars_missing(), 18u);
}

}  // namespace
