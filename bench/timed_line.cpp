/*
 * Times how long the line waits between an answer and the next command. answer_written arms the
 * watch and empties the buffer; command_read then collects characters until the command can be
 * identified, records the gap unless a new cycle starts, and disarms, so later input is ignored
 * until another answer goes out.
 */
#include "bench/timed_line.h"

namespace bench {
namespace {

sim::PtyOptions paced_at(unsigned baud) {
  sim::PtyOptions o;
  o.baud = baud;
  return o;
}

}  // namespace

TimedLine::TimedLine(std::vector<sim::Simulator> simulators, unsigned baud)
    : server_(std::move(simulators), paced_at(baud), this) {}

void TimedLine::answer_written(sim::LineClock::time_point at) {
  answer_end_ = at;
  after_answer_ = true;
  command_.clear();
}

void TimedLine::command_read(const unsigned char* bytes, std::size_t n,
                             sim::LineClock::time_point at) {
  if (!after_answer_) return;
  if (command_.empty()) command_in_ = at;
  command_.append(reinterpret_cast<const char*>(bytes), n);
  const std::size_t soi = command_.find('~');
  // With SOI at 0, nine characters must be in before CID1 and CID2 can be read at 5 to 8.
  if (soi == std::string::npos || command_.size() < soi + 9) return;
  // SOI VER ADR CID1 CID2: a 40H/41H starts a cycle after an idle line.
  if (command_.compare(soi + 5, 4, "4041") != 0)
    turnaround_us_.push_back(
        std::chrono::duration<double, std::micro>(command_in_ - answer_end_).count());
  after_answer_ = false;
}

}  // namespace bench
