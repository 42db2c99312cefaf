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
