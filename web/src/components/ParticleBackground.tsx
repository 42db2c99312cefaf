import { useEffect, useRef } from "react";
import { runMotion } from "../motionClock";

export const PARTICLE_COUNT = 55;
/** The frame the particles' per-frame figures (drift, fading) are given for: one of a 60 Hz display. */
export const PARTICLE_FRAME_MS = 1000 / 60;

const COLORS: readonly (readonly [number, number, number])[] = [
  [100, 108, 255],
  [165, 180, 252],
  [139, 92, 246],
  [56, 189, 248],
  [34, 211, 238],
];

export interface Particle {
  x: number;
  y: number;
  vx: number;
  vy: number;
  radius: number;
  alpha: number;
  alphaDir: 1 | -1;
  color: readonly [number, number, number];
}

export function makeParticle(width: number, height: number, random: () => number = Math.random): Particle {
  return {
    x: random() * width,
    y: random() * height,
    vx: random() * 0.4 - 0.2,
    vy: random() * 0.4 - 0.2,
    radius: 0.4 + random() * 1.8,
    alpha: random(),
    alphaDir: random() > 0.5 ? 1 : -1,
    color: COLORS[Math.min(COLORS.length - 1, Math.floor(random() * COLORS.length))],
  };
}

/**
 * Moves one particle on by `frames` frames of PARTICLE_FRAME_MS (a fraction or several; the field is drawn
 * less often than that): drift, fade in and out, wrap around the edges.
 */
export function stepParticle(p: Particle, width: number, height: number, frames = 1): void {
  p.x += p.vx * frames;
  p.y += p.vy * frames;
  p.alpha += p.alphaDir * 0.008 * frames;
  if (p.alpha <= 0) {
    p.alpha = 0;
    p.alphaDir = 1;
  } else if (p.alpha >= 1) {
    p.alpha = 1;
    p.alphaDir = -1;
  }
  if (p.x < 0) p.x = width;
  else if (p.x > width) p.x = 0;
  if (p.y < 0) p.y = height;
  else if (p.y > height) p.y = 0;
}

function rgba(c: readonly [number, number, number], alpha: number): string {
  return `rgba(${c[0]},${c[1]},${c[2]},${alpha.toFixed(2)})`;
}

/**
 * The dashboard's field of drifting dots; draws only while `active`, on the dashboard's motion clock
 * (motionClock.ts), which also stops while the window does not show the page. While the desktop asks for
 * reduced motion the field is drawn once and stands still, and drawn afresh only when the canvas changes
 * size.
 */
export function ParticleBackground({ active }: { active: boolean }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const ctx = active ? canvas.getContext("2d") : null;
    const spread = () => {
      const out: Particle[] = [];
      for (let i = 0; i < PARTICLE_COUNT; i++) out.push(makeParticle(canvas.width, canvas.height));
      return out;
    };
    let particles: Particle[] = [];
    // Whether the clock stands still for reduced motion: it says so when it stops for it, and a frame
    // means it runs again.
    let still = false;

    const paint = (frames: number) => {
      if (!ctx) return;
      const w = canvas.width;
      const h = canvas.height;
      ctx.clearRect(0, 0, w, h);
      for (const p of particles) {
        if (frames > 0) stepParticle(p, w, h, frames);
        ctx.beginPath();
        ctx.arc(p.x, p.y, p.radius, 0, Math.PI * 2);
        ctx.fillStyle = rgba(p.color, p.alpha);
        ctx.fill();
        ctx.beginPath();
        ctx.arc(p.x, p.y, p.radius * 2.5, 0, Math.PI * 2);
        ctx.fillStyle = rgba(p.color, p.alpha * 0.15);
        ctx.fill();
      }
    };

    const fitToDisplay = () => {
      canvas.width = Math.floor(canvas.clientWidth);
      canvas.height = Math.floor(canvas.clientHeight);
      // A new size clears the canvas; a still field is laid out for it and drawn again.
      if (still) {
        particles = spread();
        paint(0);
      }
    };
    // The field moves only while the clock runs; it stops where it stands and goes on from there. Its
    // frames come later than this, so the field is laid out first below; a clock that stands still says so
    // at once.
    const stopMotion = ctx
      ? runMotion({
          frame: (elapsedMs) => {
            still = false;
            paint(elapsedMs / PARTICLE_FRAME_MS);
          },
          still: () => {
            still = true;
          },
        })
      : null;
    fitToDisplay();
    if (!still) particles = spread();
    const resizeWatch = typeof ResizeObserver === "function" ? new ResizeObserver(fitToDisplay) : null;
    resizeWatch?.observe(canvas);

    return () => {
      stopMotion?.();
      resizeWatch?.disconnect();
    };
  }, [active]);

  return <canvas ref={canvasRef} className={active ? "particle-canvas" : "particle-canvas particle-canvas-off"} />;
}
