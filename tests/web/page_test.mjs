// The site page in a real browser (Debian's chromium, driven by
// playwright-core) against the demo scenario: the live DC voltage, the
// power-failure alarm appearing at cycle 3 and going at cycle 6, plots with
// points, a phone-sized screen, and a screenshot for docs/web.md.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { startTool, tempDir, until } from "./harness.mjs";

const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const OUT = process.env.RAVO36K_WEB_OUT || ".";
// playwright-core comes with the page's own npm packages in web/.
const { chromium } = createRequire(process.env.RAVO36K_WEB_DIR + "/package.json")("playwright-core");

// Ubuntu has Chromium only as a snap, which scripts/setup cannot install:
// there the test is skipped with the reason, in CI (Debian) it must run.
const noBrowser = existsSync(CHROMIUM) || process.env.CI
  ? false
  : `${CHROMIUM} is missing (scripts/setup installs Debian's chromium; Ubuntu has it only as a snap)`;

test("the page follows the demo scenario's power failure", { timeout: 120000, skip: noBrowser }, async () => {
  assert.ok(existsSync(CHROMIUM), `${CHROMIUM} is missing: scripts/setup installs Debian's chromium`);
  const t = tempDir();
  const tool = await startTool(["--scenario", "demo", "--no-pacing", "--cycles", "9",
                                "--history", path.join(t.dir, "site.db"), "--site", "demo-site"]);
  let browser;
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
    const page = await browser.newPage({ viewport: { width: 1280, height: 1100 } });
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(tool.url);
    const card = page.locator('.card[data-device="1"]');
    await until("the live DC voltage", async () =>
      (await card.locator('.dc-voltage[data-screen="1"]').textContent().catch(() => "")) === "53.50 V");

    // What the card shows, cycle by cycle, until the mains is back.
    const seen = new Map();
    await until("cycle 7 on the page", async () => {
      // One read of the card: it is rebuilt whenever a new state arrives.
      const { age, items } = await page.evaluate(() => {
        const c = document.querySelector('.card[data-device="1"]');
        if (!c) return { age: "", items: [] };
        return { age: c.querySelector(".age").textContent,
                 items: [...c.querySelectorAll(".alarms li:not(.none)")].map((li) => li.textContent) };
      });
      const m = age.match(/^cycle (\d+)/);
      if (!m) return false;
      seen.set(Number(m[1]), items);
      return Number(m[1]) >= 7;
    }, 60000, 150);
    for (const [cycle, alarms] of seen) {
      const during = cycle >= 3 && cycle <= 5;
      assert.equal(alarms.length, during ? 1 : 0, `cycle ${cycle}: ${JSON.stringify(alarms)}`);
      if (during) assert.match(alarms[0], /输入电源中断告警 since /);
    }
    for (const c of [2, 3, 6]) assert.ok(seen.has(c), `cycle ${c} was seen on the page`);
    assert.equal(await page.locator("#site").textContent(), "demo-site");

    const points = await page.evaluate(() => window.ravo.plots["plot-dc"].data[0].length);
    assert.ok(points >= 3, `the DC plot has ${points} points`);
    assert.ok(await page.locator("#plot-dc canvas").count() > 0);
    await page.screenshot({ path: path.join(OUT, "site-page.png"), fullPage: true });

    await page.setViewportSize({ width: 390, height: 844 });
    await page.waitForTimeout(400);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than a phone's screen`);
    await page.screenshot({ path: path.join(OUT, "site-page-phone.png"), fullPage: true });
    assert.deepEqual(errors, []);
  } finally {
    if (browser) await browser.close();
    await tool.stop();
    t.remove();
  }
});
