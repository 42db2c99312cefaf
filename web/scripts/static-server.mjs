// Serves a built page directory on 127.0.0.1 the way the launcher does: the
// index page for unknown paths and the launcher's content security policy
// with the hash of the page's one script.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

function scriptHash(dir) {
  const assets = join(dir, "assets");
  const scripts = readdirSync(assets).filter((f) => f.endsWith(".js"));
  if (scripts.length !== 1) throw new Error(`expected one script in ${assets}, found ${scripts.length}`);
  const digest = createHash("sha256").update(readFileSync(join(assets, scripts[0]))).digest("base64");
  return `'sha256-${digest}'`;
}

/** Starts the server; resolves to { url, close }. */
export function serve(dir) {
  const csp = `default-src 'self'; script-src 'self' 'unsafe-inline' ${scriptHash(dir)}; style-src 'self' 'unsafe-inline'`;
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(dir, path);
    try {
      if (!statSync(file).isFile()) throw new Error("not a file");
    } catch {
      file = join(dir, "index.html");
    }
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers = { "content-type": type, "cache-control": "no-store" };
    if (type.startsWith("text/html")) headers["content-security-policy"] = csp;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}
