// Flood benchmark: an install script writes LINES lines (default 200,000), once all at once and once at
// RATE lines a second (default 10,000), through the real launcher into its page (driven through
// WebKitWebDriver, so the launcher runs in automation mode). For each it prints, beside its aim:
// the command round trip (median, p95, max; one call every 20 ms while the flood runs), the longest frame
// and the frames over 100 ms, the time from the last write to the last line on screen, the lines the
// page's listener received and their order, and the resident memory of the launcher and of its web
// process before, at the peak and after the flood, with the text the page holds.
//
// Usage: node bench/flood/run.mjs [LAUNCHER]   (LINES, RATE override the load; needs root for port 80,
// a display and a session bus: scripts/bench.sh provides them). The machine's other load counts in.
import path from "node:path";

import {
  LAUNCHER, Processes, WebDriverSession, privateEnv, waitFor, waitForPage, launcherPids, sleep, rssMiB, webProcesses,
} from "../../tests/e2e/lib/harness.mjs";
import { BrandHost } from "../../tests/e2e/lib/brand_host.mjs";
import { finishProbe, floodScript, installProbe, startProbe } from "../../tests/e2e/lib/flood.mjs";

const binary = path.resolve(process.argv[2] ?? LAUNCHER);
const LINES = Number(process.env.LINES ?? 200000);
const RATE = Number(process.env.RATE ?? 10000);
const HOLD_S = 12;

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))] : NaN;
};

async function scenario(name, script) {
  const processes = new Processes();
  const host = new BrandHost(() => script);
  await host.start();
  const home = privateEnv({ ORVELLO_WEB_BASE: "http://127.0.0.1:9", ORVELLO_WEB_FALLBACK_BASE: "http://127.0.0.1:9", no_proxy: "*", NO_PROXY: "*" });
  try {
    const session = await WebDriverSession.start(processes, { env: home.env, binary });
    await waitForPage(session);
    const pid = await waitFor("the launcher's process", () => launcherPids(home.dirs.HOME, binary)[0]);
    await waitFor("the command screen", async () => (await session.execute(`return document.body.innerText;`)).includes("Ready to install"), { timeoutMs: 30000 });
    await sleep(3000);
    const web = webProcesses(pid)[0] ?? null;
    const before = { launcher: rssMiB(pid), web: rssMiB(web) };
    const peak = { ...before };
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peak.launcher = Math.max(peak.launcher, rssMiB(pid));
        peak.web = Math.max(peak.web, rssMiB(web));
        await sleep(100);
      }
    })();

    await installProbe(session);
    const found = await session.command("POST", "/element", { using: "css selector", value: ".cmd-terminal-input" });
    await session.command("POST", `/element/${Object.values(found)[0]}/value`, { text: host.installCommand() });
    const button = await session.command("POST", "/element", { using: "xpath", value: `//button[normalize-space(.)="Start Install"]` });
    await session.command("POST", `/element/${Object.values(button)[0]}/click`, {});
    await startProbe(session);
    const seen = await finishProbe(session, { timeoutMs: 600000 });
    // The script holds the screen for a while after its last line; memory is read before it exits.
    await sleep(Math.max(0, (HOLD_S - 5) * 1000 - (Date.now() - seen.endShownAt)));
    const after = { launcher: rssMiB(pid), web: rssMiB(web) };
    sampling = false;
    await sampler;

    const pings = seen.pings;
    const frames = seen.frames;
    const textMiB = seen.textChars / 1048576;
    const webGrowth = after.web - before.web;
    console.log(`${name}: ${LINES} lines${name.includes("rate") ? ` at ${RATE} lines/s` : " at once"}`);
    console.log(`  lines received by the page  ${seen.got} of ${LINES}, ${seen.outOfOrder} out of order`);
    console.log(`  command round trip          median ${quantile(pings, 0.5).toFixed(1)} ms, p95 ${quantile(pings, 0.95).toFixed(1)} ms (aim < 50), max ${Math.max(...pings).toFixed(1)} ms, ${pings.length} answered`);
    console.log(`  frames                      longest ${Math.max(...frames).toFixed(1)} ms (aim <= 100), ${frames.filter((f) => f > 100).length} over 100 ms of ${frames.length}`);
    console.log(`  last write to last line on screen ${((seen.endShownAt - seen.endWrittenAt) / 1000).toFixed(2)} s (aim <= 0.5)`);
    console.log(`  launcher RSS                ${before.launcher.toFixed(1)} MiB before, ${peak.launcher.toFixed(1)} peak, ${after.launcher.toFixed(1)} after (${(after.launcher - before.launcher).toFixed(1)} MiB; aim: back to before)`);
    console.log(`  web process RSS             ${before.web.toFixed(1)} MiB before, ${peak.web.toFixed(1)} peak, ${after.web.toFixed(1)} after (+${webGrowth.toFixed(1)} MiB for ${textMiB.toFixed(2)} MiB of text: ${(webGrowth / textMiB).toFixed(2)} x; aim <= 3 x)`);
    await session.close();
  } finally {
    await processes.stopAll();
    await host.stop();
    home.cleanup();
  }
}

console.log(`flood benchmark: ${binary}`);
await scenario("all at once", floodScript({ lines: LINES, holdSeconds: HOLD_S }));
await scenario("steady rate", floodScript({ lines: LINES, rate: RATE, holdSeconds: HOLD_S }));
