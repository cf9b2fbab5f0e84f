// A folder of this test process's own for the files a test writes: shared
// names under /tmp collide between users and between runs side by side.
#pragma once

#include <stdlib.h>

#include <string>

inline std::string test_dir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/ravo36k_mqtt_test_XXXXXX";
    return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
  }();
  return dir;
}
