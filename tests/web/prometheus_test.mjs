// A real Prometheus scrapes the tool; its query API must give the scenario's
// DC voltage back.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { freePort, start, startTool, tempDir, until } from "./harness.mjs";

const PROMETHEUS = process.env.PROMETHEUS || "/usr/bin/prometheus";

test("Prometheus scrapes ravo36k_dc_voltage_volts equal to the scenario's voltage", async () => {
  const t = tempDir();
  const tool = await startTool(["--scenario", "normal", "--no-pacing", "--site", "test-site"]);
  let prom;
  try {
    const target = new URL(tool.url).host;
    const port = await freePort();
    const config = path.join(t.dir, "prometheus.yml");
    writeFileSync(config, [
      "global:", "  scrape_interval: 1s", "  scrape_timeout: 1s",
      "scrape_configs:", "  - job_name: ravo36k", "    static_configs:", `      - targets: ['${target}']`, ""].join("\n"));
    prom = start(PROMETHEUS, [`--config.file=${config}`, `--storage.tsdb.path=${path.join(t.dir, "data")}`,
      `--web.listen-address=127.0.0.1:${port}`, "--log.level=warn"]);
    const api = `http://127.0.0.1:${port}`;
    await until("Prometheus ready", async () => {
      try { return (await fetch(api + "/-/ready")).ok; } catch { return false; }
    }, 30000);
    const result = await until("a scraped sample", async () => {
      const r = await fetch(api + "/api/v1/query?query=" + encodeURIComponent("ravo36k_dc_voltage_volts"));
      const j = await r.json();
      return j.status === "success" && j.data.result.length ? j.data.result : null;
    }, 40000, 500);
    assert.equal(result.length, 1);
    assert.equal(result[0].metric.site, "test-site");
    assert.equal(result[0].metric.screen, "1");
    assert.equal(result[0].metric.job, "ravo36k");
    assert.equal(Math.fround(Number(result[0].value[1])), Math.fround(53.5));
    const up = await (await fetch(api + "/api/v1/query?query=" + encodeURIComponent("ravo36k_device_state{state=\"ok\"}"))).json();
    assert.equal(up.data.result[0].value[1], "1");
  } finally {
    if (prom) await prom.stop();
    await tool.stop();
    t.remove();
  }
});

// Prometheus's own linter on what the tool exports, with alarms active and
// the cycle-time histogram filled.
test("promtool check metrics accepts /metrics", async () => {
  const tool = await startTool(["--scenario", "alarms", "--no-pacing"]);
  try {
    const text = await until("alarms and a few cycles in /metrics", async () => {
      const t = await (await fetch(tool.url + "metrics")).text();
      return /ravo36k_alarm_active\{/.test(t) && /ravo36k_cycles_total\{[^}]*\} [3-9]/.test(t) ? t : null;
    });
    const r = spawnSync(process.env.PROMTOOL || "promtool", ["check", "metrics"], { input: text, encoding: "utf8" });
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.equal((r.stdout + r.stderr).trim(), "");
    assert.match(text, /ravo36k_alarm_active\{[^}]*level="\d+"/);
    assert.match(text, /ravo36k_device_state\{[^}]*state="ok"\} 1/);
  } finally {
    await tool.stop();
  }
});
