/*
 * Lists the records of a history database as a table, JSON lines or CSV, or shows a single one.
 * The subcommand's callback runs run_history(), which opens the store read-only and then follows
 * one of two paths: one entry by id, or a selection by time range or newest count. Conflicts
 * between options are settled by the parser's excludes and needs rules, so run_history() does not
 * check them again.
 */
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
#include "tools/history/history_csv.h"
#include "tools/record/record_command.h"

namespace {

struct HistoryOptions {
  std::string file;
  // Zero stands for "not given" in last and id. whole_number_check() refuses a typed 0, so the two
  // cannot be confused.
  unsigned last = 0;
  int64_t id = 0;
  std::string out;
  bool json = false;
  bool csv = false;
  HistoryRange range;
};

std::string whole_number_check(const std::string& v) {
  // Nine digits fit the unsigned and 64-bit targets without overflow. The second test refuses
  // values made of zeros alone, such as "000". CLI11 takes an empty text as success and anything
  // else as the error, in which the value is cut to 40 characters.
  const bool digits =
      !v.empty() && v.size() <= 9 && v.find_first_not_of("0123456789") == std::string::npos;
  return digits && v.find_first_not_of('0') != std::string::npos
             ? std::string()
             : "must be a whole number from 1 to 999999999, not " + v.substr(0, 40);
}

// "YYYY-MM-DD", optionally followed by " HH:MM" or " HH:MM:SS" ('T' may
// stand for the space); returned as the store writes times.
std::string time_option(const std::string& v) {
  static const char* const shape = "dddd-dd-dd dd:dd:dd";
  std::string t = v;
  if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
  // The three lengths are the date alone, with minutes, and with seconds. Settling them first also
  // keeps the index below inside shape, which has 19 characters.
  const bool length_ok = t.size() == 10 || t.size() == 16 || t.size() == 19;
  bool ok = length_ok;
  for (std::size_t i = 0; ok && i < t.size(); ++i)
    ok = shape[i] == 'd' ? t[i] >= '0' && t[i] <= '9' : t[i] == shape[i];
  // A transform reports failure by throwing, since its return value becomes the option's value.
  if (!ok) throw CLI::ValidationError("must be a local time YYYY-MM-DD[ HH:MM[:SS]], not " + v);
  return t;
}

bool as_record(const HistoryEntry& e, ravo36k_419_Data_t& rec) {
  // False means the bytes do not form a record, and callers then show the entry without its
  // fields.
  return record_from_bytes(std::vector<unsigned char>(e.record.begin(), e.record.end()), rec);
}

std::string entry_line(const HistoryEntry& e) {
  char head[160];
  // snprintf cuts an overlong device name to the buffer instead of overrunning it. The column
  // widths here and in tail must stay in step with TABLE_HEAD.
  std::snprintf(head, sizeof head, "%6lld  %-19s  %-14s  %7u  %5zu  ", static_cast<long long>(e.id),
                e.time.c_str(), e.device.c_str(), e.data_id, e.record.size());
  ravo36k_419_Data_t rec{};
  // Tested before the conversion so that a damaged entry is reported as such, not as something
  // other than a record.
  if (!e.intact) return head + std::string("(damaged entry: does not decode)\n");
  if (!as_record(e, rec)) return head + std::string("(not a record)\n");
  char tail[96];
  std::snprintf(tail, sizeof tail, "%-19s  %7.2f V  %10u\n", update_time_text(rec).c_str(),
                static_cast<double>(+rec.dc.voltage), unsigned{rec.rc_count});
  return head + std::string(tail);
}

const char* const TABLE_HEAD =
    "    id  saved at             device          data id  bytes  record time          "
    "       DC  rectifiers\n";

Json::Value entry_json(const HistoryEntry& e) {
  Json::Value j(Json::objectValue);
  j["id"] = static_cast<Json::Int64>(e.id);
  j["saved_at"] = e.time;
  j["device"] = e.device;
  j["data_id"] = e.data_id;
  j["size"] = static_cast<Json::UInt64>(e.record.size());
  // The key appears only on damaged entries; likewise "record" is left out when the bytes do not
  // form one.
  if (!e.intact) j["damaged"] = true;  // the stored blob does not decode
  ravo36k_419_Data_t rec{};
  if (as_record(e, rec)) j["record"] = record_json(rec);
  return j;
}

int run_history(const HistoryOptions& o) {
  struct stat st {};
  // Checked before opening so that a wrong path gets a plain message rather than the store's own
  // error.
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
    // Written before anything is printed, so a failed write ends the command with no output on
    // stdout.
    if (!o.out.empty()) write_file(o.out, e.record);
    if (o.json) {
      std::cout << one_line_json(entry_json(e)) << "\n";
    } else {
      std::cout << TABLE_HEAD << entry_line(e);
      // Other sizes stop at the summary line, because the field table needs a full record.
      if (e.record.size() == RECORD_SIZE) std::cout << "\n" << record_table(e.record, false);
    }
    return 0;
  }
  // One bound is enough to select by time; the other then stays empty. Without either, last is
  // passed on, where 0 means all records.
  const bool ranged = !o.range.since.empty() || !o.range.until.empty();
  const std::vector<HistoryEntry> entries = ranged ? store->between(o.range) : store->last(o.last);
  if (o.csv) {
    // The header is printed even when nothing was selected, so the output is still a valid table.
    // JSON prints nothing in that case, and the text form says so in words.
    std::cout << history_csv_header();
    for (const HistoryEntry& e : entries) std::cout << history_csv_row(e);
    return 0;
  }
  if (o.json) {
    for (const HistoryEntry& e : entries) std::cout << one_line_json(entry_json(e)) << "\n";
    return 0;
  }
  if (entries.empty()) {
    std::cout << "no records in " << o.file << "\n";
    return 0;
  }
  std::cout << TABLE_HEAD;
  for (const HistoryEntry& e : entries) std::cout << entry_line(e);
  return 0;
}

}  // namespace

void add_history_command(CLI::App& app, int& exit_code) {
  // Shared with the callback, because the options write into this object after the function has
  // returned.
  auto o = std::make_shared<HistoryOptions>();
  CLI::App* cmd = app.add_subcommand(
      "history", "List the records poll --history stored, or show one field by field");
  cmd->add_option("FILE.db", o->file, "The history database")->required();
  auto* last = cmd->add_option("--last", o->last, "Only the newest N records (default: all)")
                   ->type_name("N")
                   ->check(whole_number_check);
  // Declared after --last because excludes() needs the other option's pointer; the same holds for
  // the options below that refer to id, last or json.
  auto* id = cmd->add_option("--id", o->id, "Show this record field by field")
                 ->type_name("N")
                 ->check(whole_number_check)
                 ->excludes(last);
  cmd->add_option("--out", o->out, "With --id: write the record's bytes to this file (for record)")
      ->type_name("FILE")
      ->needs(id);
  auto* json = cmd->add_flag("--json", o->json, "One JSON object per record, with its fields");
  cmd->add_option("--since", o->range.since,
                  "Only records saved at or after this local time "
                  "(YYYY-MM-DD[ HH:MM[:SS]])")
      ->type_name("TIME")
      ->transform([](std::string v) { return time_option(v); }, "TIME")
      ->excludes(last)
      ->excludes(id);
  cmd->add_option("--until", o->range.until,
                  "Only records saved at or before this local time; a day or minute includes "
                  "all of it")
      ->type_name("TIME")
      ->transform([](std::string v) { return time_option(v); }, "TIME")
      ->excludes(last)
      ->excludes(id);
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
