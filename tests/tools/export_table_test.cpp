// An export added to the tool's table, and nowhere else, runs under poll and
// under serve and hears every kind of event either run has.
#include "tools/common/export_table.h"

#include <gtest/gtest.h>
#include <json/writer.h>
#include <stdlib.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "site/site_config.h"
#include "tools/common/sim_link.h"
#include "tools/common/stop_signal.h"
#include "tools/poll/poll_command.h"
#include "tools/serve/serve_command.h"

namespace {

// What the fake export heard in one run.
struct Heard {
  std::size_t devices = 0;  // in its context
  std::vector<uint64_t> cycles;
  bool saved = false, restored = false, sent = false, received = false, turns = false;
  int finished = 0;
};

// Export and listener in one object: listener() hands out the object itself. What it hears goes
// into a Heard kept outside, since the command owns the export and the test looks after the
// command has returned.
class FakeExport : public Export, public RuntimeListener {
 public:
  FakeExport(Heard& heard, uint64_t stop_after) : heard_(heard), stop_after_(stop_after) {}
  RuntimeListener& listener() override { return *this; }
  // With stop_after 0 this leaves g_stop alone, as poll ends by its own --cycles. The serve run
  // passes 2: cycle 1 is just noted, cycle 2 is noted and asks for the stop.
  void cycle_completed(const CycleReport& r) override {
    heard_.cycles.push_back(r.cycle);
    // serve runs until it is stopped: as a signal would, once enough was heard.
    if (stop_after_ && r.cycle >= stop_after_) g_stop = 1;
  }
  void history_saved(std::size_t, unsigned, const unsigned char*, unsigned) override {
    heard_.saved = true;
  }
  void restored(const CycleReport&) override { heard_.restored = true; }
  void line_bytes(std::size_t, bool sent, const unsigned char*, std::size_t) override {
    (sent ? heard_.sent : heard_.received) = true;
  }
  void turn_done() override { heard_.turns = true; }
  std::string finish(std::chrono::milliseconds) override {
    ++heard_.finished;
    return std::string();
  }

 private:
  Heard& heard_;
  uint64_t stop_after_;
};

// On in every site, with no section of its own.
class FakeKind : public ExportKind {
 public:
  FakeKind(Heard& heard, uint64_t stop_after) : heard_(heard), stop_after_(stop_after) {}
  std::string name() const override { return "fake"; }
  std::shared_ptr<const ExportSettings> parse(const Json::Value&, SiteProblems&) const override {
    return std::make_shared<ExportSettings>();
  }
  std::shared_ptr<const ExportSettings> unconfigured() const override {
    return std::make_shared<ExportSettings>();
  }
  std::unique_ptr<Export> make(const ExportSettings&, ExportContext& ctx) const override {
    heard_.devices = ctx.site.devices.size();
    return std::make_unique<FakeExport>(heard_, stop_after_);
  }

 private:
  Heard& heard_;
  uint64_t stop_after_;
};

class ExportTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name over the X's, so this has to be a writable array, not a pointer to a
    // literal.
    char tmpl[] = "/tmp/ravo36k_exports_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    db_ = dir_ + "/site.db";
  }
  // run() does the first two steps itself, but app.parse() throws on arguments it can't take and
  // would skip them. The table and g_stop outlive the test, and a fake left behind would refer to
  // a Heard that is gone.
  void TearDown() override {
    tool_exports().remove("fake");
    g_stop = 0;
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Runs one command of the tool in this process with the fake in the table.
  Heard run(const std::vector<std::string>& args, uint64_t stop_after = 0) {
    Heard heard;
    tool_exports().add(std::make_shared<FakeKind>(heard, stop_after));
    // A command that never sets its exit code fails the check below.
    int exit_code = -1;
    CLI::App app;
    add_poll_command(app, exit_code);
    add_serve_command(app, exit_code);
    // CLI11 takes a vector of arguments last one first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    app.parse(reversed);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // Has to come before the return: the kind in the table refers to the local heard.
    tool_exports().remove("fake");
    // The serve run leaves this set, and a poll run after it in this process would find it so.
    g_stop = 0;
    EXPECT_EQ(exit_code, 0) << out << err;
    return heard;
  }

  std::string serve_site() {
    SimOptions so;
    so.pacing = false;
    sim_ = SimLink::start({RAVO_SIM_SCENARIO_DIR "/normal.json"}, so);
    Json::Value site;
    site["port"] = sim_->port_path();
    Json::Value devices = sim_->device_configs();
    // A lone device may come as a plain object; the site file gets a list either way, {..}
    // becoming [{..}].
    if (!devices.isArray()) {
      Json::Value one = devices;
      devices = Json::Value(Json::arrayValue);
      devices.append(one);
    }
    site["devices"] = devices;
    site["history"]["file"] = db_;
    site["history"]["every_s"] = 0;
    const std::string path = dir_ + "/site.json";
    // The unnamed stream closes at the end of the statement, so the file is complete when its path
    // is returned.
    std::ofstream(path) << Json::writeString(Json::StreamWriterBuilder(), site);
    return path;
  }

  std::string dir_, db_;
  // Held here because the simulator has to outlive serve_site(): the run uses its port afterwards.
  std::unique_ptr<SimLink> sim_;
};

void expect_every_event(const Heard& h, bool restored) {
  EXPECT_EQ(h.devices, 1u);
  ASSERT_GE(h.cycles.size(), 2u);
  // Numbers go 1, 2, 3 without a gap or repeat, and start at 1 again in a run that restored
  // history.
  for (std::size_t i = 0; i < h.cycles.size(); ++i) EXPECT_EQ(h.cycles[i], i + 1);
  EXPECT_TRUE(h.saved);
  EXPECT_EQ(h.restored, restored);
  EXPECT_TRUE(h.sent);
  EXPECT_TRUE(h.received);
  EXPECT_TRUE(h.turns);
  EXPECT_EQ(h.finished, 1);
}

// The runs share db_, so their order matters: the first finds no history and must not report a
// restore, the other two each restore what the run before them stored.
TEST_F(ExportTableTest, AnAddedExportHearsEveryEventUnderPollAndServe) {
  const std::vector<std::string> poll = {
      "poll",      "--no-pacing", "--cycles",
      "3",         "--plugin",    RAVO_PLUGIN,
      "--history", db_,           "--history-every",
      "0",         "--scenario",  RAVO_SIM_SCENARIO_DIR "/normal.json"};
  {
    SCOPED_TRACE("poll, a new history");
    const Heard h = run(poll);
    expect_every_event(h, false);
    EXPECT_EQ(h.cycles.size(), 3u);
  }
  {
    SCOPED_TRACE("serve, the history poll left");
    expect_every_event(run({"serve", "--plugin", RAVO_PLUGIN, serve_site()}, 2), true);
  }
  {
    SCOPED_TRACE("poll, the history serve left");
    expect_every_event(run(poll), true);
  }
}

}  // namespace
