// The HTTP side as a client meets it: which Host it answers for, HEAD, the
// safety headers, basic authentication on the wire and /api/history's
// parameters, against the tool polling the simulator.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { start, tempDir, tool, until } from "./harness.mjs";

// `openssl passwd -6 -salt ravo36ktest s3cret`
const HASH = "$6$ravo36ktest$VDlIRM2qQl3fpA2wpxrjn0CJig0z3Tbn.x8CqXCZEoko/iqWJrL1rrPRY24Xf8zSGY.tpGcPc9gImo/NsJorg1";
const basic = (scheme, pair) => scheme + Buffer.from(pair, "latin1").toString("base64");
const GOOD = basic("Basic ", "tech:s3cret");

let t, polling, url, port;

before(async () => {
  t = tempDir();
  const users = path.join(t.dir, "users");
  writeFileSync(users, `tech:${HASH}\nlocked:!\n`);
  polling = start(...tool(["poll", "--no-pacing", "--history", path.join(t.dir, "site.db"),
                           "--http", "127.0.0.1:0", "--http-password-file", users,
                           "--http-host-name", "Plant.Example"]),
                  { ready: /http: serving (http:\/\/\S+)/ });
  url = (await polling.found)[1];
  port = Number(new URL(url).port);
  // A stored record, so that a good history request has something to show.
  await until("a completed cycle", async () => {
    const s = await (await fetch(url + "api/state", { headers: { Authorization: GOOD } })).json();
    return s.devices[0].cycle > 1;
  });
});

after(async () => {
  await polling?.stop();
  t?.remove();
});

// One raw request: the status and the whole answer.
function raw(request) {
  return new Promise((resolve, reject) => {
    const s = net.connect({ host: "127.0.0.1", port }, () => s.write(request));
    let data = "";
    s.setEncoding("latin1");
    s.on("data", (d) => (data += d));
    s.on("end", () => resolve({ status: Number(data.split(" ")[1]), text: data }));
    s.on("error", reject);
  });
}
const get = (target, headers = "") =>
  raw(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nAuthorization: ${GOOD}\r\n${headers}\r\n`);

test("a Host that does not name this server is misdirected", async () => {
  const cases = [
    ["127.0.0.1", 200], [`localhost:${port}`, 200], ["[::1]:1", 200], ["LOCALHOST.", 200],
    ["plant.example", 200], ["192.0.2.7", 200],
    ["evil.example", 421], [`evil.example:${port}`, 421], ["localhost.evil.example", 421],
    ["127.0.0.1:80x", 421],
  ];
  for (const [host, status] of cases) {
    const r = await raw(`GET /api/state HTTP/1.1\r\nHost: ${host}\r\nAuthorization: ${GOOD}\r\n\r\n`);
    assert.equal(r.status, status, host);
  }
  assert.equal((await raw(`GET /metrics HTTP/1.0\r\nAuthorization: ${GOOD}\r\n\r\n`)).status, 400);
});

test("HEAD answers like GET without a body; every answer carries the safety headers", async () => {
  const head = await raw(`HEAD /metrics HTTP/1.1\r\nHost: localhost\r\nAuthorization: ${GOOD}\r\n\r\n`);
  assert.equal(head.status, 200);
  assert.equal(head.text.split("\r\n\r\n")[1], "");
  for (const r of [head, await get("/"), await get("/nothing"), await raw("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")]) {
    assert.match(r.text, /\r\nContent-Security-Policy: [^\r]*frame-ancestors 'none'/i);
    assert.match(r.text, /\r\nX-Content-Type-Options: nosniff/i);
  }
  const post = await raw(`POST /api/state HTTP/1.1\r\nHost: localhost\r\nAuthorization: ${GOOD}\r\nContent-Length: 0\r\n\r\n`);
  assert.equal(post.status, 405);
  assert.match(post.text, /\r\nAllow: GET, HEAD\r\n/i);
});

test("basic authentication on the wire", async () => {
  const cases = [
    [GOOD, 200], [basic("basic ", "tech:s3cret"), 200], [basic("BASIC ", "tech:s3cret"), 200],
    [basic("Basic ", "tech:s3cret\0junk"), 401], [basic("Basic ", "tech:s3cret\x07"), 401],
    [basic("Basic ", "tech:wrong"), 401], [basic("Basic ", "nobody:s3cret"), 401],
    [basic("Basic ", "locked:"), 401], ["Basic !!notbase64", 401], ["Bearer abc", 401],
  ];
  for (const [auth, status] of cases) {
    const r = await raw(`GET /api/state HTTP/1.1\r\nHost: localhost\r\nAuthorization: ${auth}\r\n\r\n`);
    assert.equal(r.status, status, auth);
    if (status === 401) assert.match(r.text, /\r\nWWW-Authenticate: Basic realm="ravo36k"/i);
  }
});

test("history parameters out of range, too long or unknown are refused, never cut", async () => {
  const now = Math.floor(Date.now() / 1000);
  const cases = [
    [`from=${now - 600}&to=${now}`, 200],
    [`device=1&from=${now - 600}.5&fields=dc_voltage,rc1`, 200],
    ["to=1e19", 400], ["from=1e19", 400], ["to=99999999999999", 400], ["from=-1", 400],
    ["to=253402300800", 400], ["from=0x10", 400], ["from=%2010", 400], ["from=nan", 400],
    [`from=${now}&to=${now - 10}`, 400],
    ["device=0", 400], ["device=2", 400], ["device=nobody", 400],
    ["fields=dc_voltage,bogus", 400], [`fields=${"dc_voltage,".repeat(120)}dc_voltage`, 400],
    [`device=${"x".repeat(600)}`, 400], ["device=a%00b", 400],
    ["from=1&from=2", 400], ["since=10", 400],
  ];
  for (const [query, status] of cases) {
    const r = await get(`/api/history?${query}`);
    assert.equal(r.status, status, query + "\n" + r.text.slice(-200));
  }
});
