// The history as an export: the "history" section (or poll's --history
// flags) gives the policy; the recorder stores what the devices save, and
// the run hands the newest record of each device back to it at start.
#pragma once

#include <memory>

#include "site/export.h"
#include "site/history_policy.h"

struct HistorySettings : ExportSettings {
  explicit HistorySettings(HistoryPolicy p) : policy(std::move(p)) {}
  HistoryPolicy policy;
};

std::shared_ptr<const ExportKind> history_export();
