/*
 * Queues the simulator's answers by due time on the virtual clock and tallies what the device
 * publishes, saves and reports.
 */
#include "tests/soak/sim_line.h"

#include <chrono>

void SimLine::write(QMTSPDevice&, const unsigned char* bytes, unsigned len) {
  SteadyClock::time_point due = clock_.now();
  for (sim::Write& w : sim.feed(bytes, len)) {
    // Delays add up: writes of 50 and 20 ms fall due 50 and 70 ms after the command.
    due += std::chrono::milliseconds(w.delay_ms);
    pending.push_back({due, std::move(w.bytes)});
  }
}

void SimLine::publish(QMTVDevice&, int, const unsigned char* data, unsigned len, bool) {
  ++published;
  last_published.assign(reinterpret_cast<const char*>(data), len);
}

void SimLine::save_history(QMTVDevice&, const unsigned char* data, unsigned len) {
  ++saved;
  // A differing length counts as a mismatch too, and no later match sets the flag back.
  if (last_published.compare(0, std::string::npos, reinterpret_cast<const char*>(data), len) != 0)
    saved_as_published = false;
}

void SimLine::link_changed(QMTSPDevice&, bool up) { ++(up ? link_ups : link_downs); }

std::string SimLine::take_answer() {
  // The queue must not be empty here, so callers ask has_answer() or answer_due() first.
  Pending p = std::move(pending.front());
  pending.pop_front();
  const auto now = clock_.now();
  if (p.due > now)
    clock_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(p.due - now));
  return std::move(p.bytes);
}
