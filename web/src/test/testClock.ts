import type { LogStoreClock } from "../logStore";

// A clock whose frames and timers run only when the test says so.
export function testClock() {
  let now = 0;
  let frames: (() => void)[] = [];
  let timers: { at: number; cb: () => void }[] = [];
  const clock: LogStoreClock = {
    now: () => now,
    frame: (cb) => {
      frames.push(cb);
      return () => (frames = frames.filter((f) => f !== cb));
    },
    after: (ms, cb) => {
      const timer = { at: now + ms, cb };
      timers.push(timer);
      return () => (timers = timers.filter((t) => t !== timer));
    },
  };
  return {
    clock,
    /** Moves time on by `ms`, running the timers that fall due. */
    advance(ms: number) {
      now += ms;
      const due = timers.filter((t) => t.at <= now);
      timers = timers.filter((t) => t.at > now);
      for (const t of due) t.cb();
    },
    /** Runs the frame callbacks queued so far. */
    frame() {
      const run = frames;
      frames = [];
      for (const f of run) f();
    },
    pending: () => frames.length + timers.length,
  };
}
