// The site page: cards with the live values of every power system (polled
// from api/state as cycles complete) and plots of a chosen range from
// api/history, with the spans of alarms shaded. No other network access.
"use strict";

const ravo = { state: null, device: 1, range: 900, from: null, to: null, plots: {},
               history: null, live: [], lastCycle: {} };
window.ravo = ravo;

const $ = (sel) => document.querySelector(sel);
const el = (tag, attrs = {}, ...kids) => {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === "class") e.className = v; else e.setAttribute(k, v);
  }
  for (const k of kids) e.append(k instanceof Node ? k : document.createTextNode(String(k)));
  return e;
};
const num = (v, digits = 1) => (typeof v === "number" && isFinite(v) ? v.toFixed(digits) : "–");
const when = (unix) => new Date(unix * 1000).toLocaleString();

function screens(d) {
  const r = d.record;
  return d.dc_screens === 2 ? [r.dc, r.dc2] : [r.dc];
}

function card(d) {
  const c = el("article", { class: "card" + (d.stale ? " stale" : ""), "data-device": d.device });
  const h = el("h2", {}, d.name);
  if (d.name !== "address " + d.address) h.append(el("span", { class: "muted" }, "address " + d.address));
  h.append(el("span", { class: "badge link " + (d.link === "up" ? "up" : "down") }, "link " + d.link));
  if (d.stale) h.append(el("span", { class: "badge stale" }, "stale"));
  c.append(h);
  c.append(el("div", { class: "muted age" }, d.last_cycle
    ? `cycle ${d.cycle} at ${when(d.last_cycle)} (${Math.round(d.age_seconds)} s ago)`
    : "no cycle completed yet"));
  const r = d.record;
  if (r) {
    if (d.has_dc) {
      const t = el("table", { class: "dc" });
      screens(d).forEach((s, i) => t.append(el("tr", {},
        el("th", {}, "DC " + (i + 1)),
        el("td", { class: "big dc-voltage", "data-screen": i + 1 }, num(s.voltage, 2) + " V"),
        el("td", { class: "dc-current", "data-screen": i + 1 }, num(s.current, 1) + " A"))));
      c.append(t);
    }
    if (d.has_ac) {
      const t = el("table", { class: "ac" });
      t.append(el("tr", {}, el("th", {}, "AC"), el("th", {}, "A"), el("th", {}, "B"),
                  el("th", {}, "C"), el("th", {}, "Hz")));
      (r.acChannel || []).forEach((a, i) => t.append(el("tr", { "data-input": i + 1 },
        el("th", {}, "in " + (i + 1)), el("td", {}, num(a.a)), el("td", {}, num(a.b)),
        el("td", {}, num(a.c)), el("td", {}, num(a.f, 2)))));
      c.append(t);
    }
    const rc = r.rcChannel || [];
    c.append(el("div", { class: "rc" }, `${r.rc_count} rectifiers, group ${num(r.rc_value, 2)}`,
      rc.length ? el("div", { class: "muted" }, rc.map((x) => num(x.value)).join(" · ")) : ""));
  }
  const ul = el("ul", { class: "alarms" });
  if (!d.alarms.length) ul.append(el("li", { class: "none" }, "no active alarm"));
  for (const a of d.alarms)
    ul.append(el("li", { "data-id": a.id }, `${a.text} since ${when(a.since)}`,
      a.value && a.value !== a.text ? ` (${a.value})` : ""));
  c.append(ul);
  return c;
}

function render(state) {
  $("#site").textContent = state.site;
  $("#clock").textContent = when(state.time);
  const cards = $("#cards");
  cards.replaceChildren(...state.devices.map(card));
  const sel = $("#device");
  if (sel.options.length !== state.devices.length) {
    sel.replaceChildren(...state.devices.map((d) => el("option", { value: d.device }, d.name)));
    sel.value = ravo.device;
  }
}

// A point for the plots from the newest record, so a live range moves on
// between the records the history keeps.
function livePoint(d) {
  const r = d.record;
  if (!r || !d.last_cycle) return null;
  const p = { t: d.last_cycle, v: {} };
  const dc = screens(d);
  dc.forEach((s, i) => { const k = i ? "dc2_" : "dc_"; p.v[k + "voltage"] = s.voltage; p.v[k + "current"] = s.current; });
  (r.acChannel || []).forEach((a, i) => { for (const ph of ["a", "b", "c", "f"]) p.v[`ac${i + 1}_${ph}`] = a[ph]; });
  p.v.rc_value = r.rc_value;
  (r.rcChannel || []).forEach((x, i) => { p.v["rc" + (i + 1)] = x.value; });
  return p;
}

async function poll() {
  try {
    const res = await fetch("api/state", { cache: "no-store" });
    if (!res.ok) throw new Error(res.status);
    const state = await res.json();
    ravo.state = state;
    render(state);
    const d = state.devices[ravo.device - 1];
    if (d && d.cycle !== ravo.lastCycle[d.device]) {
      ravo.lastCycle[d.device] = d.cycle;
      const p = livePoint(d);
      if (p && !d.stale) { ravo.live.push(p); if (ravo.live.length > 5000) ravo.live.shift(); }
      if (ravo.range !== "custom") draw();
    }
  } catch (e) {
    $("#clock").textContent = "no answer from the tool (" + e.message + ")";
  }
}

function rangeNow() {
  if (ravo.range === "custom") return [ravo.from, ravo.to];
  const now = Date.now() / 1000;
  return [now - ravo.range, now];
}

async function loadHistory() {
  ravo.history = null;
  if (!ravo.state || !ravo.state.history) {
    $("#plot-note").textContent = "no history kept: the plots show this page's live points";
    return;
  }
  const [from, to] = rangeNow();
  const res = await fetch(`api/history?device=${ravo.device}&from=${from}&to=${to}`, { cache: "no-store" });
  const h = await res.json();
  if (!res.ok) { $("#plot-note").textContent = h.error || "history unavailable"; return; }
  ravo.history = h;
  $("#plot-note").textContent = `${h.records} stored records` + (h.records > h.points ? ` in ${h.points} points` : "");
}

// Columns for uPlot: the history's points, then the live points after them.
function columns(names) {
  const [from, to] = rangeNow();
  const t = [], cols = names.map(() => []);
  const h = ravo.history;
  if (h) h.t.forEach((x, i) => { t.push(x); names.forEach((n, k) => cols[k].push(h.series[n] ? h.series[n][i] : null)); });
  const after = t.length ? t[t.length - 1] : from;
  for (const p of ravo.live) {
    if (p.t <= after || p.t < from || p.t > to) continue;
    t.push(p.t);
    names.forEach((n, k) => cols[k].push(n in p.v && isFinite(p.v[n]) ? p.v[n] : null));
  }
  return [t, ...cols];
}

function spans() {
  const out = [];
  const add = (s) => out.push([s.start, s.end || Date.now() / 1000, s.text]);
  if (ravo.history) ravo.history.alarm_spans.forEach(add);
  else if (ravo.state) ravo.state.alarm_spans.filter((s) => s.device === ravo.device).forEach(add);
  return out;
}

const shade = (u) => {
  const ctx = u.ctx;
  ctx.save();
  ctx.fillStyle = "rgba(198, 40, 40, 0.12)";
  for (const [a, b] of spans()) {
    const x0 = u.valToPos(a, "x", true), x1 = u.valToPos(b, "x", true);
    ctx.fillRect(x0, u.bbox.top, Math.max(x1 - x0, 2), u.bbox.height);
  }
  ctx.restore();
};

const COLORS = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#17becf"];

function plot(id, names, labels, scales) {
  const box = document.getElementById(id);
  const data = columns(names);
  const width = Math.max(box.clientWidth, 280);
  const series = [{}].concat(names.map((n, i) => ({ label: labels[i], stroke: COLORS[i % COLORS.length],
    scale: scales[i], width: 1.5, points: { show: data[0].length < 60 } })));
  const used = [...new Set(scales)];
  const axes = [{}].concat(used.map((s, i) => ({ scale: s, label: s, side: i ? 1 : 3, grid: { show: !i } })));
  const [from, to] = rangeNow();
  const opts = { width, height: 220, series, axes, scales: { x: { time: true, min: from, max: to } },
                 hooks: { drawClear: [shade] }, legend: { live: true } };
  if (ravo.plots[id]) ravo.plots[id].destroy();
  box.replaceChildren();
  ravo.plots[id] = new uPlot(opts, data, box);
}

function draw() {
  const d = ravo.state && ravo.state.devices[ravo.device - 1];
  if (!d) return;
  const r = d.record || {};
  const dc = ["dc_voltage", "dc_current"];
  const dcLabels = ["DC 1 V", "DC 1 A"], dcScales = ["V", "A"];
  if (d.record && screens(d).length > 1) { dc.push("dc2_voltage", "dc2_current"); dcLabels.push("DC 2 V", "DC 2 A"); dcScales.push("V", "A"); }
  plot("plot-dc", dc, dcLabels, dcScales);
  const ac = [], acLabels = [], acScales = [];
  for (let i = 1; i <= Math.max(1, r.channel_count || 0); i++)
    for (const ph of ["a", "b", "c", "f"]) { ac.push(`ac${i}_${ph}`); acLabels.push(`in ${i} ${ph === "f" ? "Hz" : ph.toUpperCase()}`); acScales.push(ph === "f" ? "Hz" : "V"); }
  plot("plot-ac", ac, acLabels, acScales);
  const rc = ["rc_value"], rcLabels = ["group"], rcScales = ["group"];
  for (let i = 1; i <= (r.rc_count || 0) && i <= 40; i++) { rc.push("rc" + i); rcLabels.push("R" + i); rcScales.push("A"); }
  plot("plot-rc", rc, rcLabels, rcScales);
}

async function refreshPlots() {
  await loadHistory();
  draw();
}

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
  $("#device").addEventListener("change", (e) => { ravo.device = Number(e.target.value); ravo.live = []; refreshPlots(); });
  let resize;
  window.addEventListener("resize", () => { clearTimeout(resize); resize = setTimeout(draw, 150); });
  poll().then(refreshPlots);
  setInterval(poll, 1000);
  setInterval(() => { if (ravo.range !== "custom") refreshPlots(); }, 60000);
}

setup();
