// The private folders that killed launchers left in the temporary directory, thousands of them, at the
// start of a launcher with an installed agent: the page's first screen is the dashboard, from the
// start-up's own state and not from the page's fallback after 3 s (which, asked while the start-up was
// still busy, would answer "not installed" and show the command screen first); the folders go afterwards,
// and the installer log counts them instead of naming each.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";

import {
  CLOSED_HOSTS, ROOT, Processes, WebDriverSession, privateEnv, waitFor, waitForPage, startSessionBus,
} from "./lib/harness.mjs";

const FAKE_AGENT = path.join(ROOT, "tests/fixtures/fake_agent/fake_agent.py");
const processes = new Processes();
let home;
let state;

// Enough that sweeping them took the old start-up past the page's 3 s wait for its first state: a folder
// costs from a quarter of a millisecond to more than one here, as the machine is busy (with 10,000 the old
// start-up came before the wait in one run of two). The order of the installer log's lines shows the old
// start-up with any number.
const LEFTOVERS = 20000;
const PREFIXES = ["orvello-install-", "orvello-uninstall-", "orvello-gem-"];

after(async () => {
  await processes.stopAll();
  const starts = state ? path.join(state, "starts") : "";
  if (starts && existsSync(starts)) {
    for (const line of readFileSync(starts, "utf8").split("\n").filter(Boolean)) {
      try {
        process.kill(Number(line.split(" ")[0]), "SIGTERM");
      } catch {}
    }
  }
  home?.cleanup();
});

const installerLog = () => {
  const file = path.join(home.dirs.TMPDIR, "orvello_install.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
};

test("thousands of leftover folders: the dashboard comes first, the folders go after it and are counted",
  { timeout: 180000 }, async () => {
    const address = await startSessionBus(processes);
    home = privateEnv({ ...CLOSED_HOSTS, DBUS_SESSION_BUS_ADDRESS: address, SHELL: "/bin/bash" });
    // The agent, installed on the login shell's PATH.
    const agentBin = path.join(home.root, "agent-bin");
    state = path.join(home.root, "agent-state");
    mkdirSync(agentBin);
    mkdirSync(state);
    symlinkSync(FAKE_AGENT, path.join(agentBin, "orvello"));
    writeFileSync(path.join(home.dirs.HOME, ".bash_profile"), `export PATH=${JSON.stringify(agentBin)}:"$PATH"\n`);
    home.env.FAKE_AGENT_STATE_DIR = state;
    // The leftovers, each with a file in it, and two folders of other names that stay.
    for (let i = 0; i < LEFTOVERS; i++) {
      const dir = path.join(home.dirs.TMPDIR, PREFIXES[i % 3] + i.toString(36).padStart(6, "0"));
      mkdirSync(dir);
      if (i % 10 === 0) writeFileSync(path.join(dir, "install.sh"), "#!/bin/bash\n");
    }
    const kept = ["orvello-install-abc", "orvello-install-abcdefg"];
    for (const name of kept) mkdirSync(path.join(home.dirs.TMPDIR, name));

    const session = await WebDriverSession.start(processes, { env: home.env });
    await waitForPage(session);
    await waitFor("the dashboard", async () =>
      (await session.execute(`return document.body.innerText;`)).includes("Agent Service is Running"), { timeoutMs: 90000 });
    // The page wrote its line for the start-up's state when it came: it had no screen yet.
    const applied = /\] \[initial-state\] phase=(\S+) network_error=false installed=(\S+)\n/.exec(installerLog());
    assert.ok(applied, "the page got the start-up's state");
    assert.deepEqual([applied[1], applied[2]], ["null", "true"], "the start-up's state came before the page's own fallback");

    const left = () => readdirSync(home.dirs.TMPDIR).filter((n) => PREFIXES.some((p) => n.startsWith(p)));
    await waitFor("the sweep's line", () => /\] \[startup\] removed \d+ leftover folders\n/.test(installerLog()),
      { timeoutMs: 120000 });
    assert.deepEqual(left().sort(), kept, "the leftovers are gone, the folders of other names stay");
    const log = installerLog();
    assert.match(log, new RegExp(`\\] \\[startup\\] removed ${LEFTOVERS} leftover folders\\n`));
    assert.doesNotMatch(log, /removed leftover folder /, "no folder is named");
    assert.ok(log.indexOf("emit initial-state:") < log.indexOf("[startup] removed "), "the sweep comes after the state is sent");
  });
