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
//
// Prints one JSON object (with --markdown, rows of a table instead): records stored per day, the
// file's growth per day, bytes written per day, synchronous writes per hour, and the longest and
// 99th-percentile time of one store (save and prune) while the oldest records are being pruned (a
// second run, `--prune-hours`, keeping one day).
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/cycle_rig.h"
#include "bench/stats.h"
#include "device/ravo36k_419.h"
#include "host/qmt_controller.h"
#include "protocol/decode_context.h"
#include "sim/scenario.h"
#include "sim/simulator.h"
#include "site/history_recorder.h"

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

// Keeps the record the device saved and the alarm events of its cycle.
class KeepingController : public bench::LineController {
 public:
  void save_history(QMTVDevice&, const unsigned char* data, unsigned len) override {
    record.assign(data, data + len);
  }
  void alarm_event(QMTVDevice&, const AlarmEvent& e) override { cycle_events.push_back(e); }
  std::vector<unsigned char> record;
  std::vector<AlarmEvent> cycle_events;
};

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

Json::Value driver_config(const sim::Model& m) {
  Json::Value d(Json::objectValue);
  d["address"] = m.address;
  d["appSetting"]["has_ac"] = m.ac ? "1" : "0";
  d["appSetting"]["has_dc"] = m.dc ? "1" : "0";
  return d;
}

Result run(const Options& o, const HistoryPolicy& policy, double hours, bool time_stores) {
  const std::string dir = "/tmp/ravo36k_history_budget_" + std::to_string(getpid());
  ::mkdir(dir.c_str(), 0700);
  HistoryPolicy p = policy;
  p.file = dir + "/h.db";
  for (const char* s : {"", "-wal", "-shm"}) std::remove((p.file + s).c_str());

  sim::Simulator simulator(sim::load_scenario(o.scenario));
  auto line = std::make_shared<KeepingController>();
  ravo36k_419 device;
  protocol::DiscardStream driver_lines;  // the driver's diagnostic lines are not the figures
  device.set_diagnostics(driver_lines);
  device.Init(line, 1, driver_config(simulator.model()));
  std::string command, reply;
  auto respond = [&](const std::string& c) -> std::string& {
    reply.clear();
    for (const sim::Write& w : simulator.feed(c)) reply += w.bytes;
    return reply;
  };

  auto now = std::chrono::system_clock::now();
  std::ostringstream log;
  const Counts before = g_counts;
  Result r;
  {
    HistoryRecorder recorder(
        p, {"address 1"}, [&log](const std::string& line) { log << line << "\n"; },
        [&now] { return now; });
    const auto step = std::chrono::milliseconds(static_cast<long long>(o.cycle_s * 1000));
    const uint64_t cycles = static_cast<uint64_t>(hours * 3600 / o.cycle_s);
    for (uint64_t i = 0; i < cycles; ++i) {
      line->record.clear();
      line->cycle_events.clear();
      bench::run_cycle(device, *line, command, respond);
      CycleReport report;
      report.events = line->cycle_events;
      recorder.history_saved(0, 5535, line->record.data(),
                             static_cast<unsigned>(line->record.size()));
      const uint64_t stored = recorder.status().stored;
      const auto t0 = std::chrono::steady_clock::now();
      recorder.cycle_completed(report);
      const auto t1 = std::chrono::steady_clock::now();
      if (time_stores && recorder.status().stored > stored)
        r.store_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      now += step;
    }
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

double number(const char* v, const char* name) {
  char* end = nullptr;
  const double d = std::strtod(v, &end);
  if (!end || *end || !(d > 0)) {
    std::cerr << "history_budget: " << name << " must be a positive number, not " << v << "\n";
    std::exit(2);
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool markdown = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--markdown") {
      markdown = true;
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
      o.policy.days = static_cast<unsigned>(number(v, "--days"));
    else if (a == "--max-mb")
      o.policy.max_mb = static_cast<unsigned>(number(v, "--max-mb"));
    else if (a == "--prune-hours")
      o.prune_hours = number(v, "--prune-hours");
    else {
      std::cerr << "history_budget: unknown option " << a << "\n";
      return 2;
    }
  }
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
