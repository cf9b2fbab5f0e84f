/*
 * Asks each chosen address, in each chosen protocol version, two read-only questions over a serial
 * port and prints which systems answered. The option checks run while the command line is parsed;
 * the callback then runs the scan, which sends one command at a time, waits for its answer or a
 * timeout, and collects one probe per command. After the last address the probes are grouped into
 * systems and printed as a table or as JSON on standard output. Progress, the time estimate and
 * errors go to standard error, so standard output carries only the result.
 */
#include "tools/scan_command.h"

#include <json/value.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/frame_codec.h"
#include "host/serial_port.h"
#include "tools/json_out.h"
#include "tools/rtn_text.h"
#include "tools/scan_plan.h"
#include "tools/tool_error.h"

namespace {

struct ScanOptions {
  std::string port;
  std::string addresses = "1-32";
  std::string versions = "20H,21H";
  std::string cid1 = "41H";
  int timeout_ms = 300;
  int baud = 9600;
  bool json = false;
};

// The gap after which an answer that has begun counts as ended.
constexpr int BYTE_GAP_MS = 100;

// Sends one command and waits for the answer to it.
scan::Probe ask(SerialPort& port, uint8_t ver, uint8_t adr, uint8_t cid1, uint8_t cid2,
                int timeout_ms) {
  // Bytes left from an earlier command, such as an answer that came after its timeout, are read
  // away first: nothing below compares the answer with the command, so a late one would be
  // credited to this probe.
  unsigned char stale[256];
  while (port.read_some(stale, sizeof stale) > 0) {
  }
  const std::string command = frame::encode(ver, adr, cid1, cid2, nullptr, 0);
  port.write_all(reinterpret_cast<const unsigned char*>(command.data()), command.size());

  scan::Probe p;
  p.address = adr;
  p.ver = ver;
  p.cid2 = cid2;
  frame::Assembler assembler;
  uint8_t decoded[frame::MAX_DECODED];
  bool any = false;
  int wait = timeout_ms;
  // The first wait is the full timeout; once the port has been readable, later waits last
  // BYTE_GAP_MS. With the defaults silence costs 300 ms, and a broken answer ends 100 ms after its
  // last bytes.
  while (!p.answered && port.wait_readable(wait)) {
    unsigned char buf[512];
    const std::size_t n = port.read_some(buf, sizeof buf);
    for (std::size_t i = 0; i < n && !p.answered; ++i) {
      any = true;
      if (assembler.feed(buf[i]) != frame::Assembler::Event::frame) continue;
      // A frame that fails its checks does not end the probe: the bytes after it may still hold
      // one that passes.
      if (frame::decode(assembler.body(), assembler.size(), decoded) != frame::Verdict::ok)
        continue;
      p.answered = true;
      // A decoded frame begins with VER, ADR, CID1 and RTN, in that order; in an answer RTN stands
      // where the command has CID2.
      p.answer_ver = decoded[0];
      p.answer_adr = decoded[1];
      p.answer_cid1 = decoded[2];
      p.rtn = decoded[3];
    }
    wait = BYTE_GAP_MS;
  }
  // Silence leaves both flags false, so a damaged answer can be told from none at all.
  p.unreadable = any && !p.answered;
  return p;
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, s < 10 ? "%.1f s" : "%.0f s", s);
  return buf;
}

std::string versions_text(const std::vector<uint8_t>& versions) {
  std::string s;
  for (std::size_t i = 0; i < versions.size(); ++i)
    s += (i == 0 ? "" : i + 1 == versions.size() ? " and " : ", ") + hex_h(versions[i]);
  return s;
}

std::string asked_text(const scan::System& s) {
  std::string text;
  for (const scan::Probe* p : s.answers)
    text += (text.empty() ? "" : " ") + hex_h(p->cid2) + "@" + hex_h(p->ver);
  return text;
}

std::string table(const std::vector<scan::System>& found) {
  std::string s =
      "address  VER  CID1  RTN                  answer ADR             answered (CID2@VER)\n";
  for (const scan::System& f : found) {
    char row[200];
    const std::string rtn = hex_h(f.rtn) + " " + rtn_meaning(f.rtn);
    const std::string adr = hex_h(f.adr) + (f.adr_matches() ? " (matches)" : " (does not match)");
    std::snprintf(row, sizeof row, "%3u      %-4s %-5s %-20s %-22s %s\n", f.address,
                  hex_h(f.ver).c_str(), hex_h(f.cid1).c_str(), rtn.c_str(), adr.c_str(),
                  asked_text(f).c_str());
    s += row;
  }
  return s;
}

Json::Value json(const std::string& port, const std::vector<uint8_t>& addresses,
                 const std::vector<uint8_t>& versions, const std::vector<scan::Probe>& probes,
                 const std::vector<scan::System>& found, double seconds) {
  Json::Value j(Json::objectValue);
  j["port"] = port;
  j["addresses"] = static_cast<Json::UInt>(addresses.size());
  Json::Value vers(Json::arrayValue);
  for (uint8_t v : versions) vers.append(v);
  j["versions"] = vers;
  // Rounds to whole milliseconds: 1.23456 becomes 1235.06, is cut to 1235 and is written as 1.235.
  j["seconds"] = static_cast<double>(static_cast<long long>(seconds * 1000 + 0.5)) / 1000;
  Json::Value systems(Json::arrayValue);
  for (const scan::System& f : found) {
    Json::Value s(Json::objectValue);
    s["address"] = f.address;
    s["ver"] = f.ver;
    s["cid1"] = f.cid1;
    s["rtn"] = f.rtn;
    s["rtn_meaning"] = rtn_meaning(f.rtn);
    s["answer_adr"] = f.adr;
    s["address_matches"] = f.adr_matches();
    Json::Value answered(Json::arrayValue);
    for (const scan::Probe* p : f.answers) {
      Json::Value a(Json::objectValue);
      a["cid2"] = p->cid2;
      a["ver_sent"] = p->ver;
      answered.append(a);
    }
    s["answered"] = answered;
    systems.append(s);
  }
  j["systems"] = systems;
  unsigned unreadable = 0;
  // Damaged answers make no row in systems, so this count is the only trace of them in the JSON.
  for (const scan::Probe& p : probes) unreadable += p.unreadable ? 1 : 0;
  j["unreadable_answers"] = unreadable;
  return j;
}

// Returns 0 when at least one address answered and 1 when none did; bad lists and a failed write
// to standard output are thrown as ToolError.
int run_scan(const ScanOptions& o) {
  const auto addresses = scan::parse_addresses(o.addresses);
  const auto versions = scan::parse_versions(o.versions);
  const auto cid1 = scan::parse_versions(o.cid1);  // the same form: one hex byte
  // The lists are parsed again here because the option checks only accept or refuse the text.
  if (!addresses || addresses->empty() || !versions || versions->empty() || !cid1 ||
      cid1->size() != 1)
    throw ToolError("bad --addresses, --versions or --cid1");
  SerialSettings settings;
  settings.baud = o.baud;
  SerialPort port(o.port, settings);

  const bool terminal = isatty(STDERR_FILENO) == 1;
  std::cerr << "ravo36k scan: " << addresses->size() << " address"
            << (addresses->size() == 1 ? "" : "es") << ", VER " << versions_text(*versions)
            << ", 4FH and 50H each, on " << o.port << ": at most "
            << seconds_text(
                   scan::worst_seconds(addresses->size(), versions->size(), o.baud, o.timeout_ms))
            << std::endl;
  const auto start = std::chrono::steady_clock::now();
  std::vector<scan::Probe> probes;
  // Two commands per address and version: the defaults give 32 * 2 * 2 = 128 probes.
  probes.reserve(addresses->size() * versions->size() * 2);
  std::size_t done = 0, answering = 0;
  for (uint8_t adr : *addresses) {
    bool answered = false;
    for (uint8_t ver : *versions)
      for (uint8_t cid2 : {scan::GET_VERSION, scan::GET_ADDRESS}) {
        probes.push_back(ask(port, ver, adr, (*cid1)[0], cid2, o.timeout_ms));
        // One answer is enough to count the address once, however many of its commands were
        // answered.
        answered = answered || probes.back().answered;
      }
    answering += answered ? 1 : 0;
    // The carriage return rewrites one line in place, which only makes sense on a terminal; a log
    // file would fill up with it.
    if (terminal)
      std::cerr << "\rscanning: address " << static_cast<unsigned>(adr) << ", " << ++done << " of "
                << addresses->size() << ", " << answering << " answered " << std::flush;
  }
  if (terminal) std::cerr << std::endl;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // The systems keep pointers into probes, so probes must not grow or go away from here until the
  // output is written.
  const std::vector<scan::System> found = scan::systems(probes);
  if (o.json) {
    std::cout << one_line_json(json(o.port, *addresses, *versions, probes, found, seconds)) << "\n";
  } else {
    if (!found.empty()) std::cout << table(found);
    std::cout << answering << " of " << addresses->size() << " addresses answered in "
              << seconds_text(seconds) << "\n";
  }
  // Flushed before the test, because a full disk or closed pipe may only show when the buffer is
  // written out.
  std::cout << std::flush;
  if (!std::cout) throw ToolError("standard output: cannot be written");
  if (answering == 0) {
    std::cerr << "ravo36k scan: nothing answered on " << o.port
              << ": check the wiring, the line speed (--baud) and the address range" << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

void add_scan_command(CLI::App& app, int& exit_code) {
  // Shared because the callback runs after this function has returned; exit_code is held by
  // reference and must outlive the parsing.
  auto o = std::make_shared<ScanOptions>();
  CLI::App* cmd = app.add_subcommand(
      "scan",
      "Find the power systems on a line: for each address and protocol version, send "
      "\"get protocol version\" (4FH) and \"get device address\" (50H), the two read-only "
      "commands it ever sends, and list what answered");
  cmd->add_option("--port", o->port, "Serial port of the line, e.g. /dev/ttyUSB0")
      ->required()
      ->type_name("DEV");
  cmd->add_option("--addresses", o->addresses,
                  "Addresses to ask, decimal: a range, a list or both (default 1-32)")
      ->type_name("1-32|0-255|1,5,9")
      ->check([](const std::string& v) {
        // CLI11 takes an empty string as accepted and other text as the error message.
        const auto a = scan::parse_addresses(v);
        return a && !a->empty() ? std::string() : "expected addresses like 1-32 or 1,5,9";
      });
  cmd->add_option("--versions", o->versions, "Protocol versions to ask with (default 20H,21H)")
      ->type_name("20H,21H")
      ->check([](const std::string& v) {
        const auto a = scan::parse_versions(v);
        return a && !a->empty() ? std::string() : "expected versions like 20H,21H";
      });
  cmd->add_option("--cid1", o->cid1, "CID1 of the commands (default 41H, the rectifiers)")
      ->type_name("40H|41H|42H")
      ->check(CLI::IsMember({"40H", "41H", "42H", "40", "41", "42"}));
  cmd->add_option("--timeout-ms", o->timeout_ms,
                  "How long to wait for each answer, in milliseconds (default 300)")
      ->check(CLI::Range(20, 5000));
  cmd->add_option("--baud", o->baud, "Line speed in bit/s (default 9600)")
      ->check([](const std::string& v) {
        return supported_baud(std::atoi(v.c_str())) ? std::string() : "unsupported speed " + v;
      });
  cmd->add_flag("--json", o->json, "One JSON object with every system found");
  cmd->callback([o, &exit_code] {
    try {
      exit_code = run_scan(*o);
    } catch (const std::exception& e) {
      std::cerr << "ravo36k scan: " << e.what() << std::endl;
      exit_code = 1;
    }
  });
}
