// A threshold rule queued for the host's batch check.
#pragma once

#include <string>

#include "host/sitehost_api.h"

struct SITEHOST_API rule_value {
  std::string signal_name;
  std::string alarm_id;
  std::string alarm_text;
  std::string op;  // ">" or "<"
  float value = 0.0f;
  float threshold = 0.0f;
  int level = 1;
};
