// The launcher's lifetime as the desktop sees it, without automation: closing hides (beside a tray
// host), a second launch hands over to the running instance and ends, signals end the process with 0,
// the scripts it started and their folders end with it, and the deep-link desktop entry is in place. Each test runs its own
// session bus so no instance meets another test's.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, rmSync } from "node:fs";
import path from "node:path";

import {
  LAUNCHER, ROOT, Processes, privateEnv, waitFor, exitOf, isAlive, visibleWindows, closeWindow, freePort, busNameOf,
  trayMenuItems, clickTrayItem, startSessionBus, shownWindows, windowNames, CLOSED_HOSTS,
} from "./lib/harness.mjs";
import { BrandHost } from "./lib/brand_host.mjs";
import { startTrayHost } from "./lib/tray_host.mjs";

let processes;
let homes = [];

let leftovers = [];

// A process's command line, or null once it is gone.
const commandLine = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8");
  } catch {
    return null;
  }
};

afterEach(async () => {
  // Only while the id still names the process that was seen: an id that ended may have been given again.
  for (const { pid, cmdline } of leftovers) {
    try {
      if (cmdline !== null && commandLine(pid) === cmdline) process.kill(pid, "SIGKILL");
    } catch {}
  }
  leftovers = [];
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

// Closing hides the window only while a tray host shows the icon that leads back to it; without one it is
// minimised (window_reachable.test.mjs).
test("closing hides the window beside a tray host, a second launch shows it again and ends", { timeout: 60000 }, async () => {
  const home = await isolated();
  await startTrayHost(processes, home.env, "black");
  // Arguments GApplication does not know must not keep the launcher from starting.
  const { primary, windowId } = await startPrimary(home.env, ["--brand-name=acme", "--no-such-option"]);
  const pid = primary.child.pid;
  // A close hides the window only once the icon that leads back to it is on the host's bar (it is put
  // there a moment after the first screen); before, it minimises it.
  await waitFor("the icon on the host's bar", () => /a tray host shows the tray icon: yes/.test(primary.stdout));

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

// Folders of the tray's in the runtime folder (it keeps its icon in memory; none may be left there).
function trayFolders(home) {
  return readdirSync(home.dirs.XDG_RUNTIME_DIR).filter((name) => name.startsWith("orvello-tray-"));
}

test("SIGTERM, SIGINT and SIGHUP end the launcher with exit code 0 and leave nothing of the tray", { timeout: 90000 }, async () => {
  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
    const home = await isolated();
    const { primary } = await startPrimary(home.env);
    const bus = await waitFor("the launcher on the session bus", () => busNameOf(primary.child.pid, home.env));
    await waitFor("the tray menu", async () => (await trayMenuItems(bus, home.env)).some((item) => item.label === "Quit"));
    primary.child.kill(signal);
    const end = await exitOf(primary, 15000);
    assert.deepEqual({ signal, code: end.code, by: end.signal }, { signal, code: 0, by: null }, primary.stderr);
    assert.deepEqual(trayFolders(home), [], signal);
    await processes.stopAll();
  }
});

test("Quit in the tray menu ends the launcher with exit code 0 and leaves nothing of the tray", { timeout: 60000 }, async () => {
  const home = await isolated();
  const { primary } = await startPrimary(home.env);
  const bus = await waitFor("the launcher on the session bus", () => busNameOf(primary.child.pid, home.env));
  const quit = await waitFor("the tray menu's Quit", async () =>
    (await trayMenuItems(bus, home.env)).find((item) => item.label === "Quit"));
  await clickTrayItem(bus, quit.id, home.env);
  const end = await exitOf(primary, 15000);
  assert.deepEqual({ code: end.code, signal: end.signal }, { code: 0, signal: null }, primary.stderr);
  assert.deepEqual(trayFolders(home), []);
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

// An install script that starts a helper of its own and then waits for it, telling the test both ids;
// `onTerm` first sets what it does on SIGTERM.
const lingeringScript = (onTerm = []) => [
  ...onTerm,
  "sleep 300 &",
  'echo $! > "$HOME/helper.pid"',
  'echo $$ > "$HOME/script.pid.part" && mv "$HOME/script.pid.part" "$HOME/script.pid"',
  "wait",
  "",
].join("\n");

// The ids of a lingering script and its helper once it has written them.
function scriptIds(home) {
  const file = (name) => path.join(home.dirs.HOME, name);
  if (!existsSync(file("script.pid"))) return undefined;
  const ids = ["script.pid", "helper.pid"].map((name) => Number(readFileSync(file(name), "utf8").trim()));
  for (const name of ["script.pid", "helper.pid"]) rmSync(file(name));
  return ids;
}

// A host that serves `script` as the install script.
const scriptHost = (script) => async () => {
  const host = new BrandHost(() => script);
  await host.start();
  return { address: host.address, stop: () => host.stop() };
};

// The running programs named `program` with `arg` among their arguments.
function processesOf(program, arg) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const [name, ...args] = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      if (path.basename(name) === program && args.includes(arg) && isAlive(Number(entry))) found.push(Number(entry));
    } catch {}
  }
  return found;
}

// Each case: a host, and once the launcher has got that far, the ids of what it runs for the host.
const RUNNING_WORK = [
  {
    what: "an install script and the helper it started",
    host: scriptHost(lingeringScript()),
    running: scriptIds,
  },
  {
    // Asked to end before anything is killed, it has cleaned up by the time the launcher has ended.
    what: "an install script that cleans up on SIGTERM",
    host: scriptHost(lingeringScript([`trap 'echo cleaned > "$HOME/cleaned"; exit 0' TERM`])),
    running: scriptIds,
    afterExit: (home) => {
      const marker = path.join(home.dirs.HOME, "cleaned");
      assert.ok(existsSync(marker), "the script was asked to end before it was killed");
      assert.equal(readFileSync(marker, "utf8"), "cleaned\n");
      rmSync(marker);
    },
  },
  {
    what: "an install script that ignores SIGTERM",
    host: scriptHost(lingeringScript(["trap '' TERM"])),
    running: scriptIds,
  },
  {
    what: "a download that never ends",
    host: async () => {
      const host = new BrandHost(() => "echo partial\n", { stall: true });
      await host.start();
      return { address: host.address, stop: () => host.stop() };
    },
    running: (home, host) => {
      const curl = processesOf("curl", `http://${host.address}/install.sh`);
      return curl.length > 0 ? curl : undefined;
    },
  },
];

for (const work of RUNNING_WORK) {
  test(`${work.what}: ended with the launcher; a killed launcher's folder goes at the next start`,
    { timeout: 120000 }, async (t) => {
      const host = await work.host();
      try {
        const home = await isolated(CLOSED_HOSTS);
        const args = ["--start-install", `--script-url=http://${host.address}/install.sh`];
        const folders = () => readdirSync(home.dirs.TMPDIR).filter((name) => name.startsWith("orvello-install-"));
        // Starts the launcher and waits until the work runs; the ids of its processes.
        const startWorking = async () => {
          const launcher = processes.start(LAUNCHER, args, { env: home.env });
          const ids = await waitFor(work.what, () => {
            if (launcher.exit) throw new Error(`the launcher ended: ${JSON.stringify(launcher.exit)} ${launcher.stderr}`);
            return work.running(home, host);
          }, { timeoutMs: 60000 });
          leftovers.push(...ids.map((pid) => ({ pid, cmdline: commandLine(pid) })));
          assert.ok(ids.every(isAlive));
          assert.equal(folders().length, 1, "the private folder");
          return { launcher, ids };
        };

        // Ended by the system: what it started goes with the launcher, and so does the folder.
        const ended = await startWorking();
        const quitAt = Date.now();
        ended.launcher.child.kill("SIGTERM");
        const exit = await exitOf(ended.launcher, 15000);
        t.diagnostic(`the launcher ended ${Date.now() - quitAt} ms after SIGTERM`);
        assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, ended.launcher.stderr);
        work.afterExit?.(home);
        assert.deepEqual(folders(), [], "the private folder is removed on exit");
        await waitFor("its processes to end", () => !ended.ids.some(isAlive), { timeoutMs: 10000 });

        // Killed outright: nothing runs its exit, so the folder stays until the next launcher starts.
        const killed = await startWorking();
        killed.launcher.child.kill("SIGKILL");
        await exitOf(killed.launcher, 15000);
        for (const pid of killed.ids) process.kill(pid, "SIGKILL");
        assert.equal(folders().length, 1);
        const leftover = path.join(home.dirs.TMPDIR, folders()[0]);
        const next = processes.start(LAUNCHER, [], { env: home.env });
        await waitFor("the leftover folder to be removed", () => {
          if (next.exit) throw new Error(`the launcher ended: ${JSON.stringify(next.exit)} ${next.stderr}`);
          return folders().length === 0;
        }, { timeoutMs: 30000 });
        // The next launcher's installer log names the folder it took away.
        const log = () => readFileSync(path.join(home.dirs.TMPDIR, "orvello_install.log"), "utf8");
        const line = `] [startup] removed leftover folder ${leftover}\n`;
        await waitFor("the removal in the installer log", () => log().includes(line), { timeoutMs: 10000 });
      } finally {
        await host.stop();
      }
    });
}
