import { vi } from "vitest";

/** Takes over the page's animation frames: they run only when the test says so. */
export function frameQueue() {
  const frames = new Map<number, FrameRequestCallback>();
  let nextId = 1;
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => {
    frames.set(nextId, cb);
    return nextId++;
  });
  vi.spyOn(window, "cancelAnimationFrame").mockImplementation((id) => void frames.delete(id));
  return {
    /** How many frames are asked for and not run yet. */
    pending: () => frames.size,
    /** Runs the frames asked for so far. */
    run() {
      const due = [...frames.values()];
      frames.clear();
      for (const cb of due) cb(0);
    },
  };
}
