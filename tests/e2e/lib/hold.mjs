// Holding one thread of another process stopped while its other threads run on (hold_thread.py).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";

import { ROOT, waitFor } from "./harness.mjs";

const HOLD_THREAD = path.join(ROOT, "tests/e2e/lib/hold_thread.py");

// Stops thread `tid` (a process's main thread has the process's id) until release() is called.
export async function holdThread(tid) {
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

const STALL_CALL = path.join(ROOT, "tests/e2e/lib/stall_call.py");

// Holds the main thread of process `pid` for `seconds` at the `nth` call of `symbol` (a function that runs
// on the main thread only, named as nm prints it) from now on (stall_call.py). Resolves once the
// breakpoint is in place, with `stalled` (the hold has begun) and `released` (the thread was let go).
export async function stallCall(pid, symbol, nth, seconds) {
  const holder = spawn("python3", [STALL_CALL, String(pid), symbol, String(nth), String(seconds)],
    { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  let errors = "";
  holder.stdout.on("data", (d) => { output += d; });
  holder.stderr.on("data", (d) => { errors += d; });
  const ended = new Promise((resolve) => holder.on("exit", resolve));
  const said = (word, timeoutMs) => Promise.race([
    waitFor(`"${word}" from stall_call.py`, () => output.includes(`${word}\n`), { timeoutMs }),
    ended.then(() => {
      if (!output.includes(`${word}\n`)) throw new Error(`stall_call.py ended before "${word}": ${errors}`);
    }),
  ]);
  await said("armed", 30000);
  const stalled = said("stalled", 120000);
  const released = stalled.then(() => said("released", seconds * 1000 + 60000)).then(() => ended);
  // stop() ends the hold at once: SIGTERM, on which stall_call.py takes its breakpoint out and lets the
  // thread go; SIGKILL only if it has not ended within 10 s.
  const stop = async () => {
    if (holder.exitCode !== null || holder.signalCode !== null) return;
    holder.kill("SIGTERM");
    const timer = setTimeout(() => holder.kill("SIGKILL"), 10000);
    await ended;
    clearTimeout(timer);
  };
  return { stalled, released, stop };
}
