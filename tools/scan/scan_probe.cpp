/*
 * Asks one address at a time and condenses the replies into systems. run_scan calls probe for each
 * address, version and command, keeps only probes that heard something, and rebuilds the system
 * list through found_systems after each address. That list is derived from `heard` alone, so an
 * interrupted scan can still report what it has.
 */
#include "tools/scan/scan_probe.h"

#include <algorithm>

#include "host/line_port.h"

ProbeResult probe(LinePort& port, uint8_t ver, uint8_t address, uint8_t cid1, uint8_t cid2,
                  int timeout_ms) {
  unsigned char buf[256];
  // Without this, a late answer to the previous command would be taken as the answer to this one.
  while (port.read_some(buf, sizeof buf) > 0) {
  }
  ProbeResult r;
  r.address = address;
  r.sent_ver = ver;
  r.cid2 = cid2;
  const std::string command = frame::encode(ver, address, cid1, cid2, nullptr, 0);
  port.write_all(reinterpret_cast<const unsigned char*>(command.data()), command.size());

  frame::Assembler assembler;
  std::size_t in_frame = 0;  // bytes fed since the last SOI
  // The time-out starts again after every read, so it limits each silence and not the whole
  // answer.
  while (port.wait_readable(timeout_ms)) {
    const std::size_t n = port.read_some(buf, sizeof buf);
    for (std::size_t i = 0; i < n; ++i) {
      const frame::Assembler::Event e = assembler.feed(buf[i]);
      if (buf[i] == frame::SOI) {
        // Three noise bytes, then an SOI and five more bytes before silence, count as 3 here and 6
        // after the loop: 9 stray bytes.
        r.stray_bytes += in_frame;  // a frame cut off by a new one
        in_frame = 0;
      }
      ++in_frame;
      if (e != frame::Assembler::Event::frame) continue;
      uint8_t decoded[frame::MAX_DECODED];
      r.frame = true;
      r.verdict = frame::decode(assembler.body(), assembler.size(), decoded);
      if (r.verdict == frame::Verdict::ok) {
        r.ver = decoded[0];
        r.adr = decoded[1];
        r.cid1 = decoded[2];
        r.rtn = decoded[3];
      }
      return r;
    }
  }
  r.stray_bytes += in_frame;
  return r;
}

std::vector<FoundSystem> found_systems(const std::vector<ProbeResult>& heard) {
  std::vector<FoundSystem> systems;
  for (const ProbeResult& p : heard) {
    if (!p.frame) continue;
    auto it = std::find_if(systems.begin(), systems.end(),
                           [&](const FoundSystem& s) { return s.address == p.address; });
    if (it == systems.end()) {
      systems.push_back({});
      it = systems.end() - 1;
      it->address = p.address;
    }
    if (!p.readable()) continue;
    const bool version_answer = p.cid2 == CID2_GET_VERSION && p.rtn == 0x00;
    // The first readable answer sets the version, and a successful 4FH answer replaces it,
    // whichever came first.
    if (!it->readable || version_answer) it->ver = p.ver;
    if (!it->readable) it->answer_adr = p.adr;
    it->readable = true;
    // A differing ADR sticks: answers 5, 7, 5 to address 5 leave answer_adr at 7.
    if (p.adr != p.address) {
      it->adr_matches = false;
      it->answer_adr = p.adr;
    }
    if (p.cid2 == CID2_GET_ADDRESS && p.rtn == 0x00 &&
        std::find(it->accepted.begin(), it->accepted.end(), p.sent_ver) == it->accepted.end())
      it->accepted.push_back(p.sent_ver);
  }
  return systems;
}

ScanResult run_scan(LinePort& port, const ScanPlan& plan, const ScanProgress& progress,
                    const volatile std::sig_atomic_t* stop) {
  ScanResult result;
  for (uint8_t address : plan.addresses) {
    for (uint8_t ver : plan.versions)
      for (uint8_t cid2 : {CID2_GET_VERSION, CID2_GET_ADDRESS}) {
        if (stop && *stop) {
          result.interrupted = true;
          // Includes answers from the unfinished address, which addresses_done leaves out.
          result.systems = found_systems(result.heard);
          return result;
        }
        ProbeResult r = probe(port, ver, address, plan.cid1, cid2, plan.timeout_ms);
        if (r.heard()) result.heard.push_back(r);
      }
    ++result.addresses_done;
    result.systems = found_systems(result.heard);
    if (progress) progress(result);
  }
  return result;
}

double scan_seconds_at_most(const ScanPlan& plan, unsigned baud, unsigned bits_per_char) {
  const double commands = 2.0 * plan.addresses.size() * plan.versions.size();
  // A command of these two has no INFO, and the answer to it neither.
  const double chars_s = 2.0 * frame::frame_chars(0) * bits_per_char / static_cast<double>(baud);
  // 32 addresses in 2 versions make 128 commands; at 300 ms each the time-outs alone take 38.4 s.
  // Dividing by 1000.0 keeps the fraction.
  return commands * (chars_s + plan.timeout_ms / 1000.0);
}
