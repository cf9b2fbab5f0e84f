// The site page: a card per power system (from api/state, polled every
// second), a banner whenever a device or the tool itself is not healthy, and
// plots of a chosen range from api/history with the stored alarm spans shaded
// and the configured thresholds drawn. No other network access.
"use strict";

const POLL_MS = 1000;
const UNREACHABLE_MS = 3000;  // no answer from api/state for this long: the tool is unreachable

const ravo = {
  state: null, device: 1, range: 900, from: null, to: null, autoscale: false,
  plots: {}, panes: {}, history: null, spans: [], live: {}, lastCycle: {},
  lastAnswer: 0, unreachable: false, skew: 0, alarmsSeen: "", healthSeen: "",
};
window.ravo = ravo;

const $ = (sel) => document.querySelector(sel);
const el = (tag, attrs = {}, ...kids) => {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === "class") e.className = v; else e.setAttribute(k, v);
  }
  for (const k of kids) if (k !== null && k !== undefined && k !== "") e.append(k instanceof Node ? k : document.createTextNode(String(k)));
  return e;
};
const finite = (v) => typeof v === "number" && isFinite(v);
// A single-precision number as the shortest decimal that reads back the same.
const f32 = (v) => parseFloat(Number(v).toPrecision(7));
const num = (v, digits = 1) => (finite(v) ? v.toFixed(digits) : "–");

// ---- Time: 24-hour clock in the browser's time zone -------------------------

const two = (n) => String(n).padStart(2, "0");
function hms(unix) {
  const d = new Date(unix * 1000);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}
function ymd(unix) {
  const d = new Date(unix * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}
// The time of day, with the date in front when it is not today.
function when(unix) {
  return ymd(unix) === ymd(nowSeconds()) ? hms(unix) : `${ymd(unix)} ${hms(unix)}`;
}
function duration(seconds) {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min` + (s % 60 ? ` ${s % 60} s` : "");
  if (s < 172800) return `${Math.floor(s / 3600)} h` + (s % 3600 >= 60 ? ` ${Math.floor((s % 3600) / 60)} min` : "");
  return `${Math.floor(s / 86400)} days`;
}
// How long ago, to the minute once past one: "3 min ago".
function ago(unix) {
  const s = Math.max(0, nowSeconds() - unix);
  return (s < 60 ? `${Math.round(s)} s` : s < 3600 ? `${Math.floor(s / 60)} min` : duration(s - (s % 60))) + " ago";
}
// The tool's clock, carried on by this browser's between answers.
const nowSeconds = () => Date.now() / 1000 + ravo.skew;

// ---- Health: what the tool says, and whether the tool answers at all --------

function health(d) {
  if (ravo.unreachable) return "tool unreachable";
  if (d.health) return d.health;
  // A tool that does not say it yet: the same notion from its other fields.
  if (!d.last_cycle) return "never answered";
  if (d.link !== "up") return "link down";
  if (d.stale) return "stale";
  return "ok";
}
const lastData = (d) => (d.last_data !== undefined ? d.last_data : d.last_cycle || null);

function lastDataText(d) {
  const t = lastData(d);
  return t ? `last data ${hms(t)}, ${ago(t)}` : "no data received yet";
}

const HEALTH_TEXT = {
  "link down": "the power system does not answer",
  "stale": "no completed cycle for over a minute",
  "never answered": "the power system has not answered since the tool started",
  "tool unreachable": "the tool does not answer",
};

// ---- Alarms: English names for the identifiers the driver reports -----------

const DC_V = (a) => (a.value !== "" && finite(Number(a.value)) ? `${f32(Number(a.value))} V` : "");
// "ua1:290 ub1:221 ..." -> the pairs that pass `keep`, as "A1 290 V".
function pairs(value) {
  const out = [];
  for (const m of String(value || "").matchAll(/([a-z]+)(\d):(-?[\d.]+)/g)) out.push({ key: m[1], input: m[2], v: Number(m[3]) });
  return out;
}
const PHASE = { ua: "A", ub: "B", uc: "C" };
const phases = (keep) => (a) => pairs(a.value).filter((p) => PHASE[p.key] && keep(p.v, a))
  .map((p) => `${PHASE[p.key]}${p.input} ${f32(p.v)} V`).join(", ");
const hertz = (keep) => (a) => pairs(a.value).filter((p) => p.key === "f" && keep(p.v, a))
  .map((p) => `f${p.input} ${f32(p.v)} Hz`).join(", ");
const limit = (a, fallback) => (finite(a.threshold) ? f32(a.threshold) : fallback);

const ALARM_NAMES = {
  "220600120010": ["AC input over-voltage", phases((v) => v > 280)],
  "220600130010": ["AC input under-voltage", phases((v) => v > 0.01 && v < 150)],
  "220600140010": ["AC input outage", () => ""],
  "220600160010": ["AC input frequency high", hertz((v, a) => v > limit(a, 55))],
  "220600170010": ["AC input frequency low", hertz((v, a) => v > 0.01 && v < limit(a, 45))],
  "210600320010": ["DC bus voltage low", DC_V],
  "210600330010": ["DC bus voltage very low", DC_V],
  "210600340010": ["DC bus voltage high", DC_V],
  "419415001": ["Mains power off", () => ""],
  "PowerOff": ["Mains power off", () => ""],
};

function alarmName(id) {
  for (const part of [id, ...String(id).split("/")]) if (ALARM_NAMES[part]) return ALARM_NAMES[part];
  return null;
}

// A communications failure in the tool's alarm list (its identifier or text
// names the link), told from the driver's own alarms.
const isComm = (a) => a.comm === true || /^(link|comm)/i.test(String(a.id || ""));

// The value text where it says something: the driver's text repeated, or a
// dump of every phase, says nothing the name does not.
function valueText(a, known) {
  if (known) return known[1](a);
  const v = String(a.value || "");
  return v && v !== a.text && v.length <= 40 && /[1-9]/.test(v) ? v : "";
}

function alarmItem(d, a, now) {
  const known = alarmName(a.id);
  const th = d.thresholds && d.thresholds[a.id];
  const value = valueText({ ...a, threshold: th ? th.value : undefined }, known);
  const level = finite(a.level) ? a.level : null;
  return el("li", { class: "alarm" + (level ? ` level-${Math.min(level, 4)}` : ""), "data-id": a.id, "data-level": level },
    el("span", { class: "level" }, level ? `level ${level}` : "alarm"),
    el("span", { class: "name" }, known ? known[0] : a.text),
    value ? el("span", { class: "value" }, value) : null,
    el("span", { class: "when" }, a.since ? `since ${when(a.since)}, for ${duration(now - a.since)}` : ""),
    known && a.text ? el("span", { class: "driver", lang: "zh" }, a.text) : null);
}

// The communications failure, first in the list: the tool's own entry (from
// the moment the device stopped being ok), or the page's while the tool
// itself does not answer.
function commItem(d, h, a) {
  const t = lastData(d);
  const now = nowSeconds();
  return el("li", { class: "alarm comm level-1", "data-id": "link", "data-level": 1 },
    el("span", { class: "level" }, "level 1"),
    el("span", { class: "name" }, `${h}: ${HEALTH_TEXT[h] || h}`),
    el("span", { class: "when" }, (a && a.since ? `since ${when(a.since)}, for ${duration(now - a.since)}; ` : "") +
      (t ? `last data ${when(t)}, ${ago(t)}` : "no data received")));
}

function alarmList(d, h) {
  const now = nowSeconds();
  const ul = el("ul", { class: "alarms" });
  const alarms = [...(d.alarms || [])].sort((x, y) => (x.level || 99) - (y.level || 99) || x.since - y.since);
  const comm = alarms.filter(isComm);
  if (h !== "ok") ul.append(commItem(d, h, h === "tool unreachable" ? null : comm[0]));
  for (const a of alarms) if (!isComm(a)) ul.append(alarmItem(d, a, now));
  if (h === "ok" && !alarms.length) ul.append(el("li", { class: "none" }, "no active alarm"));
  return ul;
}

// ---- Cards ------------------------------------------------------------------

const screens = (d) => (d.dc_screens === 2 ? [d.record.dc, d.record.dc2] : [d.record.dc]);

function values(d, ok) {
  const r = d.record;
  const box = el("div", { class: "values" + (ok ? "" : " old") });
  if (!r) return box;
  if (!ok && lastData(d)) box.append(el("div", { class: "old-note" }, `old values, from ${when(lastData(d))}`));
  else if (!ok) box.append(el("div", { class: "old-note" }, "old values, kept from an earlier run"));
  if (d.has_dc) {
    const t = el("table", { class: "dc" });
    screens(d).forEach((s, i) => t.append(el("tr", {},
      el("th", {}, "DC " + (i + 1)),
      el("td", { class: "dc-voltage" + (ok ? " big" : ""), "data-screen": i + 1 }, num(s.voltage, 2) + " V"),
      el("td", { class: "dc-current", "data-screen": i + 1 }, num(s.current, 1) + " A"))));
    box.append(t);
  }
  if (d.has_ac) {
    const t = el("table", { class: "ac" });
    t.append(el("tr", {}, el("th", {}, "AC"), el("th", {}, "A"), el("th", {}, "B"), el("th", {}, "C"), el("th", {}, "Hz")));
    (r.acChannel || []).forEach((a, i) => t.append(el("tr", { "data-input": i + 1 },
      el("th", {}, "in " + (i + 1)), el("td", {}, num(a.a)), el("td", {}, num(a.b)),
      el("td", {}, num(a.c)), el("td", {}, num(a.f, 2)))));
    box.append(t);
  }
  const rc = r.rcChannel || [];
  box.append(el("div", { class: "rc" }, `${r.rc_count} rectifiers, output ${num(r.rc_value, 2)} V`,
    rc.length ? el("div", { class: "muted rc-values" }, rc.map((x) => num(x.value)).join(" · ") + " A") : null));
  return box;
}

function card(d) {
  const h = health(d);
  const ok = h === "ok";
  const c = el("article", { class: "card " + (ok ? "healthy" : "unhealthy"), "data-device": d.device, "data-health": h });
  const head = el("h2", {}, el("span", { class: "device-name" }, d.name));
  if (d.name !== "address " + d.address) head.append(el("span", { class: "muted" }, "address " + d.address));
  head.append(el("span", { class: "badge health" }, h));
  c.append(head);
  c.append(el("div", { class: "age" }, lastDataText(d), d.cycle ? ` · cycle ${d.cycle}` : ""));
  c.append(values(d, ok));
  c.append(alarmList(d, h));
  return c;
}

function banner(state) {
  const b = $("#banner");
  const lines = [];
  if (ravo.unreachable) {
    lines.push(el("div", { class: "line", "data-health": "tool unreachable" },
      el("strong", {}, "tool unreachable"),
      ` no answer from the tool for ${duration((Date.now() - ravo.lastAnswer) / 1000)}; what is shown is old`));
  }
  if (state) for (const d of state.devices) {
    const h = health(d);
    if (h === "ok" || h === "tool unreachable") continue;
    lines.push(el("div", { class: "line", "data-device": d.device, "data-health": h },
      el("strong", {}, `${d.name}: ${h}`), ` ${lastDataText(d)}`));
  }
  b.replaceChildren(...lines);
  b.hidden = !lines.length;
}

function render() {
  const state = ravo.state;
  banner(state);
  if (!state) return;
  $("#site").textContent = state.site;
  $("#clock").textContent = ravo.unreachable ? "" : `site time ${hms(nowSeconds())}`;
  $("#cards").replaceChildren(...state.devices.map(card));
  const sel = $("#device");
  if (sel.options.length !== state.devices.length) {
    sel.replaceChildren(...state.devices.map((d) => el("option", { value: d.device }, d.name)));
    sel.value = ravo.device;
  }
}

// ---- Polling ----------------------------------------------------------------

// A point for the plots from the newest record, so a live range moves on
// between the records the history keeps.
function livePoint(d) {
  const r = d.record;
  const t = lastData(d);
  if (!r || !t) return null;
  const p = { t, v: {} };
  screens(d).forEach((s, i) => { const k = i ? "dc2_" : "dc_"; p.v[k + "voltage"] = s.voltage; p.v[k + "current"] = s.current; });
  (r.acChannel || []).forEach((a, i) => { for (const ph of ["a", "b", "c", "f"]) p.v[`ac${i + 1}_${ph}`] = a[ph]; });
  p.v.rc_value = r.rc_value;
  (r.rcChannel || []).forEach((x, i) => { p.v["rc" + (i + 1)] = x.value; });
  return p;
}

let polling = false;
async function poll() {
  if (polling) return;
  polling = true;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), UNREACHABLE_MS - 500);
  try {
    const res = await fetch("api/state", { cache: "no-store", signal: abort.signal });
    if (!res.ok) throw new Error("HTTP " + res.status);
    const state = await res.json();
    ravo.lastAnswer = Date.now();
    ravo.skew = state.time - Date.now() / 1000;
    ravo.unreachable = false;
    ravo.state = state;
    followed(state);
  } catch (e) {
    ravo.error = e.message;
  } finally {
    clearTimeout(timer);
    polling = false;
  }
  tick();
}

// Checked every second whatever the network does: a hanging request must not
// leave a page that looks alive.
function tick() {
  const quiet = Date.now() - ravo.lastAnswer > UNREACHABLE_MS;
  if (quiet !== ravo.unreachable) { ravo.unreachable = quiet; healthChanged(); }
  render();
}

// New cycles extend the live plots; a new or ended alarm, or a change of
// health, reloads the plots so the stored spans show at once.
function followed(state) {
  let moved = false;
  state.devices.forEach((d) => {
    if (d.cycle === ravo.lastCycle[d.device]) return;
    ravo.lastCycle[d.device] = d.cycle;
    if (d.device === ravo.device) moved = true;
    const p = livePoint(d);
    const live = (ravo.live[d.device] = ravo.live[d.device] || []);
    if (p && health(d) === "ok" && !(live.length && live[live.length - 1].t >= p.t)) {
      live.push(p);
      if (live.length > 5000) live.shift();
    }
  });
  const d = state.devices[ravo.device - 1];
  if (!d) return;
  const alarms = (d.alarms || []).map((a) => a.id + "@" + a.since).sort().join(",");
  if (alarms !== ravo.alarmsSeen) { ravo.alarmsSeen = alarms; refreshPlots(); return; }
  if (healthChanged()) return;
  if (moved && ravo.range !== "custom") draw();
}

function healthChanged() {
  const hs = ravo.state ? ravo.state.devices.map(health).join(",") : "";
  if (hs === ravo.healthSeen) return false;
  ravo.healthSeen = hs;
  refreshPlots();
  return true;
}

function rangeNow() {
  if (ravo.range === "custom") return [ravo.from, ravo.to];
  const now = nowSeconds();
  return [now - ravo.range, now];
}

let loading = null;
async function loadHistory() {
  if (!ravo.state || !ravo.state.history) {
    ravo.history = null;
    $("#plot-note").textContent = "no history kept: the plots show this page's live points";
    return;
  }
  const [from, to] = rangeNow();
  try {
    const res = await fetch(`api/history?device=${ravo.device}&from=${Math.floor(from)}&to=${Math.ceil(to)}`, { cache: "no-store" });
    const h = await res.json();
    if (!res.ok) { $("#plot-note").textContent = h.error || "history unavailable"; return; }
    ravo.history = h;
    const bucketed = h.records > h.points;
    $("#plot-note").textContent = `${h.records} stored records` +
      (bucketed ? ` in ${h.points} points: the line is the mean` + (hasBands(h) ? ", the band minimum to maximum" : "") : "");
  } catch (e) {
    $("#plot-note").textContent = "history unavailable (" + e.message + ")";
  }
}

async function refreshPlots() {
  if (loading) { loading.again = true; return; }
  loading = { again: false };
  try {
    await loadHistory();
    draw();
  } finally {
    const again = loading.again;
    loading = null;
    if (again) refreshPlots();
  }
}

// ---- Plots ------------------------------------------------------------------

// One series of the history: its mean and, for bucketed ranges, its minimum
// and maximum; a history that gives only the mean draws only the line.
function historySeries(h, name) {
  const s = h.series ? h.series[name] : undefined;
  const pick = (x) => (Array.isArray(x) ? x : null);
  if (s && !Array.isArray(s) && typeof s === "object") return { mean: pick(s.mean), min: pick(s.min), max: pick(s.max) };
  return { mean: pick(s) || pick(h.mean && h.mean[name]), min: pick(h.min && h.min[name]), max: pick(h.max && h.max[name]) };
}
const hasBands = (h) => Object.keys(h.series || {}).some((n) => historySeries(h, n).min);

// 40 rectifiers told apart: hues a golden angle apart at three lightnesses,
// and a dash pattern for each further ten.
function colour(i) {
  return `hsl(${Math.round((210 + i * 137.508) % 360)}, 70%, ${[38, 52, 28][i % 3]}%)`;
}
const DASHES = [undefined, [6, 3], [2, 2], [8, 2, 2, 2]];

function paneList(d) {
  const r = d.record || {};
  const th = d.thresholds || {};
  const at = (id, label, colour) => (th[id] && finite(th[id].value) ? [{ id, value: f32(th[id].value), label, colour }] : []);
  const fixed = (id, value, label, colour) => (th[id] ? [{ id, value, label, colour }] : []);
  const inputs = Math.max(1, r.channel_count || 0);
  const ac = [], hz = [];
  for (let i = 1; i <= inputs; i++) {
    for (const ph of ["a", "b", "c"]) ac.push([`ac${i}_${ph}`, `in ${i} ${ph.toUpperCase()}`]);
    hz.push([`ac${i}_f`, `in ${i}`]);
  }
  const rc = [];
  for (let i = 1; i <= (r.rc_count || 0) && i <= 40; i++) rc.push(["rc" + i, "R" + i]);
  const two = d.record && d.dc_screens === 2;
  const panes = [
    { id: "dc-v", title: "DC voltage", unit: "V", digits: 2, range: [40, 60], show: d.has_dc,
      series: [["dc_voltage", two ? "DC 1" : "DC bus"], ...(two ? [["dc2_voltage", "DC 2"]] : []), ["rc_value", "rectifier output"]],
      thresholds: [...at("210600340010", "high", "#b26a00"), ...at("210600320010", "low", "#b26a00"), ...at("210600330010", "very low", "#c62828")] },
    { id: "dc-a", title: "DC current", unit: "A", digits: 1, range: "zero", show: d.has_dc,
      series: [["dc_current", two ? "DC 1" : "DC bus"], ...(two ? [["dc2_current", "DC 2"]] : [])], thresholds: [] },
    { id: "ac-v", title: "AC voltage", unit: "V", digits: 1, range: [0, 300], show: d.has_ac, series: ac,
      thresholds: [...fixed("220600120010", 280, "over", "#b26a00"), ...fixed("220600130010", 150, "under", "#b26a00")] },
    { id: "ac-f", title: "AC frequency", unit: "Hz", digits: 2, range: [45, 55], show: d.has_ac, series: hz,
      thresholds: [...at("220600160010", "high", "#b26a00"), ...at("220600170010", "low", "#b26a00")] },
    { id: "rc-a", title: "Rectifier current", unit: "A", digits: 1, range: "zero", show: rc.length > 0, series: rc, thresholds: [], table: true },
  ];
  return panes.filter((p) => p.show !== false);
}

// The points of a pane: the history's, then the live ones after them, with a
// gap (a row of nulls) wherever points are much further apart than usual.
function paneData(names) {
  const [from, to] = rangeNow();
  const h = ravo.history;
  const rows = [];
  if (h && Array.isArray(h.t)) {
    const cols = names.map((n) => historySeries(h, n));
    h.t.forEach((t, i) => rows.push({ t, v: cols.map((c) => (c.mean ? c.mean[i] : null)),
      lo: cols.map((c) => (c.min ? c.min[i] : null)), hi: cols.map((c) => (c.max ? c.max[i] : null)) }));
  }
  const after = rows.length ? rows[rows.length - 1].t : from;
  for (const p of ravo.live[ravo.device] || []) {
    if (p.t <= after || p.t < from || p.t > to) continue;
    const v = names.map((n) => (finite(p.v[n]) ? p.v[n] : null));
    rows.push({ t: p.t, v, lo: v, hi: v });
  }
  const steps = [];
  for (let i = 1; i < rows.length; i++) steps.push(rows[i].t - rows[i - 1].t);
  const sorted = [...steps].sort((a, b) => a - b);
  const typical = sorted.length ? sorted[Math.floor(sorted.length * 0.75)] : 0;
  const bucket = h && h.points && h.records > h.points ? (to - from) / 2000 : 0;
  const gapAfter = Math.max(3 * typical, 2.5 * bucket, 10);
  const t = [], mean = names.map(() => []), lo = names.map(() => []), hi = names.map(() => []);
  const push = (time, row) => {
    t.push(time);
    names.forEach((_, k) => { mean[k].push(row ? row.v[k] : null); lo[k].push(row ? row.lo[k] : null); hi[k].push(row ? row.hi[k] : null); });
  };
  rows.forEach((row, i) => {
    if (i && row.t - rows[i - 1].t > gapAfter) push((row.t + rows[i - 1].t) / 2, null);
    push(row.t, row);
  });
  return { t, mean, lo, hi, gapAfter };
}

function spanList(d) {
  const out = [];
  const h = ravo.history;
  const stored = h && (h.alarm_spans || h.spans || h.events);
  if (Array.isArray(stored)) for (const s of stored) out.push({ id: s.id, start: s.start, end: s.end || null, level: s.level, text: s.text });
  else if (ravo.state && ravo.state.alarm_spans)
    for (const s of ravo.state.alarm_spans) if (s.device === ravo.device) out.push({ id: s.id, start: s.start, end: s.end || null, text: s.text });
  // An alarm that has just started and is not in the loaded history yet.
  if (d) for (const a of d.alarms || [])
    if (!out.some((s) => s.id === a.id && !s.end) && a.since) out.push({ id: a.id, start: a.since, end: null, level: a.level, text: a.text });
  return out;
}

function timeTick(t, span) {
  if (span <= 600) return hms(t);
  const d = new Date(t * 1000);
  const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
  return span <= 86400 * 1.5 ? hm : `${two(d.getDate())}.${two(d.getMonth() + 1)} ${hm}`;
}

function yRange(pane, data) {
  return (u, min, max) => {
    if (min === null || max === null || !finite(min) || !finite(max)) {
      return Array.isArray(pane.range) ? pane.range : [0, 1];
    }
    if (ravo.autoscale || pane.range === "zero") {
      const [a, b] = uPlot.rangeNum(pane.range === "zero" && !ravo.autoscale ? Math.min(0, min) : min, max, 0.1, true);
      return a === b ? [a - 1, b + 1] : [a, b];
    }
    // The fixed range, widened to show every threshold line.
    let [a, b] = pane.range;
    for (const th of pane.thresholds) { a = Math.min(a, th.value - (b - a) * 0.05); b = Math.max(b, th.value + (b - a) * 0.05); }
    return [a, b];
  };
}

function drawSpans(u) {
  const ctx = u.ctx;
  ctx.save();
  // Since the last data, while the device or the tool is not ok: grey.
  if (ravo.quietSince) {
    const x0 = Math.max(u.valToPos(ravo.quietSince, "x", true), u.bbox.left);
    const x1 = Math.min(u.valToPos(nowSeconds(), "x", true), u.bbox.left + u.bbox.width);
    if (x1 > x0) { ctx.fillStyle = "rgba(102, 112, 133, 0.18)"; ctx.fillRect(x0, u.bbox.top, x1 - x0, u.bbox.height); }
  }
  for (const s of ravo.spans) {
    const x0 = u.valToPos(s.start, "x", true), x1 = u.valToPos(s.end || nowSeconds(), "x", true);
    ctx.fillStyle = s.level === 1 ? "rgba(198, 40, 40, 0.18)" : "rgba(198, 40, 40, 0.10)";
    const left = Math.max(x0, u.bbox.left), right = Math.min(Math.max(x1, x0 + 2), u.bbox.left + u.bbox.width);
    if (right > left) ctx.fillRect(left, u.bbox.top, right - left, u.bbox.height);
  }
  ctx.restore();
}

function drawThresholds(pane) {
  return (u) => {
    const ctx = u.ctx;
    ctx.save();
    ctx.setLineDash([6, 4]);
    ctx.lineWidth = 1.5 * devicePixelRatio;
    ctx.font = `${11 * devicePixelRatio}px system-ui, sans-serif`;
    for (const th of pane.thresholds) {
      const y = u.valToPos(th.value, pane.unit, true);
      if (y < u.bbox.top || y > u.bbox.top + u.bbox.height) continue;
      ctx.strokeStyle = ctx.fillStyle = th.colour;
      ctx.beginPath();
      ctx.moveTo(u.bbox.left, y);
      ctx.lineTo(u.bbox.left + u.bbox.width, y);
      ctx.stroke();
      ctx.textAlign = "right";
      ctx.fillText(`${th.label} ${th.value} ${pane.unit}`, u.bbox.left + u.bbox.width - 4 * devicePixelRatio, y - 3 * devicePixelRatio);
    }
    ctx.restore();
  };
}

// The y range drawn, for whoever reads the page's state (its tests).
const noteRange = (pane) => (u) => {
  const p = ravo.panes[pane.id], s = u.scales[pane.unit];
  if (p && s) p.range = [s.min, s.max];
};

// The legend under each pane: the value at the cursor, or the latest one.
function legend(pane, data, box) {
  const items = pane.series.map(([name, label], i) => {
    const val = el("span", { class: "val" }, "");
    const swatch = el("span", { class: "swatch" });
    swatch.style.background = colour(i);  // through the CSSOM: no inline style for the page's policy to weigh
    const item = el("button", { class: "item", type: "button", "data-series": name, title: "show or hide " + label },
      swatch, el("span", { class: "label" }, label), val);
    return { item, val, i };
  });
  const latest = (k) => { for (let j = data.t.length - 1; j >= 0; j--) if (finite(data.mean[k][j])) return j; return null; };
  // Without a cursor: the newest cycle's value, which a bucket's mean would blur.
  const live = (ravo.live[ravo.device] || []).slice(-1)[0];
  const newest = (k) => {
    const j = latest(k);
    const name = pane.series[k][0];
    if (live && finite(live.v[name]) && (j === null || live.t >= data.t[j])) return live.v[name];
    return j === null ? null : data.mean[k][j];
  };
  const update = (idx) => {
    for (const { val, i } of items) {
      const v = idx === null || idx === undefined ? newest(i) : data.mean[i][idx];
      val.textContent = finite(v) ? `${v.toFixed(pane.digits)} ${pane.unit}` : "–";
    }
    box.dataset.at = idx === null || idx === undefined ? "latest" : hms(data.t[idx]);
  };
  box.replaceChildren(...items.map((x) => x.item));
  update(null);
  return { items, update };
}

function plot(pane, d) {
  const fig = document.getElementById("pane-" + pane.id) || newPane(pane);
  const box = fig.querySelector(".plot");
  const names = pane.series.map((s) => s[0]);
  const data = paneData(names);
  const width = Math.max(box.clientWidth, 200);
  const [from, to] = rangeNow();
  const series = [{ value: (u, t) => (t === null ? "–" : `${ymd(t)} ${hms(t)}`) }];
  const columns = [data.t];
  const bands = [];
  pane.series.forEach(([, label], i) => {
    series.push({ label, stroke: colour(i), dash: DASHES[Math.floor(i / 10) % 4], scale: pane.unit, width: 1.5,
      spanGaps: false, points: { show: data.t.length < 60 } });
    columns.push(data.mean[i]);
  });
  pane.series.forEach(([, label], i) => {
    if (!data.lo[i].some((v, j) => finite(v) && v !== data.mean[i][j]) && !data.hi[i].some((v, j) => finite(v) && v !== data.mean[i][j])) return;
    const hiIdx = series.length, loIdx = series.length + 1;
    series.push({ label: label + " max", stroke: "transparent", scale: pane.unit, width: 0, points: { show: false } });
    series.push({ label: label + " min", stroke: "transparent", scale: pane.unit, width: 0, points: { show: false } });
    columns.push(data.hi[i], data.lo[i]);
    bands.push({ series: [hiIdx, loIdx], fill: colour(i).replace("hsl(", "hsla(").replace(")", ", 0.18)") });
  });
  const fmt = (v) => (Math.abs(v) >= 100 ? v.toFixed(0) : v.toFixed(1));
  const opts = {
    width, height: window.innerWidth < 600 ? 170 : 200, series, bands,
    legend: { show: false },
    axes: [
      { values: (u, splits) => splits.map((s) => timeTick(s, to - from)), space: 70 },
      { scale: pane.unit, label: pane.unit, values: (u, splits) => splits.map(fmt), size: 48 },
    ],
    scales: { x: { time: true, min: from, max: to }, [pane.unit]: { range: yRange(pane, data) } },
    hooks: { drawClear: [drawSpans], draw: [drawThresholds(pane), noteRange(pane)], setCursor: [(u) => lg.update(u.cursor.idx)] },
  };
  const lg = legend(pane, data, fig.querySelector(".legend"));
  if (ravo.plots[pane.id]) ravo.plots[pane.id].destroy();
  box.replaceChildren();
  const u = new uPlot(opts, columns, box);
  ravo.plots[pane.id] = u;
  ravo.panes[pane.id] = { title: pane.title, unit: pane.unit, series: names, thresholds: pane.thresholds.map((t) => t.value),
                          bands: bands.length, range: null, health: health(d),
                          gapAfter: data.gapAfter, points: data.t.length, gaps: data.t.filter((_, j) => data.mean.every((c) => c[j] === null)).length };
  lg.items.forEach(({ item, i }) => item.addEventListener("click", () => {
    const show = !u.series[i + 1].show;
    u.setSeries(i + 1, { show });
    item.classList.toggle("off", !show);
  }));
}

function newPane(pane) {
  const fig = el("figure", { id: "pane-" + pane.id, class: "pane" + (pane.table ? " many" : "") },
    el("figcaption", {}, `${pane.title} (${pane.unit})`), el("div", { class: "plot" }), el("div", { class: "legend" }));
  $("#panes").append(fig);
  return fig;
}

function draw() {
  const d = ravo.state && ravo.state.devices[ravo.device - 1];
  if (!d || typeof uPlot === "undefined") return;
  ravo.spans = spanList(d);
  const h = ravo.history;
  const stored = h && Array.isArray(h.t) && h.t.length ? h.t[h.t.length - 1] : null;
  ravo.quietSince = health(d) === "ok" ? null : lastData(d) || stored;
  const panes = paneList(d);
  const ids = new Set(panes.map((p) => "pane-" + p.id));
  for (const f of [...document.querySelectorAll("#panes figure")]) if (!ids.has(f.id)) {
    const id = f.id.slice(5);
    if (ravo.plots[id]) { ravo.plots[id].destroy(); delete ravo.plots[id]; delete ravo.panes[id]; }
    f.remove();
  }
  for (const p of panes) plot(p, d);
}

// ---- Controls ---------------------------------------------------------------

function toLocalInput(unix) {
  const d = new Date(unix * 1000);
  d.setMinutes(d.getMinutes() - d.getTimezoneOffset());
  return d.toISOString().slice(0, 16);
}

function setup() {
  document.querySelectorAll(".ranges button").forEach((b) => b.addEventListener("click", () => {
    document.querySelectorAll(".ranges button").forEach((x) => x.classList.toggle("on", x === b));
    const custom = b.dataset.range === "custom";
    $("#custom").hidden = !custom;
    if (custom) {
      const [f, t] = rangeNow();
      $("#from").value = toLocalInput(f); $("#to").value = toLocalInput(t);
      return;
    }
    ravo.range = Number(b.dataset.range);
    refreshPlots();
  }));
  $("#apply").addEventListener("click", () => {
    const f = Date.parse($("#from").value) / 1000, t = Date.parse($("#to").value) / 1000;
    if (!(f < t)) { $("#plot-note").textContent = "choose a start before the end"; return; }
    ravo.range = "custom"; ravo.from = f; ravo.to = t;
    refreshPlots();
  });
  $("#autoscale").addEventListener("change", (e) => { ravo.autoscale = e.target.checked; draw(); });
  $("#device").addEventListener("change", (e) => { ravo.device = Number(e.target.value); ravo.alarmsSeen = ""; refreshPlots(); });
  let resize;
  window.addEventListener("resize", () => { clearTimeout(resize); resize = setTimeout(draw, 150); });
  poll().then(refreshPlots);
  setInterval(poll, POLL_MS);
  setInterval(tick, POLL_MS);
  setInterval(() => { if (ravo.range !== "custom") refreshPlots(); }, 60000);
}

setup();
