// Quit from the application menu while a worker waits for the main thread: the start-up worker, having
// started the agent, takes the keep-awake assertion, whose session part runs on the main thread; the main
// thread is held stopped meanwhile (traced, while the launcher's other threads run on), and Quit is chosen
// during that time. The launcher must still stop the agent and end.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";

import {
  CLOSED_HOSTS, ROOT, LAUNCHER, Processes, WebDriverSession, privateEnv, waitFor, waitForPage, launcherPids, isAlive,
  shownWindows, focusWindow, pressKeys, sleep,
} from "./lib/harness.mjs";

const FAKE_AGENT = path.join(ROOT, "tests/fixtures/fake_agent/fake_agent.py");
// Seconds the agent waits before it writes its pid file, so the test can line the freeze up with it.
const AGENT_DELAY_S = 6;

const processes = new Processes();
let home;
let session;
let held;

after(async () => {
  await session?.close();
  await processes.stopAll();
  for (const name of home && existsSync(home.dirs.TMPDIR) ? readdirSync(home.dirs.TMPDIR) : []) {
    if (!/^pimsey-master-\d+\.pid$/.test(name)) continue;
    try {
      process.kill(Number(readFileSync(path.join(home.dirs.TMPDIR, name), "utf8").trim()), "SIGTERM");
    } catch {}
  }
  await held?.release().catch(() => {});
  home?.cleanup();
});

const HOLD_THREAD = path.join(ROOT, "tests/e2e/lib/hold_thread.py");

// Stops one thread of a process, its other threads running on, until release() is called.
async function holdThread(tid) {
  const holder = spawn("python3", [HOLD_THREAD, String(tid)], { stdio: ["pipe", "pipe", "pipe"] });
  let output = "";
  let errors = "";
  holder.stdout.on("data", (d) => { output += d; });
  holder.stderr.on("data", (d) => { errors += d; });
  const ended = new Promise((resolve) => holder.on("exit", resolve));
  await Promise.race([
    waitFor("the thread to be held", () => output.includes("held\n"), { timeoutMs: 10000 }),
    ended.then(() => { throw new Error(`holding thread ${tid} failed: ${errors}`); }),
  ]);
  return {
    release: async () => {
      holder.stdin.end();
      await ended;
      assert.match(output, /released/, `thread ${tid} was let go: ${errors}`);
    },
  };
}

const pidFiles = () => readdirSync(home.dirs.TMPDIR).filter((n) => /^pimsey-master-\d+\.pid$/.test(n));

test("Quit from the application menu while the start-up worker waits for the main thread",
  { timeout: 120000 }, async () => {
    home = privateEnv({
      SHELL: "/bin/bash",
      FAKE_AGENT_DELAY: String(AGENT_DELAY_S),
      ...CLOSED_HOSTS,
    });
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
    const agentStarted = await waitFor("the agent to start", () => existsSync(path.join(state, "starts")) && Date.now(),
      { timeoutMs: 30000 });
    const pidFileAt = agentStarted + AGENT_DELAY_S * 1000;
    assert.deepEqual(pidFiles(), [], "the agent's pid file is not there yet");

    // The application menu opens with F10 on its first item; Up wraps round to its last, Quit. A rebuild
    // of the menu drops the selection, so Quit is selected only just before it is chosen.
    const [windowId] = await waitFor("the window", async () => {
      const found = await shownWindows(pid);
      return found.length > 0 ? found : undefined;
    });
    await sleep(Math.max(0, pidFileAt - 2000 - Date.now()));
    await focusWindow(windowId);
    await pressKeys("F10");
    await waitFor("the application menu to open", async () => (await shownWindows(pid)).length > 1);
    await sleep(Math.max(0, pidFileAt - 1300 - Date.now()));
    await pressKeys("Up");

    // The main thread blocks from a second before the pid file appears until two seconds after it; the
    // worker finds the file within half a second and then waits for the main thread. Quit is chosen early
    // in the block, so that its key press is the first event the main thread takes up after it: the
    // worker's wait has begun by then, and so Quit runs while the worker waits. The menu is rebuilt as soon
    // as the worker goes on, taking Quit's selection with it.
    await sleep(Math.max(0, pidFileAt - 1000 - Date.now()));
    held = await holdThread(pid);
    await sleep(500);
    await pressKeys("Return");
    await sleep(Math.max(0, pidFileAt + 1000 - Date.now()));
    assert.equal(pidFiles().length, 1, "the agent is up: Quit was not taken up before the worker found it");
    await sleep(Math.max(0, pidFileAt + 2000 - Date.now()));
    const holding = held;
    held = undefined;
    await holding.release();

    await waitFor("the launcher to end", () => !isAlive(pid), { timeoutMs: 30000 });
    await waitFor("its exit status", () => existsSync(status));
    assert.equal(readFileSync(status, "utf8").trim(), "0");
    await waitFor("the agent to be stopped", () => pidFiles().length === 0, { timeoutMs: 10000 });
  });
