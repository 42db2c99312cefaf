import { useCallback, useLayoutEffect, useRef, useSyncExternalStore } from "react";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import type { LogStore } from "../logStore";
import { logLineClass } from "../logLines";

// 12 px text at line height 1.6; wrapped lines are measured once mounted.
const LINE_HEIGHT = 19;
// The box's own padding, above the first row.
const BOX_PADDING = 16;
// Rows at the end of the log that are always mounted, so the rows scrolled to
// after an append are on screen in the same frame rather than one scroll event later.
const MIN_TAIL_ROWS = 40;

// The plain list draws every line; it exists only to compare against in the log-box benchmark.
const PLAIN_LIST = import.meta.env.VITE_LOG_LIST === "plain";

interface Props {
  store: LogStore;
  placeholder: string;
}

/** The installer's log box: every line of `store`, coloured by marker, kept scrolled to its end. */
export function LogBox({ store, placeholder }: Props) {
  const version = useSyncExternalStore(store.subscribe, store.getVersion);
  const lines = store.current;
  const boxRef = useRef<HTMLDivElement>(null);
  const selectedAll = useRef(false);

  const onKeyDown = useCallback((e: React.KeyboardEvent<HTMLDivElement>) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
      const box = boxRef.current;
      const sel = window.getSelection();
      if (!box || !sel) return;
      e.preventDefault();
      const range = document.createRange();
      range.selectNodeContents(box);
      sel.removeAllRanges();
      sel.addRange(range);
      selectedAll.current = true;
    } else if (!(e.ctrlKey || e.metaKey)) {
      selectedAll.current = false;
    }
  }, []);

  // Only the mounted rows exist in the document, so a selection that spans rows
  // is copied from the full list: whole lines from the first to the last row touched.
  const onCopy = useCallback(
    (e: React.ClipboardEvent<HTMLDivElement>) => {
      const box = boxRef.current;
      const sel = window.getSelection();
      if (!box || !sel || sel.isCollapsed) return;
      const all = store.current;
      let text: string | null = null;
      if (selectedAll.current && sel.containsNode(box, true)) {
        text = all.join("\n");
      } else {
        const a = rowIndex(box, sel.anchorNode);
        const f = rowIndex(box, sel.focusNode);
        if (a !== null && f !== null && a !== f) {
          text = all.slice(Math.min(a, f), Math.max(a, f) + 1).join("\n");
        }
      }
      if (text === null) return;
      e.clipboardData.setData("text/plain", text);
      e.preventDefault();
    },
    [store],
  );

  const onMouseDown = useCallback(() => {
    selectedAll.current = false;
  }, []);

  return (
    <div
      className="log-box"
      ref={boxRef}
      tabIndex={0}
      onKeyDown={onKeyDown}
      onCopy={onCopy}
      onMouseDown={onMouseDown}
    >
      {lines.length === 0 ? (
        <div className="log-line log-placeholder">{placeholder}</div>
      ) : PLAIN_LIST ? (
        <PlainRows lines={lines} version={version} boxRef={boxRef} />
      ) : (
        <VirtualRows lines={lines} version={version} boxRef={boxRef} store={store} />
      )}
    </div>
  );
}

function rowIndex(box: HTMLElement, node: Node | null): number | null {
  const el = node instanceof Element ? node : node?.parentElement;
  const row = el?.closest<HTMLElement>("[data-index]");
  if (!row || !box.contains(row)) return null;
  const i = Number(row.dataset.index);
  return Number.isInteger(i) ? i : null;
}

function scrollToEnd(box: HTMLElement | null): void {
  if (!box) return;
  const target = box.scrollHeight - box.clientHeight;
  const distance = target - box.scrollTop;
  if (distance <= 0) return;
  if (typeof box.scrollTo !== "function") {
    box.scrollTop = target;
    return;
  }
  // A smooth scroll over more than a screenful never catches up with a fast
  // stream of lines, so far jumps are made at once.
  box.scrollTo({ top: target, behavior: distance > box.clientHeight ? "instant" : "smooth" });
}

interface RowsProps {
  lines: readonly string[];
  version: number;
  boxRef: React.RefObject<HTMLDivElement | null>;
}

function VirtualRows({ lines, version, boxRef, store }: RowsProps & { store: LogStore }) {
  const count = lines.length;
  const tailRows = useRef(MIN_TAIL_ROWS);
  const rangeExtractor = useCallback((range: Range) => {
    const base = defaultRangeExtractor(range);
    const tailStart = Math.max(0, range.count - tailRows.current);
    if (base.length > 0 && base[base.length - 1] >= tailStart) {
      const out = base.filter((i) => i < tailStart);
      for (let i = tailStart; i < range.count; i++) out.push(i);
      return out;
    }
    for (let i = tailStart; i < range.count; i++) base.push(i);
    return base;
  }, []);

  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => boxRef.current,
    estimateSize: () => LINE_HEIGHT,
    overscan: 8,
    scrollMargin: BOX_PADDING,
    getItemKey: (i) => `${store.generation}:${i}`,
    rangeExtractor,
    initialRect: { width: 800, height: 400 },
  });

  const box = boxRef.current;
  if (box && box.clientHeight > 0) {
    tailRows.current = Math.max(MIN_TAIL_ROWS, Math.ceil(box.clientHeight / LINE_HEIGHT) + 8);
  }

  const totalSize = virtualizer.getTotalSize();
  useLayoutEffect(() => {
    scrollToEnd(boxRef.current);
  }, [version, totalSize, boxRef]);

  return (
    <div className="log-rows" style={{ height: totalSize }}>
      {virtualizer.getVirtualItems().map((item) => {
        const line = lines[item.index];
        return (
          <div
            key={item.key}
            data-index={item.index}
            ref={virtualizer.measureElement}
            className={logLineClass(line)}
            style={{ transform: `translateY(${item.start - BOX_PADDING}px)` }}
          >
            {line}
          </div>
        );
      })}
    </div>
  );
}

function PlainRows({ lines, version, boxRef }: RowsProps) {
  useLayoutEffect(() => {
    scrollToEnd(boxRef.current);
  }, [version, boxRef]);
  return (
    <>
      {lines.map((line, i) => (
        <div key={i} data-index={i} className={logLineClass(line)}>
          {line}
        </div>
      ))}
    </>
  );
}
