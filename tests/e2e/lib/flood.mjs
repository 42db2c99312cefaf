// A flood of script output through the real launcher: an install script that writes LINES numbered lines
// ("flood line <n>"), all at once or at RATE lines a second, then "FLOOD-END <epoch ms of that write>",
// and waits a while before it fails, so that the last line stays on screen. The page is watched from the
// inside: what its listener receives (count and order), its frames, a command round trip every 20 ms,
// and the moment the last line is drawn in the log box. Shared by the flood benchmark and its test.
import { readFileSync } from "node:fs";
import path from "node:path";

import { waitFor } from "./harness.mjs";

export const END_MARK = "FLOOD-END";

// The script's text; `rate` 0 writes everything at once.
export function floodScript({ lines, rate = 0, holdSeconds = 10 }) {
  const writer = rate > 0
    ? `python3 -c '
import sys, time
n, rate = int(sys.argv[1]), int(sys.argv[2])
t0 = time.monotonic(); i = 0
while i < n:
    due = min(n, int((time.monotonic() - t0) * rate) + rate // 100)
    sys.stdout.write("".join("flood line %d\\n" % k for k in range(i, due))); sys.stdout.flush(); i = due
    time.sleep(0.01)
sys.stdout.write("${END_MARK} %d\\n" % int(time.time() * 1000)); sys.stdout.flush()
' ${lines} ${rate}`
    : `seq -f "flood line %.0f" 0 ${lines - 1}\necho "${END_MARK} $(date +%s%3N)"`;
  return `#!/bin/bash\n${writer}\nsleep ${holdSeconds}\nexit 1\n`;
}

// Installed in the page before the flood: counts the lines its own listener receives and checks their
// order, records frame intervals and command round trips, and the time the end mark is first drawn.
const PROBE = `
  const f = (window.__flood = { frames: [], pings: [], got: 0, outOfOrder: 0, next: 0, textChars: 0,
                                 endWrittenAt: null, endShownAt: null, running: true, started: false });
  await window.orvello.listen("install-log", (line) => {
    const m = /^flood line (\\d+)$/.exec(line);
    if (m) {
      const n = Number(m[1]);
      if (n !== f.next) f.outOfOrder++;
      f.next = n + 1;
      f.got++;
      f.textChars += line.length;
    } else if (line.startsWith("${END_MARK} ")) {
      f.endWrittenAt = Number(line.slice(${END_MARK.length + 1}));
    }
  });
  let last = performance.now();
  const frame = () => {
    const now = performance.now();
    if (f.started) f.frames.push(now - last);
    last = now;
    if (f.started && f.endShownAt === null) {
      const rows = document.querySelectorAll(".log-box .log-line");
      const row = rows[rows.length - 1];
      if (row && row.textContent.startsWith("${END_MARK} ")) f.endShownAt = Date.now();
    }
    if (f.running) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  (async () => {
    while (f.running) {
      if (f.started) {
        const t = performance.now();
        try { await window.orvello.invoke("get_installer_version"); } catch {}
        f.pings.push(performance.now() - t);
      }
      await new Promise((r) => setTimeout(r, 20));
    }
  })();
  return true;`;

export async function installProbe(session) {
  await session.execute(PROBE);
}

export async function startProbe(session) {
  await session.execute(`window.__flood.started = true; return true;`);
}

// Waits for the end mark on screen (and then `afterMs` more), stops the probe and returns its record.
export async function finishProbe(session, { timeoutMs, afterMs = 1000 }) {
  await waitFor("the last line on screen", () => session.execute(`return window.__flood.endShownAt !== null;`), {
    timeoutMs,
    intervalMs: 250,
  });
  await new Promise((r) => setTimeout(r, afterMs));
  return session.execute(`const f = window.__flood; f.running = false;
    return { frames: f.frames, pings: f.pings, got: f.got, outOfOrder: f.outOfOrder, next: f.next,
             textChars: f.textChars, endWrittenAt: f.endWrittenAt, endShownAt: f.endShownAt };`);
}

// The numbered lines of the installer log, in the file's order.
export function loggedFloodLines(tmpdir) {
  const text = readFileSync(path.join(tmpdir, "orvello_install.log"), "utf8");
  const numbers = [];
  for (const m of text.matchAll(/^\[\d+\] flood line (\d+)$/gm)) numbers.push(Number(m[1]));
  return numbers;
}
