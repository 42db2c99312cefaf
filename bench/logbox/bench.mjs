// Log-box benchmark: streams "install-log" events into the built page in
// headless Chromium and prints mounted rows, frame times and the time from an
// event to its line on screen, for the virtualised log box and for a plain
// list build of the same page. Usage: node bench.mjs <virtual-dist> [<plain-dist>]
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launch } from "../../web/scripts/chromium.mjs";
import { serve } from "../../web/scripts/static-server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const fakeLauncher = readFileSync(join(here, "../../web/scripts/fake-launcher.js"), "utf8");
const [virtualDist, plainDist] = process.argv.slice(2).map((p) => resolve(p));
const TOTAL = Number(process.env.LINES ?? 100_000);
const RATE = Number(process.env.RATE ?? 10_000);

// Runs inside the page. Each line is sent as its own task at its scheduled
// time (start + i / rate), as the launcher's events arrive one by one; a line
// counts as on screen in the first frame, after rendering, in which it or a
// later line is drawn inside the log box. Latency is measured from the
// scheduled time, so a page that falls behind pays for its queue.
async function stream({ total, rate }) {
  const box = document.querySelector(".log-box");
  const shown = new Float64Array(total);
  const shownFrame = new Float64Array(total);
  let frameStart = 0;
  const frames = [];
  let maxRows = 0;
  let sent = 0;
  let seenUpTo = -1;
  let done = false;
  const start = performance.now() + 50;
  const due = (i) => start + (i * 1000) / rate;
  const text = (i) =>
    i % 97 === 0
      ? `==> Step ${i}: compiling native extensions for orvello (this line is long enough to wrap in the log box at nine hundred pixels wide, so rows differ in height)`
      : i % 13 === 0
        ? `[i] Fetching dependency-${i} (${i % 11}.${i % 7}.${i % 5}) from the gem mirror`
        : `  Installing dependency-${i} (${i % 11}.${i % 7}.${i % 5})`;

  const pump = new MessageChannel();
  pump.port1.onmessage = () => {
    const now = performance.now();
    while (sent < total && due(sent) <= now) {
      window.__emit("install-log", text(sent));
      sent++;
    }
    if (sent < total) pump.port2.postMessage(0);
  };

  const probe = new MessageChannel();
  probe.port1.onmessage = () => {
    const now = performance.now();
    const rows = box.querySelectorAll(".log-line[data-index]");
    if (rows.length > maxRows) maxRows = rows.length;
    const top = box.getBoundingClientRect();
    for (let k = rows.length - 1; k >= 0; k--) {
      const r = rows[k].getBoundingClientRect();
      if (r.bottom <= top.top) break;
      if (r.top < top.bottom) {
        const idx = Number(rows[k].dataset.index);
        for (let i = seenUpTo + 1; i <= idx; i++) {
          shown[i] = now;
          shownFrame[i] = frameStart;
        }
        if (idx > seenUpTo) seenUpTo = idx;
        break;
      }
    }
  };

  let last = performance.now();
  const frame = () => {
    const now = performance.now();
    if (now >= start) frames.push(now - last);
    last = now;
    frameStart = now;
    probe.port2.postMessage(0);
    if (!done) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);

  await new Promise((r) => setTimeout(r, 50));
  pump.port2.postMessage(0);
  const deadline = start + (total * 1000) / rate + 60_000;
  while (seenUpTo < total - 1 && performance.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  done = true;
  const endRows = box.querySelectorAll(".log-line[data-index]").length;
  const latencies = [];
  const waits = [];
  const draws = [];
  let missing = 0;
  for (let i = 0; i < total; i++) {
    if (shown[i] === 0) {
      missing++;
      continue;
    }
    latencies.push(shown[i] - due(i));
    waits.push(Math.max(0, shownFrame[i] - due(i)));
    draws.push(shown[i] - Math.max(shownFrame[i], due(i)));
  }
  const sortNum = (a) => a.sort((x, y) => x - y);
  sortNum(latencies);
  sortNum(waits);
  sortNum(draws);
  const at = (arr, p) => (arr.length ? arr[Math.min(arr.length - 1, Math.floor(p * arr.length))] : NaN);
  const pct = (p) => at(latencies, p);
  const sortedFrames = [...frames].sort((a, b) => a - b);
  return {
    lines: total,
    wallSeconds: (performance.now() - start) / 1000,
    maxRows,
    endRows,
    frames: frames.length,
    longestFrame: sortedFrames.at(-1) ?? NaN,
    framesOver50: frames.filter((f) => f > 50).length,
    p50Frame: sortedFrames[Math.floor(sortedFrames.length * 0.5)] ?? NaN,
    p50: pct(0.5),
    p95: pct(0.95),
    p99: pct(0.99),
    waitP95: at(waits, 0.95),
    drawP95: at(draws, 0.95),
    missing,
  };
}

async function measure(browser, dist) {
  const server = await serve(dist);
  const page = await browser.context.newPage();
  try {
    await page.addInitScript(fakeLauncher);
    await page.goto(server.url);
    await page.waitForFunction(() => window.__emit("initial-state", null) >= 0);
    await page.evaluate(() =>
      window.__emit("initial-state", {
        installed: false,
        server_running: false,
        starting: true,
        has_install_params: false,
        network_error: false,
      }),
    );
    await page.waitForSelector(".log-box");
    await page.evaluate(() => window.__emit("install-step", { step: 3, total: 4, label: "Running install script" }));
    return await page.evaluate(stream, { total: TOTAL, rate: RATE });
  } finally {
    await page.close();
    await server.close();
  }
}

const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(1)} ms` : "n/a");

const browser = await launch();
try {
  const results = [];
  const variants = [
    ["virtualised", virtualDist],
    ["plain list", plainDist],
  ].filter(([, dist]) => dist);
  for (const [name, dist] of variants) {
    const r = await measure(browser, dist);
    results.push([name, r]);
  }
  console.log(`log box: ${TOTAL} "install-log" lines at ${RATE} lines/s, headless Chromium, 900x600`);
  const rows = [
    ["", ...results.map(([n]) => n)],
    ["mounted log rows (max)", ...results.map(([, r]) => String(r.maxRows))],
    ["mounted log rows (end)", ...results.map(([, r]) => String(r.endRows))],
    ["longest frame", ...results.map(([, r]) => ms(r.longestFrame))],
    ["frames over 50 ms", ...results.map(([, r]) => `${r.framesOver50} of ${r.frames}`)],
    ["median frame", ...results.map(([, r]) => ms(r.p50Frame))],
    ["event to screen p50", ...results.map(([, r]) => ms(r.p50))],
    ["event to screen p95", ...results.map(([, r]) => ms(r.p95))],
    ["event to screen p99", ...results.map(([, r]) => ms(r.p99))],
    ["  wait for next frame p95", ...results.map(([, r]) => ms(r.waitP95))],
    ["  frame start to drawn p95", ...results.map(([, r]) => ms(r.drawP95))],
    ["lines never shown", ...results.map(([, r]) => String(r.missing))],
    ["wall time", ...results.map(([, r]) => `${r.wallSeconds.toFixed(1)} s`)],
  ];
  const widths = rows[0].map((_, c) => Math.max(...rows.map((row) => row[c].length)));
  for (const row of rows) console.log(row.map((cell, c) => cell.padEnd(widths[c])).join("  "));
} finally {
  await browser.close();
}
