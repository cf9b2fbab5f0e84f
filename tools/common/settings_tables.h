// The settings tables of every layer as Markdown, the form docs/configuration.md
// shows them in (a test keeps that copy equal to these).
#pragma once

#include <string>

// | Key | Default | Range | Meaning |, one row per frame-layer setting.
std::string frame_settings_markdown();
// | Key | Default | Meaning |, one row per host setting.
std::string host_settings_markdown();
// | Key | Default | Meaning |, one row per "appSetting" key of the driver.
std::string driver_settings_markdown();
