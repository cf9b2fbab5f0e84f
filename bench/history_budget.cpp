// What the history costs a site controller: one device polled by the
// simulator (a scenario file, the normal system by default), each cycle's
// saved record and alarm events handed to the history recorder, on a
// virtual clock that moves `--cycle-s` seconds per cycle, so a day of
// polling runs in seconds. SQLite's file operations go through a counting
// layer: bytes written and synchronous writes (xSync) are the file system's
// view, not an estimate.
//
//   history_budget [--scenario FILE] [--hours H] [--cycle-s S] [--every S]
//                  [--days D] [--max-mb M] [--prune-hours H] [--markdown]
//   history_budget --ranges [--days D] [--markdown]
//   history_budget --pack old|new|store --records N [--scenario FILE]
//   history_budget --answer day|all --file DB [--repeat N]
//
// --ranges makes a database of D days (default 90) of a record a minute
// with the store itself and times /api/history's answer (bucketed series
// and alarm spans) for the last day and the whole, beside the way ranges
// were read before (every row of the device visited, the time compared per
// row). --pack stores N records of the scenario, for callgrind: `old` packs
// them as before (zlib level 9, no dictionary), `new` as the store does,
// `store` saves and prunes them through the store; it prints the mean blob
// size. Run it with N and 2N under callgrind: the difference over N is the
// cost of one record. --answer reads /api/history's answer for the last day
// or all days of a file --ranges made, N times (1 by default), and prints its
// size, an FNV-1a hash of its bytes and the median time: under callgrind it
// shows where an answer's instructions go, and the hash shows that a change
// left its bytes as they were.
//
// Prints one JSON object (with --markdown, rows of a table instead): records stored per day, the
// file's growth per day, bytes written per day, synchronous writes per hour, and the longest and
// 99th-percentile time of one store (save and prune) while the oldest records are being pruned (a
// second run, `--prune-hours`, keeping one day).
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/simulated_device.h"
#include "bench/stats.h"
#include "device/ravo36k_419.h"
#include "site/history_recorder.h"
#include "store/history_blob.h"
#include "store/history_store.h"
#include "web/history_answer.h"

namespace {

// ---- A VFS that counts what reaches the file system ----

struct Counts {
  uint64_t bytes_written = 0;
  uint64_t syncs = 0;
};
Counts g_counts;
sqlite3_vfs* g_real = nullptr;

struct CountingFile {
  sqlite3_file base;
  sqlite3_file* real;  // follows this struct in the same allocation
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f)->real; }

int c_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int c_read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
  return real_of(f)->pMethods->xRead(real_of(f), b, n, o);
}
int c_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  g_counts.bytes_written += static_cast<uint64_t>(n);
  return real_of(f)->pMethods->xWrite(real_of(f), b, n, o);
}
int c_truncate(sqlite3_file* f, sqlite3_int64 s) {
  return real_of(f)->pMethods->xTruncate(real_of(f), s);
}
int c_sync(sqlite3_file* f, int flags) {
  ++g_counts.syncs;
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int c_size(sqlite3_file* f, sqlite3_int64* s) {
  return real_of(f)->pMethods->xFileSize(real_of(f), s);
}
int c_lock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); }
int c_unlock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); }
int c_reserved(sqlite3_file* f, int* r) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), r);
}
int c_control(sqlite3_file* f, int op, void* a) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, a);
}
int c_sector(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int c_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int c_shm_map(sqlite3_file* f, int pg, int sz, int ext, void volatile** p) {
  return real_of(f)->pMethods->xShmMap(real_of(f), pg, sz, ext, p);
}
int c_shm_lock(sqlite3_file* f, int o, int n, int fl) {
  return real_of(f)->pMethods->xShmLock(real_of(f), o, n, fl);
}
void c_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int c_shm_unmap(sqlite3_file* f, int d) { return real_of(f)->pMethods->xShmUnmap(real_of(f), d); }
int c_fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
  return real_of(f)->pMethods->xFetch(real_of(f), o, n, p);
}
int c_unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), o, p);
}

const sqlite3_io_methods COUNTING_IO = {
    3,          c_close,       c_read,      c_write,   c_truncate, c_sync,   c_size,
    c_lock,     c_unlock,      c_reserved,  c_control, c_sector,   c_device, c_shm_map,
    c_shm_lock, c_shm_barrier, c_shm_unmap, c_fetch,   c_unfetch};

int c_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* cf = reinterpret_cast<CountingFile*>(f);
  cf->real = reinterpret_cast<sqlite3_file*>(cf + 1);
  const int rc = g_real->xOpen(g_real, name, cf->real, flags, out_flags);
  cf->base.pMethods = cf->real->pMethods ? &COUNTING_IO : nullptr;
  return rc;
}

sqlite3_vfs g_counting;

void install_counting_vfs() {
  g_real = sqlite3_vfs_find(nullptr);
  g_counting = *g_real;
  g_counting.zName = "counting";
  g_counting.szOsFile = static_cast<int>(sizeof(CountingFile)) + g_real->szOsFile;
  g_counting.xOpen = c_open;
  sqlite3_vfs_register(&g_counting, 1);  // the default from now on
}

// ---- One simulated device ----

struct Options {
  std::string scenario = "sim/scenarios/normal.json";
  double hours = 24;
  double cycle_s = 2;
  HistoryPolicy policy;
  double prune_hours = 48;
};

struct Result {
  uint64_t cycles = 0;
  uint64_t stored = 0;
  uint64_t pruned = 0;
  uint64_t file_bytes = 0;  // the database (and any log left) once closed
  Counts counts;
  std::vector<double> store_us;  // per stored record, while pruning is running
};

uint64_t size_of(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

Result run(const Options& o, const HistoryPolicy& policy, double hours, bool time_stores) {
  const std::string dir = "/tmp/ravo36k_history_budget_" + std::to_string(getpid());
  ::mkdir(dir.c_str(), 0700);
  HistoryPolicy p = policy;
  p.file = dir + "/h.db";
  for (const char* s : {"", "-wal", "-shm"}) std::remove((p.file + s).c_str());

  bench::SimulatedDevice device(o.scenario);

  auto now = std::chrono::system_clock::now();
  std::ostringstream log;
  const Counts before = g_counts;
  Result r;
  {
    HistoryRecorder recorder(
        p, {"address 1"}, [&log](const std::string& line) { log << line << "\n"; },
        [&now] { return now; });
    recorder.wait_when_full();
    const auto step = std::chrono::milliseconds(static_cast<long long>(o.cycle_s * 1000));
    const uint64_t cycles = static_cast<uint64_t>(hours * 3600 / o.cycle_s);
    for (uint64_t i = 0; i < cycles; ++i) {
      device.cycle();
      CycleReport report;
      report.events = device.line().events;
      recorder.history_saved(0, 5535, device.line().record.data(),
                             static_cast<unsigned>(device.line().record.size()));
      const uint64_t stored = recorder.status().stored;
      const auto t0 = std::chrono::steady_clock::now();
      recorder.cycle_completed(report);
      if (time_stores) recorder.settle();  // the store's own time, written on its thread
      const auto t1 = std::chrono::steady_clock::now();
      if (time_stores && recorder.status().stored > stored)
        r.store_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      now += step;
    }
    recorder.settle();
    r.cycles = cycles;
    r.stored = recorder.status().stored;
    r.pruned = recorder.status().pruned;
    if (!recorder.status().writing) throw std::runtime_error(recorder.status().error);
  }
  // Closed: the log is checkpointed into the file and removed.
  r.file_bytes = size_of(p.file) + size_of(p.file + "-wal");
  r.counts.bytes_written = g_counts.bytes_written - before.bytes_written;
  r.counts.syncs = g_counts.syncs - before.syncs;
  for (const char* s : {"", "-wal", "-shm"}) std::remove((p.file + s).c_str());
  ::rmdir(dir.c_str());
  return r;
}

// The records a scenario's device saves, one per cycle.
std::vector<std::vector<unsigned char>> scenario_records(const std::string& scenario,
                                                         std::size_t n) {
  bench::SimulatedDevice device(scenario);
  std::vector<std::vector<unsigned char>> out;
  for (std::size_t i = 0; i < n; ++i) {
    device.cycle();
    out.push_back(device.line().record);
  }
  return out;
}

int pack(const std::string& how, const std::string& scenario, std::size_t n) {
  // Made before the count starts: only packing differs between runs of N and 2N.
  const auto records = scenario_records(scenario, 50);
  double bytes = 0;
  if (how == "store") {
    const std::string file = "/tmp/ravo36k_pack_" + std::to_string(getpid()) + ".db";
    {
      HistoryStore store(file);
      const int64_t t0 = 1797584400000;
      for (std::size_t i = 0; i < n; ++i) {
        const auto& r = records[i % records.size()];
        store.save("address 1", 5535, t0 + static_cast<int64_t>(i) * 60000, r.data(),
                   static_cast<unsigned>(r.size()));
        store.prune(t0 - 86400000LL * 90, 256ull << 20);
      }
      bytes = static_cast<double>(store.used_bytes()) / static_cast<double>(n);
    }
    for (const char* sfx : {"", "-wal", "-shm"}) std::remove((file + sfx).c_str());
    std::printf("{\"pack\": \"store\", \"records\": %zu, \"file_bytes_per_record\": %.0f}\n", n,
                bytes);
    return 0;
  }
  RecordPacker packer;
  std::string blob;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& r = records[i % records.size()];
    if (how == "old") {
      uLongf size = compressBound(static_cast<uLong>(r.size()));
      blob.resize(size);
      compress2(reinterpret_cast<Bytef*>(&blob[0]), &size, r.data(), static_cast<uLong>(r.size()),
                Z_BEST_COMPRESSION);
      blob.resize(size);
    } else {
      packer.pack(r.data(), static_cast<unsigned>(r.size()), blob);
    }
    bytes += static_cast<double>(blob.size());
  }
  std::printf("{\"pack\": \"%s\", \"scenario\": \"%s\", \"records\": %zu, \"bytes\": %.1f}\n",
              how.c_str(), scenario.c_str(), n, bytes / static_cast<double>(n));
  return 0;
}

// The way ranges were read before: every row of the device visited, the
// time compared per row, each blob inflated with a new stream.
double scan_range_ms(const std::string& file, int64_t from, int64_t to) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT at_ms, record, encoding FROM ravo36k_history NOT INDEXED"
                     " WHERE device = 'address 1' ORDER BY id",
                     -1, &s, nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  SeriesRequest r;
  r.device = "address 1";
  r.from = static_cast<double>(from) / 1000;
  r.to = static_cast<double>(to) / 1000;
  SeriesBuilder series(r);
  std::string out;
  ravo36k_419_Data_t rec{};
  while (sqlite3_step(s) == SQLITE_ROW) {
    const int64_t at = sqlite3_column_int64(s, 0);
    if (at < from || at > to) continue;
    if (!inflate_record(sqlite3_column_int(s, 2), sqlite3_column_blob(s, 1),
                        sqlite3_column_bytes(s, 1), out) ||
        out.size() != sizeof rec)
      continue;
    std::memcpy(&rec, out.data(), sizeof rec);
    series.add(static_cast<double>(at) / 1000, rec);
  }
  const Json::Value j = series.result();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  sqlite3_finalize(s);
  sqlite3_close(db);
  return j["records"].asUInt() > 0 ? ms : -1;
}

// The instants --ranges gives its file: the last record at 2026-12-18 09:00 UTC.
constexpr int64_t RANGES_END_MS = 1797584400000;

double median_ms(const std::function<void()>& f, int runs = 5) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    t.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

int ranges(const Options& o, unsigned days, bool markdown) {
  const std::string file = o.policy.file.empty()
                               ? "/tmp/ravo36k_ranges_" + std::to_string(getpid()) + ".db"
                               : o.policy.file;
  const bool keep = !o.policy.file.empty();
  const auto records = scenario_records(o.scenario, 60);
  const int64_t minute = 60000;
  const int64_t end = RANGES_END_MS;
  const int64_t n = static_cast<int64_t>(days) * 1440;
  const int64_t start = end - (n - 1) * minute;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    // Through the recorder, as poll and serve store: records, events, summaries.
    HistoryPolicy p;
    p.file = file;
    p.every_s = 60;
    p.days = days + 1;
    auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(start));
    std::ostringstream log;
    HistoryRecorder recorder(
        p, {"address 1"}, [&log](const std::string& line) { log << line << "\n"; },
        [&now] { return now; });
    recorder.wait_when_full();
    for (int64_t i = 0; i < n; ++i) {
      const auto& r = records[static_cast<std::size_t>(i) % records.size()];
      CycleReport report;
      if (i % 1440 == 600 || i % 1440 == 660) {  // an alarm a day, an hour long
        AlarmEvent e;
        e.start = i % 1440 == 600;
        e.report.id1 = "1";
        e.report.level = 1;
        e.report.alarm_text = "mains failure";
        report.events.push_back(e);
      }
      recorder.history_saved(0, 5535, r.data(), static_cast<unsigned>(r.size()));
      recorder.cycle_completed(report);
      now += std::chrono::minutes(1);
    }
    recorder.settle();
    if (!recorder.status().writing) throw std::runtime_error(recorder.status().error);
  }
  SeriesRequest day, all;
  day.device = all.device = "address 1";
  day.to = all.to = static_cast<double>(end) / 1000;
  day.from = day.to - 86400;
  all.from = static_cast<double>(start) / 1000;
  std::string a_text, b_text;
  const double day_ms = median_ms([&] { a_text = history_answer(file, day); });
  const double all_ms = median_ms([&] { b_text = history_answer(file, all); });
  Json::Value a, b;
  Json::Reader().parse(a_text, a);
  Json::Reader().parse(b_text, b);
  const double day_scan = scan_range_ms(file, end - 86400000, end);
  const double all_scan = scan_range_ms(file, start, end);
  if (!keep)
    for (const char* sfx : {"", "-wal", "-shm"}) std::remove((file + sfx).c_str());
  if (markdown) {
    std::printf(
        "| /api/history, last day of %u (%u records, %u points, %u spans) | %.1f ms | before: "
        "%.1f ms |\n"
        "| /api/history, all %u days (%u records, %u points, %u spans) | %.1f ms | before: %.1f "
        "ms |\n",
        days, a["records"].asUInt(), a["points"].asUInt(), a["alarm_spans"].size(), day_ms,
        day_scan, days, b["records"].asUInt(), b["points"].asUInt(), b["alarm_spans"].size(),
        all_ms, all_scan);
    return 0;
  }
  std::printf(
      "{\"days\": %u, \"day_records\": %u, \"day_ms\": %.2f, \"day_ms_before\": %.2f,"
      " \"all_records\": %u, \"all_points\": %u, \"all_spans\": %u, \"all_ms\": %.2f,"
      " \"all_ms_before\": %.2f}\n",
      days, a["records"].asUInt(), day_ms, day_scan, b["records"].asUInt(), b["points"].asUInt(),
      b["alarm_spans"].size(), all_ms, all_scan);
  return 0;
}

int answer(const std::string& which, const std::string& file, unsigned days, unsigned repeat) {
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) {
    std::cerr << "history_budget: --answer needs --file DB, a file made by --ranges\n";
    return 2;
  }
  if (which != "day" && which != "all") {
    std::cerr << "history_budget: --answer takes day or all, not " << which << "\n";
    return 2;
  }
  SeriesRequest r;
  r.device = "address 1";
  r.to = static_cast<double>(RANGES_END_MS) / 1000;
  r.from = which == "day" ? r.to - 86400 : r.to - 86400.0 * days + 60;
  std::string text;
  const double ms = median_ms([&] { text = history_answer(file, r); }, static_cast<int>(repeat));
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  std::printf("{\"answer\": \"%s\", \"bytes\": %zu, \"fnv1a\": \"%016llx\", \"ms\": %.2f}\n",
              which.c_str(), text.size(), static_cast<unsigned long long>(hash), ms);
  return 0;
}

void usage() {
  std::printf(
      "usage: history_budget [--scenario FILE] [--hours H] [--cycle-s S] [--every S] [--days D]\n"
      "                      [--max-mb M] [--prune-hours H] [--markdown]\n"
      "       history_budget --ranges [--days D] [--file DB] [--markdown]\n"
      "       history_budget --pack old|new|store --records N [--scenario FILE]\n"
      "       history_budget --answer day|all --file DB [--days D] [--repeat N]\n"
      "\n"
      "Without a mode: a simulated day (--hours) of one device through the history\n"
      "recorder; prints records, file growth and bytes written a day, synchronous\n"
      "writes an hour and the store's time while pruning.\n"
      "--ranges: makes a D-day file (90 by default; kept at --file DB, and reused if\n"
      "it exists) and times /api/history for its last day and all of it.\n"
      "--pack: packs (old, new) or stores (store) N records, for callgrind: run N\n"
      "and 2N, the difference over N is one record.\n"
      "--answer: /api/history's answer for the last day or all D days of a file\n"
      "--ranges made, N times: its size, FNV-1a hash and median time.\n");
}

double number(const char* v, const char* name) {
  char* end = nullptr;
  const double d = std::strtod(v, &end);
  if (!end || *end || !(d > 0)) {
    std::cerr << "history_budget: " << name << " must be a positive number, not " << v << "\n";
    std::exit(2);
  }
  return d;
}

int budget(int argc, char** argv) {
  Options o;
  bool markdown = false;
  bool range_mode = false;
  unsigned range_days = 90;
  std::string pack_how, answer_which;
  std::size_t pack_records = 0;
  unsigned repeat = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage();
      return 0;
    }
    if (a == "--markdown") {
      markdown = true;
      continue;
    }
    if (a == "--ranges") {
      range_mode = true;
      continue;
    }
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) {
      std::cerr << "history_budget: " << a << " needs a value\n";
      return 2;
    }
    ++i;
    if (a == "--scenario")
      o.scenario = v;
    else if (a == "--hours")
      o.hours = number(v, "--hours");
    else if (a == "--cycle-s")
      o.cycle_s = number(v, "--cycle-s");
    else if (a == "--every")
      o.policy.every_s = static_cast<unsigned>(std::atoi(v));
    else if (a == "--days")
      o.policy.days = range_days = static_cast<unsigned>(number(v, "--days"));
    else if (a == "--file")
      o.policy.file = v;
    else if (a == "--pack")
      pack_how = v;
    else if (a == "--answer")
      answer_which = v;
    else if (a == "--repeat")
      repeat = static_cast<unsigned>(number(v, "--repeat"));
    else if (a == "--records")
      pack_records = static_cast<std::size_t>(number(v, "--records"));
    else if (a == "--max-mb")
      o.policy.max_mb = static_cast<unsigned>(number(v, "--max-mb"));
    else if (a == "--prune-hours")
      o.prune_hours = number(v, "--prune-hours");
    else {
      std::cerr << "history_budget: unknown option " << a << "\n";
      return 2;
    }
  }
  if (!pack_how.empty()) return pack(pack_how, o.scenario, pack_records);
  if (!answer_which.empty()) return answer(answer_which, o.policy.file, range_days, repeat);
  if (range_mode) return ranges(o, range_days, markdown);
  std::FILE* results = stdout;
  install_counting_vfs();
  const Result day = run(o, o.policy, o.hours, false);
  HistoryPolicy one_day = o.policy;
  one_day.days = 1;
  const Result pruning = run(o, one_day, o.prune_hours, true);

  const double days = o.hours / 24;
  std::vector<double> t = pruning.store_us;
  std::sort(t.begin(), t.end());
  const double records_per_day = day.stored / days;
  const double file_per_day = day.file_bytes / days;
  const double written_per_day = day.counts.bytes_written / days;
  const double syncs_per_hour = day.counts.syncs / o.hours;
  const double p99 = bench::quantile(t, 0.99);
  const double longest = t.empty() ? 0.0 : t.back();
  if (markdown) {
    const std::string every = o.policy.every_s == 0
                                  ? std::string("every record")
                                  : "a record every " + std::to_string(o.policy.every_s) + " s";
    std::fprintf(results,
                 "| History, one device, %s (%g simulated hours, a cycle every %g s) | %.0f "
                 "records/day, %.2f MB/day in the file (%.0f B a record) | %.1f MB written/day, "
                 "%.2f synchronous writes/hour |\n"
                 "| History store while pruning (keeping 1 day; p99 / longest of %zu) | %.0f us / "
                 "%.1f ms | file stays at %.2f MB |\n",
                 every.c_str(), o.hours, o.cycle_s, records_per_day, file_per_day / 1e6,
                 day.stored ? static_cast<double>(day.file_bytes) / day.stored : 0.0,
                 written_per_day / 1e6, syncs_per_hour, t.size(), p99, longest / 1000,
                 pruning.file_bytes / 1e6);
    return 0;
  }
  std::fprintf(
      results,
      "{\"scenario\": \"%s\", \"cycle_s\": %g, \"every_s\": %u, \"days\": %u, \"max_mb\": %u,"
      " \"hours\": %g, \"cycles\": %llu, \"records_per_day\": %.0f, \"file_bytes_per_day\": %.0f,"
      " \"file_bytes_per_record\": %.0f, \"bytes_written_per_day\": %.0f,"
      " \"syncs_per_hour\": %.2f, \"prune_hours\": %g, \"pruned\": %llu,"
      " \"file_bytes_keeping_one_day\": %llu, \"store_us_p99\": %.0f, \"store_us_max\": %.0f}\n",
      o.scenario.c_str(), o.cycle_s, o.policy.every_s, o.policy.days, o.policy.max_mb, o.hours,
      static_cast<unsigned long long>(day.cycles), records_per_day, file_per_day,
      day.stored ? static_cast<double>(day.file_bytes) / day.stored : 0.0, written_per_day,
      syncs_per_hour, o.prune_hours, static_cast<unsigned long long>(pruning.pruned),
      static_cast<unsigned long long>(pruning.file_bytes), p99, longest);
  return 0;
}

}  // namespace

// A scenario or file that cannot be read is one line, not an abort.
int main(int argc, char** argv) {
  try {
    return budget(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "history_budget: " << e.what() << "\n";
    return 1;
  }
}
