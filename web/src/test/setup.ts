import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";

// jsdom does no layout; the log box gets a viewport so its rows are mounted.
Object.defineProperty(HTMLElement.prototype, "clientHeight", {
  configurable: true,
  get(this: HTMLElement) {
    return this.classList.contains("log-box") ? 400 : 0;
  },
});
Object.defineProperty(HTMLElement.prototype, "clientWidth", {
  configurable: true,
  get(this: HTMLElement) {
    return this.classList.contains("log-box") ? 800 : 0;
  },
});

afterEach(() => {
  cleanup();
  delete window.orvello;
  delete window.__orvello_web_base;
  delete window.__orvello_caret_rest_ms;
  window.localStorage.clear();
});

// jsdom has no canvas; a context that only counts what is drawn is enough for the particle field.
export interface FakeContext2D {
  fills: number;
  clears: number;
  fillStyle: string;
}
HTMLCanvasElement.prototype.getContext = function getContext(this: HTMLCanvasElement) {
  const self = this as HTMLCanvasElement & { fakeContext?: FakeContext2D };
  if (!self.fakeContext) {
    const ctx = {
      fills: 0,
      clears: 0,
      fillStyle: "",
      clearRect() {
        ctx.clears++;
      },
      beginPath() {},
      arc() {},
      fill() {
        ctx.fills++;
      },
      // Text is measured 7 px a character, as the command field's 12 px monospace font is.
      measureText(text: string) {
        return { width: text.length * 7 };
      },
    };
    self.fakeContext = ctx;
  }
  return self.fakeContext as unknown as CanvasRenderingContext2D;
} as unknown as typeof HTMLCanvasElement.prototype.getContext;

// Log lines measure one line high each, as 12 px text at line height 1.6 does.
Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
  configurable: true,
  get(this: HTMLElement) {
    return this.classList.contains("log-block") ? this.childElementCount * 19 : 0;
  },
});
