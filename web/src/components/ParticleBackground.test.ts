import { describe, expect, it } from "vitest";
import { makeParticle, stepParticle, type Particle } from "./ParticleBackground";

const base: Particle = { x: 50, y: 50, vx: 0, vy: 0, radius: 1, alpha: 0.5, alphaDir: 1, color: [1, 2, 3] };

describe("stepParticle", () => {
  it.each([
    { name: "drifts", p: { vx: 0.2, vy: -0.1 }, out: { x: 50.2, y: 49.9, alpha: 0.508, alphaDir: 1 } },
    { name: "turns at full opacity", p: { alpha: 0.995 }, out: { alpha: 1, alphaDir: -1 } },
    { name: "turns at zero opacity", p: { alpha: 0.005, alphaDir: -1 as const }, out: { alpha: 0, alphaDir: 1 } },
    { name: "wraps left to right", p: { x: 0.1, vx: -0.2 }, out: { x: 100 } },
    { name: "wraps right to left", p: { x: 99.9, vx: 0.2 }, out: { x: 0 } },
    { name: "wraps top to bottom", p: { y: 0, vy: -0.1 }, out: { y: 80 } },
    { name: "wraps bottom to top", p: { y: 80, vy: 0.1 }, out: { y: 0 } },
    // Drawn less often than once a display frame: the same motion per second in fewer, longer steps.
    { name: "drifts and fades over five frames", frames: 5, p: { vx: 0.2, vy: -0.1 }, out: { x: 51, y: 49.5, alpha: 0.54 } },
    { name: "over part of a frame", frames: 0.5, p: { vx: 0.2 }, out: { x: 50.1, alpha: 0.504 } },
    { name: "turns at full opacity within a long step", frames: 5, p: { alpha: 0.98 }, out: { alpha: 1, alphaDir: -1 } },
    { name: "turns at zero opacity within a long step", frames: 5, p: { alpha: 0.03, alphaDir: -1 as const }, out: { alpha: 0, alphaDir: 1 } },
    { name: "wraps within a long step", frames: 5, p: { x: 0.5, vx: -0.2 }, out: { x: 100 } },
  ])("$name", ({ p, out, frames }) => {
    const particle = { ...base, ...p };
    stepParticle(particle, 100, 80, frames);
    for (const [k, v] of Object.entries(out)) expect(particle[k as keyof Particle], k).toBeCloseTo(v as number, 6);
  });
});

describe("makeParticle", () => {
  it.each([
    { draw: 0, x: 0, vx: -0.2, radius: 0.4, alphaDir: -1, color: [100, 108, 255] },
    { draw: 0.5, x: 50, vx: 0, radius: 1.3, alphaDir: -1, color: [139, 92, 246] },
    { draw: 0.999, x: 99.9, vx: 0.1996, radius: 2.1982, alphaDir: 1, color: [34, 211, 238] },
  ])("uniform draw $draw", ({ draw, x, vx, radius, alphaDir, color }) => {
    const p = makeParticle(100, 80, () => draw);
    expect(p.x).toBeCloseTo(x, 6);
    expect(p.vx).toBeCloseTo(vx, 6);
    expect(p.radius).toBeCloseTo(radius, 6);
    expect(p.alphaDir).toBe(alphaDir);
    expect(p.color).toEqual(color);
  });
});
