// The dashboard's animation as the window shows it: two screenshots of the real launcher's window a second
// apart, with the fake agent's server running, differ around the mark (the rings pulse) and across the
// field (the particles drift and fade). The mark is found by its green badge, the rings' place around it.
// Once the server is stopped from the tray, the dashboard comes to rest: captures a second apart are the same.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";

import {
  ROOT, LAUNCHER, Processes, CLOSED_HOSTS, privateEnv, waitFor, sleep, startSessionBus, visibleWindows, busNameOf,
  trayMenuEntries, clickTrayLabel,
} from "./lib/harness.mjs";
import { captureWindow } from "./lib/tray_host.mjs";

const FAKE_AGENT = path.join(ROOT, "tests/fixtures/fake_agent/fake_agent.py");
// The rings reach from 0.8 times the smallest (80 px) to 1.3 times the largest (140 px): radii 32 to 91 px.
const RINGS = { inner: 30, outer: 95 };
// The field: everything clear of the rings and the badge.
const FIELD_FROM = 120;
// A pixel counts as changed when a channel moved by more than this (the faintest halos move less).
const CHANGED = 6;

const processes = new Processes();
let home;
let launcher;

function serverPidFile() {
  const names = existsSync(home.dirs.TMPDIR) ? readdirSync(home.dirs.TMPDIR) : [];
  const name = names.find((n) => /^pimsey-master-\d+\.pid$/.test(n));
  return name ? path.join(home.dirs.TMPDIR, name) : undefined;
}

// The badge's middle: the centre of its green pixels (#22c55e to #16a34a), or undefined while it is not
// green (the stopped look's badge is grey).
function badgeCentre(capture) {
  let n = 0, sx = 0, sy = 0;
  for (let y = 0; y < capture.height; y++) {
    for (let x = 0; x < capture.width; x++) {
      const [r, g, b] = capture.rgb(x, y);
      if (g > 140 && r < 60 && b < 120 && g - b > 50) {
        n++;
        sx += x;
        sy += y;
      }
    }
  }
  return n >= 100 ? { x: sx / n, y: sy / n } : undefined;
}

// The changed pixels of two captures of the same window, counted around the rings and across the field.
function changes(a, b, centre) {
  const out = { rings: 0, field: 0 };
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      const pa = a.rgb(x, y);
      const pb = b.rgb(x, y);
      if (!pa.some((v, c) => Math.abs(v - pb[c]) > CHANGED)) continue;
      const d = Math.hypot(x - centre.x, y - centre.y);
      if (d >= RINGS.inner && d <= RINGS.outer) out.rings++;
      else if (d >= FIELD_FROM) out.field++;
    }
  }
  return out;
}

before(async () => {
  const address = await startSessionBus(processes);
  home = privateEnv({ ...CLOSED_HOSTS, DBUS_SESSION_BUS_ADDRESS: address, SHELL: "/bin/bash" });
  const agentBin = path.join(home.root, "agent-bin");
  const state = path.join(home.root, "agent-state");
  for (const dir of [agentBin, state]) mkdirSync(dir);
  symlinkSync(FAKE_AGENT, path.join(agentBin, "orvello"));
  writeFileSync(path.join(home.dirs.HOME, ".bash_profile"), `export PATH=${JSON.stringify(agentBin)}:"$PATH"\n`);
  Object.assign(home.env, { FAKE_AGENT_STATE_DIR: state });
  launcher = processes.start(LAUNCHER, [], { env: home.env });
  await waitFor("the launcher to start the installed agent", () => {
    if (launcher.exit) throw new Error(`the launcher ended: ${JSON.stringify(launcher.exit)} ${launcher.stderr}`);
    return serverPidFile();
  }, { timeoutMs: 60000, intervalMs: 100 });
});

after(async () => {
  const file = serverPidFile();
  if (file) {
    try {
      process.kill(Number(readFileSync(file, "utf8")), "SIGTERM");
    } catch {}
  }
  await processes.stopAll();
  home?.cleanup();
});

test("screenshots a second apart show the rings pulsing and the particles moving, and nothing moving once stopped",
  { timeout: 150000 }, async () => {
  const [window] = await waitFor("the window", () => visibleWindows(launcher.child.pid).then((w) => (w.length ? w : undefined)),
    { timeoutMs: 30000 });
  // The running look: the badge turns green once the page knows that the server runs.
  const centre = await waitFor("the dashboard's running look", async () => badgeCentre(await captureWindow(window)),
    { timeoutMs: 30000, intervalMs: 250 });
  // The title, the subtitle and the buttons rise into place within 1.1 s of the dashboard's first showing.
  await sleep(1500);
  const first = await captureWindow(window);
  await sleep(1000);
  const second = await captureWindow(window);
  const changed = changes(first, second, centre);
  // A second of pulsing rings and drifting, fading particles changes thousands of pixels in each part; a
  // single frame between the screenshots (a starved renderer) still changes hundreds.
  assert.ok(changed.rings >= 200, `the rings did not change: ${JSON.stringify(changed)}`);
  assert.ok(changed.field >= 200, `the particle field did not change: ${JSON.stringify(changed)}`);

  // Stopped, the canvas fades out over a second and then draws no frames: the same measure sees nothing
  // move. The wait ends once two captures a second apart are the same, which a canvas that went on
  // drawing never gives; a second pair then shows that it stays so.
  const bus = await waitFor("the launcher on the session bus", () => busNameOf(launcher.child.pid, home.env));
  await waitFor("the tray's Stop enabled", async () =>
    (await trayMenuEntries(bus, home.env)).find((e) => e.label === "Stop")?.enabled === true, { timeoutMs: 30000 });
  await clickTrayLabel(bus, "Stop", home.env);
  await waitFor("the dashboard's stopped look", async () => badgeCentre(await captureWindow(window)) === undefined,
    { timeoutMs: 30000, intervalMs: 250 });
  const stillAfter = async () => {
    const a = await captureWindow(window);
    await sleep(1000);
    return changes(a, await captureWindow(window), centre);
  };
  await waitFor("the canvas to come to rest", async () => {
    const moved = await stillAfter();
    return moved.rings + moved.field === 0;
  }, { timeoutMs: 30000, intervalMs: 0 });
  assert.deepEqual(await stillAfter(), { rings: 0, field: 0 }, "the stopped dashboard drew frames");
});
