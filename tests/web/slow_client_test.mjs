// Slow and idle clients cannot silence the server: while 300 connections
// trickle a header line every few seconds and never finish, /metrics and
// /api/state answer and the cycles go on; one address cannot take more
// than its share; a request head that never completes is cut off.
import { test } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { startTool, until } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const { slowClients, openSlowClients, sample } = await import(path.join(here, "../../bench/http_slow_clients.mjs"));

test("300 slow clients: /metrics and /api/state still answer and cycles keep going", async () => {
  const polling = await startTool([]);
  try {
    const cycle = async () => (await (await fetch(polling.url + "api/state")).json()).devices[0].cycle;
    const first = await until("a first cycle", cycle);
    // Spread over 20 loopback addresses, within the cap of each.
    // The requests begin while all 300 are held (the head deadline cuts
    // them after 5 s, so "held" at the end depends on the machine's speed).
    const m = await slowClients(polling.url, { count: 300, sources: 20, samples: 20, timeoutMs: 10000 });
    console.log("slow clients:", JSON.stringify(m));
    assert.equal(m.held_at_start, 300, "the server held every slow client");
    assert.equal(m.answered, 20, "every /metrics request answered");
    const s = await slowClients(polling.url, { count: 300, sources: 20, samples: 5, path: "api/state", timeoutMs: 10000 });
    assert.equal(s.answered, 5);
    await until("cycles going on", async () => (await cycle()) > first);
  } finally {
    await polling.stop();
  }
});

test("one address holds at most its share; others still get in", async () => {
  const polling = await startTool([]);
  let slow;
  try {
    slow = await openSlowClients(polling.url, { count: 100, sources: 1 });
    // The server keeps 32 from one address and closes the others.
    await until("the connections over the cap closed", () => slow.closed() >= 100 - 32, 20000, 50);
    assert.equal(slow.held(), 32);
    const { answered } = await sample(polling.url, { samples: 10, timeoutMs: 10000 });
    assert.equal(answered, 10);
  } finally {
    slow?.destroy();
    await polling.stop();
  }
});

test("a request head that never completes is cut off", async () => {
  const polling = await startTool([]);
  try {
    const { port } = new URL(polling.url);
    const s = net.connect({ host: "127.0.0.1", port: Number(port) });
    let closed = false;
    s.on("close", () => (closed = true));
    s.on("error", () => {});
    s.on("connect", () => s.write("GET /metrics HTTP/1.1\r\n"));
    // Keep it busy, so that only the deadline for the head can end it.
    const drip = setInterval(() => s.write("X-Slow: 1\r\n"), 500);
    try {
      await until("the unfinished head cut off", () => closed, 30000, 50);
    } finally {
      clearInterval(drip);
      s.destroy();
    }
  } finally {
    await polling.stop();
  }
});
