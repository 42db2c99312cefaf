// Quit from the application menu while a worker waits for the main thread: the start-up worker, having
// started the agent and found its pid file, takes the keep-awake assertion, whose session part runs on the
// main thread; the main thread is held stopped meanwhile (traced, while the launcher's other threads run on),
// and Quit is chosen during that time. The launcher must still stop the agent and end.
//
// Every step waits for what it needs rather than for a time: the agent never writes its pid file, the test
// writes it once the main thread is blocked; the menus are rebuilt only on a change of state, so Quit is
// selected once the page and the workers have nothing left to change; the main thread is let go only once
// the worker's wait is seen in its thread's system call.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import {
  chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, renameSync, symlinkSync, writeFileSync,
} from "node:fs";
import path from "node:path";

import {
  CLOSED_HOSTS, ROOT, LAUNCHER, Processes, WebDriverSession, privateEnv, waitFor, waitForPage, launcherPids, isAlive,
  shownWindows, focusWindow, pressKeys, busNameOf, trayMenuEntries, sleep,
} from "./lib/harness.mjs";
import { holdThread } from "./lib/hold.mjs";

const FAKE_AGENT = path.join(ROOT, "tests/fixtures/fake_agent/fake_agent.py");
// System call numbers: the sleep of a polling worker, and the futex wait of one that waits for the main thread.
const SYSCALLS = { x64: { sleep: "230", futex: "202" }, arm64: { sleep: "115", futex: "98" } }[process.arch];

const processes = new Processes();
let home;
let session;
let held;
let agentPid;

after(async () => {
  await session?.close();
  await processes.stopAll();
  // An agent that outlived a failed run; only while its process still runs the agent.
  try {
    if (agentPid && readFileSync(`/proc/${agentPid}/cmdline`, "utf8").includes("orvello")) process.kill(agentPid, "SIGTERM");
  } catch {}
  await held?.release().catch(() => {});
  home?.cleanup();
});

const pidFiles = () => readdirSync(home.dirs.TMPDIR).filter((n) => /^pimsey-master-\d+\.pid$/.test(n));

// The system call that each thread of process `pid` but its main thread is in, by thread id.
function threadSyscalls(pid) {
  const calls = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    if (Number(tid) === pid) continue;
    try {
      calls.set(tid, readFileSync(`/proc/${pid}/task/${tid}/syscall`, "utf8").split(" ")[0].trim());
    } catch {}
  }
  return calls;
}

// Runs a command from the page and waits for its answer: the launcher takes the page's messages in order,
// so everything the page sent before has been handled by then.
const pageRoundTrip = (what) =>
  session.execute(`await window.orvello.invoke("write_log", { msg: ${JSON.stringify(what)} }); return true;`);

test("Quit from the application menu while the start-up worker waits for the main thread",
  { timeout: 120000 }, async () => {
    assert.ok(SYSCALLS, `no system call numbers for ${process.arch}`);
    home = privateEnv({ SHELL: "/bin/bash", FAKE_AGENT_MODE: "no-pidfile", ...CLOSED_HOSTS });
    const state = path.join(home.root, "agent");
    mkdirSync(state);
    home.env.FAKE_AGENT_STATE_DIR = state;
    // The agent is installed: the start-up worker starts it through the login shell.
    mkdirSync(path.join(home.dirs.HOME, "bin"));
    symlinkSync(FAKE_AGENT, path.join(home.dirs.HOME, "bin/orvello"));
    writeFileSync(path.join(home.dirs.HOME, ".bash_profile"), 'export PATH="$HOME/bin:$PATH"\n');
    // WebKitWebDriver starts the launcher; a wrapper of ours in between keeps its exit status.
    const status = path.join(home.root, "exit-status");
    const wrapper = path.join(home.root, "launcher.sh");
    writeFileSync(wrapper, `#!/bin/sh\n${JSON.stringify(LAUNCHER)} "$@"\necho $? > ${JSON.stringify(status)}\n`);
    chmodSync(wrapper, 0o755);

    session = await WebDriverSession.start(processes, { env: home.env, binary: wrapper });
    await waitForPage(session);
    const pid = await waitFor("the launcher's process", () => launcherPids(home.dirs.HOME)[0]);
    // The worker marked itself busy (a menu rebuild) before it started the agent, and now looks for the
    // agent's pid file every half second.
    const [, pidText, portText] = await waitFor("the agent to start",
      () => /^(\d+) (\d+)\n/.exec(existsSync(path.join(state, "starts")) ? readFileSync(path.join(state, "starts"), "utf8") : ""),
      { timeoutMs: 30000 });
    agentPid = Number(pidText);
    assert.deepEqual(pidFiles(), [], "the agent writes no pid file of its own");

    // The page's own rebuilds (its language, then its screen for "initial-state") are behind it once it
    // shows the dashboard and has had an answer to a later command.
    await waitFor("the dashboard", () => session.execute(`return document.querySelector(".celebrate") !== null;`),
      { timeoutMs: 30000 });
    await pageRoundTrip("[e2e] the page is settled");
    const bus = await waitFor("the launcher's bus name", () => busNameOf(pid, home.env));
    // The tray's menu is exported a moment after the page's first screen.
    const itemsBefore = await waitFor("the tray menu on the bus",
      async () => (await trayMenuEntries(bus, home.env)).map((e) => e.id));
    assert.ok(itemsBefore.length > 0, "the tray menu is exported");

    // The application menu opens with F10 on its first item; Up wraps round to its last, Quit.
    const [windowId] = await waitFor("the window", async () => {
      const found = await shownWindows(pid);
      return found.length > 0 ? found : undefined;
    });
    await focusWindow(windowId);
    await pressKeys("F10");
    await waitFor("the application menu to open", async () => (await shownWindows(pid)).length > 1);
    await pressKeys("Up");

    // The worker sleeps between its looks for the pid file; a thread that slept and now waits on a futex
    // while the main thread is blocked waits for the main thread.
    // (It is awake only for moments; a few looks apart make sure that one finds it asleep.)
    const sleepers = new Set();
    for (let i = 0; i < 5; ++i) {
      for (const [tid, call] of threadSyscalls(pid)) if (call === SYSCALLS.sleep) sleepers.add(tid);
      await sleep(60);
    }

    // A rebuild would drop the selection; every rebuild renumbers the tray's items too, so the same ids
    // as before F10 mean that no rebuild came up to this look-up. (The look-up travels over D-Bus, not
    // behind the key presses, so this turns a rebuild into a clear failure only where it can see one.)
    assert.deepEqual((await trayMenuEntries(bus, home.env)).map((e) => e.id), itemsBefore,
      "nothing rebuilt the menus while Quit was being selected");
    assert.ok((await shownWindows(pid)).length > 1, "the application menu is still open");

    // The block: the main thread is stopped until the test lets it go. Return waits in the window's queue
    // and is the first thing the main thread takes up afterwards.
    held = await holdThread(pid);
    await pressKeys("Return");
    const pidFile = path.join(home.dirs.TMPDIR, `pimsey-master-${portText}.pid`);
    const partial = path.join(home.dirs.TMPDIR, ".e2e-pid-file");
    writeFileSync(partial, `${agentPid}\n`);
    renameSync(partial, pidFile);
    // Waiting, not a moment's contention for a lock: the same thread in two looks in a row.
    let waitingBefore = new Set();
    await waitFor("a worker to wait for the main thread", () => {
      const calls = threadSyscalls(pid);
      const waiting = new Set([...sleepers].filter((tid) => calls.get(tid) === SYSCALLS.futex));
      const steady = [...waiting].some((tid) => waitingBefore.has(tid));
      waitingBefore = waiting;
      return steady;
    }, { timeoutMs: 10000, intervalMs: 20 });
    assert.ok(isAlive(pid), "Quit is not taken up while the main thread is blocked");
    assert.deepEqual(pidFiles(), [path.basename(pidFile)], "the agent is still up");

    const holding = held;
    held = undefined;
    await holding.release();
    await waitFor("the launcher to end", () => !isAlive(pid), { timeoutMs: 30000 });
    await waitFor("its exit status", () => existsSync(status));
    assert.equal(readFileSync(status, "utf8").trim(), "0");
    await waitFor("the agent to be stopped", () => pidFiles().length === 0 && !isAlive(agentPid), { timeoutMs: 10000 });
  });
