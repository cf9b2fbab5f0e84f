/*
 * Serves simulated power systems on a pseudo-terminal, or refuses with an error in a build without
 * RAVO_HAVE_SIM. SimLink::start resolves each scenario to a file, loads it and checks that no two
 * share an address, then moves all simulators into one PtySimLink. Its constructor notes their
 * device configurations and starts the server; from then on port_path names the device to open and
 * summary reads the server's counters.
 */
#include "tools/common/sim_link.h"

#include "site/tool_error.h"

SimLink::~SimLink() = default;

const char* SimLink::default_scenario() { return "normal"; }

#ifndef RAVO_HAVE_SIM

// Lets callers link without testing the macro themselves; they learn of the absent simulator from
// this error at run time.
std::unique_ptr<SimLink> SimLink::start(const std::vector<std::string>&, const SimOptions&) {
  throw ToolError("this build has no simulator; give --port DEV");
}

#else

#include <sys/stat.h>

#include <exception>

#include "sim/pty_server.h"
#include "sim/scenario.h"
#include "sim/simulator.h"
#include "site/plugin_path.h"

namespace {

// stat follows symbolic links, so a link to a regular file counts; any failure of stat gives
// false.
bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A path as given, else a shipped scenario by name.
std::string scenario_path(const std::string& scenario) {
  // A file in the current directory wins over a shipped scenario of the same name, and a name with
  // a slash is never looked up among the shipped ones.
  if (is_file(scenario) || scenario.find('/') != std::string::npos) return scenario;
  // Both "demo" and "demo.json" lead to scenarios/demo.json. The size test keeps a bare ".json"
  // from counting as a name with an extension.
  const bool has_ext =
      scenario.size() > 5 && scenario.compare(scenario.size() - 5, 5, ".json") == 0;
  const std::string shipped = shipped_file("scenarios/" + scenario + (has_ext ? "" : ".json"));
  // When nothing is found the name goes back unchanged, so that the caller's stat fails and
  // reports it as the user wrote it.
  return shipped.empty() ? scenario : shipped;
}

std::string counted(uint64_t n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

class PtySimLink : public SimLink {
 public:
  // The configurations have to be taken before the simulators are moved into the server, which
  // leaves `sims` unusable here.
  PtySimLink(std::vector<sim::Simulator> sims, const SimOptions& o) {
    for (const auto& s : sims) {
      const sim::Model& m = s.model();
      Json::Value d(Json::objectValue);
      d["address"] = m.address;
      d["appSetting"]["has_ac"] = m.ac ? "1" : "0";
      d["appSetting"]["has_dc"] = m.dc ? "1" : "0";
      configs_.append(d);
    }
    sim::PtyOptions po;
    po.pacing = o.pacing;
    po.baud = o.baud;
    po.bits_per_char = o.bits_per_char;
    server_ = std::make_unique<sim::PtyServer>(std::move(sims), po);
    server_->start();
  }
  std::string port_path() const override { return server_->slave_path(); }
  Json::Value device_configs() const override {
    // A single system gives a bare object, which the control command uses directly as its device's
    // configuration; otherwise the result is an array.
    return configs_.size() == 1 ? configs_[0] : configs_;
  }
  std::string summary() const override {
    std::string s;
    // The simulators belong to the server by now, so the counters are read inside its callback and
    // copied into text there.
    server_->inspect([&s](const std::vector<sim::Simulator>& sims) {
      for (const sim::Simulator& sim : sims) {
        const sim::Stats& st = sim.stats();
        s += (s.empty() ? "" : "; ") + sim.name() + " (address " +
             std::to_string(sim.model().address) + "): " + counted(st.commands, "command") + ", " +
             counted(st.answers, "answer") + ", " +
             counted(sim.controls().size(), "control command") + ", " +
             counted(sim.cycle(), "cycle");
      }
    });
    return s;
  }

 private:
  std::unique_ptr<sim::PtyServer> server_;
  Json::Value configs_{Json::arrayValue};
};

}  // namespace

std::unique_ptr<SimLink> SimLink::start(const std::vector<std::string>& scenarios,
                                        const SimOptions& options) {
  std::vector<sim::Simulator> sims;
  for (const std::string& name : scenarios) {
    const std::string path = scenario_path(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      std::string where;
      // The searched directories are listed only for a bare name, since a path with a slash was
      // never looked up in them.
      if (name.find('/') == std::string::npos)
        for (const std::string& dir : data_dir_candidates())
          where += (where.empty() ? " (no shipped one in " : ", ") + dir + "/scenarios";
      throw ToolError("scenario " + name + ": no such file" + (where.empty() ? "" : where + ")"));
    }
    if (S_ISDIR(st.st_mode)) throw ToolError("scenario " + name + ": is a directory");
    if (!S_ISREG(st.st_mode)) throw ToolError("scenario " + name + ": not a regular file");
    try {
      sims.emplace_back(sim::load_scenario(path));
    } catch (const sim::ScenarioError& e) {
      throw ToolError(std::string("scenario ") + e.what());
    }
    // Compares the newest simulator with each earlier one, so the first has nothing to compare
    // with. Two systems at one address would both answer the same command on the shared line.
    for (std::size_t j = 0; j + 1 < sims.size(); ++j) {
      if (sims[j].model().address == sims.back().model().address)
        throw ToolError("scenarios " + sims[j].name() + " and " + sims.back().name() +
                        " both answer address " + std::to_string(sims.back().model().address));
    }
  }
  try {
    // A ToolError passes through as it is; other exceptions, such as a failed server start, become
    // one with the prefix "simulator: ".
    return std::make_unique<PtySimLink>(std::move(sims), options);
  } catch (const ToolError&) {
    throw;
  } catch (const std::exception& e) {
    throw ToolError(std::string("simulator: ") + e.what());
  }
}

#endif
