// Slow clients against the tool's HTTP server: opens `count` connections
// that send a request line and then one header line every `dripMs`, never
// finishing, spread over `sources` loopback source addresses (127.0.0.2 ...),
// and while they are held asks `path` `samples` times, one after another.
//
//   node bench/http_slow_clients.mjs URL [--count N] [--sources K] [--samples M]
//
// Prints one JSON object: the connections the server held when the requests
// began and still held at the end, the requests that answered, and their
// latency (p50, p99, max) in ms.
import net from "node:net";
import http from "node:http";
import https from "node:https";
import { pathToFileURL } from "node:url";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function openSlow(host, port, localAddress, dripMs) {
  const s = net.connect({ host, port, localAddress });
  const c = { socket: s, open: false, closed: false };
  s.on("connect", () => {
    c.open = true;
    s.write(`GET /metrics HTTP/1.1\r\nHost: ${host}:${port}\r\n`);
    c.timer = setInterval(() => s.write("X-Slow: 1\r\n"), dripMs);
  });
  const end = () => { c.closed = true; clearInterval(c.timer); };
  s.on("error", end);
  s.on("close", end);
  return c;
}

function timedGet(url, timeoutMs, agentOptions) {
  const lib = url.startsWith("https:") ? https : http;
  const t0 = process.hrtime.bigint();
  return new Promise((resolve) => {
    const req = lib.get(url, { timeout: timeoutMs, agent: false, ...agentOptions }, (res) => {
      res.resume();
      res.on("end", () =>
        resolve({ status: res.statusCode, ms: Number(process.hrtime.bigint() - t0) / 1e6 }));
    });
    req.on("timeout", () => req.destroy(new Error("timeout")));
    req.on("error", () => resolve({ status: 0, ms: Number(process.hrtime.bigint() - t0) / 1e6 }));
  });
}

const quantile = (sorted, q) =>
  sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)] : null;

// Opens the slow connections; resolves once every connect has been
// answered (accepted, refused or reset).
export async function openSlowClients(base, { count = 300, sources = 20, dripMs = 5000 } = {}) {
  const u = new URL(base);
  const host = u.hostname, port = Number(u.port);
  const clients = [];
  for (let i = 0; i < count; ++i) {
    clients.push(openSlow(host, port, `127.0.0.${2 + (i % sources)}`, dripMs));
    if (i % 50 === 49) await sleep(10);  // let the connects go out
  }
  for (let t = 0; t < 200 && clients.some((c) => !c.open && !c.closed); ++t) await sleep(25);
  return {
    held: () => clients.filter((c) => c.open && !c.closed).length,
    closed: () => clients.filter((c) => c.closed).length,
    destroy: () => { for (const c of clients) { clearInterval(c.timer); c.socket.destroy(); } },
  };
}

// Asks `path` `samples` times, one after another: how many answered 200,
// and the latencies in ms, sorted.
export async function sample(base, { samples = 100, path = "metrics", timeoutMs = 5000, agentOptions = {} } = {}) {
  const lat = [];
  let answered = 0;
  for (let i = 0; i < samples; ++i) {
    const r = await timedGet(new URL(path, base).href, timeoutMs, agentOptions);
    if (r.status === 200) answered++;
    lat.push(r.ms);
  }
  return { answered, lat: lat.sort((a, b) => a - b) };
}

export async function slowClients(base, { count = 300, sources = 20, samples = 100, dripMs = 5000,
                                          path = "metrics", timeoutMs = 5000, agentOptions = {} } = {}) {
  const slow = await openSlowClients(base, { count, sources, dripMs });
  const heldAtStart = slow.held();
  const { answered, lat } = await sample(base, { samples, path, timeoutMs, agentOptions });
  const held = slow.held();
  slow.destroy();
  const r3 = (x) => (x === null ? null : Math.round(x * 10) / 10);
  return { slow_clients: count, held_at_start: heldAtStart, held, samples, answered,
           p50_ms: r3(quantile(lat, 0.5)), p99_ms: r3(quantile(lat, 0.99)),
           max_ms: r3(lat[lat.length - 1] ?? null) };
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const args = process.argv.slice(2);
  const url = args.shift();
  if (!url || url === "-h" || url === "--help") {
    console.log("usage: node bench/http_slow_clients.mjs URL [--count N] [--sources K] [--samples M]");
    process.exit(url ? 0 : 2);
  }
  const opt = {};
  for (let i = 0; i < args.length; i += 2) opt[args[i].replace(/^--/, "")] = Number(args[i + 1]);
  console.log(JSON.stringify(await slowClients(url, opt)));
  process.exit(0);
}
