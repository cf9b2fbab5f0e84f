// The HTTP server is safe by default: another address than loopback needs a
// password file, and with one every request needs the credentials.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { start, tempDir, tool } from "./harness.mjs";

test("a non-loopback address without a password file is refused at start", () => {
  const r = spawnSync(...tool(["poll", "--no-pacing", "--cycles", "1", "--http", "0.0.0.0:0"]),
                      { encoding: "utf8", timeout: 20000 });
  assert.equal(r.status, 1);
  assert.match(r.stderr, /http: listening on 0\.0\.0\.0 \(not loopback\) needs a password file/);
  assert.equal(r.stderr.trim().split("\n").length, 1);
});

test("a password file that holds a password in the clear is refused", () => {
  const t = tempDir();
  try {
    const file = path.join(t.dir, "users");
    writeFileSync(file, "tech:secret\n");
    const r = spawnSync(...tool(["poll", "--no-pacing", "--cycles", "1", "--http", "0",
                                 "--http-password-file", file]), { encoding: "utf8", timeout: 20000 });
    assert.equal(r.status, 1);
    assert.match(r.stderr, /line 1: not a crypt\(3\) hash/);
    assert.doesNotMatch(r.stderr, /secret/);
  } finally { t.remove(); }
});

test("with a password file, requests need the right credentials", async () => {
  const t = tempDir();
  // `openssl passwd -6 -salt ravo36ktest s3cret`
  const hash = "$6$ravo36ktest$VDlIRM2qQl3fpA2wpxrjn0CJig0z3Tbn.x8CqXCZEoko/iqWJrL1rrPRY24Xf8zSGY.tpGcPc9gImo/NsJorg1";
  const file = path.join(t.dir, "users");
  writeFileSync(file, `# who may read the site\ntech:${hash}\n`);
  const polling = start(...tool(["poll", "--no-pacing", "--http", "127.0.0.1:0", "--http-password-file", file]),
                        { ready: /http: serving (http:\/\/\S+)/ });
  try {
    const url = (await polling.found)[1];
    const get = (auth) => fetch(url + "api/state", auth ? { headers: { Authorization: auth } } : {});
    const basic = (user, pw) => "Basic " + Buffer.from(`${user}:${pw}`).toString("base64");
    const none = await get();
    assert.equal(none.status, 401);
    assert.match(none.headers.get("www-authenticate"), /^Basic realm="ravo36k"/);
    assert.equal((await get(basic("tech", "wrong"))).status, 401);
    assert.equal((await get(basic("nobody", "s3cret"))).status, 401);
    assert.equal((await get("Basic !!notbase64")).status, 401);
    assert.equal((await fetch(url + "metrics")).status, 401);
    const ok = await get(basic("tech", "s3cret"));
    assert.equal(ok.status, 200);
    assert.ok(Array.isArray((await ok.json()).devices));
    const post = await fetch(url + "api/state", { method: "POST", headers: { Authorization: basic("tech", "s3cret") } });
    assert.equal(post.status, 405);
  } finally {
    await polling.stop();
    t.remove();
  }
});
