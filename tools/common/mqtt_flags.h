// poll's --mqtt flags, in every build: without libmosquitto there are none
// and they give no settings.
#pragma once

#include <memory>
#include <string>

#include "site/export.h"

namespace CLI {
class App;
}

class MqttFlags {
 public:
  MqttFlags();
  ~MqttFlags();
  void add(CLI::App& cmd);
  // The publisher's settings for a site named `site` (empty: unnamed),
  // checked with the password file read; null without --mqtt. Throws with a
  // one-line reason.
  std::shared_ptr<const ExportSettings> settings(const std::string& site) const;

 private:
  struct Options;
  std::unique_ptr<Options> o_;
};
