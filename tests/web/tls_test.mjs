// HTTPS with a certificate made for the test (openssl): the page and the
// API over TLS, plain HTTP on the same port answered with nothing, and a
// key that does not belong to the certificate refused at start.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import https from "node:https";
import path from "node:path";
import { start, tempDir, tool } from "./harness.mjs";

function makeCertificate(dir, name) {
  const cert = path.join(dir, `${name}.pem`), key = path.join(dir, `${name}.key`);
  const r = spawnSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-days", "1", "-subj", "/CN=localhost",
                                  "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                                  "-keyout", key, "-out", cert], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  return { cert, key };
}

function get(url, ca) {
  return new Promise((resolve, reject) => {
    https.get(url, { ca, agent: false }, (res) => {
      let body = "";
      res.on("data", (d) => (body += d));
      res.on("end", () => resolve({ status: res.statusCode, body }));
    }).on("error", reject);
  });
}

test("the server speaks TLS with its certificate, and only TLS", async () => {
  const t = tempDir();
  const { cert, key } = makeCertificate(t.dir, "site");
  const polling = start(...tool(["poll", "--no-pacing", "--http", "127.0.0.1:0",
                                 "--http-tls-certificate", cert, "--http-tls-key", key]),
                        { ready: /http: serving (https:\/\/\S+)/ });
  try {
    const url = (await polling.found)[1];
    const ca = readFileSync(cert);
    const state = await get(url + "api/state", ca);
    assert.equal(state.status, 200);
    assert.ok(Array.isArray(JSON.parse(state.body).devices));
    assert.equal((await get(url + "metrics", ca)).status, 200);
    // Not trusted without the test's certificate.
    await assert.rejects(get(url + "api/state", undefined));
    // Plain HTTP to the TLS port gets no answer.
    await assert.rejects(fetch(url.replace("https:", "http:") + "api/state"));
  } finally {
    await polling.stop();
    t.remove();
  }
});

test("a key that is not the certificate's is refused at start in one line", () => {
  const t = tempDir();
  try {
    const a = makeCertificate(t.dir, "a"), b = makeCertificate(t.dir, "b");
    for (const [certificate, key, why] of [[a.cert, b.key, /http: cannot listen on 127\.0\.0\.1:0 \(.*certificate and the given key do not match/],
                                           [a.cert, path.join(t.dir, "missing.key"), /http: TLS key .*missing\.key cannot be read/],
                                           [a.key, a.key, /http: cannot listen/]]) {
      const r = spawnSync(...tool(["poll", "--no-pacing", "--cycles", "1", "--http", "127.0.0.1:0",
                                   "--http-tls-certificate", certificate, "--http-tls-key", key]),
                          { encoding: "utf8", timeout: 20000 });
      assert.equal(r.status, 1, r.stderr);
      assert.match(r.stderr, why);
      assert.equal(r.stderr.trim().split("\n").length, 1, r.stderr);
    }
  } finally { t.remove(); }
});
