// Where the tool finds the driver plug-in when --plugin is not given.
#pragma once

#include <string>
#include <vector>

// In this order: ravo36k_419.so beside the tool (a build tree), then the
// installed plug-in folder (RAVO_PLUGIN_DIR, relative to the prefix above
// the tool's bin/ or absolute).
std::vector<std::string> plugin_candidates();
// The first candidate that exists. Throws ToolError naming every path tried.
std::string default_plugin_path();
