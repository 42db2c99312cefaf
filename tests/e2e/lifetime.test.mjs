// The launcher's lifetime as the desktop sees it, without automation: closing hides, a second launch
// hands over to the running instance and ends, signals end the process with 0, and the deep-link
// desktop entry is in place. Each test runs its own session bus so no instance meets another test's.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";

import {
  LAUNCHER, ROOT, Processes, privateEnv, waitFor, exitOf, isAlive, visibleWindows, closeWindow, freePort, busNameOf,
  trayMenuItems, clickTrayItem, startSessionBus, shownWindows, windowNames,
} from "./lib/harness.mjs";

let processes;
let homes = [];

afterEach(async () => {
  await processes?.stopAll();
  for (const home of homes) home.cleanup();
  homes = [];
});

// A private session bus and home; returns the environment for launches.
async function isolated(extra = {}) {
  processes = new Processes();
  const address = await startSessionBus(processes);
  const home = privateEnv({ DBUS_SESSION_BUS_ADDRESS: address, G_MESSAGES_DEBUG: "orvello", ...extra });
  homes.push(home);
  return home;
}

async function startPrimary(env, args = []) {
  const primary = processes.start(LAUNCHER, args, { env });
  const [windowId] = await waitFor("the window to be shown", async () => {
    if (primary.exit) throw new Error(`the launcher ended: ${JSON.stringify(primary.exit)} ${primary.stderr}`);
    const found = await visibleWindows(primary.child.pid);
    return found.length > 0 ? found : undefined;
  }, { timeoutMs: 20000 });
  return { primary, windowId };
}

test("the window is named Orvello for the desktop", { timeout: 60000 }, async () => {
  const home = await isolated();
  const launcher = processes.start(LAUNCHER, [], { env: home.env });
  // Found by its process alone, so a window under any other name is seen and reported.
  const [windowId] = await waitFor("the window to be shown", async () => {
    if (launcher.exit) throw new Error(`the launcher ended: ${JSON.stringify(launcher.exit)} ${launcher.stderr}`);
    const found = await shownWindows(launcher.child.pid);
    return found.length > 0 ? found : undefined;
  }, { timeoutMs: 20000 });
  assert.deepEqual(await windowNames(windowId), { WM_NAME: "Orvello", _NET_WM_NAME: "Orvello" });
});

test("closing hides the window, a second launch shows it again and ends", { timeout: 60000 }, async () => {
  const home = await isolated();
  // Arguments GApplication does not know must not keep the launcher from starting.
  const { primary, windowId } = await startPrimary(home.env, ["--brand-name=acme", "--no-such-option"]);
  const pid = primary.child.pid;

  await closeWindow(windowId);
  await waitFor("the window to be hidden", async () => (await visibleWindows(pid)).length === 0);
  assert.ok(isAlive(pid), "the launcher keeps running with its window hidden");

  // Flags of a second launch, known or not, do not stop it from handing over.
  const second = processes.start(LAUNCHER, ["--start-install", "--no-such-option", "extra"], { env: home.env });
  const exit = await exitOf(second, 15000);
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, second.stderr);
  await waitFor("the window to be shown again", async () => (await visibleWindows(pid)).includes(windowId));
  assert.ok(isAlive(pid));

  // Hidden again and a link handed over: the running instance receives it.
  await closeWindow(windowId);
  await waitFor("the window to be hidden", async () => (await visibleWindows(pid)).length === 0);
  const link = processes.start(LAUNCHER, ["pimsey://session/abc?q=1"], { env: home.env });
  assert.equal((await exitOf(link, 15000)).code, 0, link.stderr);
  // GLib writes debug messages to standard output.
  await waitFor("the link in the running instance's log", () =>
    primary.stdout.includes("deep link received: pimsey://session/abc?q=1"));
  await waitFor("the window to be shown again", async () => (await visibleWindows(pid)).includes(windowId));

  primary.child.kill("SIGTERM");
  const end = await exitOf(primary, 15000);
  assert.deepEqual({ code: end.code, signal: end.signal }, { code: 0, signal: null }, primary.stderr);
});

test("SIGTERM, SIGINT and SIGHUP end the launcher with exit code 0", { timeout: 90000 }, async () => {
  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
    const home = await isolated();
    const { primary } = await startPrimary(home.env);
    primary.child.kill(signal);
    const end = await exitOf(primary, 15000);
    assert.deepEqual({ signal, code: end.code, by: end.signal }, { signal, code: 0, by: null }, primary.stderr);
    await processes.stopAll();
  }
});

test("Quit in the tray menu ends the launcher with exit code 0", { timeout: 60000 }, async () => {
  const home = await isolated();
  const { primary } = await startPrimary(home.env);
  const bus = await waitFor("the launcher on the session bus", () => busNameOf(primary.child.pid, home.env));
  const quit = await waitFor("the tray menu's Quit", async () =>
    (await trayMenuItems(bus, home.env)).find((item) => item.label === "Quit"));
  await clickTrayItem(bus, quit.id, home.env);
  const end = await exitOf(primary, 15000);
  assert.deepEqual({ code: end.code, signal: end.signal }, { code: 0, signal: null }, primary.stderr);
});

test("under automation a launch is an instance of its own", { timeout: 60000 }, async () => {
  const home = await isolated();
  const { primary } = await startPrimary(home.env);
  const port = await freePort();
  const automated = processes.start(LAUNCHER, [], { env: { ...home.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` } });
  await waitFor("the automated instance's own window", async () => {
    if (automated.exit) throw new Error(`it handed over and ended: ${JSON.stringify(automated.exit)}`);
    return (await visibleWindows(automated.child.pid)).length > 0;
  }, { timeoutMs: 20000 });
  assert.ok(isAlive(primary.child.pid));
});

test("the link scheme's desktop entry names the running executable and its icon", { timeout: 30000 }, async () => {
  const home = await isolated();
  await startPrimary(home.env);
  // Written off the main thread, icons first, the entry and the default handler last.
  const mimeappsFile = path.join(home.dirs.XDG_CONFIG_HOME, "mimeapps.list");
  await waitFor("the default handler", () => existsSync(mimeappsFile));
  const entry = readFileSync(path.join(home.dirs.XDG_DATA_HOME, "applications/com.orvello.installer.desktop"), "utf8");
  assert.match(entry, /^\[Desktop Entry\]$/m);
  assert.ok(entry.split("\n").includes(`Exec=${LAUNCHER} %u`), entry);
  assert.match(entry, /^MimeType=x-scheme-handler\/pimsey;$/m);
  assert.match(entry, /^Icon=com\.orvello\.installer$/m);
  // Run from the build tree, no system theme holds the icon: it goes into the user's, one file a size.
  for (const [size, file] of [["32x32", "32x32.png"], ["128x128", "128x128.png"], ["128x128@2", "128x128@2x.png"]]) {
    const copy = path.join(home.dirs.XDG_DATA_HOME, "icons/hicolor", size, "apps/com.orvello.installer.png");
    assert.ok(existsSync(copy) && readFileSync(copy).equals(readFileSync(path.join(ROOT, "assets/icons", file))), copy);
  }
  const mimeapps = readFileSync(mimeappsFile, "utf8");
  assert.match(mimeapps, /^\[Default Applications\]$/m);
  assert.match(mimeapps, /^x-scheme-handler\/pimsey=com\.orvello\.installer\.desktop$/m);
});
