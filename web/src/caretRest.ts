// A text field whose caret rests after a while without input, drawn solid,
// as GTK's own fields do after gtk-cursor-blink-timeout. WebKit blinks a
// focused field's caret for as long as the field has the focus, and every
// blink costs a whole frame; for a read-only field it draws no caret and,
// once the selection is set anew, stops its blink timer. So at rest the
// field is made read-only and a still element stands in for the caret, drawn
// where and how WebKit draws it; the first sign of activity makes the field
// editable again before WebKit acts on it, so a key or a paste lands as it
// would have without the rest.
//
// restCaret(input, caret, options) follows `input` until the function it
// returns is called:
// - while `input` has the focus with a collapsed selection and `restMs`
//   passes without activity, `input.readOnly` is true and `caret` (an element
//   in a positioned ancestor of `input`, hidden by its own style) shows at the
//   selection;
// - a key, a pointer press, paste, cut, composition, input, a drag coming in,
//   the focus coming to the field or the window wakes it at once, in the
//   capture phase of the event, and starts the wait again;
// - blur and the returned function stop the wait and leave the field
//   editable. A field that is read-only or disabled of its own never rests.
// The field is taken to be left-to-right and aligned to its start.

/** The width of WebKit's caret in CSS pixels, on every platform but iOS. */
export const CARET_WIDTH_PX = 1;

// A longer delay makes setTimeout fire at once.
const LONGEST_TIMER_MS = 2147483647;

/** The advance width in CSS pixels of `text` drawn in `font` (a CSS font shorthand). */
export type MeasureText = (text: string, font: string) => number;

let canvasContext: CanvasRenderingContext2D | null | undefined;

/** Measures with a 2D canvas, which lays text out with the same fonts and advances as the page. */
export function measureWithCanvas(text: string, font: string): number {
  if (canvasContext === undefined) canvasContext = document.createElement("canvas").getContext("2d");
  if (!canvasContext) return 0;
  canvasContext.font = font;
  return canvasContext.measureText(text).width;
}

export interface CaretPlace {
  left: number;
  top: number;
  height: number;
}

const px = (value: string): number => parseFloat(value) || 0;

function fontOf(style: CSSStyleDeclaration): string {
  if (style.font !== "") return style.font;
  return [style.fontStyle, style.fontVariant, style.fontWeight, style.fontSize, style.fontFamily]
    .filter((part) => part !== "")
    .join(" ");
}

/**
 * Where WebKit draws the caret of `input` at its selection start, in CSS
 * pixels from the padding box of `container` (its positioned ancestor), or
 * null where the field's scrolling hides it: the full height of the field's
 * text box, at the advance of the text before the selection less what the
 * field is scrolled by.
 */
export function caretPlace(input: HTMLInputElement, container: HTMLElement, measure: MeasureText): CaretPlace | null {
  const style = getComputedStyle(input);
  const font = fontOf(style);
  const field = input.getBoundingClientRect();
  const outer = container.getBoundingClientRect();
  const textLeft = field.left - outer.left - container.clientLeft + input.clientLeft + px(style.paddingLeft);
  const textTop = field.top - outer.top - container.clientTop + input.clientTop + px(style.paddingTop);
  const textWidth = input.clientWidth - px(style.paddingLeft) - px(style.paddingRight);
  const textHeight = input.clientHeight - px(style.paddingTop) - px(style.paddingBottom);
  const advance = measure(input.value.slice(0, input.selectionStart ?? 0), font);
  // WebKit keeps the caret inside the wider of the text box and the line: at the end of a text longer
  // than the box it stands on the last glyph's last column, not after it.
  const lineEnd = Math.max(textWidth, measure(input.value, font));
  const x = Math.round(Math.min(advance, lineEnd - CARET_WIDTH_PX) - input.scrollLeft);
  if (x < 0 || x > textWidth - CARET_WIDTH_PX) return null;
  return { left: Math.round(textLeft) + x, top: Math.round(textTop), height: Math.round(textHeight) };
}

function caretColorOf(input: HTMLInputElement): string {
  const style = getComputedStyle(input);
  return style.caretColor !== "" && style.caretColor !== "auto" ? style.caretColor : style.color;
}

export interface CaretRestOptions {
  /** How long the caret blinks without activity before it rests, in ms; 0 or less: never. */
  restMs: number;
  measure?: MeasureText;
}

// Each of these may change the field's text or selection, and the field has
// to be editable again before WebKit's own handling of the event.
const ACTIVITY = ["keydown", "pointerdown", "mousedown", "paste", "cut", "compositionstart", "input", "dragenter"];

/** Lets the caret of `input` rest as described above; returns the function that stops it. */
export function restCaret(input: HTMLInputElement, caret: HTMLElement, options: CaretRestOptions): () => void {
  const { restMs, measure = measureWithCanvas } = options;
  if (!(restMs > 0 && restMs <= LONGEST_TIMER_MS)) return () => {};
  const doc = input.ownerDocument;
  const win = doc.defaultView ?? window;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let resting = false;

  const focused = () => doc.activeElement === input && doc.hasFocus();

  // Where the field's scrolling hides WebKit's caret, the still one is hidden too.
  const place = () => {
    const container = caret.parentElement;
    const where = container === null ? null : caretPlace(input, container, measure);
    if (where === null) {
      caret.style.display = "";
      return;
    }
    Object.assign(caret.style, {
      left: `${where.left}px`,
      top: `${where.top}px`,
      width: `${CARET_WIDTH_PX}px`,
      height: `${where.height}px`,
      background: caretColorOf(input),
      display: "block",
    });
  };

  // WebKit decides whether the caret blinks when the selection changes, not
  // when the field's editability does: without a new selection a read-only
  // field goes on blinking an undrawn caret, a frame for every blink, and a
  // field made editable again does not blink. The same selection, put back
  // anew, makes it decide again.
  const reselect = () => {
    const { selectionStart, selectionEnd, selectionDirection } = input;
    if (selectionStart === null || selectionEnd === null) return;
    doc.getSelection()?.removeAllRanges();
    input.setSelectionRange(selectionStart, selectionEnd, selectionDirection ?? undefined);
  };

  const rest = () => {
    timer = undefined;
    if (!focused() || input.readOnly || input.disabled) return;
    const start = input.selectionStart;
    if (start === null || start !== input.selectionEnd) return;
    input.readOnly = true;
    reselect();
    place();
    resting = true;
  };

  const stop = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    if (!resting) return;
    resting = false;
    input.readOnly = false;
    caret.style.display = "";
    // Once the focus has gone, the document's selection is no longer the field's to touch.
    if (focused()) reselect();
  };

  const wake = () => {
    stop();
    if (focused()) timer = setTimeout(rest, restMs);
  };

  const replace = () => {
    if (resting) place();
  };

  const listeners: [EventTarget, string, () => void, boolean][] = [
    ...ACTIVITY.map((type): [EventTarget, string, () => void, boolean] => [win, type, wake, true]),
    [win, "focus", wake, false],
    [win, "blur", stop, false],
    [win, "resize", replace, false],
    [input, "scroll", replace, false],
    [input, "focus", wake, false],
    [input, "focusin", wake, false],
    [input, "blur", stop, false],
  ];
  for (const [target, type, listener, capture] of listeners) target.addEventListener(type, listener, capture);
  wake();

  return () => {
    for (const [target, type, listener, capture] of listeners) target.removeEventListener(type, listener, capture);
    stop();
  };
}
