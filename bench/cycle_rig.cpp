/*
 * Drives a device through whole poll cycles without a port. What the device writes collects in the
 * line's outbox; run_cycle passes it to the responder and feeds the reply to process(), repeating
 * until the line counts a publish. Replies come either from a table prepared in advance or from a
 * simulator fed with the command.
 */
#include "bench/cycle_rig.h"

#include <json/reader.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <stdexcept>

#include "bench/driver_lines.h"
#include "host/hex_digits.h"

namespace bench {
namespace {

// CID1 and CID2 of a command frame: the characters after SOI VER ADR.
std::size_t table_slot(const std::string& frame) {
  if (frame.size() < 9) return SIZE_MAX;
  const int cid1 = hex::byte(frame[5], frame[6]);
  const int cid2 = hex::byte(frame[7], frame[8]);
  if (cid1 < 0x40 || cid1 > 0x42 || cid2 < 0x41 || cid2 > 0x44) return SIZE_MAX;
  // Four slots per CID1: 41H/43H gives 1 * 4 + 2 = 6.
  return static_cast<std::size_t>((cid1 - 0x40) * 4 + (cid2 - 0x41));
}

}  // namespace

AnswerTable::AnswerTable(const Shape& shape) {
  for (const Answer& a : answers(shape)) {
    const std::string name(a.name);  // "40H/41H"
    // The five-character prefix puts the name's digits at positions 5 to 8, where table_slot reads
    // them.
    table_[table_slot("~2001" + name.substr(0, 2) + name.substr(4, 2))] = a.frame;
  }
}

std::string& AnswerTable::find(const std::string& command) {
  const std::size_t slot = table_slot(command);
  return slot == SIZE_MAX ? none_ : table_[slot];
}

Json::Value device_config() {
  Json::Value config;
  Json::Reader().parse(device_config_json(), config);
  return config;
}

std::size_t run_cycle(ravo36k_419& device, LineController& line, std::string& command,
                      const std::function<std::string&(const std::string&)>& respond) {
  // The driver starts no cycle within 2 seconds of the last completion.
  device.last_round_time_ -= boost::posix_time::seconds(3);
  // Completion is seen as a change in this count, so it is taken before RefreshStatus().
  const uint64_t published = line.published;
  std::size_t chars = 0;
  device.RefreshStatus();
  for (int answers = 0; line.published == published; ++answers) {
    // Gives up when the device has written nothing more, or when 17 answers have brought no
    // publish.
    if (line.outbox.empty() || answers > 16) throw std::runtime_error("the cycle did not complete");
    command.assign(line.outbox);
    // Emptied before process(), which may write the next command into it.
    line.outbox.clear();
    std::string& reply = respond(command);
    chars += command.size() + reply.size();
    device.process(reinterpret_cast<unsigned char*>(&reply[0]),
                   static_cast<unsigned>(reply.size()));
  }
  return chars;
}

CycleRig::CycleRig(const Shape& shape, Responder responder) : responder_(responder), table_(shape) {
  // Built for this mode only; respond() reaches sim_ only when not replaying.
  if (responder == Responder::simulator) sim_.emplace(make_scenario(shape));
  // Reserved ahead, so commands and replies up to this size cause no allocation in the timed
  // cycles.
  command_.reserve(8192);
  reply_.reserve(8192);
  device_.set_diagnostics(driver_lines());
  device_.Init(line_, 1, device_config());
  cycle();  // the first cycle asks for everything; the benchmarks time the steady ones
}

std::string& CycleRig::respond(const std::string& command) {
  if (responder_ == Responder::replay) return table_.find(command);
  reply_.clear();
  // One command may yield several writes; they are joined and delivered as a single reply.
  for (const sim::Write& w : sim_->feed(command)) reply_ += w.bytes;
  return reply_;
}

std::size_t CycleRig::cycle() {
  return run_cycle(device_, *line_, command_,
                   [this](const std::string& c) -> std::string& { return respond(c); });
}

}  // namespace bench
