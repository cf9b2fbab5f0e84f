/*
 * Judges a device by three tests in a fixed order, and names the verdict for the views.
 */
#include "site/device_health.h"

const char* health_name(Health h) {
  switch (h) {
    case Health::ok:
      return "ok";
    case Health::link_down:
      return "link down";
    case Health::stale:
      return "stale";
    case Health::never_answered:
      return "never answered";
  }
  return "unknown";
}

Health device_health(bool link_up, double last_cycle, double now) {
  if (last_cycle <= 0) return Health::never_answered;
  if (!link_up) return Health::link_down;
  // Data exactly 60 seconds old is still ok; at 60.1 it is stale.
  if (now - last_cycle > STALE_AFTER_SECONDS) return Health::stale;
  return Health::ok;
}
