// Small helpers the history store's files share around SQLite statements.
#pragma once

#include <sqlite3.h>

namespace history_sql {

// The columns every record query reads, in the order read_row takes them.
constexpr const char* COLUMNS = "id, device, data_id, at_ms, record, encoding";

// A statement that is reset however the scope is left.
struct Reset {
  sqlite3_stmt* stmt;
  ~Reset() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

struct Finalize {
  sqlite3_stmt* stmt = nullptr;
  ~Finalize() { sqlite3_finalize(stmt); }
};

inline const char* text(sqlite3_stmt* s, int i) {
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

}  // namespace history_sql
