// Turns the result files of one scripts/bench run into one summary: a
// Markdown table, or with --json one JSON object.
//   ravo_bench_report DIR [--json]
// DIR holds bench.json (Google Benchmark), memory.json, rss.json,
// per_cycle.json, serve_cycle.json and line.json; a missing file leaves its rows out and says so.
#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Dividing a rate by this tells how many times faster than the serial line a layer runs.
constexpr double LINE_CHARS_PER_S = 960.0;  // 9600 bit/s, 10 bits a character

// Returns false both when the file cannot be opened and when it does not parse; the parser's
// message is dropped, so callers handle the two alike.
bool read_json(const std::string& path, Json::Value& out) {
  std::ifstream in(path);
  if (!in) return false;
  Json::CharReaderBuilder b;
  b["allowSpecialFloats"] = true;  // Google Benchmark writes NaN for some aggregates
  std::string errors;
  return Json::parseFromStream(b, in, &out, &errors);
}

std::string fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// Three significant digits in the unit that suits the value.
std::string duration(double ns) {
  // The sign is taken off first because the unit search below compares magnitudes: -1500 gives
  // "-1.50 µs".
  if (ns < 0) return "-" + duration(-ns);
  struct Unit {
    double scale;
    const char* name;
  };
  // Must run from the largest scale to the smallest, as the first one that fits is taken.
  const Unit units[] = {{1e9, "s"}, {1e6, "ms"}, {1e3, "µs"}, {1, "ns"}};
  for (const Unit& u : units) {
    // The test for scale 1 lets the ns entry take what no other unit took, including zero and
    // values under one nanosecond.
    if (ns >= u.scale || u.scale == 1) {
      const double v = ns / u.scale;
      // The number of decimals falls as the value grows: 1234000 ns is 1.234 ms and prints "1.23
      // ms", 45600 ns prints "45.6 µs", and 250000 ns prints "250 µs".
      return fixed(v, v >= 100 ? 0 : v >= 10 ? 1 : 2) + " " + u.name;
    }
  }
  return "";
}

// From 1000 up, the value is rounded to a whole number and its digits are grouped in threes:
// 12345.6 becomes "12346" and then "12 346×".
std::string ratio(double r) {
  if (r >= 1000) {
    std::string digits = fixed(r, 0), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      // Counts the digits still to come, so groups are aligned from the right; i > 0 prevents a
      // leading space when the length is a multiple of three.
      if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
      out += digits[i];
    }
    return out + "×";
  }
  char buf[32];
  // Ratios under 0.01 switch to scientific notation and carry no × sign: 0.25 prints "0.25×",
  // 0.0034 prints "3.4e-03".
  std::snprintf(buf, sizeof buf, r >= 0.01 ? "%.3g×" : "%.1e", r);
  return buf;
}

// Whole values print without decimals and others with two, so a count of 12 stays "12" while an
// average of 12.5 shows as "12.50".
std::string amount_text(double v) { return v == std::floor(v) ? fixed(v, 0) : fixed(v, 2); }

// One benchmark's figures: the median of the repetitions, or the only run.
struct Run {
  // Already converted to nanoseconds by read_runs(), whatever unit the benchmark reported.
  double cpu_ns = 0;
  // The complete benchmark entry, kept so that the row functions can read its counters, such as
  // allocs, chars and line_us.
  Json::Value fields;
};

// A unit that is not us, ms or s, an empty one included, is taken as nanoseconds and passes
// through unchanged.
double to_ns(double v, const std::string& unit) {
  if (unit == "us") return v * 1e3;
  if (unit == "ms") return v * 1e6;
  if (unit == "s") return v * 1e9;
  return v;
}

// Indexes the benchmarks by run_name, which the repetitions and aggregates of one benchmark share.
// A document without a "benchmarks" array gives an empty map, and the row functions then add no
// benchmark rows.
std::map<std::string, Run> read_runs(const Json::Value& doc) {
  std::map<std::string, Run> runs;
  std::map<std::string, bool> has_median;
  for (const Json::Value& b : doc["benchmarks"]) {
    const std::string name = b["run_name"].asString();
    const bool median = b["aggregate_name"].asString() == "median";
    const bool single = b["run_type"].asString() == "iteration";
    // A median is accepted wherever it stands in the list and replaces single runs seen before it;
    // a single run counts only while no median is known. Other aggregates, such as mean and
    // stddev, are passed over.
    if (!(median || (single && !has_median[name]))) continue;
    // This comes before has_median is updated, so a failed entry neither yields figures nor blocks
    // a later good one.
    if (b.isMember("error_occurred") && b["error_occurred"].asBool()) continue;
    has_median[name] = has_median[name] || median;
    runs[name] = Run{to_ns(b["cpu_time"].asDouble(), b["time_unit"].asString()), b};
  }
  return runs;
}

// Rows are printed by section, in the order of the measurements: decoders,
// frame layer, cycle in-process, per steady cycle, pty, idle gap, shared
// lines, memory, scaling.
enum Section {
  // The numeric value begins a row's sort key, so the order here is the order of the printed
  // table. Keys compare as text, so values must stay at one digit: "10:" would sort before "1:".
  DECODERS_S,
  FRAME_S,
  CYCLE_S,
  PER_CYCLE_S,
  PTY_S,
  GAP_S,
  LINES_S,
  MEMORY_S,
  SCALING_S
};

// Collects table rows in whatever order the measurements are read and sorts them by section only
// when printing. Callers choose a section first and then add rows to it.
class Summary {
 public:
  // The choice holds for all later rows until the next call, so code that steps into another
  // section has to switch back before adding more of its own rows.
  void section(Section s) { section_ = s; }
  void row(const std::string& what, const std::string& result, const std::string& against = "",
           const std::string& r = "") {
    // The key is the section followed by the running row number: a first row in MEMORY_S gets
    // "7:000000". The number counts rows of all sections, so keys are unique and rows of one
    // section keep the order in which they were added.
    rows_.push_back({std::to_string(section_) + ":" + pad(rows_.size()), what, result, against, r});
  }
  void missing(const std::string& what, const std::string& file) {
    row(what, "not measured (" + file + " missing)");
  }
  void print() const {
    // Sorting a copy leaves rows_ in insertion order and lets print() be const.
    std::vector<std::vector<std::string>> rows = rows_;
    std::sort(rows.begin(), rows.end());
    std::cout << "| Measurement | Result | Against | Ratio |\n|---|---|---|---|\n";
    // r[0] is the sort key and is left out of the output.
    for (const auto& r : rows)
      std::cout << "| " << r[1] << " | " << r[2] << " | " << r[3] << " | " << r[4] << " |\n";
  }

 private:
  // Zero padding makes text order equal numeric order; without it row 10 would sort before row 9.
  // n must have at most six digits, because the subtraction is unsigned.
  static std::string pad(std::size_t n) {
    std::string t = std::to_string(n);
    return std::string(6 - t.size(), '0') + t;
  }
  Section section_ = DECODERS_S;
  // Each row is five strings: sort key, measurement, result, what it is compared with, and ratio.
  std::vector<std::vector<std::string>> rows_;
};

// These are the parts of the benchmark names after "decode/" and "memcpy/", so they must match
// exactly. The label "most of the 8" in decoders() states the length of this list in words.
const char* const DECODERS[] = {"40H/41H", "40H/43H", "40H/44H", "41H/41H",
                                "41H/43H", "41H/44H", "42H/41H", "42H/44H"};

void decoders(const std::map<std::string, Run>& runs, Summary& s, Json::Value& out) {
  s.section(DECODERS_S);
  double most_allocs = 0;
  for (const char* d : DECODERS) {
    auto dec = runs.find(std::string("decode/") + d);
    auto copy = runs.find(std::string("memcpy/") + d);
    // A row needs both figures, since the result is decoding time relative to copying the same
    // answer; with only one of them the answer is left out.
    if (dec == runs.end() || copy == runs.end()) continue;
    const double bytes = dec->second.fields["info_bytes"].asDouble();
    const double allocs = dec->second.fields["allocs"].asDouble();
    most_allocs = std::max(most_allocs, allocs);
    // Decoding in 200 ns against a copy in 4 ns gives 50, printed as "50×".
    const double r = dec->second.cpu_ns / copy->second.cpu_ns;
    s.row(std::string("Decoder ") + d + " (" + amount_text(bytes) + " INFO bytes)",
          duration(dec->second.cpu_ns), "memcpy " + duration(copy->second.cpu_ns), ratio(r));
    Json::Value j;
    j["answer"] = d;
    j["info_bytes"] = bytes;
    j["decode_ns"] = dec->second.cpu_ns;
    j["memcpy_ns"] = copy->second.cpu_ns;
    j["ratio"] = r;
    j["allocations"] = allocs;
    out["decoders"].append(j);
  }
  // The allocation maximum belongs with the memory figures, so it goes to that section although it
  // was gathered here. It is added only if at least one decoder had both figures; otherwise the
  // initial 0 would look like a measurement.
  s.section(MEMORY_S);
  if (out.isMember("decoders"))
    s.row("Heap allocations per decoded answer (most of the 8)", amount_text(most_allocs));
}

void frames(const std::map<std::string, Run>& runs, Summary& s, Json::Value& out) {
  s.section(FRAME_S);
  for (const char* answer : {"41H/41H", "42H/41H"}) {
    for (const char* how : {"whole", "by_char"}) {
      auto it = runs.find(std::string("frame/") + answer + "/" + how);
      if (it == runs.end()) continue;
      const double chars = it->second.fields["chars"].asDouble();
      // cpu_ns is the time for one command and answer, so 300 chars in 1500 ns give 2e8 chars/s:
      // the row shows "200.0 M chars/s" and, against 960 chars/s, "208 333×".
      const double per_s = chars / (it->second.cpu_ns / 1e9);
      // Wrapped in std::string so that == compares the text and not the two pointers.
      const std::string pieces = std::string(how) == "whole" ? "in one call" : "a character a call";
      s.row(std::string("Frame layer: command out, ") + answer + " answer (" + amount_text(chars) +
                " chars) " + pieces + " through process()",
            fixed(per_s / 1e6, 1) + " M chars/s", "line 960 chars/s",
            ratio(per_s / LINE_CHARS_PER_S));
      Json::Value j;
      j["answer"] = answer;
      j["feed"] = how;
      j["chars"] = chars;
      j["chars_per_s"] = per_s;
      j["times_line"] = per_s / LINE_CHARS_PER_S;
      j["allocations"] = it->second.fields["allocs"].asDouble();
      out["frame_layer"].append(j);
      // Only the "whole" feed adds an allocation row, which gives one per answer; the by_char
      // count goes to the JSON alone.
      if (std::string(how) == "whole") {
        s.section(MEMORY_S);
        s.row(std::string("Heap allocations per command and ") + answer +
                  " answer in the frame layer",
              amount_text(it->second.fields["allocs"].asDouble()));
        // Needed because the by_char pass that follows adds its row to the frame section.
        s.section(FRAME_S);
      }
    }
  }
}

// Adds one table row and fills j with the same figures. It sets only its own keys, so what the
// caller has put into j, such as the rectifier count in the scaling rows, is kept.
void cycle_row(const std::string& label, const Run& run, Summary& s, Json::Value& j) {
  // line_us is in microseconds. The ratio is CPU time over line time, so smaller is better: 96 µs
  // of CPU for 960 ms on the line is 0.0001 and prints "1.0e-04".
  const double line_ns = run.fields["line_us"].asDouble() * 1e3;
  s.row(label + " (" + amount_text(run.fields["chars"].asDouble()) + " chars)",
        duration(run.cpu_ns) + " CPU", "line " + duration(line_ns), ratio(run.cpu_ns / line_ns));
  j["chars"] = run.fields["chars"].asDouble();
  j["cpu_ns"] = run.cpu_ns;
  j["line_ns"] = line_ns;
  j["ratio"] = run.cpu_ns / line_ns;
  j["allocations"] = run.fields["allocs"].asDouble();
}

void cycles(const std::map<std::string, Run>& runs, Summary& s, Json::Value& out) {
  s.section(CYCLE_S);
  // The key has to equal the benchmark's run name, argument names included. The JSON member is
  // created only inside the if, so an absent run leaves no empty object in the output.
  auto sim = runs.find("cycle/simulator/rect:40/screens:2");
  if (sim != runs.end())
    cycle_row("Steady cycle in-process, driver + host + simulator", sim->second, s,
              out["cycle"]["with_simulator"]);
  auto alone = runs.find("cycle/driver/rect:40/screens:2");
  if (alone != runs.end()) {
    cycle_row("Steady cycle in-process, driver + host alone", alone->second, s,
              out["cycle"]["driver_alone"]);
    // No switch back is needed here, because the scaling rows that follow choose their own
    // section.
    s.section(MEMORY_S);
    s.row("Heap allocations per steady cycle",
          amount_text(alone->second.fields["allocs"].asDouble()));
  }
  s.section(SCALING_S);
  // The outer loop is the screen count, so the table lists the rectifier counts for one screen
  // first and then for two. The case of 40 rectifiers and 2 screens appears here as well as in the
  // steady-cycle rows.
  for (int screens : {1, 2})
    for (int rect : {0, 10, 40}) {
      const std::string key =
          "rect:" + std::to_string(rect) + "/screens:" + std::to_string(screens);
      auto it = runs.find("cycle/driver/" + key);
      if (it == runs.end()) continue;
      Json::Value j;
      j["rectifiers"] = rect;
      j["screens"] = screens;
      cycle_row("Scaling: " + std::to_string(rect) + " rectifiers, " + std::to_string(screens) +
                    " DC screen" + (screens > 1 ? "s" : ""),
                it->second, s, j);
      out["scaling"].append(j);
    }
}

// The names ms and us give the unit of the argument, not of the text: ms(2000) prints "2.00 s" and
// us(1500) prints "1.50 ms".
std::string ms(double v) { return duration(v * 1e6); }
std::string us(double v) { return duration(v * 1e3); }

void line(const Json::Value& l, Summary& s, Json::Value& out) {
  // The document goes into the JSON output whole, so figures without a table row are still there.
  out["pty"] = l;
  s.section(PTY_S);
  const Json::Value& c = l["cycle"];
  // With no cycles there is no median to show and no line time to divide by; an absent "cycle"
  // object reads as 0 and is skipped the same way.
  if (c["cycles"].asInt() > 0) {
    s.row("Steady cycle over the pty, commands and answers paced at 9600 bit/s (" +
              amount_text(c["chars"].asDouble()) + " chars, median of " + c["cycles"].asString() +
              ")",
          fixed(c["wall_ms_median"].asDouble(), 1) + " ms wall",
          "line " + fixed(c["line_ms"].asDouble(), 1) + " ms",
          ratio(c["wall_ms_median"].asDouble() / c["line_ms"].asDouble()) + "; wall − line " +
              fixed(c["wall_ms_median"].asDouble() - c["line_ms"].asDouble(), 2) + " ms");
  }
  struct Turnaround {
    const char* key;
    const char* what;
  };
  // The order matters for reading: the second label begins with "… of it" and continues the row
  // above.
  const Turnaround turnarounds[] = {
      {"host_turnaround_us",
       "Host turnaround, last answer byte into process() → next command written"},
      {"host_turnaround_cpu_us", "… of it the host thread's CPU time"},
      {"line_turnaround_us",
       "Turnaround seen from the line, last answer byte written → next command byte read"},
  };
  for (const Turnaround& t : turnarounds) {
    const Json::Value& v = l[t.key];
    if (v["samples"].asInt() == 0) continue;
    // The samples are in microseconds, so dividing p99 by 1000 sets it against the 1 ms in the
    // next column: 250 µs gives "0.25× (p99)".
    s.row(std::string(t.what) + " (median / p99 / max of " + v["samples"].asString() + ")",
          us(v["median"].asDouble()) + " / " + us(v["p99"].asDouble()) + " / " +
              us(v["max"].asDouble()),
          "1 ms", ratio(v["p99"].asDouble() / 1000.0) + " (p99)");
  }
  s.section(GAP_S);
  const Json::Value& g = l["idle_gap_ms"];
  if (g["samples"].asInt() > 0) {
    // The last column holds no ratio but the delay the host adds beyond the guard, as median and
    // maximum.
    s.row("Idle gap, completion → next cycle's first command (median, " + g["samples"].asString() +
              " gaps)",
          ms(g["median"].asDouble()),
          "the 2-second guard releases after " + ms(g["guard_median"].asDouble()),
          "host adds " + ms(g["host_added_median"].asDouble()) + " median, " +
              ms(g["host_added_max"].asDouble()) + " max");
  }
  const Json::Value& d = l["guard_delay_ms"];
  if (d["samples"].asInt() > 0) {
    // p99 is in milliseconds and is compared with 10 ms, so 4 ms prints "0.4× (p99)".
    s.row(
        "Start guard opens (time() turns its second) → first command written (median / p99 / "
        "max of " +
            d["samples"].asString() + " starts, single systems below)",
        ms(d["median"].asDouble()) + " / " + ms(d["p99"].asDouble()) + " / " +
            ms(d["max"].asDouble()),
        "10 ms", ratio(d["p99"].asDouble() / 10.0) + " (p99)");
  }
  s.section(LINES_S);
  for (const Json::Value& r : l["lines"]) {
    // The ratio is the achieved rate over the limit recorded with the entry: 28.5 cycles a minute
    // against a limit of 30 gives "0.95×".
    s.row("Cycles a minute on one line, " + r["name"].asString() + " (" +
              r["chars_per_cycle"].asString() + " chars, cycle " + ms(r["cycle_ms"].asDouble()) +
              ", " + fixed(r["seconds"].asDouble(), 0) + " s)",
          fixed(r["cycles_per_minute"].asDouble(), 1),
          "limit " + fixed(r["limit_per_minute"].asDouble(), 1) + " (" +
              r["limited_by"].asString() + ")",
          ratio(r["cycles_per_minute"].asDouble() / r["limit_per_minute"].asDouble()));
  }
}

// System calls and instructions of a steady cycle (bench/per_cycle.sh).
void per_cycle(const Json::Value& p, Summary& s, Json::Value& out) {
  out["per_cycle"] = p;
  s.section(PER_CYCLE_S);
  const struct {
    const char* key;
    const char* name;
  } systems[] = {{"normal", "normal scenario"}, {"rect40", "40 rectifiers, 2 DC screens"}};
  for (const auto& sys : systems) {
    const Json::Value& v = p[sys.key];
    // A system that was not measured reads as null, so its rows are left out while the other
    // system's still appear.
    if (!v.isObject()) continue;
    // The denominator of both output rows below: 500000 instructions of text output against
    // 2000000 here print "0.25×".
    const double host = v["driver_host_instructions"].asDouble();
    s.row(std::string("System calls per steady cycle over a paced pty, ") + sys.name +
              " (strace -c, ravo36k poll --port)",
          amount_text(v["syscalls"].asDouble()));
    s.row(std::string("Instructions per steady cycle, driver + host, ") + sys.name + " (callgrind)",
          amount_text(host));
    s.row(std::string("… output, text, ") + sys.name,
          amount_text(v["output_text_instructions"].asDouble()), "driver + host",
          ratio(v["output_text_instructions"].asDouble() / host));
    s.row(std::string("… output, --json, ") + sys.name,
          amount_text(v["output_json_instructions"].asDouble()), "driver + host",
          ratio(v["output_json_instructions"].asDouble() / host));
  }
}

// The poll thread of `serve` with the history, MQTT and HTTP on, and the
// wake-ups of all its threads (bench/serve_cycle.sh).
void serve_cycle(const Json::Value& p, Summary& s, Json::Value& out) {
  // Chooses no section itself: its rows go wherever the caller last pointed the summary, and
  // main() selects PER_CYCLE_S before the call.
  out["serve_cycle"] = p;
  const struct {
    const char* key;
    const char* name;
  } systems[] = {{"normal", "normal scenario"}, {"rect40", "40 rectifiers, 2 DC screens"}};
  for (const auto& sys : systems) {
    const Json::Value& v = p[sys.key];
    if (!v.isObject()) continue;
    s.row(std::string("serve with history, MQTT and HTTP: system calls per steady cycle on the "
                      "poll thread, ") +
              sys.name + " (strace -c)",
          amount_text(v["syscalls"].asDouble()));
    s.row(std::string("… instructions per steady cycle on the poll thread, ") + sys.name +
              " (callgrind, Runtime::run)",
          amount_text(v["poll_thread_instructions"].asDouble()));
  }
  const double secs = p["window_s"].asDouble();
  // Also false when the window is absent, which keeps the division below away from zero. 600
  // switches in a 60-second window give "10".
  if (secs > 0)
    s.row("… context switches a second, all threads, normal scenario (" +
              amount_text(p["cycles_in_window"].asDouble()) + " cycles in " + amount_text(secs) +
              " s)",
          amount_text(p["context_switches_in_window"].asDouble() / secs));
}

void memory(const Json::Value& m, Summary& s, Json::Value& out) {
  out["memory"] = m;
  s.section(MEMORY_S);
  // The heap figures are already per device, since bench/ravo_memory.cpp divides its totals by the
  // number of devices, so they are printed as they stand.
  s.row("sizeof(ravo36k_419)", m["sizeof_device"].asString() + " B",
        "record " + m["sizeof_record"].asString() + " B");
  s.row("Heap per configured device (the object included)",
        m["heap_bytes_configured"].asString() + " B",
        "after two cycles " + m["heap_bytes_after_cycles"].asString() + " B");
}

void rss(const Json::Value& r, Summary& s, Json::Value& out) {
  out["rss"] = r;
  s.section(MEMORY_S);
  // -1 marks a device count that was not found, so the columns that need it stay empty instead of
  // showing a made-up figure.
  double base = -1, one = -1, thousand = -1;
  std::string figures;
  for (const Json::Value& e : r) {
    const int n = e["devices"].asInt();
    const double kb = e["max_rss_kb"].asDouble();
    if (n == 0) base = kb;
    if (n == 1) one = kb;
    if (n == 1000) thousand = kb;
    // The run without devices serves only as the baseline in the "against" column.
    if (n == 0) continue;
    if (!figures.empty()) figures += " / ";
    // Figures are joined in the order of the document, so its entries must run 1, 100, 1000 to
    // agree with the label of the row.
    figures += fixed(kb / 1024.0, 1) + " MiB";
  }
  std::string against = base >= 0 ? "no device " + fixed(base / 1024.0, 1) + " MiB" : "";
  std::string per;
  // Taking the difference of two runs cancels what the process needs by itself, leaving the 999
  // extra devices: 24980 KiB less 5000 KiB is 19980, or 20.0 KiB each.
  if (one >= 0 && thousand >= 0) per = fixed((thousand - one) / 999.0, 1) + " KiB per device";
  s.row("Resident memory, one process with 1 / 100 / 1000 devices (/usr/bin/time -v)", figures,
        against, per);
}

}  // namespace

// Reads the result documents one after another, letting each add to both the table and the JSON
// object, and prints one of the two at the end. A document that cannot be read does not change the
// exit status; only wrong arguments do, with 2.
int main(int argc, char** argv) {
  std::string dir;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--json") {
      json = true;
    } else if (a == "-h" || a == "--help") {
      std::cout
          << "usage: ravo_bench_report DIR [--json]\n"
             "Summarises bench.json, memory.json, rss.json, per_cycle.json and line.json in DIR.\n";
      return 0;
    } else if (dir.empty() && a[0] != '-') {
      // Only the first plain argument is the directory; a second one, or an unknown option, ends
      // in the error below.
      dir = a;
    } else {
      std::cerr << "ravo_bench_report: unexpected argument '" << a << "'\n";
      return 2;
    }
  }
  if (dir.empty()) {
    std::cerr << "ravo_bench_report: no result directory given (see --help)\n";
    return 2;
  }
  Summary s;
  // Starts as an object so that the JSON output is {} and not null when nothing was measured.
  Json::Value out(Json::objectValue);
  // Reused for each document, so the functions copy what they keep into out before the next read
  // replaces it.
  Json::Value doc;
  // The section is set before the read so that a "not measured" row lands in the right place too.
  s.section(MEMORY_S);
  if (read_json(dir + "/memory.json", doc))
    memory(doc, s, out);
  else
    s.missing("Device memory", "memory.json");
  if (read_json(dir + "/rss.json", doc))
    rss(doc, s, out);
  else
    s.missing("Resident memory", "rss.json");
  if (read_json(dir + "/bench.json", doc)) {
    out["context"] = doc["context"];
    const auto runs = read_runs(doc);
    decoders(runs, s, out);
    frames(runs, s, out);
    cycles(runs, s, out);
  } else {
    s.section(DECODERS_S);
    s.missing("Decoders, frame layer, in-process cycles", "bench.json");
  }
  // After the benchmarks the section is SCALING_S or DECODERS_S, so it is set again here; the
  // serve rows below rely on it as well.
  s.section(PER_CYCLE_S);
  if (read_json(dir + "/per_cycle.json", doc))
    per_cycle(doc, s, out);
  else
    s.missing("System calls and instructions per steady cycle", "per_cycle.json");
  if (read_json(dir + "/serve_cycle.json", doc))
    serve_cycle(doc, s, out);
  else
    s.missing("serve's poll thread per steady cycle", "serve_cycle.json");
  s.section(PTY_S);
  if (read_json(dir + "/line.json", doc))
    line(doc, s, out);
  else
    s.missing("Cycles over the pty", "line.json");

  // The "not measured" rows exist only in the table; in the JSON, a document that was not read
  // shows by its absent key.
  if (json) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "  ";
    std::cout << Json::writeString(w, out) << "\n";
  } else {
    const Json::Value& c = out["context"];
    // The context comes from bench.json; without that document the heading line is dropped and the
    // table starts at once.
    if (c.isObject()) {
      std::cout << "Measured " << c["date"].asString() << " on " << c["num_cpus"].asInt()
                << " CPUs at " << c["mhz_per_cpu"].asInt() << " MHz, load average "
                << fixed(c["load_avg"][0].asDouble(), 1) << ".\n\n";
    }
    s.print();
  }
  return 0;
}
