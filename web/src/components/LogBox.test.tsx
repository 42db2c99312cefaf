import { act, fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { LogStore, MIN_APPEND_INTERVAL_MS } from "../logStore";
import { testClock } from "../test/testClock";
import { LogBox } from "./LogBox";

function mountWith(lines: string[]) {
  const store = new LogStore();
  store.replace(lines);
  const { container } = render(<LogBox store={store} placeholder="waiting" />);
  return { store, box: container.querySelector(".log-box") as HTMLElement };
}

function copy(box: HTMLElement) {
  const setData = vi.fn();
  fireEvent.copy(box, { clipboardData: { setData } });
  return setData;
}

const row = (box: HTMLElement, i: number) => box.querySelector(`[data-index="${i}"]`) as HTMLElement;

describe("copying from the log box", () => {
  const lines = Array.from({ length: 500 }, (_, i) => `line ${i}`);

  it("copies every line after select-all, also those not mounted", () => {
    const { box } = mountWith(lines);
    expect(box.querySelectorAll(".log-line").length).toBeLessThan(500);
    fireEvent.keyDown(box, { key: "a", ctrlKey: true });
    const setData = copy(box);
    expect(setData).toHaveBeenCalledWith("text/plain", lines.join("\n"));
  });

  it("copies whole lines from the first to the last row a selection touches", () => {
    const { box } = mountWith(lines);
    const range = document.createRange();
    range.setStart(row(box, 495).firstChild!, 2);
    range.setEnd(row(box, 498).firstChild!, 3);
    const sel = window.getSelection()!;
    sel.removeAllRanges();
    sel.addRange(range);
    const setData = copy(box);
    expect(setData).toHaveBeenCalledWith("text/plain", "line 495\nline 496\nline 497\nline 498");
  });

  it("leaves a selection inside one line to the browser", () => {
    const { box } = mountWith(lines);
    const range = document.createRange();
    range.setStart(row(box, 499).firstChild!, 0);
    range.setEnd(row(box, 499).firstChild!, 4);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    expect(copy(box)).not.toHaveBeenCalled();
  });

  it("forgets select-all once the user clicks into the box", () => {
    const { box } = mountWith(lines);
    fireEvent.keyDown(box, { key: "a", ctrlKey: true });
    fireEvent.mouseDown(box);
    const range = document.createRange();
    range.setStart(row(box, 499).firstChild!, 0);
    range.setEnd(row(box, 499).firstChild!, 4);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    expect(copy(box)).not.toHaveBeenCalled();
  });
});

describe("drawing appends", () => {
  it("draws appended lines in order, a frame at a time", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    const store = new LogStore();
    const { container } = render(<LogBox store={store} placeholder="waiting" />);
    store.append("a");
    store.append("b");
    store.append("## 1%");
    store.append("### 2%");
    expect(frames).toHaveLength(1);
    expect(container.querySelector(".log-placeholder")?.textContent).toBe("waiting");
    await act(async () => frames.shift()!(0));
    expect([...container.querySelectorAll(".log-line")].map((e) => e.textContent)).toEqual(["a", "b", "### 2%"]);
    act(() => store.replace([]));
    expect(container.querySelector(".log-placeholder")).not.toBeNull();
    vi.restoreAllMocks();
  });

  it("draws only the lines announced so far when it redraws for another reason", async () => {
    const t = testClock();
    const store = new LogStore(t.clock);
    const texts = (c: HTMLElement) => [...c.querySelectorAll(".log-line")].map((e) => e.textContent);
    const { container, rerender } = render(<LogBox store={store} placeholder="waiting" />);
    store.append("a");
    await act(async () => t.frame());
    expect(texts(container)).toEqual(["a"]);
    // "b" waits for the interval; a redraw meanwhile (here a new placeholder) must not bring it early.
    store.append("b");
    rerender(<LogBox store={store} placeholder="still waiting" />);
    expect(texts(container)).toEqual(["a"]);
    await act(async () => {
      t.advance(MIN_APPEND_INTERVAL_MS);
      t.frame();
    });
    expect(texts(container)).toEqual(["a", "b"]);
  });
});
