// The topics of one site:
//   <prefix>/<site>/availability             online / offline (last will), retained
//   <prefix>/<site>/discovery                what was announced to Home Assistant, retained
//   <prefix>/<site>/capabilities             whether commands are taken, the limits, retained
//   <prefix>/<site>/status                   what was refused and dropped so far, the
//                                            history's writing/stored/lost, retained
//   <prefix>/<site>/<device>/state           one JSON object per completed cycle
//   <prefix>/<site>/<device>/availability    online / offline, retained
//   <prefix>/<site>/<device>/health          ok, link down, stale, never answered, retained
//   <prefix>/<site>/<device>/alarm/<id>      {"state":"ON"|"OFF",...}, retained
//   <prefix>/<site>/<device>/event           alarm starts and ends, link changes
//   <prefix>/<site>/<device>/set/time, set/dc, remote   commands
//   <prefix>/<site>/<device>/result          the outcome of each command
#pragma once

#include <string>

// <site> and <device> are slugs of their names (see ha_slug), the same in
// the state topics and in Home Assistant's identifiers.
struct SiteTopics {
  std::string prefix;  // "<prefix>/<site slug>"
  std::string discovery_prefix;
  std::string site;       // the site's name as given, shown in Home Assistant
  std::string site_slug;  // its slug

  std::string availability() const { return prefix + "/availability"; }
  std::string index() const { return prefix + "/discovery"; }
  std::string capabilities() const { return prefix + "/capabilities"; }
  std::string status() const { return prefix + "/status"; }
  std::string device(const std::string& key, const std::string& leaf) const {
    return prefix + "/" + key + "/" + leaf;
  }
  std::string alarm(const std::string& key, const std::string& id) const {
    return device(key, "alarm/" + id);
  }
  // Home Assistant's node and entity identifiers of a device.
  std::string node(const std::string& key) const;
  std::string config(const std::string& component, const std::string& key,
                     const std::string& object) const {
    return discovery_prefix + "/" + component + "/" + node(key) + "/" + object + "/config";
  }
  std::string ha_status() const { return discovery_prefix + "/status"; }
};
