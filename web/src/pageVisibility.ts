// Whether the window shows the page. While it does not (closed to the tray,
// minimised), nothing on the page animates: the document carries the class
// `page-hidden`, which pauses every CSS animation where it stands, and
// `whenShown` callers stop their frame loops. WebKit slows a hidden page's
// timers and frames only partly, so the page stops its own work.

type Listener = (shown: boolean) => void;

const listeners = new Set<Listener>();

export function pageShown(): boolean {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

/** Calls `listener` with every change of whether the page is shown; returns the unsubscribe. */
export function onPageShownChange(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function update(): void {
  const shown = pageShown();
  document.documentElement.classList.toggle("page-hidden", !shown);
  for (const l of Array.from(listeners)) l(shown);
}

/** Starts following the document's visibility; call once when the page starts. */
export function watchPageVisibility(): void {
  if (typeof document === "undefined") return;
  document.addEventListener("visibilitychange", update);
  update();
}
