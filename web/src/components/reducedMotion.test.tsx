import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import css from "../styles.css?raw";
import { frameQueue } from "../test/frames";
import type { FakeContext2D } from "../test/setup";
import { REDUCED_MOTION_QUERY } from "../motionClock";
import { ParticleBackground } from "./ParticleBackground";

/** A media query list for the motion preference that the test can flip. */
function motionPreference(reduce: boolean) {
  const listeners = new Set<(e: MediaQueryListEvent) => void>();
  const list = {
    matches: reduce,
    media: REDUCED_MOTION_QUERY,
    addEventListener: (_: string, l: (e: MediaQueryListEvent) => void) => listeners.add(l),
    removeEventListener: (_: string, l: (e: MediaQueryListEvent) => void) => listeners.delete(l),
  };
  window.matchMedia = vi.fn((query: string) => {
    expect(query).toBe(REDUCED_MOTION_QUERY);
    return list as unknown as MediaQueryList;
  });
  return {
    set(next: boolean) {
      list.matches = next;
      act(() => {
        for (const l of [...listeners]) l({ matches: next } as MediaQueryListEvent);
      });
    },
    listeners: () => listeners.size,
  };
}

function drawnField(container: HTMLElement): FakeContext2D {
  const canvas = container.querySelector("canvas") as HTMLCanvasElement & { fakeContext: FakeContext2D };
  return canvas.fakeContext;
}

afterEach(() => {
  vi.restoreAllMocks();
  delete (window as { matchMedia?: unknown }).matchMedia;
  delete (globalThis as { ResizeObserver?: unknown }).ResizeObserver;
});

describe("the particle field when the desktop asks for reduced motion", () => {
  it("is drawn once and schedules no frames, and moves again when motion is welcome", () => {
    const motion = motionPreference(true);
    const frames = frameQueue();
    const { container, unmount } = render(<ParticleBackground active={true} />);
    const ctx = drawnField(container);
    expect(ctx.fills, "two dots a particle").toBe(2 * 55);
    expect(frames.pending()).toBe(0);

    motion.set(false);
    expect(frames.pending()).toBe(1);
    frames.run();
    expect(ctx.fills).toBe(4 * 55);

    motion.set(true);
    expect(frames.pending()).toBe(0);
    unmount();
    expect(motion.listeners()).toBe(0);
  });

  it("stops a moving field where it stands when the preference changes", () => {
    const motion = motionPreference(false);
    const frames = frameQueue();
    const { container } = render(<ParticleBackground active={true} />);
    frames.run();
    const ctx = drawnField(container);
    const drawn = ctx.fills;
    motion.set(true);
    expect(frames.pending()).toBe(0);
    expect(ctx.fills).toBe(drawn);
  });

  it("draws a still field again when the canvas is resized, which clears it", () => {
    motionPreference(true);
    const frames = frameQueue();
    let resized: (() => void) | null = null;
    globalThis.ResizeObserver = class {
      constructor(cb: () => void) {
        resized = cb;
      }
      observe() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
    const { container } = render(<ParticleBackground active={true} />);
    const ctx = drawnField(container);
    const clears = ctx.clears;
    act(() => resized?.());
    expect(ctx.clears).toBe(clears + 1);
    expect(ctx.fills).toBe(4 * 55);
    expect(frames.pending()).toBe(0);
  });

  it("draws nothing while the server is stopped", () => {
    motionPreference(true);
    frameQueue();
    const { container } = render(<ParticleBackground active={false} />);
    expect(drawnField(container)?.fills ?? 0).toBe(0);
  });
});

describe("the stylesheet under reduced motion", () => {
  /** Every rule's selector and animation, with whether it holds only when motion is to be reduced. */
  function animationRules() {
    const style = document.createElement("style");
    style.textContent = css;
    document.head.append(style);
    const out: { selector: string; animation: string; reduced: boolean }[] = [];
    const visit = (rules: CSSRuleList, reduced: boolean) => {
      for (const rule of [...rules]) {
        if (rule instanceof CSSMediaRule) {
          visit(rule.cssRules, rule.media.mediaText.replace(/\s/g, "") === "(prefers-reduced-motion:reduce)");
        } else if (rule instanceof CSSStyleRule) {
          const animation = rule.style.getPropertyValue("animation");
          if (animation !== "") out.push({ selector: rule.selectorText, animation, reduced });
        }
      }
    };
    visit(style.sheet!.cssRules, false);
    style.remove();
    return out;
  }

  /** The animation a selector ends with: the last rule that sets it, counting the reduced-motion ones or not. */
  function effective(reduced: boolean) {
    const last = new Map<string, string>();
    for (const r of animationRules()) if (!r.reduced || reduced) last.set(r.selector, r.animation);
    return last;
  }

  it("stops every endless animation but the spinners'", () => {
    const normal = effective(false);
    const reduced = effective(true);
    const endless = [...normal].filter(([, a]) => a.includes("infinite")).map(([s]) => s);
    expect(endless).toEqual(expect.arrayContaining([".status-spinner", ".vi-spinning"]));
    for (const selector of endless) {
      const spins = /\bspin\b/.test(normal.get(selector)!);
      expect(reduced.get(selector), selector).toBe(spins ? normal.get(selector) : "none");
    }
  });
});
