import { useLayoutEffect, useRef, type ReactNode } from "react";

// The page's dialogs are modal for the keyboard and for assistive technology, not only to the eye. The
// newest open dialog holds the focus: it takes it when it opens, keeps Tab and Shift+Tab among its own
// controls, closes on Escape as its close button does, and gives the focus back to what had it before
// when it goes; meanwhile everything else in the document is inert. A dialog that opens over another
// makes the older one inert too and is drawn above it. All of it runs on the page's one thread.

interface OpenDialog {
  overlay: HTMLElement;
  dialog: HTMLElement;
  close: () => void;
  /** What had the focus when the dialog opened, given it back when the dialog goes. */
  returnTo: Element | null;
}

/** The open dialogs, oldest first; the last one holds the focus. */
const open: OpenDialog[] = [];
/** The elements this module made inert, so that it takes away only its own marks. */
const madeInert = new Set<Element>();

/** The overlays' stacking level (the stylesheet's); a dialog opened later is drawn one level higher. */
const OVERLAY_LAYER = 1000;

const TABBABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]",
].join(",");

/** The elements Tab stops at inside `root`, in document order. */
export function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) => el.tabIndex >= 0 && !el.closest("[inert]"));
}

/** Everything beside the newest dialog's overlay, on each level up to the body, is inert; nothing else. */
function markInert(): void {
  const top = open.at(-1);
  const wanted = new Set<Element>();
  for (let node: Element | null = top?.overlay ?? null; node && node !== document.body; node = node.parentElement) {
    const parent: Element | null = node.parentElement;
    if (!parent) break;
    for (const sibling of parent.children) if (sibling !== node) wanted.add(sibling);
  }
  for (const el of madeInert) {
    if (!wanted.has(el)) {
      el.removeAttribute("inert");
      madeInert.delete(el);
    }
  }
  for (const el of wanted) {
    if (!el.hasAttribute("inert")) {
      el.setAttribute("inert", "");
      madeInert.add(el);
    }
  }
  open.forEach((d, i) => {
    d.overlay.style.zIndex = String(OVERLAY_LAYER + i);
  });
}

function onKeyDown(e: KeyboardEvent): void {
  const top = open.at(-1);
  if (!top || e.defaultPrevented) return;
  if (e.key === "Escape") {
    // An input method composing text uses Escape to cancel the composition.
    if (e.isComposing) return;
    e.preventDefault();
    top.close();
    return;
  }
  if (e.key !== "Tab" || e.altKey || e.ctrlKey || e.metaKey) return;
  const stops = tabStops(top.dialog);
  const active = document.activeElement;
  const inside = active instanceof HTMLElement && active !== top.dialog && top.dialog.contains(active);
  if (stops.length === 0) {
    e.preventDefault();
    top.dialog.focus();
  } else if (e.shiftKey && (!inside || active === stops[0])) {
    e.preventDefault();
    stops[stops.length - 1].focus();
  } else if (!e.shiftKey && (!inside || active === stops[stops.length - 1])) {
    e.preventDefault();
    stops[0].focus();
  }
}

/**
 * Makes `dialog` (inside `overlay`) the newest open dialog and moves the focus to `first`, else to its
 * first tab stop, else to the dialog itself. Returns the function that ends it.
 */
export function holdDialog(
  overlay: HTMLElement,
  dialog: HTMLElement,
  close: () => void,
  first: HTMLElement | null,
): () => void {
  const entry: OpenDialog = { overlay, dialog, close, returnTo: document.activeElement };
  open.push(entry);
  if (open.length === 1) document.addEventListener("keydown", onKeyDown);
  // The focus moves before what held it becomes inert.
  (first ?? tabStops(dialog)[0] ?? dialog).focus();
  markInert();
  return () => {
    const at = open.indexOf(entry);
    if (at < 0) return;
    const wasTop = at === open.length - 1;
    open.splice(at, 1);
    // A dialog opened from inside this one gives the focus back to where this one would have.
    for (const other of open) {
      if (other.returnTo && dialog.contains(other.returnTo)) other.returnTo = entry.returnTo;
    }
    if (open.length === 0) document.removeEventListener("keydown", onKeyDown);
    markInert();
    if (!wasTop) return;
    const back = entry.returnTo;
    const next = open.at(-1);
    if (back instanceof HTMLElement && back.isConnected && !back.closest("[inert]")) back.focus();
    else if (next) (tabStops(next.dialog)[0] ?? next.dialog).focus();
  };
}

interface Props {
  /** The dialog box's class: "log-modal" or "support-modal". */
  className: string;
  /** The id of the dialog's title, which names it. */
  labelledBy: string;
  /** Closes the dialog: a click on the overlay and Escape. */
  onClose: () => void;
  /** What takes the focus when the dialog opens; by default its first tab stop. */
  initialFocus?: React.RefObject<HTMLElement | null>;
  children: ReactNode;
}

/** A dialog on its dimmed overlay, drawn while mounted. */
export function ModalFrame({ className, labelledBy, onClose, initialFocus, children }: Props) {
  const overlayRef = useRef<HTMLDivElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useLayoutEffect(() => {
    const overlay = overlayRef.current;
    const dialog = dialogRef.current;
    if (!overlay || !dialog) return;
    // The focus is placed once, when the dialog opens.
    return holdDialog(overlay, dialog, () => closeRef.current(), initialFocus?.current ?? null);
  }, []);

  return (
    <div className="log-modal-overlay" ref={overlayRef} onClick={onClose}>
      <div
        className={className}
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        tabIndex={-1}
        onClick={(e) => e.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}

/** The "✕" in a dialog's header, named for assistive technology by `label`. */
export function CloseButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" className="log-modal-close" aria-label={label} onClick={onClick}>
      <span aria-hidden="true">✕</span>
    </button>
  );
}
