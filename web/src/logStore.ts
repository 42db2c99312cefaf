import { appendLogLine } from "./logLines";

type Listener = () => void;

const schedule: (cb: () => void) => () => void =
  typeof requestAnimationFrame === "function"
    ? (cb) => {
        const id = requestAnimationFrame(cb);
        return () => cancelAnimationFrame(id);
      }
    : (cb) => {
        const id = setTimeout(cb, 16);
        return () => clearTimeout(id);
      };

/**
 * The installer log's lines. Appends mutate one array in place (an install can
 * print hundreds of thousands of lines) and are announced at most once per
 * animation frame; a replacement is announced at once, so it is drawn together
 * with the screen change that usually comes with it. Lines are kept in arrival
 * order and without limit.
 */
export class LogStore {
  private lines: string[] = [];
  private version = 0;
  private gen = 0;
  private cancelPending: (() => void) | null = null;
  private readonly listeners = new Set<Listener>();

  /** The live list; read it during render, never keep it. */
  get current(): readonly string[] {
    return this.lines;
  }

  /** Changes whenever the whole list is replaced, so row measurements are not reused. */
  get generation(): number {
    return this.gen;
  }

  append(line: string): void {
    appendLogLine(this.lines, line);
    if (!this.cancelPending) {
      this.cancelPending = schedule(() => {
        this.cancelPending = null;
        this.notify();
      });
    }
  }

  replace(lines: readonly string[]): void {
    this.lines = lines.slice();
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

  private notify(): void {
    this.version++;
    for (const l of this.listeners) l();
  }
}
