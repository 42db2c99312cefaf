// The one clock of the dashboard's animations (the particle field and the pulsing rings).
//
// Every animation that runs on it draws in the same frames, so that WebKit repaints the window once per
// frame for all of them rather than once for each. Frames come MOTION_FRAME_MS apart, well below the
// display's rate: without a GPU WebKit repaints the whole changed area in software each frame, and the
// animations here move so little per display frame (a particle drifts 0.2 px) that a lower rate with the
// same motion per second looks the same. Subscribers are told the time since the previous frame and move
// by it.
//
// The clock runs only while it has subscribers, the window shows the page and the desktop does not ask for
// reduced motion; then it stops (no timer, no frame request) and starts again from a fresh frame.
// Main thread (the page) only.
import { onPageShownChange, pageShown } from "./pageVisibility";

/** Time between two frames, in milliseconds: 12 frames a second (every fifth frame of a 60 Hz display). */
export const MOTION_FRAME_MS = 1000 / 12;
/** A frame that comes late (a busy machine) moves at most this far, so that nothing jumps across the field. */
export const MAX_FRAME_GAP_MS = 4 * MOTION_FRAME_MS;
// The timer ends this long before the frame is due; the frame request then waits for the display's next
// frame, so the frames fall on the display's own.
const TIMER_LEAD_MS = 8;

/** The desktop asks for less motion (WebKitGTK answers it from GTK's gtk-enable-animations). */
export const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce)";

export interface MotionSubscriber {
  /** One frame: `elapsedMs` since the previous one (a whole frame for the first after a start). */
  frame(elapsedMs: number): void;
  /** The desktop now asks for reduced motion: the clock stops until it no longer does. */
  still?(): void;
}

export function motionPreference(): MediaQueryList | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? window.matchMedia(REDUCED_MOTION_QUERY)
    : null;
}

const subscribers = new Set<MotionSubscriber>();
let timer: ReturnType<typeof setTimeout> | null = null;
let frameRequest: number | null = null;
let lastFrameAt: number | null = null;
let shown = true;
let reduced = false;
let unwatch: (() => void) | null = null;

function running(): boolean {
  return subscribers.size > 0 && shown && !reduced;
}

function stop(): void {
  if (timer !== null) clearTimeout(timer);
  if (frameRequest !== null) cancelAnimationFrame(frameRequest);
  timer = null;
  frameRequest = null;
  lastFrameAt = null;
}

function tick(now: number): void {
  frameRequest = null;
  const elapsed = lastFrameAt === null ? MOTION_FRAME_MS : Math.min(MAX_FRAME_GAP_MS, Math.max(0, now - lastFrameAt));
  lastFrameAt = now;
  for (const s of Array.from(subscribers)) s.frame(elapsed);
  schedule();
}

function schedule(): void {
  if (!running() || timer !== null || frameRequest !== null) return;
  const wait = lastFrameAt === null ? 0 : MOTION_FRAME_MS - (performance.now() - lastFrameAt) - TIMER_LEAD_MS;
  if (wait <= 0) {
    frameRequest = requestAnimationFrame(tick);
    return;
  }
  timer = setTimeout(() => {
    timer = null;
    frameRequest = requestAnimationFrame(tick);
  }, wait);
}

function follow(): void {
  if (running()) schedule();
  else stop();
}

function watch(): () => void {
  shown = pageShown();
  const motion = motionPreference();
  reduced = motion?.matches === true;
  const onMotionChange = (e: MediaQueryListEvent) => {
    reduced = e.matches;
    if (reduced) for (const s of Array.from(subscribers)) s.still?.();
    follow();
  };
  motion?.addEventListener?.("change", onMotionChange);
  const stopShown = onPageShownChange((now) => {
    shown = now;
    follow();
  });
  return () => {
    motion?.removeEventListener?.("change", onMotionChange);
    stopShown();
  };
}

/** Runs `subscriber` on the clock until the returned function is called. */
export function runMotion(subscriber: MotionSubscriber): () => void {
  if (subscribers.size === 0) unwatch = watch();
  subscribers.add(subscriber);
  if (reduced) subscriber.still?.();
  follow();
  return () => {
    if (!subscribers.delete(subscriber)) return;
    if (subscribers.size === 0) {
      unwatch?.();
      unwatch = null;
    }
    follow();
  };
}
