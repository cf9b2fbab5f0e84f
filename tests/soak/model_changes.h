// Changing analog values for a simulated system, from a seeded generator:
// the same run on every platform.
#pragma once

#include <cstdint>
#include <random>

#include "sim/scenario.h"

// Raw generator output only: the distributions of the library may differ.
class Dice {
 public:
  explicit Dice(uint32_t seed) : rng_(seed) {}
  unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  float between(float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(below(10000)) / 10000.0F;
  }
  // A value the system supplies, or now and then one it cannot.
  sim::Value value(float lo, float hi, unsigned missing_percent = 5) {
    if (below(100) < missing_percent) return {0.0F, false};
    return {between(lo, hi), true};
  }

 private:
  std::mt19937 rng_;
};

// New analog values everywhere; counts, states and alarms stay as they are
// (a lost 43H/44H answer would lose their change for good: the system lowers
// its DATAFLAG bit once the answer has gone out).
inline void vary(sim::Model& m, Dice& d) {
  if (m.ac) {
    for (sim::AcInput& in : m.ac->inputs) {
      in.a = d.value(180, 260);
      in.b = d.value(180, 260);
      in.c = d.value(180, 260);
      in.f = d.value(49, 51);
    }
    m.ac->ac_a = d.value(0, 30);
    m.ac->ac_b = d.value(0, 30);
    m.ac->ac_c = d.value(0, 30);
  }
  if (m.rectifiers) {
    m.rectifiers->rc_value = d.value(52, 55);
    for (sim::Rectifier& r : m.rectifiers->modules) {
      r.value = d.value(0, 40);
      for (sim::Value& v : r.p41_41) v = d.value(0, 60, 10);
    }
  }
  if (m.dc) {
    for (sim::DcScreen& s : m.dc->screens) {
      s.voltage = d.value(45, 58);
      s.current = d.value(0, 200);
      for (sim::Values* list : {&s.m, &s.n, &s.p})
        for (sim::Value& v : *list) v = d.value(0, 100, 10);
    }
  }
}

// New values from cycle `first` on, every `every` cycles, before cycle `last`.
inline void add_changes(sim::Scenario& sc, unsigned first, unsigned last, unsigned every, Dice& d) {
  sim::Model m = sc.model;
  for (unsigned c = first; c < last; c += every) {
    vary(m, d);
    sc.timeline.push_back({c, m});
  }
}
