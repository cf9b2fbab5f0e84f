// The site page in a real browser (Debian's chromium, driven by
// playwright-core) against the tool polling the simulator, in each state an
// operator meets: healthy, in alarm, link down, stale, never answered, the
// tool killed, two devices, forty rectifiers and a phone's screen. Every state
// leaves a screenshot in the build folder (page-states/).
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { startTool, tempDir, until } from "./harness.mjs";

const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const OUT = path.join(process.env.RAVO36K_WEB_OUT || ".", "page-states");
const SOURCE = path.resolve(process.env.RAVO36K_WEB_DIR || "web", "..");
// playwright-core comes with the page's own npm packages in web/.
const { chromium } = createRequire(process.env.RAVO36K_WEB_DIR + "/package.json")("playwright-core");

// Ubuntu has Chromium only as a snap, which scripts/setup cannot install:
// there the test is skipped with the reason, in CI (Debian) it must run.
const noBrowser = existsSync(CHROMIUM) || process.env.CI
  ? false
  : `${CHROMIUM} is missing (scripts/setup installs Debian's chromium; Ubuntu has it only as a snap)`;

const DEMO = JSON.parse(readFileSync(path.join(SOURCE, "sim/scenarios/demo.json"), "utf8"));
const EXAMPLE = JSON.parse(readFileSync(path.join(SOURCE, "packaging/example-device.json"), "utf8"));
// bench/history_day, through the emulator of a cross build.
const HISTORY_DAY = process.env.RAVO36K_HISTORY_DAY;
const EMULATOR = (process.env.RAVO36K_EMULATOR || "").split("|").filter(Boolean);
const LONG_NAME = "Rooftop-cabinet-north-48V-plant-shelf-B-with-a-name-far-too-long-for-a-phone";
const cycles = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

// The demo system with changes: `timeline` from its mains failure (cycle 3)
// on, never coming back unless kept; `faults` from cycle `from` on.
function scenario(dir, name, change) {
  const s = structuredClone(DEMO);
  s.timeline = [DEMO.timeline[0]];
  change(s);
  const file = path.join(dir, name + ".json");
  writeFileSync(file, JSON.stringify(s));
  return file;
}
const healthy = (s) => { s.timeline = []; };
function config(dir, name, devices) {
  const file = path.join(dir, name + ".config.json");
  writeFileSync(file, JSON.stringify(devices.length === 1 ? devices[0] : devices));
  return file;
}

let browser;
before(async () => {
  if (noBrowser) return;
  assert.ok(existsSync(CHROMIUM), `${CHROMIUM} is missing: scripts/setup installs Debian's chromium`);
  mkdirSync(OUT, { recursive: true });
  browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
});
after(async () => { if (browser) await browser.close(); });

// The tool on the given arguments, and the page open on it; `body` gets both
// and everything is stopped afterwards, whatever happens.
async function withPage(args, body, viewport = { width: 1280, height: 1000 }) {
  const t = tempDir();
  const tool = await startTool(args(t.dir));
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  try {
    await page.goto(tool.url);
    await body(page, tool);
    assert.deepEqual(errors, [], "errors in the page");
  } finally {
    await page.close();
    await tool.stop();
    t.remove();
  }
}

// What a card shows, read at once (it is rebuilt on every answer).
const cardOf = (page, device = 1) => page.evaluate((device) => {
  const c = document.querySelector(`.card[data-device="${device}"]`);
  if (!c) return null;
  const dc = c.querySelector(".dc-voltage");
  const banner = document.getElementById("banner");
  return {
    health: c.dataset.health, classes: c.className, age: c.querySelector(".age").textContent,
    voltage: dc && dc.textContent, voltageBig: !!(dc && dc.classList.contains("big")),
    voltageWeight: dc && Number(getComputedStyle(dc).fontWeight),
    old: !!c.querySelector(".values.old"), none: !!c.querySelector(".alarms li.none"),
    alarms: [...c.querySelectorAll(".alarms li.alarm")].map((li) => ({
      id: li.dataset.id, level: li.dataset.level, name: li.querySelector(".name").textContent,
      value: li.querySelector(".value")?.textContent || "", when: li.querySelector(".when").textContent,
      driver: li.querySelector(".driver")?.textContent || "" })),
    banner: banner.hidden ? "" : banner.textContent,
  };
}, device);

const shot = (page, name) => page.screenshot({ path: path.join(OUT, name + ".png"), fullPage: true });
const LAST_DATA = /last data \d\d:\d\d:\d\d, \d+ (s|min) ago/;

// Every state but ok: red, in the banner, values old and plain, the failure
// first in the alarm list and never "no active alarm".
function assertUnhealthy(c, health) {
  assert.equal(c.health, health);
  assert.match(c.classes, /\bunhealthy\b/);
  assert.match(c.banner, new RegExp(health));
  assert.equal(c.none, false, "no 'no active alarm' while " + health);
  assert.equal(c.alarms[0].id, "link", JSON.stringify(c.alarms));
  assert.equal(c.alarms[0].level, "1");
  if (c.voltage) {
    assert.equal(c.old, true, "values marked old");
    assert.equal(c.voltageBig, false);
    assert.ok(c.voltageWeight < 600, `old voltage in weight ${c.voltageWeight}`);
  }
}

// Four at a time: the stale state alone takes a minute.
describe("the site page", { skip: noBrowser, concurrency: 4, timeout: 280000 }, () => {
  test("healthy, in alarm, healthy again: named, levelled, shaded from the history, drawn against thresholds", async () => {
    // The mains fails at cycle 8, long enough after the start for the page to
    // see it healthy, and comes back at cycle 20.
    await withPage((dir) => ["--scenario", scenario(dir, "alarm", (s) => {
      s.timeline = [{ ...DEMO.timeline[0], cycle: 8 }, { ...DEMO.timeline[1], cycle: 20 }];
    }), "--site", "demo-site",
      "--config", config(dir, "alarm", [{ ...EXAMPLE, name: "Plant A" }]), "--history", path.join(dir, "site.db"),
      "--history-every", "0"], async (page) => {
      const ok = await until("the healthy card", async () => { const c = await cardOf(page); return c && c.health === "ok" && c; });
      assert.equal(ok.none, true);
      assert.equal(ok.banner, "");
      assert.equal(ok.voltage, "53.50 V");
      assert.equal(ok.voltageBig, true);
      assert.match(ok.age, LAST_DATA);
      await shot(page, "ok");

      const c = await until("the mains failure", async () => { const c = await cardOf(page); return c && c.alarms.length && c; }, 40000);
      assert.equal(c.health, "ok");
      assert.equal(c.banner, "", "an alarm is not a health problem");
      assert.equal(c.none, false);
      const outage = c.alarms.find((a) => a.id === "220600140010");
      assert.ok(outage, JSON.stringify(c.alarms));
      assert.equal(outage.level, "1");
      assert.equal(outage.name, "AC input outage");
      assert.equal(outage.driver, "001#48V直流系统交流输入停电告警");
      assert.equal(outage.value, "", "a dump of zero phases says nothing");
      assert.match(outage.when, /^since \d\d:\d\d:\d\d, for \d+ (s|min)/);

      // The driver's Chinese text is drawn in glyphs, not boxes: a font
      // without them draws every character as the same box.
      const glyphs = await page.evaluate(() => {
        const e = document.querySelector('.alarms .driver[lang="zh"]');
        const font = getComputedStyle(e).font;
        const draw = (ch) => {
          const c = document.createElement("canvas"); c.width = c.height = 40;
          const ctx = c.getContext("2d"); ctx.font = font.replace(/\d+(\.\d+)?px/, "30px"); ctx.fillText(ch, 2, 32);
          return c.toDataURL();
        };
        const shapes = new Set(["交", "流", "停", "电", "告", "警"].map(draw));
        return { distinct: shapes.size };
      });
      assert.equal(glyphs.distinct, 6, "six CJK characters drawn as six shapes");

      // The span comes from /api/history as soon as the alarm is listed.
      await until("the outage shaded on the plots", () =>
        page.evaluate(() => window.ravo.spans.some((s) => s.id === "220600140010")));
      const panes = await page.evaluate(() => window.ravo.panes);
      assert.deepEqual(Object.keys(panes).sort(), ["ac-f", "ac-v", "dc-a", "dc-v", "rc-a"]);
      assert.deepEqual(Object.values(panes).map((p) => p.unit).sort(), ["A", "A", "Hz", "V", "V"]);
      assert.deepEqual(panes["dc-v"].range, [40, 60]);
      assert.deepEqual(panes["dc-v"].thresholds.sort(), [45, 47, 57.6]);
      assert.deepEqual(panes["ac-f"].thresholds.sort(), [45, 55]);
      const legend = await page.locator("#pane-dc-v .legend .val").first().textContent();
      assert.match(legend, /^5\d\.\d\d V$/, "the legend shows the latest value");
      const ticks = await page.evaluate(() => window.ravo.plots["dc-v"].axes[0]._values || []);
      for (const t of ticks) assert.match(String(t), /^\d\d:\d\d(:\d\d)?$/, "24-hour time");
      await page.locator("#autoscale").check();
      await until("autoscale", () => page.evaluate(() => {
        const r = window.ravo.panes["dc-v"].range;
        return r && (r[0] !== 40 || r[1] !== 60);
      }));
      await page.locator("#autoscale").uncheck();
      await shot(page, "alarm");

      // The mains back: the list empties and the shaded span has its end.
      await until("the mains back", async () => (await cardOf(page)).none, 60000);
      await until("the outage's span closed", () =>
        page.evaluate(() => window.ravo.spans.some((s) => s.id === "220600140010" && s.end)));
    });
  });

  test("link down: the last data, the failure as an alarm, old values", async () => {
    await withPage((dir) => ["--scenario", scenario(dir, "linkdown", (s) => {
      healthy(s);
      s.faults = [{ fault: "drop", cycles: cycles(4, 3000) }];
    })], async (page) => {
      const c = await until("link down", async () => { const c = await cardOf(page); return c && c.health === "link down" && c; }, 60000);
      assertUnhealthy(c, "link down");
      assert.match(c.banner, LAST_DATA);
      assert.match(c.alarms[0].when, LAST_DATA);
      assert.equal(c.voltage, "53.50 V");
      await shot(page, "link-down");
    });
  });

  test("never answered: no values, no data, no 'no active alarm'", async () => {
    await withPage((dir) => ["--scenario", scenario(dir, "silent", (s) => {
      healthy(s);
      s.faults = [{ fault: "drop" }];
    })], async (page) => {
      const c = await until("never answered", async () => { const c = await cardOf(page); return c && c.health === "never answered" && c; }, 60000);
      assertUnhealthy(c, "never answered");
      assert.match(c.banner, /no data received yet/);
      await shot(page, "never-answered");
    });
  });

  test("stale: the line answers but no cycle completes for a minute", async () => {
    await withPage((dir) => ["--scenario", scenario(dir, "stale", (s) => {
      healthy(s);
      s.faults = [{ fault: "rtn", rtn: 4, cycles: cycles(3, 3000) }];
    })], async (page) => {
      const c = await until("stale", async () => { const c = await cardOf(page); return c && c.health === "stale" && c; }, 120000, 1000);
      assertUnhealthy(c, "stale");
      assert.match(c.banner, /last data \d\d:\d\d:\d\d, 1 min ago/);
      await shot(page, "stale");
    });
  });

  test("the tool killed: unreachable within seconds, everything old", async () => {
    await withPage((dir) => ["--scenario", scenario(dir, "kill", healthy)], async (page, tool) => {
      await until("the healthy card", async () => (await cardOf(page))?.health === "ok");
      tool.proc.kill("SIGKILL");
      const c = await until("tool unreachable", async () => { const c = await cardOf(page); return c && c.health === "tool unreachable" && c; });
      assertUnhealthy(c, "tool unreachable");
      assert.match(c.banner, /no answer from the tool/);
      await shot(page, "tool-killed");
    });
  });

  test("two devices and forty rectifiers on a phone, with a long name", async () => {
    await withPage((dir) => ["--scenario", scenario(dir, "forty", (s) => {
      healthy(s);
      const m = DEMO.rectifiers.modules[0];
      s.rectifiers.modules = Array.from({ length: 40 }, (_, i) => ({ ...m, value: 10 + i * 0.5 }));
    }), "--scenario", scenario(dir, "second", (s) => {
      s.address = 2;
      s.faults = [{ fault: "drop", cycles: cycles(2, 3000) }];
    }), "--config", config(dir, "two", [{ ...EXAMPLE, name: LONG_NAME }, { ...EXAMPLE, address: 2, name: "Plant B" }])],
    async (page) => {
      const one = await until("forty rectifiers", async () => {
        const c = await cardOf(page, 1);
        const n = await page.locator("#pane-rc-a .legend .item").count();
        return c && c.health === "ok" && n === 40 && c;
      }, 60000);
      assert.equal(one.health, "ok");
      const two = await until("the second device down", async () => { const c = await cardOf(page, 2); return c && c.health === "link down" && c; }, 60000);
      assertUnhealthy(two, "link down");
      assert.doesNotMatch(two.banner, new RegExp(LONG_NAME), "only the device that is down is in the banner");
      const colours = await page.evaluate(() => window.ravo.plots["rc-a"].series.slice(1).map((s) => s._stroke || s.stroke));
      assert.equal(new Set(colours.map(String)).size, 40, "forty rectifiers in forty colours");
      const values = await page.locator("#pane-rc-a .legend .val").allTextContents();
      assert.equal(values[39], "29.5 A", "the table shows each rectifier's latest value");
      await shot(page, "two-devices");

      await page.setViewportSize({ width: 360, height: 780 });
      await until("the phone layout", () => page.evaluate(() => window.ravo.plots["dc-v"].width <= 360));
      const overflow = await page.evaluate(() => ({
        page: document.documentElement.scrollWidth - window.innerWidth,
        wide: [...document.querySelectorAll("body *")].filter((e) => e.getBoundingClientRect().right > window.innerWidth + 0.5)
          .map((e) => e.tagName + "." + e.className).slice(0, 5),
      }));
      assert.equal(overflow.page, 0, `the page is wider than a phone: ${overflow.wide}`);
      assert.deepEqual(overflow.wide, []);
      await shot(page, "phone");
    });
  });

  test("a day of history written before this run: gaps stay gaps, the dip in the band, its alarm shaded", async (t) => {
    if (!HISTORY_DAY) return t.skip("bench/history_day was not built");
    const dir = tempDir();
    try {
      // 10-s cycles: the DC bus dips to 46.2 V for 5 minutes 4 hours ago; the
      // line was unplugged from 7 to 6 hours ago.
      const s = structuredClone(DEMO);
      const dip = (24 - 4) * 360;
      s.timeline = [{ cycle: dip, set: { "dc.screens[0].voltage": 46.2 } }, { cycle: dip + 30, set: { "dc.screens[0].voltage": 53.5 } }];
      const db = path.join(dir.dir, "day.db");
      const cfg = config(dir.dir, "day", [{ ...EXAMPLE, name: "Plant A" }]);
      const day = path.join(dir.dir, "day-scenario.json");
      writeFileSync(day, JSON.stringify(s));
      const [cmd, ...pre] = [...EMULATOR, HISTORY_DAY];
      execFileSync(cmd, [...pre, "--scenario", day, "--config", cfg, "--name", "Plant A", "--out", db,
        "--hours", "24", "--cycle-s", "10", "--gap", "7-6"], { stdio: ["ignore", "ignore", "inherit"], timeout: 120000 });
      await withPage((d) => ["--scenario", scenario(d, "after", healthy), "--config", cfg, "--history", db], async (page) => {
        await page.locator('.ranges button[data-range="86400"]').click();
        const pane = await until("a day on the plots", () => page.evaluate(() => {
          const p = window.ravo.panes["dc-v"];
          return p && p.points > 1000 && p;
        }));
        assert.ok(pane.gaps >= 1, "the unplugged hour is a gap, not a ramp");
        const h = await page.evaluate(() => ({ min: !!window.ravo.history.min, spans: window.ravo.history.alarm_spans || [],
          low: Math.min(...window.ravo.plots["dc-v"].data.slice(1).flat().filter((v) => v !== null)) }));
        const missing = [];
        if (h.min) {
          assert.ok(pane.bands >= 1, "a min/max band for the bucketed day");
          assert.ok(Math.abs(h.low - 46.2) < 0.01, `the band reaches the dip: ${h.low}`);
        } else missing.push("min/max per bucket");
        if (h.spans.length) {
          const spans = await page.evaluate(() => window.ravo.spans);
          assert.ok(spans.some((x) => x.id === "210600320010" && x.end), JSON.stringify(spans));
        } else missing.push("stored alarm spans");
        if (missing.length) t.todo("/api/history does not give " + missing.join(" or ") + " yet: the page draws the mean only");
        await shot(page, "day");
      });
    } finally {
      dir.remove();
    }
  });
});
