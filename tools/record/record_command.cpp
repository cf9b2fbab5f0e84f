/*
 * Prints one fixed-size record field by field, as a table or as one line of JSON. run_record reads
 * the bytes and refuses a wrong length, then record_table or record_fields_json walks the fields
 * that shown_fields returns. The two formatters do not check the length themselves, so another
 * caller must pass a full record.
 */
#include "tools/record/record_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "protocol/record.h"
#include "site/file_bytes.h"
#include "site/json_out.h"
#include "site/record_fields.h"
#include "site/tool_error.h"

namespace {

struct RecordOptions {
  std::string file;
  bool json = false;
  bool all = false;
};

// The pointer leads into the string's own storage and is good only while that string lives
// unchanged.
const unsigned char* bytes_of(const std::string& record) {
  return reinterpret_cast<const unsigned char*>(record.data());
}

int run_record(const RecordOptions& o) {
  // One byte past a record is enough to refuse a file (or /dev/zero) as no record.
  bool larger = false;
  const std::string record = read_file_prefix(o.file, RECORD_SIZE, larger);
  const std::string name = o.file == "-" ? std::string("standard input") : o.file;
  if (larger)
    throw ToolError(name + ": more than " + std::to_string(RECORD_SIZE) + " bytes, not a " +
                    std::to_string(RECORD_SIZE) + "-byte record");
  // Longer input was refused above, so this catches input that ends early, an empty file included.
  if (record.size() != RECORD_SIZE)
    throw ToolError(name + ": " + std::to_string(record.size()) + " bytes, not a " +
                    std::to_string(RECORD_SIZE) + "-byte record");
  std::cout << (o.json ? one_line_json(record_fields_json(record, o.all)) + "\n"
                       : record_table(record, o.all));
  return 0;
}

}  // namespace

std::string record_table(const std::string& record, bool all) {
  std::string out = "offset  size  field                       value\n";
  for (const RecordField* f : shown_fields(bytes_of(record), all)) {
    char head[64];
    // 6 + 2 + 4 + 2 + 26 + 2 puts the value after 42 characters. A name longer than 26 shifts it
    // to the right, and snprintf cuts the head at 63 characters rather than overrun the buffer.
    std::snprintf(head, sizeof head, "%6zu  %4zu  %-26s  ", f->offset, f->size, f->name.c_str());
    out += head + field_value_text(*f, bytes_of(record), all) + "\n";
  }
  return out;
}

Json::Value record_fields_json(const std::string& record, bool all) {
  Json::Value j(Json::objectValue);
  // The cast picks one integer constructor of Json::Value, whatever type size_t is on the
  // platform.
  j["size"] = static_cast<Json::UInt64>(record.size());
  Json::Value fields(Json::arrayValue);
  for (const RecordField* f : shown_fields(bytes_of(record), all)) {
    Json::Value field(Json::objectValue);
    field["offset"] = static_cast<Json::UInt64>(f->offset);
    field["size"] = static_cast<Json::UInt64>(f->size);
    field["name"] = f->name;
    field["value"] = field_value_json(*f, bytes_of(record), all);
    fields.append(field);
  }
  j["fields"] = fields;
  return j;
}

void add_record_command(CLI::App& app, int& exit_code) {
  auto o = std::make_shared<RecordOptions>();
  CLI::App* cmd = app.add_subcommand(
      "record",
      "Print a 1720-byte record (a history entry or a cache image) field by field with offsets");
  cmd->add_option("FILE", o->file, "The record's bytes (- for standard input)")->required();
  cmd->add_flag("--json", o->json, "One JSON object: every field with offset, size and value");
  cmd->add_flag("--all", o->all,
                "Every field: also the AC inputs and rectifiers beyond the counts, and every "
                "list to its capacity");
  // Runs while main parses the arguments; a refused record gives exit code 1, a usage error 2.
  cmd->callback([o, &exit_code] {
    try {
      exit_code = run_record(*o);
    } catch (const std::exception& e) {
      std::cerr << "ravo36k record: " << e.what() << std::endl;
      exit_code = 1;
    }
  });
}
