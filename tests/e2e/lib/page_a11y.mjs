// Accessibility checks of the page in the real window: axe-core, injected through WebDriver, run over
// the whole document; the page put into a screen by the launcher's own events, sent from inside the page;
// and real key presses through WebDriver's actions.
import { readFileSync } from "node:fs";
import path from "node:path";

import { ROOT, waitFor } from "./harness.mjs";

const AXE_SOURCE = path.join(ROOT, "web/node_modules/axe-core/axe.min.js");
let axeSource;

// The impacts that fail a screen.
export const BLOCKING_IMPACTS = ["serious", "critical"];

// Loads axe into the page once per page load; true when it was already there.
export async function injectAxe(session) {
  if (await session.execute(`return typeof window.axe === "object";`)) return true;
  axeSource ??= readFileSync(AXE_SOURCE, "utf8");
  await session.command("POST", "/execute/sync", { script: `${axeSource}\nreturn typeof window.axe;`, args: [] });
  return false;
}

// Every violation axe finds in the document as it stands: [{id, impact, help, nodes: [{target, summary}]}].
export async function axeViolations(session) {
  await injectAxe(session);
  return session.execute(`
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => ({ target: n.target.join(" "), summary: n.failureSummary })),
    }));`);
}

// One line per violation, for an assertion's message.
export function describeViolations(violations) {
  return violations
    .map((v) => `${v.impact} ${v.id} (${v.help}): ${v.nodes.map((n) => `${n.target}: ${n.summary}`).join("; ")}`)
    .join("\n");
}

// Hands the page events as the launcher sends them, in one batch: [[name, payload], ...].
export function emit(session, events) {
  const batch = events.flatMap(([name, payload = null]) => [name, JSON.stringify(payload)]);
  return session.execute(`window.__orvello_emit(${JSON.stringify(JSON.stringify(batch))}); return true;`);
}

// Waits until `expression` (page script returning a boolean) holds and every animation that ends has
// ended, so that axe sees the colours at rest.
export async function settled(session, what, expression) {
  await waitFor(what, () => session.execute(`return !!(${expression});`), { timeoutMs: 15000 });
  await session.execute(`
    const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(ending.map((a) => a.finished.catch(() => {})));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return true;`);
}

// WebDriver's key codes for the keys the tests press.
export const KEY = {
  Tab: "\uE004",
  Enter: "\uE007",
  Shift: "\uE008",
  Escape: "\uE00C",
  Space: "\uE00D",
  PageUp: "\uE00E",
  PageDown: "\uE00F",
  End: "\uE010",
  Home: "\uE011",
  ArrowUp: "\uE013",
  ArrowDown: "\uE015",
};

// Presses each key in turn through the window's input (WebDriver actions); "shift+Tab" holds Shift.
export async function press(session, ...keys) {
  const actions = [];
  for (const key of keys) {
    const parts = key.split("+");
    const main = KEY[parts.at(-1)];
    if (main === undefined) throw new Error(`no WebDriver code for ${key}`);
    const held = parts.slice(0, -1).map((m) => KEY[m[0].toUpperCase() + m.slice(1)]);
    for (const h of held) actions.push({ type: "keyDown", value: h });
    actions.push({ type: "keyDown", value: main }, { type: "keyUp", value: main });
    for (const h of held.reverse()) actions.push({ type: "keyUp", value: h });
  }
  await session.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await session.command("DELETE", "/actions");
}

// What has the focus, in words a test can compare: the element's tag, classes and text.
export function focused(session) {
  return session.execute(`
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    return { tag: el.tagName.toLowerCase(), className: String(el.className), text: el.textContent.trim().slice(0, 80),
             label: el.getAttribute("aria-label"), inDialog: el.closest("[role=dialog]") !== null,
             focusVisible: el.matches(":focus-visible"), outline: getComputedStyle(el).outlineStyle,
             outlineWidth: parseFloat(getComputedStyle(el).outlineWidth) };`);
}

// WebDriver's id of the first element matching an XPath expression, once there is one.
export async function findElement(session, xpath) {
  const found = await waitFor(`an element ${xpath}`, () =>
    session.command("POST", "/element", { using: "xpath", value: xpath }),
  );
  return Object.values(found)[0];
}

// Clicks the enabled button whose text is `label`, with the pointer.
export async function clickButton(session, label) {
  const id = await findElement(session, `//button[normalize-space(.)=${JSON.stringify(label)} and not(@disabled)]`);
  await session.command("POST", `/element/${id}/click`, {});
}
