// The release launcher for about a minute under Valgrind's memcheck, on a desktop without a tray host (a
// session bus of its own, with no StatusNotifierWatcher on it, so the tray falls back to its X11 status
// icon): its window and page come up, the tray's items are clicked through the menu it exports, the page
// runs commands, the window is closed (minimised, for want of a tray host that shows the icon) and shown
// again, and Quit ends it. Any
// invalid memory access memcheck sees in the launcher's process - in our code or in a library we drive -
// fails the test, bar the reports of tools/valgrind/launcher.supp.
//
// Only the launcher's own process is traced (--trace-children=no): WebKit's web and network processes are
// WebKit's programs, started by it, not code we drive; under memcheck as well they would slow the page
// several times over without watching any call of ours. Uninitialised values are not tracked
// (--undef-value-errors=no): X, fontconfig and cairo write padding and partly set buffers by design, and
// what this run is for are reads and writes of memory the process has no right to touch. Leaks are the
// sanitized C++ tests' business.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";

import {
  CLOSED_HOSTS, LAUNCHER, ROOT, Processes, WebDriverSession, privateEnv, waitFor, waitForPage, sleep, startSessionBus,
  busNameOf, trayMenuEntries, clickTrayLabel, visibleWindows, closeWindow, isAlive, toolEnv,
} from "../e2e/lib/harness.mjs";

const SUPPRESSIONS = path.join(ROOT, "tools/valgrind/launcher.supp");
// How long the launcher runs before Quit, counted from when its page is up: long enough for the
// tray's fallback and the page's own timers to have run more than once.
const RUN_MS = 60000;
// Valgrind's start-up of a GTK and WebKit program and its slowed first page take most of this.
const START_MS = 180000;

const processes = new Processes();
let home;
let session;
let bus;
let pid;
let log;
let ready;

// The memcheck process running the launcher under `home` (its command line names the launcher).
function memcheckPid() {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      if (!args.includes(LAUNCHER) || !args[0].includes("valgrind")) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (environ.includes(`HOME=${home.dirs.HOME}`)) return Number(entry);
    } catch {}
  }
  return undefined;
}

function gdbusCall(args) {
  return execFileSync("gdbus", ["call", "--session", ...args], { env: toolEnv(home.env), encoding: "utf8", timeout: 10000 });
}

function entry(label) {
  return trayMenuEntries(bus, home.env).then((entries) => entries.find((e) => e.label === label));
}

// The errors of a memcheck log: each report's text, its stack and the suppression valgrind proposes.
function memcheckErrors(text) {
  const blocks = [];
  let current = null;
  for (const line of text.split("\n")) {
    const m = /^==\d+== (.*)$/.exec(line);
    if (m && m[1] === "") {
      if (current) blocks.push(current);
      current = null;
      continue;
    }
    if (m && current === null && /^(Invalid |Mismatched |Syscall param .*unaddressable|Source and destination overlap|Jump to the invalid|Argument '.*' of function .* has a fishy|Process terminating)/.test(m[1])) {
      current = [line];
      continue;
    }
    if (current) current.push(line);
  }
  if (current) blocks.push(current);
  return blocks.map((b) => b.join("\n"));
}

before(async () => {
  const address = await startSessionBus(processes);
  home = privateEnv({ ...CLOSED_HOSTS, DBUS_SESSION_BUS_ADDRESS: address });
  // Beside the binary, so that it outlives the run: it holds the stacks and the proposed suppressions.
  log = path.join(path.dirname(LAUNCHER), "memcheck.log");
  const valgrind = execFileSync("sh", ["-c", "command -v valgrind"], { encoding: "utf8" }).trim();
  assert.ok(existsSync(SUPPRESSIONS), SUPPRESSIONS);
  session = await WebDriverSession.start(processes, {
    env: home.env,
    binary: valgrind,
    args: [
      "--tool=memcheck", "--trace-children=no", "--undef-value-errors=no", "--leak-check=no",
      "--num-callers=40", "--gen-suppressions=all", `--suppressions=${SUPPRESSIONS}`, `--log-file=${log}`,
      LAUNCHER,
    ],
    startTimeoutMs: START_MS,
  });
  await waitForPage(session, { timeoutMs: START_MS });
  ready = Date.now();
  pid = await waitFor("the launcher's process under memcheck", memcheckPid);
  bus = await waitFor("the launcher on the session bus", () => busNameOf(pid, home.env), { timeoutMs: 60000 });
});

after(async () => {
  await session?.close();
  await processes.stopAll();
  home?.cleanup();
});

test("a minute of the release launcher under memcheck shows no invalid memory access", { timeout: START_MS + RUN_MS + 240000 }, async () => {
  // No tray host: nobody owns the watcher's name on this bus.
  assert.match(gdbusCall(["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
    "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"]), /\(false,\)/);

  const slow = { timeoutMs: 60000, intervalMs: 250 };
  // The first screen, drawn from the launcher's answers.
  await waitFor("the command screen", async () =>
    (await session.execute(`return document.body.innerText;`)).includes("Ready to install"), slow);
  const [windowId] = await waitFor("the launcher's window", async () => {
    const shown = await visibleWindows(pid);
    return shown.length > 0 ? shown : undefined;
  }, slow);
  await waitFor("the full tray menu", () => entry("Reset Data"), slow);

  // The language, through the tray: both menus and the page are rebuilt.
  await clickTrayLabel(bus, "中文", home.env);
  await waitFor("the Chinese menu", () => entry("显示窗口"), slow);
  await waitFor("the page in Chinese", async () =>
    (await session.execute(`return localStorage.getItem("pimsey_lang");`)) === "zh", slow);
  await clickTrayLabel(bus, "English", home.env);
  await waitFor("the English menu", () => entry("Show"), slow);

  // A setting flipped on and off: its file is written and removed from a worker thread.
  const autostart = path.join(home.dirs.XDG_CONFIG_HOME, "autostart", "com.orvello.installer.desktop");
  for (const on of [true, false]) {
    await clickTrayLabel(bus, "Launch at Startup", home.env);
    await waitFor(`the start-at-login entry ${on ? "written" : "removed"}`, () => existsSync(autostart) === on, slow);
  }

  // Commands from the page, answered by the launcher.
  const answers = await session.execute(`
    const version = await window.orvello.invoke("get_installer_version");
    await window.orvello.invoke("write_log", { msg: "memcheck run" });
    await window.orvello.invoke("set_ui_phase", { phase: "cmd-input" });
    return { version };`);
  assert.equal(typeof answers.version, "string");

  // The window closed and shown again from the tray menu, so that memcheck watches the close and show paths.
  // With no tray host to lead back to it, the closed window is minimised rather than hidden; with no window
  // manager here, nothing takes it off the screen or sets its state, so there is nothing to see of either:
  // what they did wrong shows in memcheck's report.
  await closeWindow(windowId);
  await clickTrayLabel(bus, "Show", home.env);

  // The rest of the minute idle, as a launcher mostly is; then Quit, so that memcheck reports in full.
  const left = ready + RUN_MS - Date.now();
  if (left > 0) await sleep(left);
  assert.ok(isAlive(pid), "the launcher is still running");
  await clickTrayLabel(bus, "Quit", home.env);
  await waitFor("the launcher to end", () => !isAlive(pid), slow);
  const text = await waitFor("memcheck's summary", () => {
    const t = existsSync(log) ? readFileSync(log, "utf8") : "";
    return /ERROR SUMMARY: \d+ errors/.test(t) ? t : undefined;
  }, slow);

  const errors = memcheckErrors(text);
  const summary = /ERROR SUMMARY: (\d+) errors from (\d+) contexts \(suppressed: (\d+) from (\d+)\)/.exec(text);
  console.log(`memcheck: ${summary[0]}; the launcher ran ${((Date.now() - ready) / 1000).toFixed(0)} s after its page was up`);
  assert.deepEqual(errors, [], `memcheck reports in the launcher (log: ${log}):\n${errors.join("\n\n")}`);
  assert.ok(summary, "memcheck's summary line");
  assert.equal(summary[1], "0", `memcheck counted errors (log: ${log})`);
});
