// A real Prometheus scrapes the tool; its query API must give the scenario's
// DC voltage back.
import { test } from "node:test";
import assert from "node:assert/strict";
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
    const up = await (await fetch(api + "/api/v1/query?query=ravo36k_link_up")).json();
    assert.equal(up.data.result[0].value[1], "1");
  } finally {
    if (prom) await prom.stop();
    await tool.stop();
    t.remove();
  }
});
