import { describe, expect, it } from "vitest";
import { cubicBezier, easeOut, PULSE_MS, RINGS, ringLook } from "./PulsingRings";

describe("easeOut", () => {
  // cubic-bezier(0, 0, 0.58, 1), worked out apart from the code (Newton's method on the curve's x).
  it.each([
    { t: 0, y: 0 },
    { t: 0.1, y: 0.1606 },
    { t: 0.25, y: 0.3781 },
    { t: 0.5, y: 0.6846 },
    { t: 0.75, y: 0.9065 },
    { t: 1, y: 1 },
  ])("at $t", ({ t, y }) => {
    expect(easeOut(t)).toBeCloseTo(y, 3);
  });

  it("is linear for linear control points and clamps outside [0, 1]", () => {
    for (const t of [0.1, 0.37, 0.8]) expect(cubicBezier(1 / 3, 1 / 3, 2 / 3, 2 / 3, t)).toBeCloseTo(t, 6);
    expect(easeOut(-0.5)).toBe(0);
    expect(easeOut(1.5)).toBe(1);
  });
});

describe("ringLook", () => {
  const [first, second, third] = RINGS;
  it.each([
    { name: "the first ring at the start", time: 0, ring: first, scale: 0.8, opacity: 0.6 },
    { name: "the first ring halfway", time: PULSE_MS / 2, ring: first, scale: 0.8 + 0.5 * 0.6846, opacity: 0.6 * (1 - 0.6846) },
    { name: "the first ring just before the pulse ends", time: PULSE_MS - 1, ring: first, scale: 1.3, opacity: 0 },
    { name: "the first ring's next pulse", time: PULSE_MS, ring: first, scale: 0.8, opacity: 0.6 },
    { name: "the second ring at its start", time: 400, ring: second, scale: 0.8, opacity: 0.4 },
    { name: "the third ring a pulse after its start", time: 800 + PULSE_MS, ring: third, scale: 0.8, opacity: 0.2 },
    { name: "a ring many pulses on", time: 1000 * PULSE_MS + PULSE_MS / 4, ring: first, scale: 0.8 + 0.5 * 0.3781, opacity: 0.6 * (1 - 0.3781) },
  ])("$name", ({ time, ring, scale, opacity }) => {
    const look = ringLook(time, ring)!;
    expect(look.scale).toBeCloseTo(scale, 2);
    expect(look.opacity).toBeCloseTo(opacity, 2);
  });

  it("leaves a ring at rest before its first pulse", () => {
    expect(ringLook(399, second)).toBeNull();
    expect(ringLook(799, third)).toBeNull();
  });
});
