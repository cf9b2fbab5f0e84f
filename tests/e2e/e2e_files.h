// What the end-to-end tests share besides running the tool: files of their
// own in the test's temporary folder, JSON read back, one-line failures.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/tool_run.h"

namespace e2e {

// A path of this test program's own: "<tmp>/ravo36k_<group>_<pid>_<name>".
inline std::string temp_path(const std::string& group, const std::string& name) {
  return testing::TempDir() + "ravo36k_" + group + "_" + std::to_string(getpid()) + "_" + name;
}

inline std::string temp_file(const std::string& group, const std::string& name,
                             const std::string& content) {
  const std::string path = temp_path(group, name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline Json::Value parse_json(const std::string& text) {
  Json::CharReaderBuilder b;
  Json::Value v;
  std::string errs;
  std::istringstream in(text);
  if (!Json::parseFromStream(b, in, &v, &errs)) ADD_FAILURE() << "not JSON: " << text;
  return v;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A failure: exit code 1 and one line on stderr that starts as given.
inline void expect_one_line_failure(const ToolRun& run, const std::string& start) {
  EXPECT_EQ(run.exit_code, 1) << run.err;
  ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
  EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
}

}  // namespace e2e
