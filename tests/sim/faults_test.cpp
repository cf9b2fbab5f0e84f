// Each fault changes the answer in its own way and nothing else; rules pick
// the answers by command, cycle and count.
#include <gtest/gtest.h>

#include <functional>

#include "tests/sim/sim_helpers.h"

using namespace simtest;

namespace {

// Members of a JSON object without the braces, so that the helpers below can close it with or
// without a fault list.
const std::string SYSTEM =
    R"("address": 1, "rectifiers": {"rc_value": 53.5, "modules": [{"value": 12.5}]})";

// Takes one rule or several separated by commas; they become the entries of the "faults" list.
sim::Simulator with_faults(const std::string& faults) {
  return simulator("{" + SYSTEM + ", \"faults\": [" + faults + "]}");
}

// The yardstick for the fault cases: the first 41H/41H answer of a fresh simulator without faults.
// It compares byte for byte because the faulty simulator also starts fresh and gets the same
// command.
std::string good_answer() {
  sim::Simulator plain = simulator("{" + SYSTEM + "}");
  return joined(plain.feed(command(0x41, 0x41)));
}

// A single rule, the counter it must raise, and a check that receives the writes made along with
// the undisturbed answer.
struct Case {
  const char* rule;
  sim::FaultKind kind;
  std::function<void(const std::vector<sim::Write>&, const std::string& good)> check;
};

// A failed ASSERT leaves just this helper, so the check is skipped when there is not exactly one
// answer, but the caller goes on.
void one_answer(const std::vector<sim::Write>& w, const std::function<void(const Answer&)>& check) {
  const std::vector<Answer> a = answers_in(joined(w));
  ASSERT_EQ(a.size(), 1U);
  check(a[0]);
}

// Rules with an optional field come twice where its default matters: first without it, then with a
// value of its own.
const Case CASES[] = {
    {R"({"fault": "drop"})", sim::FaultKind::drop,
     [](const auto& w, const auto&) { EXPECT_TRUE(w.empty()); }},
    {R"({"fault": "delay", "ms": 1500})", sim::FaultKind::delay,
     [](const auto& w, const auto& good) {
       ASSERT_EQ(w.size(), 1U);
       EXPECT_EQ(w[0].delay_ms, 1500U);
       EXPECT_EQ(w[0].bytes, good);
     }},
    {R"({"fault": "bad_chksum"})", sim::FaultKind::bad_chksum,
     [](const auto& w, const auto&) {
       one_answer(w, [](const Answer& a) { EXPECT_EQ(a.verdict, frame::Verdict::chksum); });
     }},
    {R"({"fault": "bad_lchksum"})", sim::FaultKind::bad_lchksum,
     [](const auto& w, const auto& good) {
       one_answer(w, [](const Answer& a) { EXPECT_EQ(a.verdict, frame::Verdict::lchksum); });
       // The LCHKSUM nibble differs from the good frame's; CHKSUM matches
       // the characters sent.
       const std::string text = joined(w);
       // Equal lengths make index 9, the first LENGTH character, valid in both texts.
       ASSERT_EQ(text.size(), good.size());
       EXPECT_NE(text[9], good[9]);
       // The four CHKSUM digits stand before the CR. The sum covers everything between the tilde
       // and them, hence six characters fewer than the text. Because CHKSUM fits the altered
       // characters, LCHKSUM is the one thing wrong.
       const auto sent = std::stoul(text.substr(text.size() - 5, 4), nullptr, 16);
       EXPECT_EQ(sent, frame::chksum(text.data() + 1, text.size() - 6));
     }},
    {R"({"fault": "wrong_adr"})", sim::FaultKind::wrong_adr,
     [](const auto& w, const auto&) {
       one_answer(w, [](const Answer& a) { EXPECT_EQ(a.adr, 2); });
     }},
    {R"({"fault": "wrong_adr", "adr": 9})", sim::FaultKind::wrong_adr,
     [](const auto& w, const auto&) {
       one_answer(w, [](const Answer& a) { EXPECT_EQ(a.adr, 9); });
     }},
    {R"({"fault": "rtn", "rtn": 224})", sim::FaultKind::rtn,
     [](const auto& w, const auto&) {
       one_answer(w, [](const Answer& a) {
         EXPECT_EQ(a.rtn, 0xE0);
         EXPECT_TRUE(a.info.empty());
       });
     }},
    {R"({"fault": "noise"})", sim::FaultKind::noise,
     [](const auto& w, const auto& good) {
       ASSERT_EQ(w.size(), 1U);
       // The length is given because the noise contains a NUL, which would otherwise end the
       // string.
       EXPECT_EQ(w[0].bytes, std::string("\xFF\x00 \r", 4) + good);
     }},
    {R"({"fault": "noise", "bytes": "41 0D"})", sim::FaultKind::noise,
     [](const auto& w, const auto& good) { EXPECT_EQ(joined(w), "A\r" + good); }},
    {R"({"fault": "split", "parts": 4, "gap_ms": 7})", sim::FaultKind::split,
     [](const auto& w, const auto& good) {
       ASSERT_EQ(w.size(), 4U);
       EXPECT_EQ(joined(w), good);
       EXPECT_EQ(w[0].delay_ms, 0U);
       // The gap comes before each part after the first, so four parts take three gaps.
       for (std::size_t i = 1; i < w.size(); ++i) EXPECT_EQ(w[i].delay_ms, 7U);
     }},
    {R"({"fault": "wrong_cid1"})", sim::FaultKind::wrong_cid1,
     [](const auto& w, const auto&) {
       one_answer(w, [](const Answer& a) {
         EXPECT_EQ(a.verdict, frame::Verdict::ok);
         // The frame itself stays valid; a receiver can notice the fault just by comparing CID1
         // with the one it asked for.
         EXPECT_EQ(a.cid1, 0x42);
       });
     }},
    {R"({"fault": "wrong_cid1", "cid1": 96})", sim::FaultKind::wrong_cid1,
     [](const auto& w, const auto&) {
       one_answer(w, [](const Answer& a) { EXPECT_EQ(a.cid1, 0x60); });
     }},
    {R"({"fault": "cut", "keep": 10})", sim::FaultKind::cut,
     [](const auto& w, const auto& good) {
       // keep counts the characters after the tilde, so 10 leaves 11 in all; the complete answer
       // follows.
       EXPECT_EQ(joined(w), good.substr(0, 11) + good);
       // The second tilde arrives while the first frame is still open: the assembler reports the
       // cut and then the complete frame, losing nothing of it.
       frame::Assembler assembler;
       std::vector<frame::Assembler::Event> events;
       for (char c : joined(w))
         if (auto e = assembler.feed(static_cast<uint8_t>(c)); e != frame::Assembler::Event::none)
           events.push_back(e);
       EXPECT_EQ(events, (std::vector<frame::Assembler::Event>{frame::Assembler::Event::cut,
                                                               frame::Assembler::Event::frame}));
     }},
};

}  // namespace

TEST(SimFaults, EachKind) {
  const std::string good = good_answer();
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.rule);
    // A new simulator for each rule, so its counter must end at exactly 1.
    sim::Simulator s = with_faults(c.rule);
    c.check(s.feed(command(0x41, 0x41)), good);
    EXPECT_EQ(s.stats().fault(c.kind), 1U);
  }
}

TEST(SimFaults, CombinedOnOneAnswer) {
  const std::string good = good_answer();
  sim::Simulator s = with_faults(R"({"fault": "noise", "bytes": "00"},
      {"fault": "delay", "ms": 250}, {"fault": "split", "parts": 2, "gap_ms": 3})");
  const std::vector<sim::Write> w = s.feed(command(0x41, 0x41));
  // The noise is put in front before the split, so it travels within the parts and adds no write
  // of its own. The delay holds back the first part, the gap the second.
  ASSERT_EQ(w.size(), 2U);
  EXPECT_EQ(joined(w), std::string(1, '\0') + good);
  EXPECT_EQ(w[0].delay_ms, 250U);
  EXPECT_EQ(w[1].delay_ms, 3U);
}

// Each 41H/41H opens a new cycle, even when its answer is dropped. Rule 1 drops its 3rd and 6th
// answers, rule 2 refuses 41H/44H in cycles 2 and 4, and rule 3 hits both answers of cycle 5. The
// lower-case "41h/44h" is accepted too.
TEST(SimFaults, RulesPickCommandCycleAndCount) {
  sim::Simulator s = with_faults(R"(
      {"fault": "drop", "command": "41H/41H", "every": 3},
      {"fault": "rtn", "rtn": 6, "command": "41h/44h", "cycles": [2, 4]},
      {"fault": "wrong_adr", "command": "any", "cycles": [5]})");
  std::string seen;
  for (int i = 0; i < 6; ++i) {
    const std::vector<Answer> rect = answers_in(joined(s.feed(command(0x41, 0x41))));
    const Answer alarms = ask(s, 0x41, 0x44);
    // A dropped answer has to be ruled out first, since rect[0] does not exist then.
    seen += rect.empty() ? 'd' : rect[0].adr != 1 ? 'a' : '.';
    seen += alarms.adr != 1 ? 'a' : alarms.rtn == 6 ? 'r' : '.';
  }
  // In pairs: .. | .r | d. | .r | aa | d.
  EXPECT_EQ(seen, "...rd..raad.");  // cycle by cycle: 41H/41H, 41H/44H
  EXPECT_EQ(s.stats().fault(sim::FaultKind::drop), 2U);
  EXPECT_EQ(s.stats().fault(sim::FaultKind::rtn), 2U);
  EXPECT_EQ(s.stats().fault(sim::FaultKind::wrong_adr), 2U);
}
