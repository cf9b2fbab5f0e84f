/*
 * Adds the history subcommand, which prints stored records as a table or as JSON. The callback
 * passes the parsed options to run_history, which opens the store read-only and then either shows
 * the one entry asked for or lists what last() returns. Both ways format an entry with entry_line
 * or entry_json, which decode its blob through as_record and still give the entry's own data when
 * that fails. Errors travel as exceptions up to the callback, which prints them and sets exit code
 * 1.
 */
#include "tools/history_command.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/history_store.h"
#include "protocol/record.h"
#include "tools/file_bytes.h"
#include "tools/json_out.h"
#include "tools/record_command.h"
#include "tools/record_view.h"
#include "tools/tool_error.h"

namespace {

// Zero in last or id stands for an option that was not given; the PositiveNumber checks keep a
// user from entering it.
struct HistoryOptions {
  std::string file;
  unsigned last = 0;
  int64_t id = 0;
  std::string out;
  bool json = false;
};

bool as_record(const HistoryEntry& e, ravo36k_419_Data_t& rec) {
  return record_from_bytes(std::vector<unsigned char>(e.record.begin(), e.record.end()), rec);
}

std::string entry_line(const HistoryEntry& e) {
  char head[160];
  // snprintf cuts an overlong device name at the buffer's end, and a name over 14 characters
  // pushes the later columns right.
  std::snprintf(head, sizeof head, "%6lld  %-19s  %-14s  %7u  %5zu  ", static_cast<long long>(e.id),
                e.time.c_str(), e.device.c_str(), e.data_id, e.record.size());
  ravo36k_419_Data_t rec{};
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
  ravo36k_419_Data_t rec{};
  // Without a decodable blob the "record" member is absent, while "size" still tells how many
  // bytes are stored.
  if (as_record(e, rec)) j["record"] = record_json(rec);
  return j;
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
    // The bytes go out as stored, before any decoding, so --out also works for a blob that is not
    // a record.
    if (!o.out.empty()) write_file(o.out, e.record);
    if (o.json) {
      std::cout << one_line_json(entry_json(e)) << "\n";
    } else {
      std::cout << TABLE_HEAD << entry_line(e);
      if (e.record.size() == RECORD_SIZE) std::cout << "\n" << record_table(e.record, false);
    }
    return 0;
  }
  const std::vector<HistoryEntry> entries = store->last(o.last);
  // With no entries the JSON form prints nothing, so a reader of its lines meets only objects; the
  // "no records" text belongs to the table form.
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
  // The parser keeps references to these fields and runs the callback after this function has
  // returned, so the callback's shared pointer keeps them alive. exit_code is held by reference
  // and must outlive parsing too.
  auto o = std::make_shared<HistoryOptions>();
  CLI::App* cmd = app.add_subcommand(
      "history", "List the records poll --history stored, or show one field by field");
  cmd->add_option("FILE.db", o->file, "The history database")->required();
  auto* last = cmd->add_option("--last", o->last, "Only the newest N records (default: all)")
                   ->type_name("N")
                   ->check(CLI::PositiveNumber);
  auto* id = cmd->add_option("--id", o->id, "Show this record field by field")
                 ->type_name("N")
                 ->check(CLI::PositiveNumber)
                 ->excludes(last);
  cmd->add_option("--out", o->out, "With --id: write the record's bytes to this file (for record)")
      ->type_name("FILE")
      ->needs(id);
  cmd->add_flag("--json", o->json, "One JSON object per record, with its fields");
  cmd->callback([o, &exit_code] {
    try {
      exit_code = run_history(*o);
    } catch (const std::exception& e) {
      std::cerr << "ravo36k history: " << e.what() << std::endl;
      exit_code = 1;
    }
  });
}
