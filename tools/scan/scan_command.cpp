/*
 * Wires the scan subcommand to the command line and runs it. While parsing, CLI11 fills a shared
 * ScanOptions and checks the values given; the callback then calls run_scan_command, which builds
 * the plan, opens the port or starts a simulator, scans and prints. Results go to standard output,
 * while the estimate, progress and errors go to standard error, so that --json output can be
 * piped. The exit code is 0 for a finished report, 1 for a failure or a full scan without answers,
 * and 2 when neither a port nor a scenario is given.
 */
#include "tools/scan/scan_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/frame_settings.h"
#include "host/serial_port.h"
#include "site/json_out.h"
#include "site/output_check.h"
#include "site/rtn_text.h"
#include "site/tool_error.h"
#include "tools/common/line_options.h"
#include "tools/common/sim_link.h"
#include "tools/common/stop_signal.h"
#include "tools/scan/scan_report.h"
#include "tools/scan/scan_targets.h"

namespace {

// Lists and bytes stay as text here and are parsed again in run_scan_command. These defaults
// replace those in ScanPlan, because every field of the plan is set from here.
struct ScanOptions {
  std::string port;
  std::vector<std::string> scenarios;
  std::string addresses = "1-32";
  std::string versions = "20H,21H";
  std::string cid1 = "41H";
  int timeout_ms = 300;
  bool json = false;
  bool quiet = false;
  bool no_pacing = false;
  LineOptions line;
};

// A CLI check that turns the parser's one-line reason into the usage error.
template <typename Parse>
std::function<std::string(const std::string&)> parses(Parse parse) {
  // CLI11 takes an empty string as "accepted" and any other text as the error. The parsed result
  // is thrown away, and only std::invalid_argument counts as a bad value; other exceptions pass
  // through.
  return [parse](const std::string& v) {
    try {
      parse(v);
      return std::string();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
  };
}

std::string seconds_text(double s) {
  char buf[32];
  // One decimal below ten seconds, none from there on: 4.25 shows tenths, 38.4 becomes "38 s".
  std::snprintf(buf, sizeof buf, s < 10 ? "%.1f s" : "%.0f s", s);
  return buf;
}

std::string versions_text(const std::vector<uint8_t>& versions) {
  std::string s;
  // Joins with commas and a final "and": three versions read as "A, B and C", two as "A and B",
  // one stands alone.
  for (std::size_t i = 0; i < versions.size(); ++i)
    s += (i == 0 ? "" : i + 1 == versions.size() ? " and " : ", ") + hex_h(versions[i]);
  return s;
}

// A bar redrawn in place on a terminal; elsewhere one line per address.
class Progress {
 public:
  Progress(const ScanPlan& plan, bool quiet)
      : plan_(plan), quiet_(quiet), bar_(::isatty(STDERR_FILENO) == 1) {}

  void operator()(const ScanResult& r) {
    if (quiet_) return;
    // Needs addresses_done to be at least 1; run_scan raises it before each call, so the index
    // points at the address just finished.
    const uint8_t address = plan_.addresses[r.addresses_done - 1];
    if (!bar_) {
      std::cerr << "ravo36k scan: address " << unsigned(address) << " (" << hex_h(address)
                << "): " << state_of(r, address) << std::endl;
      return;
    }
    const std::size_t total = plan_.addresses.size();
    const std::size_t width = 30;
    // Multiplies before dividing to keep the integer result useful: 8 of 32 addresses fill 30 * 8
    // / 32 = 7 places.
    const std::size_t filled = width * r.addresses_done / total;
    std::cerr << "\r[" << std::string(filled, '#') << std::string(width - filled, '.') << "] "
              << r.addresses_done << "/" << total << " addresses, " << r.systems.size()
              << " answering" << (r.addresses_done == total ? "\n" : "") << std::flush;
  }

  // Leaves the terminal on a fresh line after an interrupted bar.
  void finish(const ScanResult& r) const {
    // The bar ends its own line only when the last address is done, so a newline is needed just
    // for a shorter count.
    if (bar_ && !quiet_ && r.addresses_done != plan_.addresses.size()) std::cerr << "\n";
  }

 private:
  static std::string state_of(const ScanResult& r, uint8_t address) {
    // Systems are searched first because an address that returned any frame is listed there. What
    // is then left in `heard` for this address can only be bytes that made no frame.
    for (const FoundSystem& s : r.systems)
      if (s.address == address)
        return s.readable ? "answered in VER " + hex_h(s.ver) : "answered, unreadable";
    for (const ProbeResult& p : r.heard)
      if (p.address == address) return "noise, no frame";
    return "silent";
  }

  const ScanPlan& plan_;
  bool quiet_;
  bool bar_;
};

int run_scan_command(const ScanOptions& o) {
  ScanPlan plan;
  plan.addresses = parse_address_list(o.addresses);
  plan.versions = parse_byte_list(o.versions);
  // Dereferenced without a test: the check on --cid1 has already refused text that parse_byte
  // cannot read.
  plan.cid1 = *parse_byte(o.cid1);
  plan.timeout_ms = o.timeout_ms;

  const SerialSettings line = o.line.settings();
  const unsigned bits = bits_per_char(line);

  // Declared outside the branch and before the port, so the simulator lives through the whole scan
  // and is destroyed only after the port has closed.
  std::unique_ptr<SimLink> sim;
  std::string port_path = o.port;
  if (port_path.empty()) {
    SimOptions so;
    so.pacing = !o.no_pacing;
    // The simulator gets the same speed and character length as the port, which also feed the time
    // estimate below.
    so.baud = static_cast<unsigned>(line.baud);
    so.bits_per_char = bits;
    sim = SimLink::start(o.scenarios, so);
    port_path = sim->port_path();
  }
  SerialPort port(port_path, line);

  if (!o.quiet)
    std::cerr << "ravo36k scan: " << plan.addresses.size() << " address"
              << (plan.addresses.size() == 1 ? "" : "es") << ", VER "
              << versions_text(plan.versions) << ", 4FH and 50H each with CID1 " << hex_h(plan.cid1)
              << ", on " << port_path << ": at most "
              << seconds_text(scan_seconds_at_most(plan, static_cast<unsigned>(line.baud), bits))
              << std::endl;

  catch_stop_signals();
  Progress progress(plan, o.quiet);
  // The lambda refers to the local Progress object, so finish below sees the same one. g_stop is
  // looked at between two commands, so a probe under way is completed first.
  const ScanResult result = run_scan(
      port, plan, [&progress](const ScanResult& r) { progress(r); }, &g_stop);
  progress.finish(result);
  if (result.interrupted)
    std::cerr << "ravo36k scan: interrupted after " << result.addresses_done << " of "
              << plan.addresses.size() << " addresses; what answered until then follows"
              << std::endl;

  std::cout << (o.json ? one_line_json(scan_json(result, plan, port_path)) + "\n"
                       : scan_table(result));
  // Checked after printing and before the exit code is chosen, so output that could not be written
  // ends as an error and not as a successful scan.
  const std::string failure = stdout_failure();
  if (!failure.empty()) throw ToolError(failure);
  // Noise alone counts as no answer, since only frames make a system; a rejected frame is enough
  // for exit code 0. An interrupted scan returns 0 even when it found nothing.
  if (result.systems.empty() && !result.interrupted) {
    std::cerr << "ravo36k scan: nothing answered on " << port_path
              << ": check the wiring, the line speed (--baud) and the address range" << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

void add_scan_command(CLI::App& app, int& exit_code) {
  // Parsing happens after this function has returned, and the options write into this object. The
  // callback's copy of the pointer keeps it alive; exit_code is held by reference and must last as
  // long.
  auto o = std::make_shared<ScanOptions>();
  CLI::App* cmd = app.add_subcommand(
      "scan",
      "Find the power systems on a line: send \"get protocol version\" (4FH) and \"get device "
      "address\" (50H), and nothing else, to each address in each protocol version, and list "
      "what answered");
  auto* port = cmd->add_option("--port", o->port, "Serial port of the line, e.g. /dev/ttyUSB0")
                   ->type_name("DEV");
  auto* scenario = cmd->add_option("--scenario", o->scenarios,
                                   "Scan the built-in simulator instead, with these scenarios "
                                   "(several put several systems on the line)")
                       ->type_name("FILE");
  port->excludes(scenario);
  cmd->add_option("--addresses", o->addresses,
                  "Addresses to ask: a range such as 0-255, or a list such as 1,3,7-9 "
                  "(default 1-32)")
      ->type_name("LIST")
      ->check(parses(parse_address_list));
  cmd->add_option("--versions", o->versions,
                  "Protocol versions (VER) to ask in, e.g. 20H,21H (the default)")
      ->type_name("LIST")
      ->check(parses(parse_byte_list));
  cmd->add_option("--cid1", o->cid1,
                  "CID1 of the commands (default 41H, the rectifiers, which every power system "
                  "has)")
      ->type_name("BYTE")
      ->check([](const std::string& v) {
        return parse_byte(v) ? std::string() : "\"" + v + "\" is not a byte such as 40H";
      });
  // The help text and the range check both take their limits from this one setting, so they cannot
  // drift apart.
  const FrameSetting& first_byte = frame_setting("first_byte_timeout_ms");
  cmd->add_option("--timeout-ms,--timeout", o->timeout_ms,
                  "How long to wait for an answer to start, and between its bytes, in ms "
                  "(" +
                      frame_setting_range(first_byte) + ", default 300)")
      ->type_name("MS")
      ->check(CLI::Range(static_cast<int>(first_byte.min), static_cast<int>(first_byte.max)));
  cmd->add_flag("--json", o->json, "One JSON object with every answer and system, for scripts");
  cmd->add_flag("--quiet", o->quiet, "No estimate and no progress on standard error");
  add_line_options(*cmd, o->line);
  cmd->add_flag("--no-pacing", o->no_pacing,
                "Simulator answers at once instead of at the line speed")
      ->excludes(port);
  cmd->callback([o, &exit_code] {
    // Tested here because either option will do, so neither can be marked as required by itself.
    if (o->port.empty() && o->scenarios.empty()) {
      std::cerr << "ravo36k scan: --port is required (or --scenario for the built-in simulator)"
                << " (see --help)" << std::endl;
      exit_code = 2;
      return;
    }
    // Errors end here as one line and exit code 1, instead of passing up through CLI11's parser.
    try {
      exit_code = run_scan_command(*o);
    } catch (const std::exception& e) {
      std::cerr << "ravo36k scan: " << e.what() << std::endl;
      exit_code = 1;
    }
  });
}
