import { useEffect, useRef } from "react";
import { onPageShownChange, pageShown } from "../pageVisibility";

export const PARTICLE_COUNT = 55;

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

/** Moves one particle by one frame: drift, fade in and out, wrap around the edges. */
export function stepParticle(p: Particle, width: number, height: number): void {
  p.x += p.vx;
  p.y += p.vy;
  p.alpha += p.alphaDir * 0.008;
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

/** The dashboard's field of drifting dots; draws only while `active`. */
export function ParticleBackground({ active }: { active: boolean }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const fitToDisplay = () => {
      canvas.width = Math.floor(canvas.clientWidth);
      canvas.height = Math.floor(canvas.clientHeight);
    };
    fitToDisplay();
    const resizeWatch = typeof ResizeObserver === "function" ? new ResizeObserver(fitToDisplay) : null;
    resizeWatch?.observe(canvas);

    const particles: Particle[] = [];
    for (let i = 0; i < PARTICLE_COUNT; i++) particles.push(makeParticle(canvas.width, canvas.height));

    let frame: number | null = null;
    let stopWatch: (() => void) | null = null;
    const ctx = active ? canvas.getContext("2d") : null;
    if (ctx) {
      const draw = () => {
        const w = canvas.width;
        const h = canvas.height;
        ctx.clearRect(0, 0, w, h);
        for (const p of particles) {
          stepParticle(p, w, h);
          ctx.beginPath();
          ctx.arc(p.x, p.y, p.radius, 0, Math.PI * 2);
          ctx.fillStyle = rgba(p.color, p.alpha);
          ctx.fill();
          ctx.beginPath();
          ctx.arc(p.x, p.y, p.radius * 2.5, 0, Math.PI * 2);
          ctx.fillStyle = rgba(p.color, p.alpha * 0.15);
          ctx.fill();
        }
        frame = requestAnimationFrame(draw);
      };
      // While the window does not show the page the field stands still, and goes on where it stood.
      const follow = (shown: boolean) => {
        if (!shown && frame !== null) {
          cancelAnimationFrame(frame);
          frame = null;
        } else if (shown && frame === null) {
          frame = requestAnimationFrame(draw);
        }
      };
      stopWatch = onPageShownChange(follow);
      follow(pageShown());
    }

    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      stopWatch?.();
      resizeWatch?.disconnect();
    };
  }, [active]);

  return <canvas ref={canvasRef} className={active ? "particle-canvas" : "particle-canvas particle-canvas-off"} />;
}
