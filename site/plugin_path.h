// Where the tool finds the files it ships with when no path is given: the
// driver plug-in, the simulator's scenarios, the example configuration.
// Always relative to where the tool itself is, never to the source tree, so
// a build tree and an installed package each use their own.
#pragma once

#include <string>
#include <vector>

// In this order: ravo36k_419.so beside the tool (a build tree), then the
// installed plug-in folder (RAVO_PLUGIN_DIR, relative to the prefix above
// the tool's bin/ or absolute).
std::vector<std::string> plugin_candidates();
// The first candidate that exists. Throws ToolError naming every path tried.
std::string default_plugin_path();

// In this order: share/ravo36k beside the tool (a build tree), then the
// installed data folder (RAVO_DATA_DIR, relative to the prefix above the
// tool's bin/ or absolute).
std::vector<std::string> data_dir_candidates();
// RELATIVE (e.g. "scenarios/demo.json") in the first data folder that has
// it, or "" if none has.
std::string shipped_file(const std::string& relative);
