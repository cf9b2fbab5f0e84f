#include "tools/history/history_command.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "protocol/record.h"
#include "site/file_bytes.h"
#include "site/json_out.h"
#include "site/record_view.h"
#include "site/tool_error.h"
#include "store/history_store.h"
#include "store/history_time.h"
#include "tools/history/history_csv.h"
#include "tools/record/record_command.h"

namespace {

struct HistoryOptions {
  std::string file;
  unsigned last = 0;
  int64_t id = 0;
  std::string out;
  bool json = false;
  bool csv = false;
  bool events = false;
  std::string since;
  std::string until;
};

std::string whole_number_check(const std::string& v) {
  const bool digits =
      !v.empty() && v.size() <= 9 && v.find_first_not_of("0123456789") == std::string::npos;
  return digits && v.find_first_not_of('0') != std::string::npos
             ? std::string()
             : "must be a whole number from 1 to 999999999, not " + v.substr(0, 40);
}

// A --since/--until value: checked here, read in run_history (which says
// how a local time that occurs twice or not at all was taken).
std::string time_check(const std::string& v) {
  int64_t ms = 0;
  std::string error, note;
  return parse_time_bound(v, false, ms, error, note) ? std::string() : error;
}

HistoryRange range_of(const HistoryOptions& o) {
  HistoryRange r;
  std::string error, note;
  if (!o.since.empty() && parse_time_bound(o.since, false, r.since_ms, error, note) &&
      !note.empty())
    std::cerr << "ravo36k history: --since " << note << std::endl;
  if (!o.until.empty() && parse_time_bound(o.until, true, r.until_ms, error, note) && !note.empty())
    std::cerr << "ravo36k history: --until " << note << std::endl;
  return r;
}

bool as_record(const HistoryEntry& e, ravo36k_419_Data_t& rec) {
  return record_from_bytes(std::vector<unsigned char>(e.record.begin(), e.record.end()), rec);
}

std::string entry_line(const HistoryEntry& e) {
  char head[160];
  std::snprintf(head, sizeof head, "%6lld  %-25s  %-14s  %7u  %5zu  ", static_cast<long long>(e.id),
                local_text_with_offset(e.at_ms).c_str(), e.device.c_str(), e.data_id,
                e.record.size());
  ravo36k_419_Data_t rec{};
  if (!e.intact) return head + std::string("(damaged entry: does not decode)\n");
  if (!as_record(e, rec)) return head + std::string("(not a record)\n");
  char tail[96];
  std::snprintf(tail, sizeof tail, "%-19s  %7.2f V  %10u\n", update_time_text(rec).c_str(),
                static_cast<double>(+rec.dc.voltage), unsigned{rec.rc_count});
  return head + std::string(tail);
}

const char* const TABLE_HEAD =
    "    id  saved at                   device          data id  bytes  record time          "
    "       DC  rectifiers\n";

Json::Value entry_json(const HistoryEntry& e) {
  Json::Value j(Json::objectValue);
  j["id"] = static_cast<Json::Int64>(e.id);
  j["saved_at"] = local_text_with_offset(e.at_ms, 'T');
  j["at_ms"] = static_cast<Json::Int64>(e.at_ms);
  j["device"] = e.device;
  j["data_id"] = e.data_id;
  j["size"] = static_cast<Json::UInt64>(e.record.size());
  if (!e.intact) j["damaged"] = true;  // the stored blob does not decode
  ravo36k_419_Data_t rec{};
  if (as_record(e, rec)) j["record"] = record_json(rec);
  return j;
}

Json::Value event_json(const HistoryEvent& e) {
  Json::Value j(Json::objectValue);
  j["id"] = static_cast<Json::Int64>(e.id);
  j["time"] = local_text_with_offset(e.at_ms, 'T');
  j["at_ms"] = static_cast<Json::Int64>(e.at_ms);
  j["device"] = e.device;
  j["event"] = e.kind;
  if (!e.alarm_id.empty()) {
    j["alarm_id"] = e.alarm_id;
    j["level"] = e.level;
  }
  j["text"] = e.text;
  if (!e.value.empty()) j["value"] = e.value;
  if (e.end_ms != 0) j["end_ms"] = static_cast<Json::Int64>(e.end_ms);
  return j;
}

int print_events(const HistoryStore& store, const HistoryRange& range, const HistoryOptions& o) {
  const std::vector<HistoryEvent> events = store.events("", range);
  if (o.csv) std::cout << history_events_csv_header();
  if (events.empty() && !o.csv && !o.json) std::cout << "no events in " << o.file << "\n";
  if (!events.empty() && !o.csv && !o.json)
    std::cout << "time                       device          event        what\n";
  for (const HistoryEvent& e : events) {
    if (o.csv) {
      std::cout << history_events_csv_row(e);
    } else if (o.json) {
      std::cout << one_line_json(event_json(e)) << "\n";
    } else {
      std::string what = e.text;
      if (!e.alarm_id.empty())
        what += " (level " + std::to_string(e.level) + ", id " + e.alarm_id +
                (e.value.empty() || e.value == e.text ? "" : ", value " + e.value) + ")";
      char line[96];
      std::snprintf(line, sizeof line, "%-25s  %-14s  %-11s  ",
                    local_text_with_offset(e.at_ms).c_str(),
                    e.device.empty() ? "-" : e.device.c_str(), e.kind.c_str());
      std::cout << line << what << "\n";
    }
  }
  return 0;
}

int run_history(const HistoryOptions& o) {
  struct stat st {};
  if (::stat(o.file.c_str(), &st) != 0) throw ToolError(o.file + ": no such file");
  std::unique_ptr<HistoryStore> store;
  try {
    store = std::make_unique<HistoryStore>(o.file, HistoryStore::Access::read_only);
  } catch (const HistoryError& e) {
    throw ToolError(e.what());
  }
  if (o.id != 0) {
    HistoryEntry e;
    if (!store->entry(o.id, e)) throw ToolError(o.file + ": no entry " + std::to_string(o.id));
    if (!o.out.empty()) write_file(o.out, e.record);
    if (o.json) {
      std::cout << one_line_json(entry_json(e)) << "\n";
    } else {
      std::cout << TABLE_HEAD << entry_line(e);
      if (e.record.size() == RECORD_SIZE) std::cout << "\n" << record_table(e.record, false);
    }
    return 0;
  }
  const HistoryRange range = range_of(o);
  if (o.events) return print_events(*store, range, o);
  if (o.csv) std::cout << history_csv_header();
  bool head = false;
  std::size_t count = 0;
  const auto print = [&](const HistoryEntry& e) {
    ++count;
    if (o.csv) {
      std::cout << history_csv_row(e);
    } else if (o.json) {
      std::cout << one_line_json(entry_json(e)) << "\n";
    } else {
      if (!head) std::cout << TABLE_HEAD;
      head = true;
      std::cout << entry_line(e);
    }
    return true;
  };
  if (range.bounded()) {
    store->range("", range, print);  // read from the index, in time order
  } else {
    for (const HistoryEntry& e : store->last(o.last)) print(e);
  }
  if (count == 0 && !o.csv && !o.json) std::cout << "no records in " << o.file << "\n";
  return 0;
}

}  // namespace

void add_history_command(CLI::App& app, int& exit_code) {
  auto o = std::make_shared<HistoryOptions>();
  CLI::App* cmd = app.add_subcommand(
      "history", "List the records poll --history stored, or show one field by field");
  cmd->add_option("FILE.db", o->file, "The history database")->required();
  auto* last = cmd->add_option("--last", o->last, "Only the newest N records (default: all)")
                   ->type_name("N")
                   ->check(whole_number_check);
  auto* id = cmd->add_option("--id", o->id, "Show this record field by field")
                 ->type_name("N")
                 ->check(whole_number_check)
                 ->excludes(last);
  cmd->add_option("--out", o->out, "With --id: write the record's bytes to this file (for record)")
      ->type_name("FILE")
      ->needs(id);
  auto* json = cmd->add_flag("--json", o->json, "One JSON object per record, with its fields");
  cmd->add_option("--since", o->since,
                  "Only what was saved at or after TIME: YYYY-MM-DD[ HH:MM[:SS]] in local time, "
                  "or ISO 8601 with Z or an offset (2026-12-18T09:00Z, 2026-12-18T10:00+01:00)")
      ->type_name("TIME")
      ->check(time_check)
      ->excludes(last)
      ->excludes(id);
  cmd->add_option("--until", o->until,
                  "Only what was saved at or before TIME; a day or minute includes all of it. "
                  "A local time that occurs twice (clocks set back) is taken widely: --since "
                  "the first, --until the second, and said")
      ->type_name("TIME")
      ->check(time_check)
      ->excludes(last)
      ->excludes(id);
  cmd->add_flag("--events", o->events,
                "The events instead of the records: alarm starts and ends, link down and up, "
                "stale values, tool starts and stops, port lost and back, history gaps")
      ->excludes(id)
      ->excludes(last);
  cmd->add_flag("--csv", o->csv,
                "One CSV row per record: time, device, DC voltage and current per screen, AC "
                "phase voltages and frequencies, rectifier count and summed current, alarms set")
      ->excludes(json)
      ->excludes(id);
  cmd->callback([o, &exit_code] {
    try {
      exit_code = run_history(*o);
    } catch (const std::exception& e) {
      std::cerr << "ravo36k history: " << e.what() << std::endl;
      exit_code = 1;
    }
  });
}
