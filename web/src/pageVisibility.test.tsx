import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PARTICLE_FRAME_MS, ParticleBackground } from "./components/ParticleBackground";
import { MOTION_FRAME_MS } from "./motionClock";
import { watchPageVisibility } from "./pageVisibility";
import { frameQueue } from "./test/frames";

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

afterEach(() => {
  setVisibility("visible");
  vi.restoreAllMocks();
});

describe("a page the window does not show", () => {
  it("marks the document so that CSS animations pause, and unmarks it when shown", () => {
    watchPageVisibility();
    expect(document.documentElement.classList.contains("page-hidden")).toBe(false);
    setVisibility("hidden");
    expect(document.documentElement.classList.contains("page-hidden")).toBe(true);
    setVisibility("visible");
    expect(document.documentElement.classList.contains("page-hidden")).toBe(false);
  });

  it("stops the particle field's frames while hidden and goes on with the same particles when shown", () => {
    const frames = frameQueue();
    const drawn: number[] = [];
    const ctx = {
      clearRect: () => {},
      beginPath: () => {},
      arc: (x: number) => drawn.push(x),
      fill: () => {},
      fillStyle: "",
    };
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as unknown as CanvasRenderingContext2D);

    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(900);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
    render(<ParticleBackground active={true} />);
    expect(frames.pending()).toBe(1);
    frames.run();
    const firstX = drawn[0];
    act(() => setVisibility("hidden"));
    expect(frames.pending()).toBe(0);
    drawn.length = 0;
    act(() => setVisibility("visible"));
    expect(frames.pending()).toBe(1);
    frames.run();
    // The same particle, one frame further on (it moves at most 0.2 px a display frame, and the clock's
    // first frame after a start is one of its own): it was not made again.
    expect(drawn[0]).not.toBe(firstX);
    expect(Math.abs(drawn[0] - firstX)).toBeLessThanOrEqual((0.2 * MOTION_FRAME_MS) / PARTICLE_FRAME_MS + 1e-9);
  });
});
