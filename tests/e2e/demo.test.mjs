// The demonstration of `make demo` in the real window: demo/run.sh sets up its private home, its install
// source and the install command in the brand file as it does for `make demo`, and starts WebKitWebDriver
// in that environment; the session's launcher installs the stand-in agent at once. The road: the install
// script's output, the dashboard with the agent running, Stop and Start, Open Agent in Browser (a fake Chrome
// that records its address), the log dialog, Uninstall Agent from the tray, and Quit, after which the demo
// ends with nothing of it left running and its folders gone.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import {
  ROOT, LAUNCHER, Processes, waitFor, waitForPage, freePort, startSessionBus, launcherPids, busNameOf,
  clickTrayLabel, answerDialog, isAlive,
} from "./lib/harness.mjs";
import { attachSession } from "./lib/webdriver_attach.mjs";

const DEMO = path.join(ROOT, "demo/run.sh");
// The bounds are for a loaded machine; each wait ends as soon as its condition holds.
const LONG = 120000;

const processes = new Processes();
let scratch;
let demo;
let env;
let home;
let tmp;
let session;
let pid;
let bus;
let chromeRecord;
let callerHomeBefore;

const readText = (file) => (existsSync(file) ? readFileSync(file, "utf8") : "");

function bodyText() {
  return session.execute(`return document.body.innerText;`);
}

async function waitForText(text, timeoutMs = LONG) {
  try {
    await waitFor(`the page to show "${text}"`, async () => (await bodyText()).includes(text), { timeoutMs, intervalMs: 250 });
  } catch (error) {
    const shown = await bodyText().catch(() => "(the page did not answer)");
    throw new Error(`${error.message}; the page shows:\n${shown.slice(-1500)}\ndemo output:\n${demo.stderr.slice(-1500)}`);
  }
}

async function clickButton(label) {
  const found = await waitFor(`a button "${label}"`, () =>
    session.command("POST", "/element", {
      using: "xpath",
      value: `//button[normalize-space(.)=${JSON.stringify(label)} and not(@disabled)]`,
    }), { timeoutMs: LONG });
  await session.command("POST", `/element/${Object.values(found)[0]}/click`, {});
}

// The live stand-in: the port and process id of its pid file, when its process runs.
function agent() {
  for (const name of existsSync(tmp) ? readdirSync(tmp) : []) {
    const match = /^pimsey-master-(\d+)\.pid$/.exec(name);
    if (!match) continue;
    const id = Number(readText(path.join(tmp, name)).trim());
    if (isAlive(id)) return { port: Number(match[1]), pid: id };
  }
  return undefined;
}

function commandLine(id) {
  return readFileSync(`/proc/${id}/cmdline`, "utf8").split("\0").slice(0, -1);
}

// The launcher signals only processes whose command line is the agent's: the program orvello or pimsey with
// the argument server, or an interpreter whose first argument that is not an option is such a program.
function isAgentCommandLine(args) {
  const named = (arg) => ["orvello", "pimsey"].includes(path.basename(arg ?? ""));
  if (named(args[0])) return args[1] === "server";
  const script = args.findIndex((arg, i) => i > 0 && !arg.startsWith("-"));
  return script > 0 && named(args[script]) && args[script + 1] === "server";
}

// The paths under `dir` that name the launcher, at most `depth` levels down, without following links (nor
// entering the test's own folder, or a checkout's .git and node_modules).
function launcherPaths(dir, depth = 6) {
  if (depth === 0) return [];
  let entries;
  try {
    entries = readdirSync(dir, { withFileTypes: true });
  } catch {
    return [];
  }
  return entries.flatMap((entry) => {
    const full = path.join(dir, entry.name);
    const own = /orvello|pimsey/i.test(entry.name) ? [full] : [];
    const enter = entry.isDirectory() && full !== scratch && !["node_modules", ".git"].includes(entry.name);
    return enter ? [...own, ...launcherPaths(full, depth - 1)] : own;
  });
}

// Every process whose environment holds the demo's home, whatever it runs.
function processesInHome() {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) found.push(Number(entry));
    } catch {}
  }
  return found.filter(isAlive);
}

before(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), "orvello-demo-test-"));
  callerHomeBefore = launcherPaths(process.env.HOME);
  const fakeBin = path.join(scratch, "fake-bin");
  mkdirSync(fakeBin);
  // Chrome is what the launcher opens the dashboard with; this one only records the address.
  chromeRecord = path.join(scratch, "chrome.record");
  writeFileSync(path.join(fakeBin, "google-chrome-stable"), `#!/bin/sh\nprintf '%s\\n' "$*" >> ${JSON.stringify(chromeRecord)}\n`,
    { mode: 0o755 });
  const address = await startSessionBus(processes);
  env = {
    ...process.env,
    // The demo's folders go under the scratch folder, which this test removes whatever happens.
    TMPDIR: scratch,
    DBUS_SESSION_BUS_ADDRESS: address,
    PATH: `${fakeBin}:${process.env.PATH}`,
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    NO_AT_BRIDGE: "1",
  };
  delete env.WEBKIT_INSPECTOR_SERVER;
  const port = await freePort();
  // Other suites' agents may run beside this one on the machine.
  demo = processes.start(DEMO, [`--launcher=${LAUNCHER}`, `--webdriver=${port}`, "--ignore-other-agents"], { env });
  home = await waitFor("the demo's private home", () => {
    if (demo.exit) throw new Error(`the demo ended: ${JSON.stringify(demo.exit)}\n${demo.stderr}`);
    return /private home: +(\S+)/.exec(demo.stdout)?.[1];
  }, { timeoutMs: 60000 });
  tmp = path.join(path.dirname(home), "tmp");
  session = await attachSession(`http://127.0.0.1:${port}`, { binary: LAUNCHER });
  await waitForPage(session, { timeoutMs: LONG });
  [pid] = await waitFor("the launcher's process", () => {
    const pids = launcherPids(home);
    return pids.length > 0 ? pids : undefined;
  }, { timeoutMs: LONG });
  bus = await waitFor("the launcher on the session bus", () => busNameOf(pid, env), { timeoutMs: LONG });
});

after(async () => {
  await session?.close();
  if (demo && !demo.exit) {
    demo.child.kill("SIGTERM");
    await waitFor("the demo to end", () => demo.exit, { timeoutMs: 60000 }).catch(() => {});
  }
  await processes.stopAll();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test("the brand file's command installs the stand-in from the local source, and the dashboard shows it running", { timeout: 240000 }, async () => {
  await waitForText("Agent Service is Running");
  const log = readText(path.join(tmp, "orvello_install.log"));
  // The script's own lines, their colours stripped, between the launcher's steps.
  for (const line of ["==> Checking requirements", "[+] Installed ~/.local/bin/orvello", "==> install.sh exited with code 0"]) {
    assert.ok(log.includes(`] ${line}`), `the installer log has "${line}":\n${log}`);
  }
  assert.match(demo.stderr, /demo source: GET \/install\.sh\n/);

  const running = agent();
  assert.ok(running, "a live pid file");
  const args = commandLine(running.pid);
  assert.ok(isAgentCommandLine(args), args.join(" "));
  assert.ok(args.includes(path.join(home, ".local/bin/orvello")), args.join(" "));
  const page = await (await fetch(`http://127.0.0.1:${running.port}/`)).text();
  assert.match(page, /Orvello agent/);
  assert.match(page, new RegExp(`>${running.pid}<`), "the page names the process");
});

test("Stop ends the stand-in and removes its pid file, Start runs a new one", { timeout: 240000 }, async () => {
  const first = agent();
  assert.ok(first, "a live pid file");
  await clickButton("Stop Server");
  await waitForText("Agent Server is stopped");
  await waitFor("the stand-in to end", () => !isAlive(first.pid) && agent() === undefined, { timeoutMs: LONG });
  assert.deepEqual(readdirSync(tmp).filter((n) => n.startsWith("pimsey-master-")), []);

  await clickButton("Start Server");
  await waitForText("Agent Service is Running");
  const second = agent();
  assert.ok(second && second.pid !== first.pid, JSON.stringify({ first, second }));
});

test("Open Agent in Browser opens the stand-in's page, and Show Log shows the stand-in's log", { timeout: 240000 }, async () => {
  const running = agent();
  await clickButton("Open Agent in Browser");
  const [address] = await waitFor("the fake Chrome to be started", () => {
    const lines = readText(chromeRecord).split("\n").filter(Boolean);
    return lines.length > 0 ? lines : undefined;
  }, { timeoutMs: LONG });
  assert.equal(address, `http://127.0.0.1:${running.port}`);
  assert.match(await (await fetch(address)).text(), /demo stand-in/);

  await clickTrayLabel(bus, "Show Log", env);
  const shown = await waitFor("the log dialog with the stand-in's lines", async () => {
    const text = await session.execute(`const m = document.querySelector(".log-modal"); return m ? m.innerText : "";`);
    return text.includes(`serving http://127.0.0.1:${running.port}/`) && text;
  }, { timeoutMs: LONG, intervalMs: 250 });
  assert.match(shown, /pimsey-\d{8}\.log/);
  assert.match(shown, /received SIGTERM: stopping/, "the stop before is in the log too");
  await clickButton("Close");
});

test("Uninstall Agent in the tray stops the stand-in and removes it with its data", { timeout: 240000 }, async () => {
  const running = agent();
  await clickTrayLabel(bus, "Uninstall Agent", env);
  await answerDialog(pid, "Are you sure you want to uninstall?", "alt+o");
  await waitForText("Uninstall completed successfully!");
  assert.match(demo.stderr, /demo source: GET \/pimsey-ai\/orvello\/main\/scripts\/uninstall\.sh\n/);
  await waitFor("the stand-in to end", () => !isAlive(running.pid), { timeoutMs: LONG });
  for (const gone of [".local/bin/orvello", ".local/lib/orvello", ".pimsey"]) {
    assert.equal(existsSync(path.join(home, gone)), false, gone);
  }
  assert.doesNotMatch(readText(path.join(home, ".profile")), /\.local\/bin/);
});

test("Quit ends the demo: nothing it started still runs, its folders are gone, and the caller's home has none of it", { timeout: 240000 }, async () => {
  const root = path.dirname(home);
  await clickTrayLabel(bus, "Quit", env);
  // Polled rather than raced with a timer, which would keep the test process up for all of its bound.
  const end = await waitFor("the demo to end", () => demo.exit, { timeoutMs: LONG, intervalMs: 100 });
  assert.deepEqual({ code: end.code, signal: end.signal }, { code: 0, signal: null }, demo.stderr);
  assert.deepEqual(processesInHome(), []);
  assert.equal(existsSync(root), false, root);
  const source = /install source: +(\S+)/.exec(demo.stdout)[1];
  await assert.rejects(fetch(source), "the install source has stopped");
  assert.deepEqual(launcherPaths(process.env.HOME), callerHomeBefore);
  assert.match(demo.stdout, /Demo ended/);
});
