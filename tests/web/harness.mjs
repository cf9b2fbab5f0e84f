// Starts the tool (and the real programs it talks to) for the web tests, on
// 127.0.0.1 only, each bounded in time and stopped at the end.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const TOOL = process.env.RAVO36K_TOOL;
if (!TOOL) throw new Error("RAVO36K_TOOL names the ravo36k binary to test");
// A cross build's tool runs through its emulator ("qemu-arm|-L|/").
const EMULATOR = (process.env.RAVO36K_EMULATOR || "").split("|").filter(Boolean);

// The command and arguments that run the tool with these arguments.
export function tool(args) {
  return EMULATOR.length ? [EMULATOR[0], [...EMULATOR.slice(1), TOOL, ...args]] : [TOOL, args];
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function tempDir() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "ravo36k-web-"));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Runs a program; resolves once `ready` matches a line of its output.
export function start(cmd, args, { ready, timeoutMs = 20000, env } = {}) {
  const proc = spawn(cmd, args, { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, ...env } });
  let out = "";
  const exited = new Promise((r) => proc.once("exit", (code, signal) => r({ code, signal })));
  const found = new Promise((resolve, reject) => {
    const timer = ready ? setTimeout(() => reject(new Error(`${cmd}: not ready after ${timeoutMs} ms:\n${out}`)), timeoutMs) : null;
    const look = (chunk) => {
      out += chunk;
      const m = ready && out.match(ready);
      if (m) { clearTimeout(timer); resolve(m); }
    };
    proc.stdout.on("data", look);
    proc.stderr.on("data", look);
    exited.then(({ code, signal }) => { clearTimeout(timer); reject(new Error(`${cmd} exited (${code ?? signal}):\n${out}`)); });
  });
  found.catch(() => {});  // only a caller that awaits it cares
  const stop = async () => {
    if (proc.exitCode !== null || proc.signalCode !== null) return exited;
    proc.kill("SIGTERM");
    const t = setTimeout(() => proc.kill("SIGKILL"), 5000);
    const r = await exited;
    clearTimeout(t);
    return r;
  };
  return { proc, found, exited, stop, output: () => out };
}

// The tool polling the simulator with its HTTP server on a free port.
export async function startTool(args) {
  const t = start(...tool(["poll", ...args, "--http", "127.0.0.1:0"]), { ready: /http: serving (http:\/\/\S+)/ });
  const m = await t.found;
  return { ...t, url: m[1] };
}

// Waits until `check` returns a true value, polling.
export async function until(what, check, timeoutMs = 30000, stepMs = 200) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(stepMs);
  }
}
