import { memo, useCallback, useLayoutEffect, useRef, useSyncExternalStore } from "react";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import type { LogLines, LogStore } from "../logStore";
import { logLineClass } from "../logLines";

// 12 px text at line height 1.6, until a drawn row says what the engine makes of it; wrapped lines are
// measured once mounted.
const LINE_HEIGHT = 19.2;
// The box's own padding, above the first row.
const BOX_PADDING = 16;

// The plain list draws every line; it exists only to compare against in the log-box benchmark.
const PLAIN_LIST = import.meta.env.VITE_LOG_LIST === "plain";

interface Props {
  store: LogStore;
  placeholder: string;
}

/** The installer's log box: every line of `store`, coloured by marker, kept scrolled to its end. */
export function LogBox({ store, placeholder }: Props) {
  const version = useSyncExternalStore(store.subscribe, store.getVersion);
  const lines: LogLines = store;
  // The rows drawn are the lines announced so far, also when the virtualiser redraws for a scroll of
  // its own in between: lines that arrived since wait for their announcement.
  const count = store.announcedLength;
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
      let text: string | null = null;
      if (selectedAll.current && box.contains(sel.anchorNode) && box.contains(sel.focusNode)) {
        text = store.slice(0, store.length).join("\n");
      } else {
        const a = rowIndex(box, sel.anchorNode);
        const f = rowIndex(box, sel.focusNode);
        if (a !== null && f !== null && a !== f) {
          text = store.slice(Math.min(a, f), Math.max(a, f) + 1).join("\n");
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
      {count === 0 ? (
        <div className="log-line log-placeholder">{placeholder}</div>
      ) : PLAIN_LIST ? (
        <PlainRows lines={lines} count={count} version={version} boxRef={boxRef} />
      ) : (
        // A replaced list starts a fresh virtualiser, so no row size is carried over to other lines.
        <VirtualRows key={store.generation} lines={lines} count={count} version={version} boxRef={boxRef} />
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
  lines: LogLines;
  /** How many of `lines` to draw. */
  count: number;
  version: number;
  boxRef: React.RefObject<HTMLDivElement | null>;
}

// Lines are virtualised in blocks: the virtualiser then keeps one entry per
// block, so the per-append cost of laying out its entries stays small with
// hundreds of thousands of lines, and a full block never renders again.
const BLOCK_LINES = 32;

function VirtualRows({ lines, count, version, boxRef }: RowsProps) {
  const blocks = Math.ceil(count / BLOCK_LINES);
  const tailBlocks = useRef(2);
  // A block's size is estimated as the drawn size of its rows, so that a block of unwrapped lines
  // measures exactly its estimate and the virtualiser has nothing to correct (each correction moves the
  // scroll position and costs another layout).
  const rowHeight = useRef(LINE_HEIGHT);
  const blockEstimate = (linesIn: number) => Math.round(linesIn * rowHeight.current);
  const rangeExtractor = useCallback((range: Range) => {
    const base = defaultRangeExtractor(range);
    const tailStart = Math.max(0, range.count - tailBlocks.current);
    const out = base.filter((i) => i < tailStart);
    for (let i = tailStart; i < range.count; i++) out.push(i);
    return out;
  }, []);

  const virtualizer = useVirtualizer({
    count: blocks,
    getScrollElement: () => boxRef.current,
    estimateSize: (b) => blockEstimate(Math.min(BLOCK_LINES, count - b * BLOCK_LINES)),
    overscan: 1,
    scrollMargin: BOX_PADDING,
    rangeExtractor,
    indexAttribute: "data-block",
    initialRect: { width: 800, height: 400 },
  });

  const box = boxRef.current;
  if (box && box.clientHeight > 0) {
    tailBlocks.current = Math.ceil(box.clientHeight / LINE_HEIGHT / BLOCK_LINES) + 1;
  }

  const totalSize = virtualizer.getTotalSize();
  const grownFrom = useRef(0);
  useLayoutEffect(() => {
    // Appends grow the block that was last before them (and fill new ones);
    // those sizes are taken now rather than when a resize observation
    // arrives, so the end scrolled to is the real one. A grown block that
    // has scrolled out of the window falls back to the estimate of a full block.
    const box = boxRef.current;
    const row = box?.querySelector<HTMLElement>(".log-line:not(.log-step)");
    const drawn = row ? row.getBoundingClientRect().height : 0;
    if (drawn > 0) rowHeight.current = drawn;
    for (let b = Math.min(grownFrom.current, blocks - 1); b >= 0 && b < blocks; b++) {
      const el = box?.querySelector<HTMLElement>(`[data-block="${b}"]`);
      const linesIn = Math.min(BLOCK_LINES, count - b * BLOCK_LINES);
      virtualizer.resizeItem(b, el ? el.offsetHeight : blockEstimate(linesIn));
    }
    grownFrom.current = Math.max(0, blocks - 1);
    scrollToEnd(box);
  }, [version, totalSize, blocks, count, boxRef, virtualizer]);

  return (
    <div className="log-rows" style={{ height: totalSize }}>
      {virtualizer.getVirtualItems().map((item) => {
        const first = item.index * BLOCK_LINES;
        const last = Math.min(count, first + BLOCK_LINES);
        return (
          <div
            key={item.key}
            data-block={item.index}
            ref={virtualizer.measureElement}
            className="log-block"
            style={{ transform: `translateY(${item.start - BOX_PADDING}px)` }}
          >
            <Block lines={lines} first={first} last={last} version={last === count ? version : 0} />
          </div>
        );
      })}
    </div>
  );
}

interface BlockProps {
  lines: LogLines;
  first: number;
  last: number;
  /** Changes for the final block only, whose last line a progress bar may redraw in place. */
  version: number;
}

const Block = memo(function Block({ lines, first, last }: BlockProps) {
  const rows = [];
  for (let i = first; i < last; i++) {
    const line = lines.line(i);
    rows.push(
      <div key={i} data-index={i} className={logLineClass(line)}>
        {line}
      </div>,
    );
  }
  return <>{rows}</>;
});

function PlainRows({ lines, count, version, boxRef }: RowsProps) {
  useLayoutEffect(() => {
    scrollToEnd(boxRef.current);
  }, [version, boxRef]);
  return <>{lines.slice(0, count).map((line, i) => (
        <div key={i} data-index={i} className={logLineClass(line)}>
          {line}
        </div>
      ))}</>;
}
