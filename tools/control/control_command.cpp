/*
 * Defines the `control` command, which sends one request to one power system and reports the
 * outcome. Each subcommand's callback passes a builder to a shared lambda, which builds the
 * request from the parsed options and calls run_control. That opens the serial port or starts a
 * simulator, loads the plug-in and runs a single exchange while LineNotes collects the bytes on
 * the line. Every outcome but acceptance is thrown, and the lambda turns it into a line on stderr
 * and exit code 1.
 */
#include "tools/control/control_command.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_loader.h"
#include "host/runtime.h"
#include "host/serial_port.h"
#include "site/control_exchange.h"
#include "site/control_request.h"
#include "site/device_config.h"
#include "site/driver_output.h"
#include "site/line_faults.h"
#include "site/plugin_path.h"
#include "site/rtn_text.h"
#include "site/tool_error.h"
#include "tools/common/sim_link.h"
#include "tools/common/stop_signal.h"

namespace {

// One struct serves all three subcommands, and each builder reads only its own fields. An empty
// port selects the simulator.
struct ControlOptions {
  std::string port;
  std::string scenario;
  std::string config;
  std::string plugin;
  std::string driver_log;
  bool no_pacing = false;
  std::string time;
  std::string signal_id, value;
  std::string control_id;
};

// Keeps the bytes of the line: the command sent, the answer received.
class LineNotes : public RuntimeListener {
 public:
  void cycle_completed(const CycleReport&) override {}
  // Bytes may come in pieces, so they are appended and never cleared; the device index can be
  // ignored because the runtime here holds one device.
  void line_bytes(std::size_t, bool sent, const unsigned char* bytes, std::size_t n) override {
    (sent ? sent_ : received_).append(reinterpret_cast<const char*>(bytes), n);
  }
  const std::string& sent() const { return sent_; }
  const std::string& received() const { return received_; }

 private:
  std::string sent_;
  std::string received_;
};

// The bytes as text: the CR that ends a frame left out, other control bytes as \xNN.
std::string printable(const std::string& bytes) {
  std::string s;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // Only a CR in the last position is dropped; one in the middle is shown as \x0D.
    if (c == '\r' && i + 1 == bytes.size()) break;
    if (c >= 0x20 && c < 0x7F) {
      s.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      // The unsigned type keeps a byte such as 0xFF from being widened to a negative number, so
      // the result is four characters and a terminator and fits the buffer.
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    }
  }
  return s;
}

// Without --config the result is an empty object, which run_control replaces with the simulator's
// own configuration when there is one. A file with no device is refused just like one with
// several.
Json::Value one_device(const ControlOptions& o) {
  if (o.config.empty()) return Json::Value(Json::objectValue);
  const std::vector<Json::Value> devices = device_configs(read_json_file(o.config), o.config);
  if (devices.size() != 1)
    throw ToolError(o.config + ": holds " + std::to_string(devices.size()) +
                    " devices; control sends to one, give a file with one device");
  return devices[0];
}

// The order of the locals matters, since they are destroyed in reverse: the runtime goes before
// the listener it reports to, the plug-in whose device it runs and the port it uses, and the
// simulator goes last, after the port opened on its pseudo-terminal.
int run_control(const ControlOptions& o, const ControlRequest& request) {
  Json::Value config = one_device(o);
  std::unique_ptr<SimLink> sim;
  std::string port_path = o.port;
  if (port_path.empty()) {
    SimOptions so;
    so.pacing = !o.no_pacing;
    sim = SimLink::start({o.scenario}, so);
    port_path = sim->port_path();
    // A given --config wins over the simulator's configuration, even if its address differs from
    // the simulated one.
    if (o.config.empty()) config = sim->device_configs();
  }
  SerialPort port(port_path);
  DriverOutput out(o.driver_log);
  PluginLoader plugin(o.plugin.empty() ? default_plugin_path() : o.plugin);
  LineNotes notes;
  Runtime runtime(port, notes);
  runtime.add(plugin.create(), 1, config);
  const std::string to = "address " + std::to_string(configured_address(config)) + " on " +
                         port_path + (sim ? " (simulator)" : "");

  // Installed before the exchange, so that Ctrl-C during the wait raises g_stop, which the
  // exchange is given, and ends as "interrupted" instead of killing the process.
  catch_stop_signals();
  // Index 0 is the one device added above. The callback captures by reference, which works because
  // the exchange finishes before these locals end.
  const ControlOutcome outcome = exchange_control(runtime, 0, request, &g_stop, [&] {
    out.write("sent " + hex_h(request.cid1) + "/" + hex_h(request.cid2) + " " + request.what +
              " to " + to + ": " + printable(notes.sent()) + "\n");
  });
  char after[32];
  std::snprintf(after, sizeof after, "%.2f s", outcome.seconds);
  // The four outcomes without a usable answer throw here; accepted and rejected go on, because
  // both have received bytes worth writing out.
  switch (outcome.kind) {
    case ControlOutcome::Kind::malformed:
      throw ToolError("the plug-in refused the request as malformed: " + request.bytes);
    case ControlOutcome::Kind::not_sent:
      throw ToolError("the plug-in sent nothing for " + request.what);
    case ControlOutcome::Kind::interrupted:
      throw ToolError("interrupted before the answer came");
    case ControlOutcome::Kind::no_answer:
      throw ToolError("no answer from " + to + " within " + after + outcome.rejections);
    case ControlOutcome::Kind::accepted:
    case ControlOutcome::Kind::rejected:
      break;
  }
  // Written before the check for rejection, so the answer's bytes are on record in both cases.
  out.write("answer after " + std::string(after) + ": " + printable(notes.received()) + "\n");
  const std::string& rtn_text = outcome.rtn_text;
  if (outcome.kind != ControlOutcome::Kind::accepted) throw ToolError("rejected: " + rtn_text);
  out.write("accepted: " + rtn_text + "\n");
  return 0;
}

}  // namespace

// The callbacks run during the parse, after this function has returned. They therefore share
// ownership of the options, while `exit_code` is held by reference and must outlive the parse.
void add_control_command(CLI::App& app, int& exit_code) {
  auto o = std::make_shared<ControlOptions>();
  CLI::App* cmd = app.add_subcommand(
      "control",
      "Send one control command through the plug-in's DeviceIoControl, wait for the answer and "
      "report: accepted, rejected (with the RTN and its meaning) or no answer. Exit code 0 "
      "only when accepted");
  cmd->require_subcommand(1);
  cmd->fallthrough();  // the options may also follow the command
  auto* port =
      cmd->add_option("--port", o->port, "Serial port of the power system, e.g. /dev/ttyUSB0")
          ->type_name("DEV");
  auto* scenario = cmd->add_option("--scenario", o->scenario,
                                   "Send to the built-in simulator running this scenario instead "
                                   "(a JSON file or the name of a shipped one)")
                       ->type_name("FILE");
  // The two targets exclude each other, but neither can be marked as required; that one of them is
  // given is checked when a subcommand runs.
  port->excludes(scenario);
  cmd->add_option("--config", o->config,
                  "Device configuration: one JSON object (address, time-outs)")
      ->type_name("FILE");
  cmd->add_option("--plugin", o->plugin,
                  "The driver plug-in to load (default: beside this program, then the "
                  "installed one)")
      ->type_name("PATH");
  cmd->add_option("--driver-log", o->driver_log,
                  "Write the plug-in's diagnostic lines to this file (default: dropped)")
      ->type_name("FILE");
  cmd->add_flag("--no-pacing", o->no_pacing,
                "Simulator answers at once instead of at the line speed")
      ->excludes(port);

  // Takes a plain function pointer, so the builders passed in must be lambdas without captures;
  // they get the options as an argument instead.
  const auto run = [o, &exit_code](ControlRequest (*build)(const ControlOptions&)) {
    // Thrown outside the try block, so it reaches the command-line parser as a usage error and is
    // not reported as a failed command.
    if (o->port.empty() && o->scenario.empty())
      throw CLI::RequiredError("--port DEV (or --scenario FILE for the simulator)");
    try {
      const ControlRequest request = build(*o);  // checked before anything is opened
      exit_code = run_control(*o, request);
    } catch (const std::exception& e) {
      std::cerr << "ravo36k control: " << e.what() << std::endl;
      exit_code = 1;
    }
  };

  CLI::App* settime = cmd->add_subcommand(
      "settime", "Set the power system's clock (code 300, 41H/4EH); default: the local time now");
  // Not required: when TIME is left out, settime_request gets an empty string, which stands for
  // the local time now.
  settime->add_option("TIME", o->time, "Date and time as \"YYYY-MM-DD HH:MM:SS\"");
  settime->callback(
      [run] { run([](const ControlOptions& p) { return settime_request(p.time); }); });

  CLI::App* setdc =
      cmd->add_subcommand("setdc", "Set a DC distribution parameter (code 310, 42H/48H)");
  setdc->add_option("SIGNAL_ID", o->signal_id, "006201 or 006202")->required();
  // Kept as text and left to setdc_request to check, so a bad number is reported before any port
  // is opened.
  setdc->add_option("VALUE", o->value, "The new value, a decimal number such as 53.5")->required();
  setdc->callback(
      [run] { run([](const ControlOptions& p) { return setdc_request(p.signal_id, p.value); }); });

  CLI::App* remote =
      cmd->add_subcommand("remote", "Send a rectifier remote control (code 320, 41H/45H)");
  remote->add_option("CONTROL_ID", o->control_id, "A control identifier such as 419500201001")
      ->required();
  // Like the other two, this callback only chooses the builder; opening, sending and reporting are
  // the same for every subcommand.
  remote->callback(
      [run] { run([](const ControlOptions& p) { return remote_request(p.control_id); }); });
}
