import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MAX_FRAME_GAP_MS, MOTION_FRAME_MS, runMotion } from "./motionClock";
import { watchPageVisibility } from "./pageVisibility";

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "requestAnimationFrame", "cancelAnimationFrame"] });
  watchPageVisibility();
});

afterEach(() => {
  setVisibility("visible");
  vi.useRealTimers();
});

describe("the dashboard's motion clock", () => {
  it("runs every fifth display frame, in the same frames for all, each told the time since the last", () => {
    const a: number[] = [];
    const b: number[] = [];
    const stopA = runMotion({ frame: (ms) => a.push(ms) });
    const stopB = runMotion({ frame: (ms) => b.push(ms) });
    vi.advanceTimersByTime(3000);
    // 12 frames a second; the fake display's frames fall every 16 ms (62.5 a second), so 12.5 here.
    expect(a.length).toBeGreaterThanOrEqual(34);
    expect(a.length).toBeLessThanOrEqual(38);
    expect(b).toEqual(a);
    expect(a[0]).toBe(MOTION_FRAME_MS);
    for (const ms of a) {
      expect(ms).toBeGreaterThanOrEqual(MOTION_FRAME_MS - 17);
      expect(ms).toBeLessThanOrEqual(MOTION_FRAME_MS + 17);
    }
    // Time moves on by what the frames were told, whatever their number.
    expect(a.reduce((s, ms) => s + ms, 0)).toBeGreaterThan(3000 - 2 * MOTION_FRAME_MS);
    stopA();
    stopB();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("keeps running while one subscriber is left, and stops with the last", () => {
    const a: number[] = [];
    const stopA = runMotion({ frame: (ms) => a.push(ms) });
    const stopB = runMotion({ frame: () => {} });
    stopB();
    vi.advanceTimersByTime(1000);
    expect(a.length).toBeGreaterThanOrEqual(11);
    stopA();
    stopA();
    const count = a.length;
    vi.advanceTimersByTime(1000);
    expect(a.length).toBe(count);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("asks for nothing while the window hides the page and starts again from a fresh frame", () => {
    const a: number[] = [];
    const stop = runMotion({ frame: (ms) => a.push(ms) });
    vi.advanceTimersByTime(500);
    setVisibility("hidden");
    expect(vi.getTimerCount()).toBe(0);
    const count = a.length;
    vi.advanceTimersByTime(5000);
    expect(a.length).toBe(count);
    setVisibility("visible");
    vi.advanceTimersByTime(20);
    // The time hidden is not made up for: the first frame after is one frame's worth.
    expect(a[count]).toBe(MOTION_FRAME_MS);
    stop();
  });

  it("moves a late frame no further than the bound", () => {
    vi.useRealTimers();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    let pending: FrameRequestCallback | null = null;
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => {
      pending = cb;
      return 1;
    });
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {
      pending = null;
    });
    const runFrame = (at: number) => {
      const cb = pending!;
      pending = null;
      cb(at);
    };
    const a: number[] = [];
    const stop = runMotion({ frame: (ms) => a.push(ms) });
    const t0 = performance.now();
    runFrame(t0);
    vi.advanceTimersByTime(MOTION_FRAME_MS);
    // A busy machine: the display's frame comes ten frames late.
    runFrame(t0 + 10 * MOTION_FRAME_MS);
    expect(a).toEqual([MOTION_FRAME_MS, MAX_FRAME_GAP_MS]);
    stop();
    expect(pending).toBeNull();
    vi.restoreAllMocks();
  });
});
