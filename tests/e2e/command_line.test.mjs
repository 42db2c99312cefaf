// --help and --version answer on standard output and end with 0 before anything starts: no display and no
// session bus are needed, and not one file is written in the home, the temporary or the working folder.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { LAUNCHER } from "./lib/harness.mjs";

const FLAGS = ["--brand-name=", "--command-name=", "--script-url=", "--start-install", "--resume-install",
  "--force-reinstall", "--help", "--version"];
const VERSION = "orvello-launcher 0.4.6\n";

// Every path below `dir`, sorted.
function tree(dir, prefix = "") {
  return readdirSync(dir, { withFileTypes: true })
    .flatMap((e) => [prefix + e.name, ...(e.isDirectory() ? tree(path.join(dir, e.name), `${prefix}${e.name}/`) : [])])
    .sort();
}

function run(args, cwd, env) {
  return new Promise((resolve) => {
    execFile(LAUNCHER, args, { cwd, env, timeout: 15000 }, (error, stdout, stderr) => {
      resolve({ code: error ? error.code : 0, signal: error?.signal ?? null, stdout, stderr });
    });
  });
}

const cases = [
  { args: ["--help"], help: true },
  { args: ["--version"], stdout: VERSION },
  { args: ["--brand-name=acme", "--version", "--help"], stdout: VERSION },
  { args: ["pimsey://new", "--help", "--version"], help: true },
];

for (const c of cases) {
  test(`${c.args.join(" ")} prints and ends without touching anything`, { timeout: 30000 }, async () => {
    const root = mkdtempSync(path.join(tmpdir(), "orvello-cli-"));
    try {
      const dirs = ["home", "tmp", "config", "data", "cache", "run", "cwd"];
      for (const d of dirs) mkdirSync(path.join(root, d), { mode: 0o700 });
      const env = {
        PATH: process.env.PATH,
        HOME: path.join(root, "home"),
        TMPDIR: path.join(root, "tmp"),
        XDG_CONFIG_HOME: path.join(root, "config"),
        XDG_DATA_HOME: path.join(root, "data"),
        XDG_CACHE_HOME: path.join(root, "cache"),
        XDG_RUNTIME_DIR: path.join(root, "run"),
      };
      const result = await run(c.args, path.join(root, "cwd"), env);
      assert.deepEqual({ code: result.code, signal: result.signal, stderr: result.stderr },
        { code: 0, signal: null, stderr: "" }, result.stdout);
      if (c.help) {
        assert.match(result.stdout, /^Usage: orvello-launcher /);
        for (const flag of FLAGS) assert.ok(result.stdout.includes(`  ${flag}`), `the help names ${flag}`);
      } else {
        assert.equal(result.stdout, c.stdout);
      }
      assert.deepEqual(tree(root), dirs.slice().sort(), "nothing was written");
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
}
