/*
 * Takes bytes from the line and returns the writes that answer them. feed() runs the bytes through
 * the assembler, and a complete frame goes to on_body(), which sorts out damaged frames and those
 * for other addresses. on_command() handles the rest: it may begin a cycle and bring in a timeline
 * model, gets the reply from reply_to(), and leaves answer() to apply the faults and build the
 * writes. model_, flags_ and cycle_ carry over between commands, so the same request can be
 * answered differently later.
 */
#include "sim/simulator.h"

#include <algorithm>

#include "host/hex_digits.h"
#include "sim/answer_frame.h"

namespace sim {
namespace {

// Byte `i` of a frame body, or -1 when its two characters are not hex.
int body_byte(const char* body, std::size_t i) { return hex::byte(body[2 * i], body[2 * i + 1]); }

// The states and the alarms of each group, as compared for DATAFLAG.
template <typename G>
Info encoded(const std::optional<G>& group, Info (*encode)(const G&, uint8_t)) {
  // A missing group compares as an empty Info, so a group that appears or disappears in a timeline
  // step can count as a change too.
  return group ? encode(*group, 0) : Info{};
}

}  // namespace

// Member order matters: scenario_ is declared first, so it is already filled when model_ and
// rule_hits_ are built from it.
Simulator::Simulator(Scenario scenario)
    : scenario_(std::move(scenario)),
      model_(scenario_.model),
      rule_hits_(scenario_.faults.size(), 0) {}

std::vector<Write> Simulator::feed(const std::string& bytes) {
  return feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::vector<Write> Simulator::feed(const uint8_t* data, std::size_t n) {
  std::vector<Write> out;
  for (std::size_t i = 0; i < n; ++i)
    if (assembler_.feed(data[i]) == frame::Assembler::Event::frame)
      on_body(assembler_.body(), assembler_.size(), out);
  return out;
}

void Simulator::on_body(const char* body, std::size_t n, std::vector<Write>& out) {
  switch (frame::decode(body, n, decoded_)) {
    case frame::Verdict::ok: {
      if (decoded_[1] != model_.address) {
        ++stats_.other_address;
        return;
      }
      // The length has its low byte first and counts characters, two to an INFO byte: 04H, 01H is
      // 0x0104 = 260 characters, so 130 bytes.
      const std::size_t lenid = decoded_[4] | decoded_[5] << 8;
      on_command(
          {decoded_[0], decoded_[2], decoded_[3], decoded_ + frame::DECODED_HEADER, lenid / 2},
          out);
      return;
    }
    case frame::Verdict::lchksum:
      on_bad_checksum(body, n, rtn::lchksum, out);
      return;
    case frame::Verdict::chksum:
      on_bad_checksum(body, n, rtn::chksum, out);
      return;
    default:
      ++stats_.unreadable;
      return;
  }
}

void Simulator::on_bad_checksum(const char* body, std::size_t, uint8_t code,
                                std::vector<Write>& out) {
  // Address and CID1 are read from the raw characters of the body. The error answer does not pass
  // through on_command(), so such a frame begins no cycle and meets no fault rule.
  const int adr = body_byte(body, 1);
  const int cid1 = body_byte(body, 2);
  if (adr < 0 || cid1 < 0) {
    ++stats_.unreadable;
    return;
  }
  if (adr != model_.address) {
    ++stats_.other_address;
    return;
  }
  ++stats_.bad_checksum;
  ++stats_.answers;
  const AnswerHeader h{model_.version, model_.address, static_cast<uint8_t>(cid1), code};
  out.push_back({answer_frame(h, Info{}, model_.filler), 0});
}

void Simulator::on_command(const Request& req, std::vector<Write>& out) {
  ++stats_.commands;
  // The cycle must advance before the reply is made, so that the query that begins it already sees
  // that cycle's model, and faults_for() its number.
  if (begins_cycle(req)) enter_cycle();
  const Reply reply = reply_to(model_, flags_, req);
  // The INFO is copied because req.info points into decoded_, which the next frame overwrites.
  if (reply.control)
    controls_.push_back({req.cid1, req.cid2, Bytes(req.info, req.info + req.len), reply.rtn});
  answer(req, reply, out);
}

bool Simulator::begins_cycle(const Request& req) {
  if (req.cid1 == 0x40 && req.cid2 == 0x41) {
    ac_since_rectifiers_ = true;
    return true;
  }
  if (req.cid1 == 0x41 && req.cid2 == 0x41) {
    // With 40H/41H, 41H/41H, 41H/41H the first and the third begin a cycle; the second belongs to
    // the first and clears the flag.
    const bool begins = !ac_since_rectifiers_;
    ac_since_rectifiers_ = false;
    return begins;
  }
  return false;
}

void Simulator::enter_cycle() {
  ++cycle_;
  const std::vector<Step>& steps = scenario_.timeline;
  // next_step_ only moves forward, so a step is applied once. A step for cycle 1 takes effect with
  // the query that begins the first cycle.
  for (; next_step_ < steps.size() && steps[next_step_].cycle <= cycle_; ++next_step_)
    change_model(steps[next_step_].model);
}

// A change of states or alarms raises its DATAFLAG bit until an answer
// carrying them has gone out.
void Simulator::change_model(const Model& next) {
  auto mark = [this](Group g, uint8_t bit, const Info& before, const Info& after) {
    // Both sides are encoded with flag 0, so a raised DATAFLAG bit is not itself a difference. The
    // bit is added, not assigned, which keeps other bits still undelivered.
    if (before != after) flags_[static_cast<std::size_t>(g)] |= bit;
  };
  mark(Group::ac, dataflag::states_changed, encoded(model_.ac, ac_states),
       encoded(next.ac, ac_states));
  mark(Group::ac, dataflag::alarms_changed, encoded(model_.ac, ac_alarms),
       encoded(next.ac, ac_alarms));
  mark(Group::rectifiers, dataflag::states_changed, encoded(model_.rectifiers, rect_states),
       encoded(next.rectifiers, rect_states));
  mark(Group::rectifiers, dataflag::alarms_changed, encoded(model_.rectifiers, rect_alarms),
       encoded(next.rectifiers, rect_alarms));
  mark(Group::dc, dataflag::alarms_changed, encoded(model_.dc, dc_alarms),
       encoded(next.dc, dc_alarms));
  // Has to come last, since each mark() above compares the old model_ with next.
  model_ = next;
}

std::vector<const FaultRule*> Simulator::faults_for(const Request& req) {
  std::vector<const FaultRule*> hit;
  for (std::size_t i = 0; i < scenario_.faults.size(); ++i) {
    const FaultRule& r = scenario_.faults[i];
    if (r.command && *r.command != std::make_pair(req.cid1, req.cid2)) continue;
    if (!r.cycles.empty() && std::find(r.cycles.begin(), r.cycles.end(), cycle_) == r.cycles.end())
      continue;
    // Counts only the requests that got past both tests: with every = 3 the rule applies to the
    // 3rd, 6th and 9th of them.
    if (++rule_hits_[i] % r.every == 0) hit.push_back(&r);
  }
  return hit;
}

void Simulator::answer(const Request& req, const Reply& reply, std::vector<Write>& out) {
  const std::vector<const FaultRule*> rules = faults_for(req);
  auto take = [this, &rules](FaultKind k) -> const FaultRule* {
    for (const FaultRule* r : rules)
      if (r->kind == k) {
        ++stats_.faults[static_cast<std::size_t>(k)];
        return r;
      }
    return nullptr;
  };
  // Leaves before other faults are counted and before the DATAFLAG bits are cleared; the rules'
  // hit counts have already advanced.
  if (take(FaultKind::drop)) return;

  AnswerHeader h{model_.version, model_.address, req.cid1, reply.rtn};
  const Info* info = &reply.info;
  const Info empty;
  bool delivered = reply.rtn == rtn::ok;
  if (const FaultRule* r = take(FaultKind::wrong_adr))
    h.adr = r->value.value_or(static_cast<uint8_t>(model_.address + 1));
  if (const FaultRule* r = take(FaultKind::wrong_cid1))
    h.cid1 = r->value.value_or(static_cast<uint8_t>(req.cid1 + 1));
  // The answer loses its INFO, so its DATAFLAG bits stay raised even if the rule's value is 00H.
  if (const FaultRule* r = take(FaultKind::rtn)) {
    h.rtn = r->value.value_or(rtn::invalid_data);
    info = &empty;
    delivered = false;
  }
  Breakage breakage;
  breakage.chksum = take(FaultKind::bad_chksum) != nullptr;
  breakage.lchksum = take(FaultKind::bad_lchksum) != nullptr;
  const std::string frame = answer_frame(h, *info, model_.filler, breakage);

  std::string text;
  if (const FaultRule* r = take(FaultKind::noise)) text.append(r->noise.begin(), r->noise.end());
  if (const FaultRule* r = take(FaultKind::cut)) {
    // Leaves out the first and last characters. For a frame of 18 characters body is 16, so
    // without keep the fragment is the first character plus 8; the whole frame still follows it.
    const std::size_t body = frame.size() - 2;
    text += frame.substr(0, 1 + std::min<std::size_t>(r->keep.value_or(body / 2), body));
  }
  text += frame;

  const FaultRule* delay = take(FaultKind::delay);
  const unsigned first_delay = delay ? delay->ms : 0;
  if (const FaultRule* r = take(FaultKind::split)) {
    // No more parts than characters, so no write is empty.
    const std::size_t parts = std::min<std::size_t>(r->parts, text.size());
    std::size_t at = 0;
    for (std::size_t p = 0; p < parts; ++p) {
      // The remainder goes one character each to the first parts: 20 characters in 3 parts are 7,
      // 7 and 6.
      const std::size_t len = text.size() / parts + (p < text.size() % parts ? 1 : 0);
      out.push_back({text.substr(at, len), p == 0 ? first_delay : r->gap_ms});
      at += len;
    }
  } else {
    out.push_back({text, first_delay});
  }
  ++stats_.answers;
  // The system cannot tell a mangled answer from a good one: only a dropped
  // answer or one without data leaves the bits raised.
  if (delivered && reply.group != Group::none)
    flags_[static_cast<std::size_t>(reply.group)] &= static_cast<uint8_t>(~reply.clears);
}

}  // namespace sim
