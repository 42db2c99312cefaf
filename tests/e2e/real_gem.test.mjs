// The road with Debian's ruby and the real gem tool: the agent is a gem built by the test
// (tests/e2e/fixtures/real_gem, its `orvello server` a small Ruby server), published in releases on a gem
// source on 127.0.0.1, installed by an install script that runs `gem install` into the private home, and
// upgraded by the launcher's own `gem update` against that source, which the launcher also takes for the
// public registry (its version query and its host in `gem sources`). The road: the installation from the
// pasted command, the dashboard, Stop and Start, a server that dies just after its start, the version
// card, the upgrade with the restart on the new version, a release that fails to build, and the
// uninstallation from the tray. The launcher runs with LANG unset.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";

import {
  CLOSED_HOSTS, Processes, WebDriverSession, privateEnv, waitFor, waitForPage, launcherPids, busNameOf, isAlive,
  trayMenuEntries, clickTrayLabel, answerDialog, startSessionBus, waitForPageText, clickPageButton, sleep,
} from "./lib/harness.mjs";
import { BrandHost } from "./lib/brand_host.mjs";
import { GemSource } from "./lib/gem_source.mjs";

// How often the launcher looks whether a server runs.
const WATCHER_PERIOD_MS = 5000;

// The gem's home in the private home, and its programs on the login shell's PATH, as the install script
// leaves them in the login profile.
const GEM_HOME_IN_HOME = ".gem/orvello";
const GEM_ENV = `export GEM_HOME="$HOME/${GEM_HOME_IN_HOME}"\nexport PATH="$GEM_HOME/bin:$PATH"\n`;

const processes = new Processes();
let home;
let session;
let source;
let brandHost;
let pid;
let bus;
const releases = {};

const gemHome = () => path.join(home.dirs.HOME, GEM_HOME_IN_HOME);
const installedSpecs = () => {
  const dir = path.join(gemHome(), "specifications");
  return existsSync(dir) ? readdirSync(dir).sort() : [];
};
const installerLog = () => readFileSync(path.join(home.dirs.TMPDIR, "orvello_install.log"), "utf8");
const agentLog = () => {
  const dir = path.join(home.dirs.HOME, ".pimsey", "logger");
  if (!existsSync(dir)) return "";
  return readdirSync(dir).filter((n) => /^pimsey-.*\.log$/.test(n)).sort().map((n) => readFileSync(path.join(dir, n), "utf8")).join("");
};

// The agent that runs now: its port and process id from its pid file, and its live process.
function runningAgent() {
  for (const name of readdirSync(home.dirs.TMPDIR)) {
    const match = /^pimsey-master-(\d+)\.pid$/.exec(name);
    if (!match) continue;
    const agentPid = Number(readFileSync(path.join(home.dirs.TMPDIR, name), "utf8").trim());
    if (isAlive(agentPid)) return { port: Number(match[1]), pid: agentPid };
  }
  return undefined;
}

// What the agent's dashboard says: "orvello <version>".
async function agentSays(port) {
  const response = await fetch(`http://127.0.0.1:${port}/`, { signal: AbortSignal.timeout(10000) });
  return (await response.text()).trim();
}

async function trayEntry(label) {
  return (await trayMenuEntries(bus, home.env)).find((e) => e.label === label);
}

// The page's version card (kept hidden on the dashboard): the agent's version and its control.
function agentCard() {
  return session.execute(`
    const item = [...document.querySelectorAll(".vi-item")].find((i) => i.querySelector(".vi-label")?.textContent === "Agent");
    if (!item) return null;
    return {
      version: item.querySelector(".vi-ver")?.textContent ?? null,
      update: !!item.querySelector(".vi-btn-hot"),
      upToDate: !!item.querySelector(".vi-ok"),
    };`);
}

// Clicks a control of the hidden version card the way its own click handler runs.
function clickInCard(selector) {
  return session.execute(`const b = document.querySelector(${JSON.stringify(selector)}); if (!b || b.disabled) return false; b.click(); return true;`);
}

// Clicks the card's Update Version and resolves with the upgrade's events as the page received them
// ({log, complete}), once its completion has come. The test's listeners sit beside the page's own.
async function upgradeFromCard() {
  await session.execute(`
    window.__upgrade = { log: [], complete: [] };
    if (!window.__upgradeListening) {
      window.__upgradeListening = true;
      await window.orvello.listen("orvello-upgrade-log", (text) => window.__upgrade.log.push(text));
      await window.orvello.listen("orvello-upgrade-complete", (ok) => window.__upgrade.complete.push(ok));
    }
    return true;`);
  await waitFor("Update Version to click", () => clickInCard(".vi-btn-hot"));
  return waitFor("the upgrade's end", async () => {
    const recorded = await session.execute(`return window.__upgrade;`);
    return recorded.complete.length > 0 && recorded;
  }, { timeoutMs: 180000, intervalMs: 250 });
}

function installScript(sourceBase) {
  return [
    "#!/bin/bash",
    "set -e",
    `echo "[i] installing orvello from ${sourceBase}/"`,
    GEM_ENV,
    `gem sources --add ${sourceBase}/ --remove https://rubygems.org/`,
    "gem install orvello --no-document",
    `cat >> "$HOME/.bash_profile" <<'PROFILE'\n${GEM_ENV}PROFILE`,
    'echo "[+] agent installed"',
    "",
  ].join("\n");
}

// The uninstall script reads its question's answer first: "y" removes the data too.
const UNINSTALL_SCRIPT = [
  "read -r answer",
  GEM_ENV,
  'echo "[i] removing the orvello gem"',
  "gem uninstall orvello --all --executables --ignore-dependencies",
  'if [ "$answer" = y ]; then rm -rf "$HOME/.pimsey"; fi',
  'echo "[+] agent removed"',
  "",
].join("\n");

before(async () => {
  const busAddress = await startSessionBus(processes);
  home = privateEnv({
    SHELL: "/bin/bash",
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    ...CLOSED_HOSTS,
  });
  delete home.env.LANG;
  delete home.env.LC_ALL;

  // The gems are built, and the releases indexed, with a home of their own.
  const buildEnv = { ...home.env, HOME: path.join(home.root, "builder"), GEM_HOME: path.join(home.root, "builder", "gems") };
  source = new GemSource(path.join(home.root, "source"), buildEnv, UNINSTALL_SCRIPT);
  await source.build("1.0.0");
  await source.build("1.1.0");
  await source.build("1.2.0", { broken: true });
  releases.first = await source.prepare("first", ["1.0.0"]);
  releases.second = await source.prepare("second", ["1.0.0", "1.1.0"]);
  releases.broken = await source.prepare("broken", ["1.0.0", "1.1.0", "1.2.0"]);
  source.publish(releases.first);
  await source.start();

  brandHost = new BrandHost(() => installScript(source.base));
  await brandHost.start();
  Object.assign(home.env, {
    ORVELLO_GEM_REGISTRY_BASE: source.base,
    ORVELLO_PROBE1_BASE: source.base,
    ORVELLO_PROBE2_BASE: source.base,
  });

  session = await WebDriverSession.start(processes, { env: home.env });
  await waitForPage(session);
  // A child the launcher is starting runs the launcher's program until its exec: the launcher is the
  // process of its program that is on the bus.
  [pid, bus] = await waitFor("the launcher on the session bus", async () => {
    for (const each of launcherPids(home.dirs.HOME)) {
      const name = await busNameOf(each, home.env);
      if (name) return [each, name];
    }
    return undefined;
  }, { timeoutMs: 60000, intervalMs: 200 });
});

after(async () => {
  await session?.close();
  await processes.stopAll();
  // The agent was started by the launcher; end whatever still runs through the pid files.
  for (const name of home && existsSync(home.dirs.TMPDIR) ? readdirSync(home.dirs.TMPDIR) : []) {
    if (!/^pimsey-master-\d+\.pid$/.test(name)) continue;
    try {
      process.kill(Number(readFileSync(path.join(home.dirs.TMPDIR, name), "utf8").trim()), "SIGTERM");
    } catch {}
  }
  await brandHost?.stop();
  await source?.stop();
  home?.cleanup();
});

test("the pasted command installs the gem with the real gem tool, and the launcher starts its server", { timeout: 180000 }, async () => {
  await waitForPageText(session, "Ready to install");
  const input = Object.values(await waitFor("the command input", () =>
    session.command("POST", "/element", { using: "css selector", value: ".cmd-terminal-input" })))[0];
  await session.command("POST", `/element/${input}/value`, { text: brandHost.installCommand() });
  await clickPageButton(session, "Start Install");
  try {
    await waitForPageText(session, "Agent Service is Running", 150000);
  } catch (error) {
    throw new Error(`${error.message}\nthe installer log ends:\n${installerLog().slice(-3000)}`);
  }

  assert.deepEqual(installedSpecs(), ["orvello-1.0.0.gemspec"]);
  assert.ok(source.requests.includes("GET /gems/orvello-1.0.0.gem"), "the gem came from the source");
  assert.match(installerLog(), /\] \[\+\] agent installed\n/);
  const agent = runningAgent();
  assert.ok(agent, "a live pid file");
  assert.equal(await agentSays(agent.port), "orvello 1.0.0");
  assert.match(agentLog(), new RegExp(`orvello 1\\.0\\.0 listening on 127\\.0\\.0\\.1:${agent.port} \\(pid ${agent.pid}, launched by installer\\)`));
});

test("Stop and Start from the dashboard", { timeout: 120000 }, async () => {
  const before = runningAgent();
  await clickPageButton(session, "Stop Server");
  await waitForPageText(session, "Agent Server is stopped", 30000);
  assert.equal(runningAgent(), undefined);
  await waitFor("the agent to end", () => !isAlive(before.pid));
  assert.match(agentLog(), /orvello 1\.0\.0 stopped\n/);

  await clickPageButton(session, "Start Server");
  await waitForPageText(session, "Agent Service is Running", 90000);
  const after = runningAgent();
  assert.ok(after && after.pid !== before.pid, "a new agent runs");
  assert.equal(await agentSays(after.port), "orvello 1.0.0");
});

test("a server that dies just after its start shows stopped on the page and in the tray", { timeout: 150000 }, async () => {
  const lifetime = path.join(home.dirs.HOME, "agent-lifetime");
  writeFileSync(lifetime, "2\n");
  try {
    await clickPageButton(session, "Stop Server");
    await waitForPageText(session, "Agent Server is stopped", 30000);
    // The case where the page stayed at "Running": the watcher's last poll before the start saw no
    // server, so a watcher comparing with its own polls sees no change after the death. Its period is 5 s.
    await sleep(WATCHER_PERIOD_MS + 2000);
    const crashes = (agentLog().match(/ crashing\n/g) ?? []).length;
    await clickPageButton(session, "Start Server");
    // The start saw its pid file alive (no error screen) and the agent died two seconds later.
    await waitFor("the agent to die", () => (agentLog().match(/ crashing\n/g) ?? []).length > crashes, { timeoutMs: 90000 });
    assert.doesNotMatch(installerLog(), /\[server\] process exited unexpectedly/);
    // The watcher polls every 5 seconds: the page and the tray are told within a few of its periods.
    await waitForPageText(session, "Agent Server is stopped", 20000);
    await waitFor("the tray's Start enabled and Stop disabled", async () =>
      (await trayEntry("Start"))?.enabled === true && (await trayEntry("Stop"))?.enabled === false, { timeoutMs: 20000 });
  } finally {
    rmSync(lifetime, { force: true });
  }
  await clickPageButton(session, "Start Server");
  await waitForPageText(session, "Agent Service is Running", 90000);
  assert.ok(runningAgent(), "the agent runs again");
});

test("the version card shows the installed and the published version", { timeout: 120000 }, async () => {
  const ask = () => session.execute(`return await window.orvello.invoke("get_orvello_version");`);
  assert.deepEqual(await ask(), { current: "1.0.0", latest: "1.0.0", needs_update: false });
  await waitFor("the card at v1.0.0, up to date", async () => {
    const card = await agentCard();
    return card?.version === "v1.0.0" && card.upToDate;
  }, { timeoutMs: 60000 });

  source.publish(releases.second);
  assert.deepEqual(await ask(), { current: "1.0.0", latest: "1.1.0", needs_update: true });
  await waitFor("Check for Updates to click", () => clickInCard(".vi-check-btn"));
  await waitFor("the card to offer the update", async () => (await agentCard())?.update === true, { timeoutMs: 60000 });
});

test("the upgrade runs gem update, and the server restarts on the new version", { timeout: 240000 }, async () => {
  const before = runningAgent();
  const events = await upgradeFromCard();
  assert.deepEqual(events.complete, [true], events.log.join(""));
  assert.equal(events.log[0], "Starting upgrade: gem update orvello --no-document\n");
  assert.match(events.log.join(""), /Successfully installed orvello-1\.1\.0/);
  assert.equal(events.log.at(-1), "\u2713 Upgrade successful!\n");
  assert.deepEqual(installedSpecs(), ["orvello-1.0.0.gemspec", "orvello-1.1.0.gemspec"]);

  // The page asks for the restart; the agent executes itself again: same process, same port, new version.
  await waitFor("the agent to run 1.1.0", async () => {
    try {
      return (await agentSays(before.port)) === "orvello 1.1.0";
    } catch {
      return false;
    }
  }, { timeoutMs: 60000, intervalMs: 250 });
  assert.deepEqual(runningAgent(), before);
  assert.match(agentLog(), new RegExp(`orvello 1\\.0\\.0 restarting\\n\\[[^\\]]*\\] orvello 1\\.1\\.0 listening on 127\\.0\\.0\\.1:${before.port} \\(pid ${before.pid},`));
  await waitFor("the card at v1.1.0, up to date", async () => {
    const card = await agentCard();
    return card?.version === "v1.1.0" && card.upToDate;
  }, { timeoutMs: 60000 });
  // The restart's end: the tray idle again, with a running server to stop.
  await waitFor("the tray's Stop enabled", async () => (await trayEntry("Stop"))?.enabled === true, { timeoutMs: 60000 });
  await waitForPageText(session, "Agent Service is Running", 30000);
});

test("a release that fails to build: gem update exits 0, the upgrade is reported failed and the old version runs on", { timeout: 240000 }, async () => {
  const before = runningAgent();
  source.publish(releases.broken);
  await waitFor("Check for Updates to click", () => clickInCard(".vi-check-btn"));
  await waitFor("the card to offer 1.2.0", async () => (await agentCard())?.update === true, { timeoutMs: 60000 });

  const events = await upgradeFromCard();
  const narrated = events.log.join("");
  assert.ok(source.requests.includes("GET /gems/orvello-1.2.0.gem"), "gem update fetched the new release");
  assert.match(narrated, /Failed to build gem native extension/);
  assert.deepEqual(events.complete, [false], narrated);
  assert.match(narrated, /\u2717 gem update ended without installing orvello 1\.2\.0 \(installed: 1\.1\.0\)\n/);
  assert.equal(events.log.at(-1), "\u2717 Upgrade failed. Please try manually: gem update orvello\n");
  // The command's output is kept in the installer log.
  const log = installerLog();
  assert.match(log, /\] \[gem\] gem update ended without installing orvello 1\.2\.0 \(installed: 1\.1\.0\)\n/);
  assert.match(log, /\] \[gem\] orvello's native extension cannot be built on this machine\n/);

  // No restart: the same agent runs 1.1.0, and the card still offers the update.
  assert.deepEqual(installedSpecs(), ["orvello-1.0.0.gemspec", "orvello-1.1.0.gemspec"]);
  assert.deepEqual(runningAgent(), before);
  assert.equal(await agentSays(before.port), "orvello 1.1.0");
  assert.doesNotMatch(agentLog(), /orvello 1\.1\.0 restarting/);
  const card = await agentCard();
  assert.equal(card.version, "v1.1.0");
  assert.equal(card.update, true);
});

test("Uninstall Agent from the tray removes the gem and its data", { timeout: 120000 }, async () => {
  const agent = runningAgent();
  await waitFor("the tray's Uninstall Agent enabled", async () => (await trayEntry("Uninstall Agent"))?.enabled === true);
  await clickTrayLabel(bus, "Uninstall Agent", home.env);
  await answerDialog(pid, "Are you sure you want to uninstall?", "alt+o");
  await waitForPageText(session, "Uninstall completed successfully!", 90000);
  assert.ok(source.requests.includes("GET /pimsey-ai/orvello/main/scripts/uninstall.sh"));
  assert.deepEqual(installedSpecs(), []);
  assert.equal(existsSync(path.join(gemHome(), "bin", "orvello")), false, "the agent's command is gone");
  assert.equal(existsSync(path.join(home.dirs.HOME, ".pimsey")), false, "the data went with it");
  assert.equal(runningAgent(), undefined);
  await waitFor("the agent to end", () => !isAlive(agent.pid));
});
