/*
 * Renders a finished or interrupted scan as a text table or as JSON. Both go through the probes in
 * the order they were heard and then the systems derived from them. Each probe has one of three
 * outcomes, tested in the same order in both forms: no frame, a rejected frame, or a readable
 * answer. Header values of an answer are shown only for the last, since probe fills them in only
 * then.
 */
#include "tools/scan/scan_report.h"

#include <cstdio>

#include "site/rtn_text.h"

namespace {

std::string address_text(uint8_t a) { return std::to_string(a) + " (" + hex_h(a) + ")"; }

// Text that fills or exceeds the width is not cut but gets one space, so columns never run
// together: "abc" at width 5 gains two spaces, "abcdef" gains one.
std::string padded(const std::string& s, std::size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

std::string answer_line(const ProbeResult& p) {
  std::string line =
      padded(address_text(p.address), 10) + padded(hex_h(p.sent_ver), 5) + padded(hex_h(p.cid2), 6);
  if (!p.frame)
    return line + std::to_string(p.stray_bytes) + " bytes that make no frame (speed or parity?)";
  if (!p.readable()) return line + "a frame rejected (" + frame::verdict_name(p.verdict) + ")";
  line += padded(hex_h(p.ver), 5) + padded(hex_h(p.cid1), 6) + padded(hex_h(p.rtn), 5) +
          padded(rtn_meaning(p.rtn), 22) + hex_h(p.adr) +
          (p.adr == p.address ? " matches" : " does not match");
  return line;
}

std::string system_line(const FoundSystem& s) {
  std::string line = "  address " + address_text(s.address) + ": ";
  if (!s.readable) return line + "answers, but no answer passed the frame checks";
  line += "VER " + hex_h(s.ver);
  if (!s.adr_matches) line += ", answers as ADR " + hex_h(s.answer_adr) + ", not the one asked";
  // An empty list also covers versions in which 50H got no readable answer.
  if (s.accepted.empty()) {
    line += ", refuses 50H in every version tried";
  } else {
    line += ", answers 50H in VER";
    for (std::size_t i = 0; i < s.accepted.size(); ++i)
      line += (i ? ", " : " ") + hex_h(s.accepted[i]);
  }
  return line;
}

}  // namespace

std::string scan_table(const ScanResult& result) {
  std::string out;
  // Rows can appear above "nothing answered": bytes that form no frame are heard but make no
  // system.
  if (!result.heard.empty()) {
    out += "ADR       sent CID2  VER  CID1  RTN  meaning               ADR in answer\n";
    for (const ProbeResult& p : result.heard) out += answer_line(p) + "\n";
  }
  const std::size_t n = result.systems.size();
  if (n == 0) {
    out += "nothing answered\n";
  } else {
    out += std::to_string(n) + (n == 1 ? " address answered:\n" : " addresses answered:\n");
    for (const FoundSystem& s : result.systems) out += system_line(s) + "\n";
  }
  return out;
}

Json::Value scan_json(const ScanResult& result, const ScanPlan& plan, const std::string& port) {
  Json::Value v(Json::objectValue);
  v["port"] = port;
  v["cid1"] = plan.cid1;
  v["timeout_ms"] = plan.timeout_ms;
  v["versions"] = Json::Value(Json::arrayValue);
  for (uint8_t ver : plan.versions) v["versions"].append(ver);
  // This is the number of addresses planned, not the list; compare it with addresses_done after an
  // interruption.
  v["addresses"] = static_cast<Json::UInt>(plan.addresses.size());
  v["addresses_done"] = static_cast<Json::UInt>(result.addresses_done);
  v["interrupted"] = result.interrupted;
  Json::Value& answers = v["answers"] = Json::Value(Json::arrayValue);
  for (const ProbeResult& p : result.heard) {
    Json::Value a(Json::objectValue);
    a["address"] = p.address;
    a["sent_ver"] = p.sent_ver;
    a["cid2"] = p.cid2;
    // The keys present tell the outcome: stray_bytes, rejected, or the header fields. A script
    // should test for them before reading.
    if (!p.frame) {
      a["stray_bytes"] = static_cast<Json::UInt>(p.stray_bytes);
    } else if (!p.readable()) {
      a["rejected"] = frame::verdict_name(p.verdict);
    } else {
      a["ver"] = p.ver;
      a["cid1"] = p.cid1;
      a["rtn"] = p.rtn;
      a["rtn_meaning"] = rtn_meaning(p.rtn);
      a["adr"] = p.adr;
      a["adr_matches"] = p.adr == p.address;
    }
    answers.append(a);
  }
  Json::Value& systems = v["systems"] = Json::Value(Json::arrayValue);
  for (const FoundSystem& s : result.systems) {
    Json::Value j(Json::objectValue);
    j["address"] = s.address;
    j["readable"] = s.readable;
    if (s.readable) {
      j["ver"] = s.ver;
      j["adr"] = s.answer_adr;
      j["adr_matches"] = s.adr_matches;
      // Created before the loop so that the key is there as [] even when no version was accepted.
      j["accepted_versions"] = Json::Value(Json::arrayValue);
      for (uint8_t ver : s.accepted) j["accepted_versions"].append(ver);
    }
    systems.append(j);
  }
  return v;
}
