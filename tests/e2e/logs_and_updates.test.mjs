// The server log, the launcher's update check and the version records in the real window: the page reads
// the newest server log through the bridge, the update check's dialog is a real window that holds back
// the download page until it is closed, and the version commands answer from a manifest on a loopback
// download host.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";

import {
  Processes, WebDriverSession, privateEnv, waitFor, waitForPage, launcherPids, closeWindow, sleep, runTool,
} from "./lib/harness.mjs";

const processes = new Processes();
const DOWNLOAD_PAGE = "https://dl.example/orvello-launcher-0.5.0";
let home;
let session;
let host;
let bin;

async function xdotool(args) {
  const { code, stdout } = await runTool("xdotool", args);
  return code === 0 ? stdout : "";
}

before(async () => {
  host = createServer((req, res) => {
    if (req.url === "/orvello-installer/latest.json") {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ version: "0.5.0", platforms: { "linux-x86_64": DOWNLOAD_PAGE } }));
    } else {
      res.writeHead(404).end("not found");
    }
  });
  await new Promise((resolve) => host.listen(0, "127.0.0.1", resolve));

  home = privateEnv();
  // An xdg-open that records what it was asked to open.
  bin = path.join(home.root, "bin");
  mkdirSync(bin);
  writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\necho "$@" >> '${path.join(home.root, "opened")}'\n`);
  chmodSync(path.join(bin, "xdg-open"), 0o755);
  const logger = path.join(home.dirs.HOME, ".pimsey/logger");
  mkdirSync(logger, { recursive: true });
  writeFileSync(path.join(logger, "pimsey-2024-05-01.log"), "old\n");
  const lines = Array.from({ length: 250 }, (_, i) => `line ${i + 1}\r\n`).join("");
  writeFileSync(path.join(logger, "pimsey-2024-05-02.log"), lines);

  home.env.PATH = `${bin}:${process.env.PATH}`;
  home.env.ORVELLO_DOWNLOAD_BASE = `http://127.0.0.1:${host.address().port}`;
  home.env.no_proxy = "127.0.0.1,localhost";
  home.env.NO_PROXY = "127.0.0.1,localhost";
  session = await WebDriverSession.start(processes, { env: home.env });
  await waitForPage(session);
});

after(async () => {
  await session?.close();
  await processes.stopAll();
  host?.close();
  home?.cleanup();
});

test("the page reads the tail of the newest server log", { timeout: 30000 }, async () => {
  const log = await session.execute(`return await window.orvello.invoke("read_server_log");`);
  assert.equal(log.filename, "pimsey-2024-05-02.log");
  assert.equal(log.filepath, path.join(home.dirs.HOME, ".pimsey/logger/pimsey-2024-05-02.log"));
  const expected = Array.from({ length: 200 }, (_, i) => `line ${i + 51}`).join("\n");
  assert.equal(log.content, expected);
});

test("the version record comes from the manifest", { timeout: 30000 }, async () => {
  const info = await session.execute(`return await window.orvello.invoke("get_launcher_version_info");`);
  assert.deepEqual(info, { current: "0.4.6", latest: "0.5.0", needs_update: true });
});

test("the update check's dialog holds the download page back until it is closed", { timeout: 60000 }, async () => {
  const [pid] = launcherPids(home.dirs.HOME);
  assert.ok(pid, "the launcher runs");
  const opened = path.join(home.root, "opened");
  assert.equal(await session.execute(`return await window.orvello.invoke("check_update");`), null);
  const dialog = await waitFor("the update dialog", async () => {
    const ids = (await xdotool(["search", "--all", "--onlyvisible", "--pid", String(pid), "--name", "^Launcher$"]))
      .split("\n").filter(Boolean);
    return ids[0];
  }, { timeoutMs: 30000 });
  await sleep(500);
  assert.ok(!existsSync(opened), "nothing opens while the dialog is up");
  await closeWindow(dialog);
  const record = await waitFor("the download page to open", () =>
    existsSync(opened) ? readFileSync(opened, "utf8") : undefined);
  assert.equal(record, `${DOWNLOAD_PAGE}\n`);
  const remaining = await xdotool(["search", "--all", "--onlyvisible", "--pid", String(pid), "--name", "^Launcher$"]);
  assert.equal(remaining.trim(), "", "the dialog is gone");
});
