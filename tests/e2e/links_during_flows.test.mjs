// Deep links while an installation or an uninstallation runs, in the real launcher: a link whose server is
// not running would have to start one, and while a flow holds the gate it starts nothing (one line in the
// installer log says so); a link whose server already runs opens the dashboard as at any other time. The
// links come as a second launch's arguments; the default handler is a fake xdg-open that records what it
// was asked to open; the agent is the fake agent, which records each of its starts.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";

import {
  ROOT, LAUNCHER, CLOSED_HOSTS, Processes, privateEnv, waitFor, exitOf, sleep, startSessionBus, busNameOf,
  clickTrayLabel, answerDialog, isAlive, trayMenuEntries,
} from "./lib/harness.mjs";
import { BrandHost } from "./lib/brand_host.mjs";

const FAKE_AGENT = path.join(ROOT, "tests/fixtures/fake_agent/fake_agent.py");
const processes = new Processes();
const homes = [];
// The fake agents of the tests, by their state folders: every pid they recorded is ended at the end.
const agentStates = [];

// The uninstall script (served for the probes and the code host alike) says it runs and waits for
// ~/release-uninstall; the install script counts its runs and waits for ~/release-install, then fails.
const UNINSTALL_PATH = "/pimsey-ai/orvello/main/scripts/uninstall.sh";
const uninstallHost = createServer((req, res) => {
  const body = req.url === UNINSTALL_PATH
    ? ['cat > /dev/null', 'touch "$HOME/uninstall-running"',
       'while [ ! -e "$HOME/release-uninstall" ]; do sleep 0.1; done', 'echo "[+] agent removed"', "exit 0", ""].join("\n")
    : "";
  res.writeHead(req.url === UNINSTALL_PATH || req.method === "HEAD" ? 200 : 404, { "content-length": Buffer.byteLength(body) });
  res.end(req.method === "HEAD" ? undefined : body);
});
const installHost = new BrandHost(() => [
  "#!/bin/bash",
  'echo "install run" >> "$HOME/runs"',
  'while [ ! -e "$HOME/release-install" ]; do sleep 0.1; done',
  "exit 1",
  "",
].join("\n"));
let hostsStarted;

function startHosts() {
  hostsStarted ??= Promise.all([
    new Promise((resolve) => uninstallHost.listen(0, "127.0.0.1", resolve)),
    installHost.start(),
  ]);
  return hostsStarted;
}

after(async () => {
  await processes.stopAll();
  for (const state of agentStates) {
    for (const { pid } of agentStarts(state)) {
      try {
        if (readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("server")) process.kill(pid, "SIGTERM");
      } catch {}
    }
  }
  await new Promise((resolve) => uninstallHost.close(resolve));
  await installHost.stop();
  for (const home of homes) home.cleanup();
});

function agentStarts(state) {
  const file = path.join(state, "starts");
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => ({ pid: Number(l.split(" ")[0]) }));
}

// A private home with the fake agent installed (on the login shell's PATH), the fake xdg-open, and the
// uninstall script's source on a local host.
async function agentHome() {
  await startHosts();
  const address = await startSessionBus(processes);
  const base = `http://127.0.0.1:${uninstallHost.address().port}`;
  const home = privateEnv({ ...CLOSED_HOSTS, DBUS_SESSION_BUS_ADDRESS: address, SHELL: "/bin/bash",
    ORVELLO_PROBE1_BASE: base, ORVELLO_PROBE2_BASE: base });
  homes.push(home);
  const agentBin = path.join(home.root, "agent-bin");
  const fakeBin = path.join(home.root, "fake-bin");
  const state = path.join(home.root, "agent-state");
  for (const dir of [agentBin, fakeBin, state]) mkdirSync(dir);
  agentStates.push(state);
  symlinkSync(FAKE_AGENT, path.join(agentBin, "orvello"));
  writeFileSync(path.join(home.dirs.HOME, ".bash_profile"), `export PATH=${JSON.stringify(agentBin)}:"$PATH"\n`);
  const record = path.join(home.root, "xdg-open.record");
  writeFileSync(path.join(fakeBin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$*" >> ${JSON.stringify(record)}\n`,
    { mode: 0o755 });
  Object.assign(home.env, { PATH: `${fakeBin}:${process.env.PATH}`, FAKE_AGENT_STATE_DIR: state });
  const opened = () => (existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : []);
  return { home, state, opened };
}

const serverPort = (home) => {
  const match = readdirSync(home.dirs.TMPDIR).map((n) => /^pimsey-master-(\d+)\.pid$/.exec(n)).find(Boolean);
  return match ? Number(match[1]) : undefined;
};

const installerLog = (home) => {
  const file = path.join(home.dirs.TMPDIR, "orvello_install.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
};

const ignoredLinks = (home) => installerLog(home).match(/\] \[deeplink\] .*\n/g) ?? [];

// A second launch with the link: it hands the link over to the running launcher and ends with 0.
async function sendLink(home, link) {
  const second = processes.start(LAUNCHER, [link], { env: home.env });
  const exit = await exitOf(second, 30000);
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, second.stderr);
}

test("a link during an uninstallation starts no agent: one line in the installer log, and none runs after it",
  { timeout: 180000 }, async () => {
    const { home, state, opened } = await agentHome();
    const launcher = processes.start(LAUNCHER, [], { env: home.env });
    await waitFor("the launcher to start the installed agent", () => {
      if (launcher.exit) throw new Error(`the launcher ended: ${JSON.stringify(launcher.exit)} ${launcher.stderr}`);
      return serverPort(home);
    }, { timeoutMs: 60000, intervalMs: 100 });
    const bus = await waitFor("the launcher on the session bus", () => busNameOf(launcher.child.pid, home.env));
    // The start at launch is over (its flow would refuse the uninstallation) once Stop is enabled.
    await waitFor("the start's end", async () => (await trayMenuEntries(bus, home.env)).find((e) => e.label === "Stop")?.enabled,
      { timeoutMs: 60000 });
    await clickTrayLabel(bus, "Uninstall Agent", home.env);
    await answerDialog(launcher.child.pid, "Are you sure you want to uninstall?", "alt+o");
    await waitFor("the uninstall script", () => existsSync(path.join(home.dirs.HOME, "uninstall-running")),
      { timeoutMs: 60000 });
    await waitFor("the agent stopped by the uninstallation", () => serverPort(home) === undefined, { timeoutMs: 30000 });

    await sendLink(home, "pimsey://new");
    await waitFor("the link's line", () => ignoredLinks(home).length > 0, { timeoutMs: 30000 });
    writeFileSync(path.join(home.dirs.HOME, "release-uninstall"), "");
    await waitFor("the end of the uninstallation", () => installerLog(home).includes("] ==> Uninstallation complete!\n"),
      { timeoutMs: 60000 });
    // A start the link had made would have written its pid file by now (the fake agent starts at once).
    await sleep(3000);
    assert.deepEqual(ignoredLinks(home).map((l) => l.replace(/^.*\] \[/, "[")),
      ["[deeplink] an uninstallation is already running; request ignored\n"]);
    assert.equal(serverPort(home), undefined, "no agent's pid file after the uninstallation");
    const starts = agentStarts(state);
    assert.equal(starts.length, 1, "the agent was started once, at launch");
    assert.ok(!isAlive(starts[0].pid), "the launch's agent was stopped by the uninstallation");
    assert.deepEqual(opened(), [], "no dashboard opened");
  });

test("a link during an installation opens the dashboard of the server that runs", { timeout: 180000 }, async () => {
  const { home, state, opened } = await agentHome();
  // An agent that runs before the launcher starts, in the launcher's temporary directory.
  const agent = spawn(path.join(home.root, "agent-bin/orvello"), ["server"], { env: home.env, stdio: "ignore", detached: true });
  agent.unref();
  const port = await waitFor("the agent's pid file", () => serverPort(home), { timeoutMs: 30000 });
  processes.start(LAUNCHER, ["--force-reinstall", `--script-url=http://${installHost.address}/install.sh`], { env: home.env });
  await waitFor("the installation's script", () => existsSync(path.join(home.dirs.HOME, "runs")), { timeoutMs: 60000 });

  const before = Date.now();
  await sendLink(home, "pimsey://new");
  const [line] = await waitFor("the fake xdg-open", () => (opened().length > 0 ? opened() : undefined), { timeoutMs: 30000 });
  const match = new RegExp(`^http://127\\.0\\.0\\.1:${port}/#new\\?t=(\\d+)$`).exec(line);
  assert.ok(match, line);
  assert.ok(Number(match[1]) >= before - 1000, "the link's time");
  assert.deepEqual(ignoredLinks(home), [], "the link was not refused");
  assert.equal(agentStarts(state).length, 1, "nothing else started an agent");
  writeFileSync(path.join(home.dirs.HOME, "release-install"), "");
  await waitFor("the installation's end", () => installerLog(home).includes("] ==> install.sh exited with code 1\n"),
    { timeoutMs: 60000 });
});
