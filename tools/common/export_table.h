// Every export the tool knows, in the order a site checks, makes and
// finishes them: the history, MQTT (when built with libmosquitto), HTTP.
// poll and serve run whatever this table holds; a test may add a kind.
#pragma once

#include "site/export.h"

ExportTable& tool_exports();
