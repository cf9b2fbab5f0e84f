// The runtime listener behind the HTTP exports: it turns each completed
// cycle into the site's state (values read with Get_Value on the poll loop's
// thread, alarms with their start times, the link) and into the cycle-time
// histogram, and never waits on a request.
#pragma once

#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <functional>
#include <memory>

#include "host/runtime.h"
#include "web/site_state.h"

class WebExport : public RuntimeListener {
 public:
  // `now` gives Unix time in seconds (a test may pass its own).
  explicit WebExport(SiteState& state, std::function<double()> now = nullptr);

  void cycle_completed(const CycleReport& report) override;
  void link_changed(std::size_t device, bool up) override;
  void restored(const CycleReport& report) override;

  // Metrics that accumulate over the run (the cycle-time histogram).
  prometheus::Registry& registry() { return *registry_; }
  std::shared_ptr<prometheus::Registry> shared_registry() const { return registry_; }

 private:
  SiteState& state_;
  std::function<double()> now_;
  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Family<prometheus::Histogram>* cycle_seconds_;
};

double unix_now();
