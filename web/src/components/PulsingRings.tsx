import { useEffect, useRef } from "react";
import { runMotion } from "../motionClock";

/** One pulse: each ring grows from 0.8 to 1.3 times its size while it fades out, every PULSE_MS. */
export const PULSE_MS = 2000;

/** The three rings, smallest first: the opacity each starts its pulse from, and when its first pulse starts. */
export const RINGS: readonly { opacity: number; delayMs: number }[] = [
  { opacity: 0.6, delayMs: 0 },
  { opacity: 0.4, delayMs: 400 },
  { opacity: 0.2, delayMs: 800 },
];

/**
 * CSS's cubic-bézier timing function from (0, 0) to (1, 1) through the control points (x1, y1) and
 * (x2, y2): the curve's y where its x is `t`.
 */
export function cubicBezier(x1: number, y1: number, x2: number, y2: number, t: number): number {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  const coord = (a: number, b: number, s: number) => 3 * a * s * (1 - s) ** 2 + 3 * b * s * s * (1 - s) + s ** 3;
  // x grows with s on [0, 1] for control points inside [0, 1]: halve the interval until x meets t.
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i++) {
    const mid = (lo + hi) / 2;
    if (coord(x1, x2, mid) < t) lo = mid;
    else hi = mid;
  }
  return coord(y1, y2, (lo + hi) / 2);
}

/** CSS's ease-out. */
export const easeOut = (t: number) => cubicBezier(0, 0, 0.58, 1, t);

/**
 * The look of a ring `timeMs` after the pulsing started: its scale and opacity, or null before its first
 * pulse, while it rests at its own size and opacity.
 */
export function ringLook(timeMs: number, ring: { opacity: number; delayMs: number }): { scale: number; opacity: number } | null {
  const t = timeMs - ring.delayMs;
  if (t < 0) return null;
  const e = easeOut((t % PULSE_MS) / PULSE_MS);
  return { scale: 0.8 + 0.5 * e, opacity: ring.opacity * (1 - e) };
}

/**
 * The three rings around the dashboard's mark; not `active`, they have the stopped look. While `active` they pulse on the dashboard's motion clock
 * (in the same frames as the particle field); otherwise, and while the desktop asks for reduced motion,
 * they rest at their own size and opacity (the stylesheet's). Hidden, they stop where they stand.
 */
export function PulsingRings({ active }: { active: boolean }) {
  const refs = [useRef<HTMLDivElement>(null), useRef<HTMLDivElement>(null), useRef<HTMLDivElement>(null)];

  useEffect(() => {
    const rings = refs.map((r) => r.current).filter((r): r is HTMLDivElement => r !== null);
    const rest = () => {
      for (const el of rings) {
        el.style.removeProperty("transform");
        el.style.removeProperty("opacity");
      }
    };
    if (!active) return;
    let time = 0;
    const stop = runMotion({
      frame: (elapsedMs) => {
        time += elapsedMs;
        rings.forEach((el, i) => {
          const look = ringLook(time, RINGS[i]);
          if (look === null) return;
          el.style.transform = `scale(${look.scale.toFixed(3)})`;
          el.style.opacity = look.opacity.toFixed(3);
        });
      },
      still: rest,
    });
    return () => {
      stop();
      rest();
    };
  }, [active]);

  const ring = (n: number) => `celebrate-ring ring${n}${active ? "" : " ring-stopped"}`;
  return (
    <>
      <div ref={refs[0]} className={ring(1)} />
      <div ref={refs[1]} className={ring(2)} />
      <div ref={refs[2]} className={ring(3)} />
    </>
  );
}
