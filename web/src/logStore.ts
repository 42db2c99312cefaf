import { appendLogLine } from "./logLines";

type Listener = () => void;
type Cancel = () => void;

/** When the store announces its appends; the page's own timers unless a test brings its own. */
export interface LogStoreClock {
  now(): number;
  /** Runs `cb` at the next animation frame. */
  frame(cb: () => void): Cancel;
  /** Runs `cb` after `ms` milliseconds. */
  after(ms: number, cb: () => void): Cancel;
}

const after = (ms: number, cb: () => void): Cancel => {
  const id = setTimeout(cb, ms);
  return () => clearTimeout(id);
};

const pageClock: LogStoreClock = {
  now: () => performance.now(),
  frame:
    typeof requestAnimationFrame === "function"
      ? (cb) => {
          const id = requestAnimationFrame(cb);
          return () => cancelAnimationFrame(id);
        }
      : (cb) => after(16, cb),
  after,
};

/**
 * The least time between two announcements of appends. Each one redraws the log's newest rows, and
 * during a flood of output every redraw brings new rows into the document: at one a frame, the web
 * process grows by tens of megabytes it keeps, and some frames take over 100 ms.
 */
export const MIN_APPEND_INTERVAL_MS = 100;

/** Lines per packed chunk. */
const PACK_LINES = 256;

/** PACK_LINES lines kept as one string and the offset where each line ends. */
interface Packed {
  text: string;
  ends: Uint32Array;
}

/** Read access to the log's lines. */
export interface LogLines {
  readonly length: number;
  line(i: number): string;
  slice(from: number, to: number): string[];
}

/**
 * The installer log's lines. An install can print hundreds of thousands of
 * short lines, and a string of its own per line costs several times its
 * text, so full chunks of lines are packed into one string with their end
 * offsets; only the newest lines stay separate, where a progress bar redrawn
 * in place replaces the last one. An append after a quiet spell is announced
 * at the next animation frame; while lines keep coming, at most once every
 * MIN_APPEND_INTERVAL_MS, always at a frame. A replacement is announced at
 * once, so it is drawn together with the screen change that usually comes
 * with it. Lines are kept in arrival order and without limit.
 */
export class LogStore implements LogLines {
  private packed: Packed[] = [];
  private tail: string[] = [];
  private version = 0;
  private gen = 0;
  private cancelPending: Cancel | null = null;
  private lastAnnounced = -Infinity;
  private announced = 0;
  private readonly listeners = new Set<Listener>();

  constructor(private readonly clock: LogStoreClock = pageClock) {}

  get length(): number {
    return this.packed.length * PACK_LINES + this.tail.length;
  }

  line(i: number): string {
    const packedLines = this.packed.length * PACK_LINES;
    if (i >= packedLines) return this.tail[i - packedLines];
    const chunk = this.packed[Math.floor(i / PACK_LINES)];
    const k = i % PACK_LINES;
    return chunk.text.slice(k === 0 ? 0 : chunk.ends[k - 1], chunk.ends[k]);
  }

  slice(from: number, to: number): string[] {
    const out: string[] = [];
    const end = Math.min(to, this.length);
    for (let i = Math.max(0, from); i < end; i++) out.push(this.line(i));
    return out;
  }

  /** The number of lines when the last change was announced: the lines a listener has been told of. */
  get announcedLength(): number {
    return this.announced;
  }

  /** Changes whenever the whole list is replaced, so row measurements are not reused. */
  get generation(): number {
    return this.gen;
  }

  append(line: string): void {
    appendLogLine(this.tail, line);
    this.pack();
    if (!this.cancelPending) this.scheduleAnnouncement();
  }

  replace(lines: readonly string[]): void {
    this.packed = [];
    this.tail = [];
    for (const line of lines) {
      this.tail.push(line);
      this.pack();
    }
    this.gen++;
    if (this.cancelPending) {
      this.cancelPending();
      this.cancelPending = null;
    }
    this.notify();
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Changes every time the drawn lines must be redrawn. */
  getVersion = (): number => this.version;

  private pack(): void {
    // One line always stays in the tail: it is the one a progress line may replace.
    if (this.tail.length <= PACK_LINES) return;
    const lines = this.tail.slice(0, PACK_LINES);
    const ends = new Uint32Array(PACK_LINES);
    let at = 0;
    for (let k = 0; k < PACK_LINES; k++) {
      at += lines[k].length;
      ends[k] = at;
    }
    this.packed.push({ text: lines.join(""), ends });
    this.tail = this.tail.slice(PACK_LINES);
  }

  private scheduleAnnouncement(): void {
    const announce = () => {
      this.cancelPending = null;
      this.notify();
    };
    const wait = this.lastAnnounced + MIN_APPEND_INTERVAL_MS - this.clock.now();
    if (wait <= 0) {
      this.cancelPending = this.clock.frame(announce);
      return;
    }
    let cancelStage = this.clock.after(wait, () => {
      cancelStage = this.clock.frame(announce);
    });
    this.cancelPending = () => cancelStage();
  }

  private notify(): void {
    this.lastAnnounced = this.clock.now();
    this.announced = this.length;
    this.version++;
    for (const l of this.listeners) l();
  }
}
