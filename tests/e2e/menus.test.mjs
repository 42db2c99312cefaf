// The tray menu's items in the real launcher, clicked through the indicator's exported menu on the session
// bus, with the native dialogs answered in the real window under Xvfb: the language items, the two
// settings, Open Data Directory, Reset Data and Uninstall Agent. The uninstall script comes from a host on
// 127.0.0.1; xdg-open is a fake that records its arguments.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, lstatSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";

import {
  Processes, WebDriverSession, privateEnv, waitFor, waitForPage, sleep, startSessionBus, launcherPids, busNameOf,
  trayMenuEntries, clickTrayLabel, answerDialog,
} from "./lib/harness.mjs";

const SCRIPT_PATH = "/pimsey-ai/orvello/main/scripts/uninstall.sh";

const processes = new Processes();
let home;
let session;
let pid;
let bus;
let record;
let host;
const scriptRequests = [];

const dataDir = () => path.join(home.dirs.HOME, ".pimsey");
const opened = () => (existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : []);
const present = (p) => {
  try {
    lstatSync(p);
    return true;
  } catch {
    return false;
  }
};

async function entry(label) {
  return (await trayMenuEntries(bus, home.env)).find((e) => e.label === label);
}

function click(label) {
  return clickTrayLabel(bus, label, home.env);
}

before(async () => {
  host = createServer((req, res) => {
    if (req.url === SCRIPT_PATH && req.method === "GET") {
      scriptRequests.push(req.url);
      const body = 'cat > "$HOME/uninstall-answer"\necho "[+] agent removed"\nexit 0\n';
      res.writeHead(200, { "content-length": Buffer.byteLength(body) }).end(body);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => host.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${host.address().port}`;

  const address = await startSessionBus(processes);
  home = privateEnv({ DBUS_SESSION_BUS_ADDRESS: address });
  const fakeBin = path.join(home.root, "fake-bin");
  mkdirSync(fakeBin);
  record = path.join(home.root, "xdg-open.record");
  writeFileSync(path.join(fakeBin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$*" >> ${JSON.stringify(record)}\n`, { mode: 0o755 });
  Object.assign(home.env, {
    PATH: `${fakeBin}:${process.env.PATH}`,
    ORVELLO_PROBE1_BASE: base,
    ORVELLO_PROBE2_BASE: base,
    ORVELLO_DOWNLOAD_BASE: "http://127.0.0.1:9",
    ORVELLO_MIRROR2_BASE: "http://127.0.0.1:9",
    ORVELLO_WEB_BASE: "http://127.0.0.1:9",
    ORVELLO_WEB_FALLBACK_BASE: "http://127.0.0.1:9",
    no_proxy: "*",
    NO_PROXY: "*",
  });
  session = await WebDriverSession.start(processes, { env: home.env });
  await waitForPage(session);
  [pid] = await waitFor("the launcher's process", () => {
    const pids = launcherPids(home.dirs.HOME);
    return pids.length > 0 ? pids : undefined;
  });
  bus = await waitFor("the launcher on the session bus", () => busNameOf(pid, home.env));
  await waitFor("the full tray menu", () => entry("Reset Data"));
});

after(async () => {
  await session?.close();
  await processes.stopAll();
  await new Promise((resolve) => (host ? host.close(resolve) : resolve()));
  home?.cleanup();
});

test("the language items change both the menus and the page", { timeout: 60000 }, async () => {
  await click("中文");
  await waitFor("the Chinese menu", () => entry("显示窗口"));
  assert.equal((await entry("中文")).checked, true);
  assert.equal((await entry("English")).checked, false);
  await waitFor("the page to take the language", async () =>
    (await session.execute(`return localStorage.getItem("pimsey_lang");`)) === "zh");

  await click("English");
  await waitFor("the English menu", () => entry("Show"));
  assert.equal((await entry("English")).checked, true);
  await waitFor("the page to take the language", async () =>
    (await session.execute(`return localStorage.getItem("pimsey_lang");`)) === "en");
});

test("the two settings flip their files and their check marks", { timeout: 60000 }, async () => {
  const settings = [
    { label: "Launch at Startup", file: path.join(home.dirs.XDG_CONFIG_HOME, "autostart", "com.orvello.installer.desktop") },
    { label: "Prevent Sleep While Running", file: path.join(dataDir(), "prevent-sleep.flag") },
  ];
  for (const { label, file } of settings) {
    assert.equal(present(file), false, label);
    assert.equal((await entry(label)).checked, false, label);
    for (const on of [true, false]) {
      await click(label);
      await waitFor(`${label}: the file ${on ? "written" : "removed"}`, () => present(file) === on);
      await waitFor(`${label}: the item ${on ? "checked" : "unchecked"}`, async () => (await entry(label)).checked === on);
    }
  }
});

test("Open Data Directory says when it is missing and otherwise opens it", { timeout: 60000 }, async () => {
  rmSync(dataDir(), { recursive: true, force: true });
  await click("Open Data Directory");
  await answerDialog(pid, "Open Data Directory", "alt+o");
  assert.deepEqual(opened(), []);

  mkdirSync(dataDir());
  await click("Open Data Directory");
  await waitFor("the fake xdg-open", () => opened().length === 1);
  assert.deepEqual(opened(), [dataDir()]);
});

test("Reset Data asks first and never follows a link out of the data directory", { timeout: 60000 }, async () => {
  mkdirSync(path.join(dataDir(), "logger"), { recursive: true });
  writeFileSync(path.join(dataDir(), "config.json"), "{}");
  const outside = path.join(home.root, "outside.txt");
  writeFileSync(outside, "precious");
  symlinkSync(outside, path.join(dataDir(), "logger", "link-to-outside"));

  await click("Reset Data");
  await answerDialog(pid, "Reset Data?", "Escape");
  await sleep(500);
  assert.ok(present(path.join(dataDir(), "config.json")), "cancelled: nothing removed");

  await click("Reset Data");
  await answerDialog(pid, "Reset Data?", "alt+o");
  await answerDialog(pid, "Reset Data", "alt+o");
  assert.equal(present(dataDir()), false);
  assert.equal(readFileSync(outside, "utf8"), "precious");
});

test("Uninstall Agent asks first, then uninstalls with the data removed", { timeout: 90000 }, async () => {
  await click("Uninstall Agent");
  await answerDialog(pid, "Are you sure you want to uninstall?", "Escape");
  await sleep(1000);
  assert.deepEqual(scriptRequests, [], "cancelled: no script fetched");

  await click("Uninstall Agent");
  await answerDialog(pid, "Are you sure you want to uninstall?", "alt+o");
  await waitFor("the page's uninstall notice", async () =>
    (await session.execute(`return document.body.innerText;`)).includes("Uninstall completed successfully!"),
  { timeoutMs: 60000, intervalMs: 200 });
  assert.equal(scriptRequests.length, 1);
  assert.equal(readFileSync(path.join(home.dirs.HOME, "uninstall-answer"), "utf8"), "y\n");
});
