// Opening the running agent's dashboard in the real launcher. Links of the launcher's scheme: a second
// launch hands its pimsey:// arguments to the running instance, which opens the dashboard at the link's
// route with the default handler (here a fake xdg-open that records its arguments). The tray's Open in
// Browser: the bare address in Chrome, preferred to Edge (both fakes that record their arguments). The
// agent is the fake agent, installed in a private home, which the launcher starts at launch.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";

import {
  ROOT, LAUNCHER, Processes, privateEnv, waitFor, exitOf, sleep, startSessionBus, busNameOf, clickTrayLabel,
  trayMenuEntries,
} from "./lib/harness.mjs";

const FAKE_AGENT = path.join(ROOT, "tests/fixtures/fake_agent/fake_agent.py");

const processes = new Processes();
let home;
let record;
let primary;

function opened() {
  return existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : [];
}

function serverPort() {
  const names = existsSync(home.dirs.TMPDIR) ? readdirSync(home.dirs.TMPDIR) : [];
  const match = names.map((n) => /^pimsey-master-(\d+)\.pid$/.exec(n)).find(Boolean);
  return match ? Number(match[1]) : undefined;
}

// A second launch with `args`; it hands over and ends with 0.
async function relaunch(...args) {
  const second = processes.start(LAUNCHER, args, { env: home.env });
  const exit = await exitOf(second, 15000);
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, second.stderr);
}

before(async () => {
  const address = await startSessionBus(processes);
  home = privateEnv({ DBUS_SESSION_BUS_ADDRESS: address, SHELL: "/bin/bash" });
  const agentBin = path.join(home.root, "agent-bin");
  const fakeBin = path.join(home.root, "fake-bin");
  const state = path.join(home.root, "agent-state");
  for (const dir of [agentBin, fakeBin, state]) mkdirSync(dir);
  symlinkSync(FAKE_AGENT, path.join(agentBin, "orvello"));
  writeFileSync(path.join(home.dirs.HOME, ".bash_profile"), `export PATH=${JSON.stringify(agentBin)}:"$PATH"\n`);
  record = path.join(home.root, "xdg-open.record");
  for (const program of ["xdg-open", "google-chrome-stable", "microsoft-edge"]) {
    const prefix = program === "xdg-open" ? "" : `${program} `;
    writeFileSync(path.join(fakeBin, program), `#!/bin/sh\nprintf '${prefix}%s\\n' "$*" >> ${JSON.stringify(record)}\n`,
      { mode: 0o755 });
  }
  Object.assign(home.env, {
    PATH: `${fakeBin}:${process.env.PATH}`,
    FAKE_AGENT_STATE_DIR: state,
    ORVELLO_WEB_BASE: "http://127.0.0.1:9",
    ORVELLO_WEB_FALLBACK_BASE: "http://127.0.0.1:9",
    no_proxy: "*",
    NO_PROXY: "*",
  });
  primary = processes.start(LAUNCHER, [], { env: home.env });
  await waitFor("the launcher to start the installed agent", () => {
    if (primary.exit) throw new Error(`the launcher ended: ${JSON.stringify(primary.exit)} ${primary.stderr}`);
    return serverPort();
  }, { timeoutMs: 60000, intervalMs: 100 });
});

after(async () => {
  const port = serverPort();
  if (port) {
    try {
      process.kill(Number(readFileSync(path.join(home.dirs.TMPDIR, `pimsey-master-${port}.pid`), "utf8")), "SIGTERM");
    } catch {}
  }
  await processes.stopAll();
  home?.cleanup();
});

test("a second launch with pimsey://new opens the dashboard at its route", { timeout: 60000 }, async () => {
  const port = serverPort();
  const before = Date.now();
  await relaunch("pimsey://new");
  const [line] = await waitFor("the fake xdg-open to run", () => (opened().length > 0 ? opened() : undefined));
  const match = new RegExp(`^http://127\\.0\\.0\\.1:${port}/#new\\?t=(\\d+)$`).exec(line);
  assert.ok(match, line);
  const stamp = Number(match[1]);
  assert.ok(stamp >= before - 1000 && stamp <= Date.now() + 1000, `t=${stamp} is the time of the link`);
});

test("the same link twice within 1.5 s opens once, and invalid links open nothing", { timeout: 60000 }, async () => {
  const already = opened().length;
  await relaunch("pimsey://session/abc?q=hello+world&x=1", "pimsey://session/abc?q=hello+world&x=1",
    "pimsey://NEW", "pimsey://session", "pimsey://session/", "pimsey://other", "pimsey://session/last");
  await waitFor("two more openings", () => opened().length >= already + 2);
  // Each accepted link opens on a thread of its own: give a wrongly accepted one time to show.
  await sleep(1000);
  const lines = opened().slice(already).sort();
  assert.equal(lines.length, 2, lines.join("\n"));
  const port = serverPort();
  assert.match(lines[0], new RegExp(`^http://127\\.0\\.0\\.1:${port}/#session/abc\\?q=hello%20world&t=\\d+$`));
  assert.match(lines[1], new RegExp(`^http://127\\.0\\.0\\.1:${port}/#session/last\\?t=\\d+$`));
});

test("a plain second launch opens nothing", { timeout: 30000 }, async () => {
  const already = opened().length;
  await relaunch();
  await sleep(1000);
  assert.equal(opened().length, already);
});

test("the tray's Open in Browser opens the bare address in Chrome", { timeout: 60000 }, async () => {
  const already = opened().length;
  const bus = await waitFor("the launcher on the session bus", () => busNameOf(primary.child.pid, home.env));
  // Open is enabled once the menus know that the server runs.
  await waitFor("Open to be enabled", async () => {
    return (await trayMenuEntries(bus, home.env)).find((e) => e.label === "Open in Browser")?.enabled;
  });
  await clickTrayLabel(bus, "Open in Browser", home.env);
  await waitFor("the fake Chrome", () => opened().length > already);
  await sleep(500);
  assert.deepEqual(opened().slice(already), [`google-chrome-stable http://127.0.0.1:${serverPort()}`]);
});
