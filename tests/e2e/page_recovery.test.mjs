// The page comes back when its web process is killed: the launcher loads it again, commands are answered,
// and the new page shows what the launcher is doing now, rebuilt from the launcher's record: an
// installation in progress with its output so far, the error of a failed one, the command screen after
// an uninstallation; and it starts nothing by itself. (When the reloading ends is the core's
// PageRecoveryTest: a loss there must come to a page that runs, since WebKit does not report a process
// that dies before its page has started to load, and nothing outside the page can tell when a new page
// runs.)
//
// WebDriver ends its session when the page's process goes, so what the new page does is read from the
// launcher's side: the page tells the launcher which screen it shows ("set_ui_phase"), the tray menu's
// Start is disabled exactly while that is the command screen or the error screen, and the rebuilt page
// writes one line to the installer log with its screen and the number of its log lines. The install
// script counts its runs in a file, and waits for the test before it ends.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";

import {
  CLOSED_HOSTS, ROOT, Processes, WebDriverSession, privateEnv, waitFor, waitForPage, launcherPids, windowsTitled,
  startSessionBus, busNameOf, trayMenuEntries, webProcesses, clickTrayLabel, clickTrayItem, answerDialog, sleep,
} from "./lib/harness.mjs";
import { BrandHost } from "./lib/brand_host.mjs";
import { holdThread, stallCall } from "./lib/hold.mjs";

const processes = new Processes();
const homes = [];

// Each run appends a line to ~/runs, prints three lines, waits for ~/release, and fails.
const host = new BrandHost(() => [
  "#!/bin/bash",
  'echo "install run" >> "$HOME/runs"',
  'echo "[i] step one"',
  'echo "[i] step two"',
  'echo "[+] step three"',
  'while [ ! -e "$HOME/release" ]; do sleep 0.1; done',
  'echo "[x] giving up"',
  "exit 1",
  "",
].join("\n"));
const SCRIPT_URL = () => `http://${host.address}/install.sh`;

// The uninstall script's source: the probes and the code host all answer from here.
const UNINSTALL_PATH = "/pimsey-ai/orvello/main/scripts/uninstall.sh";
const uninstallHost = createServer((req, res) => {
  const body = req.url === UNINSTALL_PATH ? 'cat > /dev/null\necho "[+] agent removed"\nexit 0\n' : "";
  res.writeHead(req.url === UNINSTALL_PATH || req.method === "HEAD" ? 200 : 404, { "content-length": Buffer.byteLength(body) });
  res.end(req.method === "HEAD" ? undefined : body);
});

before(async () => {
  await host.start();
  await new Promise((resolve) => uninstallHost.listen(0, "127.0.0.1", resolve));
});

// Agents the tests started through the launcher, by the state folder in which each records its starts.
const agentStates = [];

after(async () => {
  await processes.stopAll();
  for (const state of agentStates) {
    const starts = path.join(state, "starts");
    if (!existsSync(starts)) continue;
    for (const line of readFileSync(starts, "utf8").split("\n").filter(Boolean)) {
      const pid = Number(line.split(" ")[0]);
      try {
        if (readFileSync(`/proc/${pid}/cmdline`, "utf8").includes(state)) process.kill(pid, "SIGTERM");
      } catch {}
    }
  }
  await host.stop();
  await new Promise((resolve) => uninstallHost.close(resolve));
  for (const home of homes) home.cleanup();
});

async function launch(args = [], extraEnv = {}, prepare = () => {}) {
  const address = await startSessionBus(processes);
  const home = privateEnv({ ...CLOSED_HOSTS, DBUS_SESSION_BUS_ADDRESS: address, ...extraEnv });
  homes.push(home);
  prepare(home);
  const session = await WebDriverSession.start(processes, { env: home.env, args });
  await waitForPage(session);
  const pid = await waitFor("the launcher's process", () => launcherPids(home.dirs.HOME)[0]);
  const bus = await waitFor("the launcher on the session bus", () => busNameOf(pid, home.env));
  const startEnabled = async () => (await trayMenuEntries(bus, home.env)).find((e) => e.label === "Start")?.enabled;
  return { home, session, pid, bus, startEnabled };
}

const runs = (home) => {
  const file = path.join(home.dirs.HOME, "runs");
  return existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean).length : 0;
};

// The rebuilt page's line in the installer log: its screen, how many log lines it shows, its language
// and what its dashboard shows under way.
async function rebuiltPage(home) {
  const found = await waitFor("the rebuilt page's line in the installer log", () =>
    /\] \[page-replay\] events=\d+ phase=(\S+) log_lines=(\d+)(?: lang=(\S+) busy=(\S+))?\n/.exec(installerLog(home)),
    { timeoutMs: 30000 });
  return { phase: found[1], logLines: Number(found[2]), lang: found[3], busy: found[4] };
}

const logLinesShown = (session) => session.execute(`return document.querySelectorAll(".log-box .log-line").length;`);

// A new web process in place of `killed`.
function replaced(pid, killed) {
  return waitFor("a new web process", () => {
    const found = webProcesses(pid);
    return found.length === 1 && found[0] !== killed;
  }, { timeoutMs: 30000 });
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

test("a killed web process is replaced and the page comes back on its screen", { timeout: 120000 }, async () => {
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

test("a reload during an installation shows it with its output so far, and no second script runs", { timeout: 120000 }, async () => {
  const { home, session, pid } = await launch(["--brand-name=acme", "--command-name=orvello", `--script-url=${SCRIPT_URL()}`]);
  // The page asks for the installation by itself (the install parameters are known), as a new user's would.
  await waitFor("the script's output", () => installerLog(home).includes("] [+] step three\n"), { timeoutMs: 60000 });
  await waitFor("the output on screen", async () => (await bodyText(session)).includes("[+] step three"));
  const shown = await logLinesShown(session);
  assert.ok(shown >= 7, `the launcher's four lines and the script's three, got ${shown}`);

  await replaced(pid, await killWebProcess(pid));
  const page = await rebuiltPage(home);
  assert.deepEqual(page, { phase: "installing", logLines: shown, lang: "en", busy: "idle" },
    "the installing screen with the lines so far");

  writeFileSync(path.join(home.dirs.HOME, "release"), "");
  await waitFor("the script's end", () => installerLog(home).includes("] ==> install.sh exited with code 1\n"), {
    timeoutMs: 60000,
  });
  assert.equal(runs(home), 1, "exactly one script ran");
  assert.doesNotMatch(installerLog(home), /request ignored/, "the new page asked for nothing");
});

// The page's file server, on the launcher's main thread.
const SERVE_PAGE_FILE = "orvello::gtk::AppWebView::on_scheme_request(_WebKitURISchemeRequest*, void*)";

// During the installation and after it failed: the page that comes back shows it, from the record.
for (const { when, failed, phase } of [
  { when: "during an installation", failed: false, phase: "installing" },
  { when: "after a failed installation", failed: true, phase: "error" },
]) {
  test(`a page loaded again ${when} whose scripts start 12 s after its document still rebuilds its screen, and installs nothing`,
    { timeout: 150000 }, async () => {
      const { home, session, pid } = await launch(["--brand-name=acme", "--command-name=orvello", `--script-url=${SCRIPT_URL()}`]);
      // The page installs by itself (the install parameters are known).
      await waitFor("the script's output", () => installerLog(home).includes("] [+] step three\n"), { timeoutMs: 60000 });
      if (failed) {
        writeFileSync(path.join(home.dirs.HOME, "release"), "");
        await waitFor("the error screen", async () => (await bodyText(session)).includes("Installation failed"), {
          timeoutMs: 60000,
        });
      }

      // The new page's document comes with the record, which waits there for the page's scripts; the
      // launcher is then held for 12 s as it serves the next of the page's files (its script or its style),
      // as a thrashing machine would hold it.
      const stall = await stallCall(pid, SERVE_PAGE_FILE, 2, 12);
      try {
        await killWebProcess(pid);
        await stall.stalled;
      } catch (e) {
        await stall.stop();
        throw e;
      }
      await stall.released;
      const page = await rebuiltPage(home);
      assert.equal(page.phase, phase, "the screen from the record");
      assert.ok(page.logLines > 0, "with its lines");
      // Past the page's own wait for its first state (3 s): a page without its record would ask for the
      // state then and, the install parameters known, install again (or be refused while one runs).
      await sleep(5000);
      writeFileSync(path.join(home.dirs.HOME, "release"), "");
      await waitFor("the script's end", () => installerLog(home).includes("] ==> install.sh exited with code 1\n"), {
        timeoutMs: 60000,
      });
      assert.equal(runs(home), 1, "no second script ran");
      assert.doesNotMatch(installerLog(home), /request ignored/, "the new page asked for nothing");
    });
}

test("a reload after a failed --start-install shows the error, not the loading screen", { timeout: 120000 }, async () => {
  const { home, session, pid, startEnabled } = await launch(["--start-install", `--script-url=${SCRIPT_URL()}`]);
  writeFileSync(path.join(home.dirs.HOME, "release"), "");
  await waitFor("the error screen", async () => (await bodyText(session)).includes("Installation failed"), {
    timeoutMs: 60000,
  });

  await replaced(pid, await killWebProcess(pid));
  const page = await rebuiltPage(home);
  assert.equal(page.phase, "error");
  assert.ok(page.logLines > 0, "with the troubleshooting lines");
  await waitFor("the menus to know the error screen is shown", async () => (await startEnabled()) === false);
  assert.equal(runs(home), 1);
  assert.doesNotMatch(installerLog(home), /request ignored/);
});

test("a reload after a finished uninstallation shows its notice with the script's output, and installs nothing", { timeout: 120000 }, async () => {
  const base = `http://127.0.0.1:${uninstallHost.address().port}`;
  const { home, session, pid, bus } = await launch([], { ORVELLO_PROBE1_BASE: base, ORVELLO_PROBE2_BASE: base });
  await waitFor("the command screen", async () => (await bodyText(session)).includes("Ready to install"), {
    timeoutMs: 30000,
  });
  // Install parameters known to the launcher, as after a pasted command: a page built from start-up facts
  // would install again.
  await session.execute(`return await window.orvello.invoke("set_install_params",
    { brandName: "acme", commandName: "orvello", scriptUrl: ${JSON.stringify(SCRIPT_URL())} });`);
  await clickTrayLabel(bus, "Uninstall Agent", home.env);
  await answerDialog(pid, "Are you sure you want to uninstall?", "alt+o");
  await waitFor("the uninstall notice", async () => (await bodyText(session)).includes("Uninstall completed successfully!"), {
    timeoutMs: 60000,
  });
  await waitFor("the script's output on the notice", async () => (await bodyText(session)).includes("[+] agent removed"));
  const shown = await logLinesShown(session);

  await replaced(pid, await killWebProcess(pid));
  const page = await rebuiltPage(home);
  assert.deepEqual([page.phase, page.logLines], ["notice", shown], "the notice with the output the user had");
  assert.equal(runs(home), 0, "nothing was installed");
  assert.doesNotMatch(installerLog(home), /request ignored/);
});

test("after the reloading has ended, the menu's Show loads the page once more", { timeout: 120000 }, async () => {
  const { home, session, pid, bus } = await launch();
  await waitFor("the command screen", async () => (await bodyText(session)).includes("Ready to install"), {
    timeoutMs: 30000,
  });
  const rebuilt = () => (installerLog(home).match(/\] \[page-replay\] /g) ?? []).length;
  // Two losses are reloaded; each new page must be running before the next loss counts.
  for (let i = 1; i <= 2; i++) {
    await replaced(pid, await killWebProcess(pid));
    await waitFor(`page ${i + 1} running`, () => rebuilt() === i, { timeoutMs: 30000 });
  }
  await killWebProcess(pid);
  await waitFor("the end of the reloading", () =>
    /\] the window's web process ended \(crashed\) 3 times within a minute; the page is no longer reloaded\n/
      .test(installerLog(home)), { timeoutMs: 30000 });
  // (The dialog that says so is the core's PageRecoveryTest.)
  assert.equal(webProcesses(pid).length, 0, "no page any more");

  await clickTrayLabel(bus, "Show", home.env);
  await waitFor("a new web process", () => webProcesses(pid).length === 1, { timeoutMs: 30000 });
  await waitFor("the page running again", () => rebuilt() === 3, { timeoutMs: 30000 });
  assert.match(installerLog(home), /\] the window was asked for; loading the page again\n/);
});

test("a reload with --resume-install shows every line of the installation, its first one included", { timeout: 120000 }, async () => {
  const { home, session, pid } = await launch(["--resume-install", "--brand-name=acme", "--command-name=orvello",
    `--script-url=${SCRIPT_URL()}`]);
  await waitFor("the output on screen", async () => (await bodyText(session)).includes("[+] step three"), {
    timeoutMs: 60000,
  });
  assert.match(await bodyText(session), /==> Resuming installation after restart\.\.\./);
  const shown = await logLinesShown(session);

  await replaced(pid, await killWebProcess(pid));
  const page = await rebuiltPage(home);
  assert.deepEqual([page.phase, page.logLines], ["installing", shown]);
  writeFileSync(path.join(home.dirs.HOME, "release"), "");
  assert.equal(runs(home), 1);
});

test("a language chosen in the menu while the page is gone is the language of the page loaded again", { timeout: 120000 }, async () => {
  const { home, session, pid, bus } = await launch();
  await waitFor("the command screen", async () => (await bodyText(session)).includes("Ready to install"), {
    timeoutMs: 30000,
  });
  const chinese = await waitFor("the menu's 中文", async () => (await trayMenuEntries(bus, home.env)).find((e) => e.label === "中文"));

  // The launcher hears of the loss and of the choice only once its main thread runs again, in either order.
  const held = await holdThread(pid);
  let clicked;
  try {
    await killWebProcess(pid);
    clicked = clickTrayItem(bus, chinese.id, home.env);
    await sleep(500);
  } finally {
    await held.release();
  }
  await clicked;
  await waitFor("a new web process", () => webProcesses(pid).length === 1, { timeoutMs: 30000 });
  const page = await rebuiltPage(home);
  // The new page has run its start (where a first page tells the launcher its language) by the time it
  // writes that line.
  const entries = await trayMenuEntries(bus, home.env);
  assert.equal(entries.find((e) => e.label === "中文")?.checked, true, "the launcher kept the choice");
  assert.equal(entries.find((e) => e.label === "Start"), undefined, "the menus are in Chinese");
  assert.deepEqual([page.phase, page.lang], ["cmd-input", "zh"], "the page in the launcher's language");
});

test("a page that reloads itself takes the launcher's language, and the launcher keeps its own", { timeout: 120000 }, async () => {
  const { home, session, bus } = await launch();
  await waitFor("the command screen", async () => (await bodyText(session)).includes("Ready to install"), {
    timeoutMs: 30000,
  });
  const replayed = () => [...installerLog(home).matchAll(/\] \[page-replay\] .* lang=(\S+) busy=\S+\n/g)].map((m) => m[1]);
  for (let i = 1; i <= 3; i++) {
    // A choice the page stored that the launcher no longer has, then the page's own reload.
    await session.execute(`localStorage.setItem("pimsey_lang", "zh"); setTimeout(() => location.reload(), 0); return true;`);
    await waitFor(`page ${i + 1}'s line`, () => replayed().length === i, { timeoutMs: 30000 });
    assert.equal(replayed()[i - 1], "en", `page ${i + 1} took the launcher's language`);
    // A page that started as a first one would have told the launcher its stored language before that line.
    await sleep(500);
    const entries = await trayMenuEntries(bus, home.env);
    assert.ok(entries.some((e) => e.label === "Start"), `the menus are still in English after reload ${i}`);
    await waitForPage(session);
    await waitFor("the page in English", async () => (await bodyText(session)).includes("Ready to install"));
  }
  assert.doesNotMatch(installerLog(home), /request ignored/);
});

test("a reload during a start asked for on the dashboard shows the start under way", { timeout: 150000 }, async () => {
  const state = [];
  const { home, session, pid } = await launch([], { SHELL: "/bin/bash" }, (home) => {
    // The agent, installed: each start waits for as many seconds as ~/start-delay says before it runs.
    state.push(installAgent(home, 'export FAKE_AGENT_DELAY="$(cat "$HOME/start-delay" 2>/dev/null || echo 0)"\n'));
  });
  const button = (label) => `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(label)})`;
  const enabled = (label) => session.execute(`const b = ${button(label)}; return b !== undefined && !b.disabled;`);
  // The launch starts the agent; stop it from the dashboard, then start it again, slowly.
  await waitFor("the running agent's dashboard", () => enabled("Stop Server"), { timeoutMs: 60000 });
  await session.execute(`${button("Stop Server")}.click(); return true;`);
  await waitFor("the stopped agent's dashboard", () => enabled("Start Server"), { timeoutMs: 60000 });
  writeFileSync(path.join(home.dirs.HOME, "start-delay"), "600");
  const starts = () => readFileSync(path.join(state[0], "starts"), "utf8").split("\n").filter(Boolean).length;
  const before = starts();
  await session.execute(`${button("Start Server")}.click(); return true;`);
  await waitFor("the second start", () => starts() === before + 1, { timeoutMs: 30000 });

  await replaced(pid, await killWebProcess(pid));
  const page = await rebuiltPage(home);
  assert.deepEqual([page.phase, page.busy], ["success", "starting"], "the dashboard with the start under way");
});

// The agent installed in a private home (with `env`, lines of shell that set its environment), started
// through the login shell under a name of "orvello", by which the launcher knows its process; it records
// its starts (and its restarts in place on SIGUSR1, with the same pid) in a state folder, which is returned.
function installAgent(home, env = "") {
  const dir = path.join(home.root, "agent");
  mkdirSync(path.join(dir, "bin"), { recursive: true });
  agentStates.push(dir);
  const agent = path.join(dir, "bin/orvello");
  symlinkSync(path.join(ROOT, "tests/fixtures/fake_agent/fake_agent.py"), agent);
  mkdirSync(path.join(home.dirs.HOME, "bin"), { recursive: true });
  const wrapper = path.join(home.dirs.HOME, "bin/orvello");
  writeFileSync(wrapper, `#!/bin/sh\n${env}export FAKE_AGENT_STATE_DIR=${JSON.stringify(dir)}\n` +
    `exec ${JSON.stringify(agent)} "$@"\n`);
  chmodSync(wrapper, 0o755);
  writeFileSync(path.join(home.dirs.HOME, ".bash_profile"), 'export PATH="$HOME/bin:$PATH"\n');
  return dir;
}

// The thread of process `pid` that started process `descendant` or the ancestor of it that is pid's child.
function spawningThread(pid, descendant) {
  let child = descendant;
  for (;;) {
    const parent = Number(/^PPid:\s+(\d+)$/m.exec(readFileSync(`/proc/${child}/status`, "utf8"))?.[1]);
    if (parent === pid) break;
    if (!(parent > 1)) return undefined;
    child = parent;
  }
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    const children = readFileSync(`/proc/${pid}/task/${tid}/children`, "utf8").split(" ").filter(Boolean).map(Number);
    if (children.includes(child)) return Number(tid);
  }
  return undefined;
}

const agentStartLines = (dir) => {
  const file = path.join(dir, "starts");
  return existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean) : [];
};

test("the end of a gem upgrade that comes while the page is gone reaches the page loaded again, which restarts the agent",
  { timeout: 150000 }, async () => {
    let agent;
    const { home, session, pid } = await launch([], { SHELL: "/bin/bash" }, (home) => {
      agent = installAgent(home);
      // The gem tool: the registry is a source (ORVELLO_GEM_REGISTRY_BASE's host), 1.1.0 is published,
      // 1.0.0 installed; "gem update" says it runs and waits for ~/gem/release before it installs 1.1.0.
      // Every call is recorded in ~/gem/calls.
      mkdirSync(path.join(home.dirs.HOME, "gem"));
      const gem = path.join(home.dirs.HOME, "bin/gem");
      writeFileSync(gem, [
        "#!/bin/bash",
        'state="$HOME/gem"',
        'echo "$*" >> "$state/calls"',
        'case "$1 $2" in',
        '  "sources -l") printf "*** CURRENT SOURCES ***\\n\\nhttp://127.0.0.1:9/\\n" ;;',
        '  "list -r") echo "orvello (1.1.0)" ;;',
        '  "list orvello") echo "orvello ($(cat "$state/version" 2>/dev/null || echo 1.0.0))" ;;',
        '  "update orvello")',
        '    echo $$ > "$state/updating"',
        '    while [ ! -e "$state/release" ]; do sleep 0.1; done',
        '    echo 1.1.0 > "$state/version"',
        '    echo "Gems updated: orvello" ;;',
        "  *) exit 1 ;;",
        "esac",
        "",
      ].join("\n"));
      chmodSync(gem, 0o755);
    });
    const gemState = path.join(home.dirs.HOME, "gem");
    const calls = () => (existsSync(path.join(gemState, "calls")) ? readFileSync(path.join(gemState, "calls"), "utf8") : "");
    await waitFor("the running agent's dashboard", async () => (await bodyText(session)).includes("Agent Service is Running"),
      { timeoutMs: 60000 });
    const [first] = agentStartLines(agent);
    assert.ok(first, "the launch started the agent");

    assert.equal(await session.execute(`return await window.orvello.invoke("upgrade_orvello");`), null);
    const updating = path.join(gemState, "updating");
    await waitFor("gem update to run", () => existsSync(updating) && /\d\n/.test(readFileSync(updating, "utf8")),
      { timeoutMs: 60000 });
    // The upgrade's worker: the launcher's thread that started gem update. It ends once it has sent the end.
    const worker = spawningThread(pid, Number(readFileSync(updating, "utf8")));
    assert.ok(worker, "the thread that runs the upgrade");

    // The upgrade ends while the launcher has not yet heard of the loss or has just heard of it: the
    // launcher's main thread is held from before the kill until after the upgrade's last gem command.
    const held = await holdThread(pid);
    try {
      await killWebProcess(pid);
      writeFileSync(path.join(gemState, "release"), "");
      // After the update the upgrade reads the installed version once more, then sends its end.
      await waitFor("the upgrade's check of the installed version", () =>
        /^update orvello --no-document\nlist orvello\n/m.test(calls().slice(calls().indexOf("update orvello"))),
      { timeoutMs: 60000 });
      await waitFor("the upgrade's worker to send its end and finish", () => !existsSync(`/proc/${pid}/task/${worker}`),
        { timeoutMs: 60000 });
    } finally {
      await held.release();
    }
    await waitFor("a new web process", () => webProcesses(pid).length === 1, { timeoutMs: 30000 });
    const page = await rebuiltPage(home);
    assert.equal(page.phase, "success");
    // The page loaded again asks for the hot restart: the agent restarts in place (same pid, a new start).
    await waitFor("the agent's restart in place", () => agentStartLines(agent).length === 2, { timeoutMs: 30000 });
    const [, restart] = agentStartLines(agent);
    assert.equal(restart, first, `the same process on the same port; the installer log:\n${installerLog(home)}`);
  });
