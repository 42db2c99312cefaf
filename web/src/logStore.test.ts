import { describe, expect, it } from "vitest";
import { LogStore, MIN_APPEND_INTERVAL_MS } from "./logStore";
import { testClock } from "./test/testClock";

describe("the log store", () => {
  it("keeps every line in order across packed chunks, with progress bars redrawn in place", () => {
    const store = new LogStore();
    const expected: string[] = [];
    for (let i = 0; i < 2000; i++) {
      // A run of progress lines now and then, some of them across a chunk's edge.
      if (i % 300 === 255) {
        store.append("##   10.0%");
        store.append("####  40.0%");
        expected.push("####  40.0%");
      }
      const line = i % 7 === 0 ? "" : i % 11 === 0 ? `==> 步骤 ${i} ✓` : `line ${i}`;
      store.append(line);
      expected.push(line);
    }
    expect(store.length).toBe(expected.length);
    for (let i = 0; i < expected.length; i++) expect(store.line(i)).toBe(expected[i]);
    expect(store.slice(250, 260)).toEqual(expected.slice(250, 260));
    expect(store.slice(0, store.length + 5)).toEqual(expected);
  });

  it("replaces the last line with a progress line also right after a chunk was packed", () => {
    const store = new LogStore();
    for (let i = 0; i < 256; i++) store.append(`line ${i}`);
    store.append("#### 1.0%");
    store.append("##### 2.0%");
    expect(store.length).toBe(257);
    expect(store.line(256)).toBe("##### 2.0%");
    expect(store.line(255)).toBe("line 255");
  });

  it("starts over on replace", () => {
    const store = new LogStore();
    for (let i = 0; i < 600; i++) store.append(`line ${i}`);
    const gen = store.generation;
    store.replace(["a", "b"]);
    expect(store.slice(0, 10)).toEqual(["a", "b"]);
    expect(store.generation).toBe(gen + 1);
  });

  it("announces a line after a quiet spell at the next frame, and a stream at most once per interval", () => {
    const t = testClock();
    const store = new LogStore(t.clock);
    const seen: number[] = [];
    store.subscribe(() => seen.push(store.length));

    store.append("first");
    expect(seen).toEqual([]);
    t.frame();
    expect(seen).toEqual([1]);

    // A stream: every line waits for the interval since the last announcement, then for a frame.
    for (const line of ["b", "c", "d"]) {
      t.advance(10);
      store.append(line);
      t.frame();
    }
    expect(seen).toEqual([1]);
    t.advance(MIN_APPEND_INTERVAL_MS - 30 - 1);
    t.frame();
    expect(seen).toEqual([1]);
    t.advance(1);
    expect(seen).toEqual([1]);
    t.frame();
    expect(seen).toEqual([1, 4]);
    expect(t.pending()).toBe(0);

    // Quiet for longer than the interval: the next line goes out at the next frame again.
    t.advance(MIN_APPEND_INTERVAL_MS + 1);
    store.append("after a pause");
    t.frame();
    expect(seen).toEqual([1, 4, 5]);
  });

  it("announces a replacement at once and drops the announcement of appends still waiting", () => {
    const t = testClock();
    const store = new LogStore(t.clock);
    const seen: string[][] = [];
    store.subscribe(() => seen.push(store.slice(0, store.length)));
    store.append("a");
    t.frame();
    t.advance(10);
    store.append("b");
    store.replace(["x"]);
    expect(seen).toEqual([["a"], ["x"]]);
    t.advance(MIN_APPEND_INTERVAL_MS);
    t.frame();
    expect(seen).toEqual([["a"], ["x"]]);
    expect(t.pending()).toBe(0);
  });
});
