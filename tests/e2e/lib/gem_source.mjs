// A gem source for the real gem tool on 127.0.0.1, for the road with Debian's ruby. The agent gem of
// tests/e2e/fixtures/real_gem is built with `gem build` in each version asked for, and every release of
// the source is a static index that `gem generate_index` makes (the full index, which the gem tool uses
// where a source offers no compact index: /info/ and /versions answer 404 here). The same server answers the
// public registry's version query with the newest release, and serves the uninstall script at its path
// on the public code host. Files are always sent whole: the gem tool keeps copies of the index and asks
// with If-Modified-Since, and a new release must not read as unchanged.
import { createServer } from "node:http";
import { copyFileSync, existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";

import { ROOT, runTool } from "./harness.mjs";

const GEM_FIXTURE = path.join(ROOT, "tests/e2e/fixtures/real_gem");
const UNINSTALL_PATH = "/pimsey-ai/orvello/main/scripts/uninstall.sh";

export class GemSource {
  // `dir`: a private folder for the built gems and the releases; `env`: the environment of the gem tool
  // (a private home); `uninstallScript`: the text served as the uninstall script.
  constructor(dir, env, uninstallScript) {
    this.dir = dir;
    this.env = env;
    this.uninstallScript = uninstallScript;
    this.requests = [];
    this.release = null;
    this.latest = null;
  }

  // Ruby's start-up alone can take seconds with every core busy; the bound is only against a hang.
  async gem(args, extraEnv = {}) {
    const result = await runTool("gem", args, { env: { ...this.env, ...extraEnv }, timeoutMs: 120000 });
    if (result.code !== 0) throw new Error(`gem ${args.join(" ")}: ${result.stdout}${result.stderr}`);
    return result.stdout;
  }

  // Builds orvello-<version>.gem; a `broken` one carries a native extension whose build always fails.
  async build(version, { broken = false } = {}) {
    const file = path.join(this.dir, "built", `orvello-${version}.gem`);
    mkdirSync(path.dirname(file), { recursive: true });
    await this.gem(["build", "-C", GEM_FIXTURE, "orvello.gemspec", "--output", file], {
      ORVELLO_GEM_VERSION: version,
      ORVELLO_GEM_BROKEN: broken ? "1" : "",
    });
    return file;
  }

  // Prepares a release named `name` holding the built gems of `versions` (the last one the newest).
  async prepare(name, versions) {
    const root = path.join(this.dir, "releases", name);
    mkdirSync(path.join(root, "gems"), { recursive: true });
    for (const v of versions) copyFileSync(path.join(this.dir, "built", `orvello-${v}.gem`), path.join(root, "gems", `orvello-${v}.gem`));
    await this.gem(["generate_index", "--quiet", "--directory", root]);
    return { root, latest: versions.at(-1) };
  }

  // From now on the source offers `release` (from prepare).
  publish(release) {
    this.release = release;
    this.latest = release.latest;
  }

  get base() {
    return `http://127.0.0.1:${this.server.address().port}`;
  }

  start() {
    this.server = createServer((req, res) => {
      const url = new URL(req.url, "http://source");
      this.requests.push(`${req.method} ${url.pathname}`);
      const send = (status, body, type = "application/octet-stream") => {
        res.writeHead(status, { "content-type": type, "content-length": Buffer.byteLength(body) });
        res.end(req.method === "HEAD" ? undefined : body);
      };
      if (url.pathname === "/api/v1/gems/orvello.json") {
        return send(200, JSON.stringify({ name: "orvello", version: this.latest }), "application/json");
      }
      if (url.pathname === UNINSTALL_PATH) return send(200, this.uninstallScript, "text/plain");
      if (url.pathname === "/") return send(200, "gem source\n", "text/plain");
      const file = this.release && path.join(this.release.root, path.normalize(url.pathname));
      if (!file || !file.startsWith(`${this.release.root}/`) || !existsSync(file) || !statSync(file).isFile()) {
        return send(404, "not found\n", "text/plain");
      }
      return send(200, readFileSync(file));
    });
    return new Promise((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(0, "127.0.0.1", resolve);
    });
  }

  stop() {
    return new Promise((resolve) => (this.server ? this.server.close(resolve) : resolve()));
  }
}
