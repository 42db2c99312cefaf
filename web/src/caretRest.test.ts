import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CARET_WIDTH_PX, restCaret, type MeasureText } from "./caretRest";

const REST_MS = 1000;

// Every character is 7 px wide, as the field's 12 px monospace font is.
const measure: MeasureText = (text) => text.length * 7;

function box(left: number, top: number): () => DOMRect {
  return () => ({ left, top, x: left, y: top, width: 0, height: 0, right: left, bottom: top }) as DOMRect;
}

function define(target: object, values: Record<string, number>) {
  for (const [name, value] of Object.entries(values)) {
    Object.defineProperty(target, name, { configurable: true, writable: true, value });
  }
}

// A field with a 1 px border and 2/3 px padding inside a body it sits 50 px right of and 14 px below:
// its text box starts 54 px from the body's left and 17 px from its top, 94 px wide and 10 px high.
function field(value = "abc") {
  const body = document.createElement("div");
  const input = document.createElement("input");
  const caret = document.createElement("span");
  input.style.padding = "2px 3px";
  input.style.caretColor = "#646cff";
  input.value = value;
  body.append(input, caret);
  document.body.append(body);
  body.getBoundingClientRect = box(10, 20);
  input.getBoundingClientRect = box(60, 34);
  define(body, { clientLeft: 0, clientTop: 0 });
  define(input, { clientLeft: 1, clientTop: 1, clientWidth: 100, clientHeight: 14, scrollLeft: 0 });
  input.focus();
  input.setSelectionRange(value.length, value.length);
  return { body, input, caret };
}

const shown = (caret: HTMLElement) => caret.style.display === "block";

let stops: (() => void)[] = [];
function rest(input: HTMLInputElement, caret: HTMLElement, restMs = REST_MS) {
  const stop = restCaret(input, caret, { restMs, measure });
  stops.push(stop);
  return stop;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});

afterEach(() => {
  for (const stop of stops) stop();
  stops = [];
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

describe("a field's caret at rest", () => {
  it.each([
    { name: "focused, caret at the end", focus: true, start: 3, end: 3, rests: true },
    { name: "focused, caret inside", focus: true, start: 1, end: 1, rests: true },
    { name: "focused, a range selected", focus: true, start: 0, end: 2, rests: false },
    { name: "not focused", focus: false, start: 3, end: 3, rests: false },
  ])("$name: rests after the timeout: $rests", ({ focus, start, end, rests }) => {
    const { input, caret } = field();
    if (!focus) input.blur();
    input.setSelectionRange(start, end);
    rest(input, caret);
    vi.advanceTimersByTime(REST_MS - 1);
    expect(input.readOnly).toBe(false);
    expect(shown(caret)).toBe(false);
    vi.advanceTimersByTime(1);
    expect(input.readOnly).toBe(rests);
    expect(shown(caret)).toBe(rests);
  });

  it("draws the still caret one caret wide, in the field's caret colour, the text box high", () => {
    const { input, caret } = field();
    rest(input, caret);
    vi.advanceTimersByTime(REST_MS);
    expect(caret.style.width).toBe(`${CARET_WIDTH_PX}px`);
    expect(CARET_WIDTH_PX).toBe(1);
    expect(caret.style.height).toBe("10px");
    expect(caret.style.top).toBe("17px");
    expect(getComputedStyle(caret).backgroundColor).toBe(getComputedStyle(input).caretColor);
    expect(caret.style.background).toMatch(/^rgb\(100, 108, 255\)|^#646cff/);
  });

  // The text box is 94 px wide; 16 characters are 112 px.
  it.each([
    { name: "empty field: at the start, before the placeholder", value: "", at: 0, scroll: 0, left: 54 },
    { name: "after one character", value: "abc", at: 1, scroll: 0, left: 61 },
    { name: "at the end of a short text", value: "abc", at: 3, scroll: 0, left: 75 },
    { name: "inside a scrolled text", value: "abcdefghijklmnop", at: 10, scroll: 19, left: 105 },
    { name: "at the end of a scrolled text: on its last column", value: "abcdefghijklmnop", at: 16, scroll: 19, left: 146 },
    { name: "scrolled out at the left", value: "abcdefghijklmnop", at: 2, scroll: 19, left: null },
    { name: "scrolled out at the right", value: "abcdefghijklmnop", at: 14, scroll: 0, left: null },
  ])("stands where WebKit draws the caret: $name", ({ value, at, scroll, left }) => {
    const { input, caret } = field(value);
    input.setSelectionRange(at, at);
    input.scrollLeft = scroll;
    rest(input, caret);
    vi.advanceTimersByTime(REST_MS);
    // Hidden by the field's scrolling, WebKit draws no caret either; the field rests all the same.
    expect(input.readOnly).toBe(true);
    expect(shown(caret)).toBe(left !== null);
    if (left !== null) expect(caret.style.left).toBe(`${left}px`);
  });

  it("follows the field's scrolling while it rests", () => {
    const { input, caret } = field("abcdefghijklmnop");
    input.setSelectionRange(10, 10);
    rest(input, caret);
    vi.advanceTimersByTime(REST_MS);
    expect(caret.style.left).toBe("124px");
    input.scrollLeft = 19;
    input.dispatchEvent(new Event("scroll"));
    expect(caret.style.left).toBe("105px");
    expect(input.readOnly).toBe(true);
  });
});

describe("activity wakes the field", () => {
  const cases: { name: string; target: () => EventTarget; event: () => Event }[] = [
    { name: "a key", target: () => document.activeElement!, event: () => new KeyboardEvent("keydown", { key: "x", bubbles: true }) },
    { name: "Ctrl+V", target: () => document.activeElement!, event: () => new KeyboardEvent("keydown", { key: "v", ctrlKey: true, bubbles: true }) },
    { name: "a pointer press", target: () => document.activeElement!, event: () => new PointerEvent("pointerdown", { bubbles: true }) },
    { name: "a mouse press elsewhere", target: () => document.body, event: () => new MouseEvent("mousedown", { bubbles: true }) },
    { name: "paste", target: () => document.activeElement!, event: () => new Event("paste", { bubbles: true }) },
    { name: "cut", target: () => document.activeElement!, event: () => new Event("cut", { bubbles: true }) },
    { name: "a composition", target: () => document.activeElement!, event: () => new CompositionEvent("compositionstart", { bubbles: true }) },
    { name: "input", target: () => document.activeElement!, event: () => new InputEvent("input", { bubbles: true }) },
    { name: "a drag coming in", target: () => document.activeElement!, event: () => new Event("dragenter", { bubbles: true }) },
    { name: "the field's focus", target: () => document.activeElement!, event: () => new FocusEvent("focus") },
    { name: "the field's focusin", target: () => document.activeElement!, event: () => new FocusEvent("focusin", { bubbles: true }) },
    { name: "the window's focus", target: () => window, event: () => new FocusEvent("focus") },
  ];

  it.each(cases)("$name: editable before the event reaches its target, and rests again a timeout later", ({ target, event }) => {
    const { input, caret } = field();
    rest(input, caret);
    vi.advanceTimersByTime(REST_MS);
    expect(input.readOnly).toBe(true);

    // What WebKit does with the event comes after its listeners on the target.
    const at = target();
    const seen: boolean[] = [];
    const look = () => seen.push(input.readOnly);
    at.addEventListener(event().type, look);
    at.dispatchEvent(event());
    at.removeEventListener(event().type, look);
    expect(seen).toEqual([false]);
    expect(shown(caret)).toBe(false);

    vi.advanceTimersByTime(REST_MS - 1);
    expect(input.readOnly).toBe(false);
    vi.advanceTimersByTime(1);
    expect(input.readOnly).toBe(true);
    expect(shown(caret)).toBe(true);
  });

  it("restarts the wait with every key, so a typing user never sees it rest", () => {
    const { input, caret } = field();
    rest(input, caret);
    for (let i = 0; i < 5; i++) {
      vi.advanceTimersByTime(REST_MS - 100);
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "x", bubbles: true }));
    }
    expect(input.readOnly).toBe(false);
    vi.advanceTimersByTime(REST_MS);
    expect(input.readOnly).toBe(true);
  });

  it("with a range selected when the wait ends, does not rest until activity collapses it", () => {
    const { input, caret } = field();
    input.setSelectionRange(0, 3);
    rest(input, caret);
    vi.advanceTimersByTime(REST_MS * 3);
    expect(input.readOnly).toBe(false);
    input.setSelectionRange(3, 3);
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
    vi.advanceTimersByTime(REST_MS);
    expect(input.readOnly).toBe(true);
  });
});

describe("the field is never left read-only", () => {
  it.each([
    { name: "the field's blur", leave: (input: HTMLInputElement) => input.blur() },
    { name: "the window's blur", leave: () => void window.dispatchEvent(new FocusEvent("blur")) },
  ])("$name while resting makes it editable and stops the wait", ({ leave }) => {
    const { input, caret } = field();
    rest(input, caret);
    vi.advanceTimersByTime(REST_MS);
    expect(input.readOnly).toBe(true);
    leave(input);
    expect(input.readOnly).toBe(false);
    expect(shown(caret)).toBe(false);
    // A blur before the timeout stops the wait as well.
    input.focus();
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "x", bubbles: true }));
    vi.advanceTimersByTime(REST_MS - 1);
    leave(input);
    vi.advanceTimersByTime(REST_MS * 3);
    expect(input.readOnly).toBe(false);
  });

  it("keeps the field's selection through rest and wake, and leaves the document's alone once the focus has gone", () => {
    const { body, input, caret } = field("abcdef");
    input.setSelectionRange(4, 4, "backward");
    rest(input, caret);
    vi.advanceTimersByTime(REST_MS);
    expect([input.selectionStart, input.selectionEnd, input.selectionDirection]).toEqual([4, 4, "backward"]);
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "x", bubbles: true }));
    expect([input.selectionStart, input.selectionEnd, input.selectionDirection]).toEqual([4, 4, "backward"]);

    vi.advanceTimersByTime(REST_MS);
    expect(input.readOnly).toBe(true);
    // Where the focus went, the document's selection belongs to what took it.
    const note = document.createElement("p");
    note.tabIndex = -1;
    body.append(note);
    const cleared = vi.spyOn(Selection.prototype, "removeAllRanges");
    note.focus();
    expect(input.readOnly).toBe(false);
    expect(cleared).not.toHaveBeenCalled();
  });

  it("stopping while resting makes it editable and nothing wakes or rests it afterwards", () => {
    const { input, caret } = field();
    const stop = rest(input, caret);
    vi.advanceTimersByTime(REST_MS);
    stop();
    expect(input.readOnly).toBe(false);
    expect(shown(caret)).toBe(false);
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "x", bubbles: true }));
    vi.advanceTimersByTime(REST_MS * 3);
    expect(input.readOnly).toBe(false);
    expect(shown(caret)).toBe(false);
  });

  it("stopping while awake drops the pending wait", () => {
    const { input, caret } = field();
    const stop = rest(input, caret);
    vi.advanceTimersByTime(REST_MS - 1);
    stop();
    vi.advanceTimersByTime(REST_MS * 3);
    expect(input.readOnly).toBe(false);
    expect(shown(caret)).toBe(false);
  });

  it("a field read-only of its own stays so and never rests", () => {
    const { input, caret } = field();
    input.readOnly = true;
    const stop = rest(input, caret);
    vi.advanceTimersByTime(REST_MS);
    expect(shown(caret)).toBe(false);
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "x", bubbles: true }));
    stop();
    expect(input.readOnly).toBe(true);
  });
});

describe("a rest time that means never", () => {
  it.each([0, -1, Number.NaN, 2 ** 31])("%s: the field never rests and no timer runs", (restMs) => {
    const { input, caret } = field();
    vi.runAllTimers();
    rest(input, caret, restMs);
    expect(vi.getTimerCount()).toBe(0);
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "x", bubbles: true }));
    expect(vi.getTimerCount()).toBe(0);
    expect(input.readOnly).toBe(false);
    expect(shown(caret)).toBe(false);
  });
});
