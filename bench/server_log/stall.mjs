// Main-thread stall of "read_server_log" in the real window: the newest server log ends in one huge line
// (MIB MiB of "x", default 1024; with FILL=nul, of NUL bytes). While the page waits for the reply it sends a cheap command every 5 ms;
// each is answered on the launcher's main thread, so the longest of those round trips is the longest time
// the window could not answer (the reply's conversion into a script value happens on that thread). Prints
// the call's time and outcome, the round trips (median, max, how many over 100 ms) and the launcher's
// peak resident memory.
//
// Usage: node bench/server_log/stall.mjs [LAUNCHER]   (needs a display and a session bus:
// scripts/bench.sh provides them). The machine's other load counts in.
import { closeSync, mkdirSync, openSync, readFileSync, writeSync } from "node:fs";
import path from "node:path";

import {
  LAUNCHER, Processes, WebDriverSession, privateEnv, waitFor, waitForPage, launcherPids, sleep, rssMiB,
} from "../../tests/e2e/lib/harness.mjs";

const binary = path.resolve(process.argv[2] ?? LAUNCHER);
const MIB = Number(process.env.MIB ?? 1024);
const NUL = process.env.FILL === "nul";

function writeHugeLineLog(file) {
  const fd = openSync(file, "w");
  writeSync(fd, "2026-12-15T23:00:00.000Z INFO started\n2026-12-15T23:00:00.001Z INFO dumping state\n");
  const chunk = Buffer.alloc(1 << 20, NUL ? 0 : "x");
  for (let i = 0; i < MIB; i++) writeSync(fd, chunk);
  closeSync(fd);
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))] : NaN;
};

const PROBE = `
  const pings = [];
  let waiting = true;
  const pinger = (async () => {
    while (waiting) {
      const t = performance.now();
      try { await window.orvello.invoke("get_installer_version"); } catch {}
      pings.push(performance.now() - t);
      await new Promise((r) => setTimeout(r, 5));
    }
  })();
  await new Promise((r) => setTimeout(r, 200));
  const start = performance.now();
  let outcome;
  try {
    const reply = await window.orvello.invoke("read_server_log");
    outcome = { ok: true, contentChars: reply.content.length, tail: reply.content.slice(-16) };
  } catch (e) {
    outcome = { ok: false, error: String(e && e.message || e).slice(0, 200) };
  }
  const ms = performance.now() - start;
  waiting = false;
  await pinger;
  return { ms, outcome, pings };`;

const processes = new Processes();
const home = privateEnv({ ORVELLO_WEB_BASE: "http://127.0.0.1:9", ORVELLO_WEB_FALLBACK_BASE: "http://127.0.0.1:9", no_proxy: "*", NO_PROXY: "*" });
try {
  const logger = path.join(home.dirs.HOME, ".pimsey/logger");
  mkdirSync(logger, { recursive: true });
  writeHugeLineLog(path.join(logger, "pimsey-huge.log"));
  const session = await WebDriverSession.start(processes, { env: home.env, binary });
  await session.command("POST", "/timeouts", { script: 600000, pageLoad: 20000 });
  await waitForPage(session);
  const pid = await waitFor("the launcher's process", () => launcherPids(home.dirs.HOME, binary)[0]);
  await sleep(3000);
  const before = rssMiB(pid);
  let peak = before;
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      peak = Math.max(peak, rssMiB(pid));
      await sleep(50);
    }
  })();
  const r = await session.execute(PROBE);
  sampling = false;
  await sampler;
  console.log(`read_server_log stall: log ending in one line of ${MIB} MiB of ${NUL ? "NUL bytes" : "'x'"}, ${binary}`);
  console.log(`  call                 ${(r.ms / 1000).toFixed(3)} s, ${r.outcome.ok ? `reply of ${r.outcome.contentChars} characters, ending ${JSON.stringify(r.outcome.tail)}` : `error: ${r.outcome.error}`}`);
  console.log(`  command round trip   median ${quantile(r.pings, 0.5).toFixed(1)} ms, max ${Math.max(...r.pings).toFixed(1)} ms (aim < 100), ${r.pings.filter((p) => p > 100).length} over 100 ms of ${r.pings.length}`);
  console.log(`  launcher RSS         ${before.toFixed(1)} MiB before, ${peak.toFixed(1)} MiB peak`);
  await session.close();
} finally {
  await processes.stopAll();
  home.cleanup();
}
