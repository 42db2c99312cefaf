import { act, fireEvent } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { settle, startOnCommandScreen } from "../test/page";

const REST_MS = 1000;

const field = () => document.querySelector(".cmd-terminal-input") as HTMLInputElement;
const stillCaret = () => document.querySelector(".cmd-terminal-caret") as HTMLElement;

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  window.__orvello_caret_rest_ms = REST_MS;
  // The field's text box is 789 by 14 px, as in the window.
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("cmd-terminal-input") ? 789 : 0;
  });
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("cmd-terminal-input") ? 14 : 0;
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the command field's caret", () => {
  it("rests after the launcher's timeout, stays at rest across renders, and wakes for a key", async () => {
    const { send } = await startOnCommandScreen();
    await advance(50 + REST_MS);
    expect(document.activeElement).toBe(field());
    expect(field().readOnly).toBe(true);
    expect(stillCaret().style.display).toBe("block");
    expect(stillCaret().getAttribute("aria-hidden")).toBe("true");

    // A render of the screen (here its texts in another language) leaves the field to the rest.
    await send("set-lang", "zh");
    expect(field().placeholder).not.toBe("");
    expect(field().readOnly).toBe(true);

    fireEvent.keyDown(field(), { key: "a" });
    expect(field().readOnly).toBe(false);
    expect(stillCaret().style.display).toBe("");
    await act(async () => {
      fireEvent.change(field(), { target: { value: "a" } });
    });
    await advance(REST_MS);
    expect(field().readOnly).toBe(true);
    // jsdom lays nothing out: the text box starts at the body's corner, and the caret one character in.
    expect(stillCaret().style.left).toBe("7px");
  });

  it("leaves the field editable when the screen goes while it rests", async () => {
    const { send } = await startOnCommandScreen();
    await advance(50 + REST_MS);
    const input = field();
    expect(input.readOnly).toBe(true);
    await send("show-dashboard", true);
    await settle();
    expect(field()).toBeNull();
    expect(input.readOnly).toBe(false);
  });

  it("never rests when the launcher's GTK never stops blinking", async () => {
    window.__orvello_caret_rest_ms = 0;
    await startOnCommandScreen();
    await advance(50 + REST_MS * 60);
    expect(document.activeElement).toBe(field());
    expect(field().readOnly).toBe(false);
    expect(stillCaret().style.display).toBe("");
  });
});
