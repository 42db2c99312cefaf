// The page comes back when its web process is killed: the launcher loads it again, commands are answered,
// and the page takes its first screen afresh. (When the reloading ends is the core's PageRecoveryTest: a
// loss there must come to a page that runs, since WebKit does not report a process that dies before its
// page has started to load, and nothing outside the page can tell when a new page runs.)
//
// WebDriver ends its session when the page's process goes, so what the new page does is read from the
// launcher's side: the page tells the launcher which screen it shows ("set_ui_phase"), and the tray
// menu's Start is disabled exactly while that is the command screen. A fresh page reaches the command
// screen only once its "get_initial_state" has been answered (the start-up's own "initial-state" event
// went to the old page).
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";

import {
  CLOSED_HOSTS, Processes, WebDriverSession, privateEnv, waitFor, waitForPage, launcherPids, windowsTitled,
  startSessionBus, busNameOf, trayMenuEntries, webProcesses,
} from "./lib/harness.mjs";

const processes = new Processes();
const homes = [];

after(async () => {
  await processes.stopAll();
  for (const home of homes) home.cleanup();
});

async function launch() {
  const address = await startSessionBus(processes);
  const home = privateEnv({ ...CLOSED_HOSTS, DBUS_SESSION_BUS_ADDRESS: address });
  homes.push(home);
  const session = await WebDriverSession.start(processes, { env: home.env });
  await waitForPage(session);
  const pid = await waitFor("the launcher's process", () => launcherPids(home.dirs.HOME)[0]);
  const bus = await waitFor("the launcher on the session bus", () => busNameOf(pid, home.env));
  const startEnabled = async () => (await trayMenuEntries(bus, home.env)).find((e) => e.label === "Start")?.enabled;
  return { home, session, pid, startEnabled };
}

const installerLog = (home) => {
  const file = path.join(home.dirs.TMPDIR, "orvello_install.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
};

// Kills the page's one web process; returns its pid.
async function killWebProcess(pid) {
  const [web] = await waitFor("the web process", () => {
    const found = webProcesses(pid);
    return found.length === 1 ? found : undefined;
  });
  process.kill(web, "SIGKILL");
  return web;
}

const bodyText = (session) => session.execute(`return document.body.innerText;`);

test("a killed web process is replaced and the page starts afresh", { timeout: 120000 }, async () => {
  const { home, session, pid, startEnabled } = await launch();
  await waitFor("the command screen", async () => (await bodyText(session)).includes("Ready to install"), {
    timeoutMs: 30000,
  });
  await waitFor("Start disabled on the command screen", async () => (await startEnabled()) === false);
  // Another screen as far as the launcher knows, so that the new page's return to the command screen shows.
  await session.execute(`return await window.orvello.invoke("set_ui_phase", { phase: "installing" });`);
  await waitFor("Start enabled off the command screen", async () => (await startEnabled()) === true);

  const killed = await killWebProcess(pid);
  await waitFor("a new web process", () => {
    const found = webProcesses(pid);
    return found.length === 1 && found[0] !== killed;
  }, { timeoutMs: 30000 });
  await waitFor("the new page on the command screen", async () => (await startEnabled()) === false, {
    timeoutMs: 30000,
  });
  assert.match(installerLog(home), /\] the window's web process ended \(crashed\); reloading the page\n/);
  assert.equal((await windowsTitled(pid, "Orvello")).length, 1, "no error dialog");
});
