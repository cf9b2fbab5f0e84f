// poll's history flags: --history FILE.db and one flag per number of the
// history's option table, each with its range and its default in --help.
#pragma once

#include "site/history_policy.h"
#include "tools/common/section_flags.h"

using HistoryFlags = SectionFlags<HistoryPolicy>;
