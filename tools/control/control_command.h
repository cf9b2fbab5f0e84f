// `ravo36k control --port DEV (settime [TIME] | setdc SIGNAL_ID VALUE |
// remote CONTROL_ID)`: one control command through the plug-in's
// DeviceIoControl; reports whether, and with which RTN, the system answered.
#pragma once

namespace CLI {
class App;
}

void add_control_command(CLI::App& app, int& exit_code);
