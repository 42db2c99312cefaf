// The command field's caret in the real window: with GTK's cursor blink timeout set to one second in the
// private home's GTK settings, the focused field rests (read-only, the still caret shown), and real key
// presses from the X server wake it and are typed into it, each as the key that wakes it; a copy and a
// paste with the keyboard work the same way.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import {
  CLOSED_HOSTS, Processes, WebDriverSession, privateEnv, waitFor, waitForPage, launcherPids, shownWindows,
  focusWindow, pressKeys,
} from "./lib/harness.mjs";

const processes = new Processes();
let home;
let session;
let windowId;

// The field, its still caret and what the page's listeners saw of them.
const fieldState = () =>
  session.execute(`
    const input = document.querySelector(".cmd-terminal-input");
    const caret = document.querySelector(".cmd-terminal-caret");
    if (input === null || caret === null) return null;
    return {
      value: input.value,
      readOnly: input.readOnly,
      focused: document.activeElement === input && document.hasFocus(),
      caretShown: getComputedStyle(caret).display !== "none",
      caretLeft: caret.offsetLeft,
      readOnlyAtInput: window.__readOnlyAtInput ?? [],
    };`);

const resting = () =>
  waitFor("the field to rest", async () => {
    const state = await fieldState();
    return state?.readOnly && state.caretShown && state;
  });

const valueBecomes = (value) =>
  waitFor(`the field to hold ${JSON.stringify(value)}`, async () => {
    const state = await fieldState();
    return state?.value === value && state;
  });

before(async () => {
  home = privateEnv({ ...CLOSED_HOSTS });
  const gtkDir = path.join(home.dirs.XDG_CONFIG_HOME, "gtk-3.0");
  mkdirSync(gtkDir, { recursive: true });
  writeFileSync(path.join(gtkDir, "settings.ini"), "[Settings]\ngtk-cursor-blink-timeout=1\n");
  session = await WebDriverSession.start(processes, { env: home.env });
  await waitForPage(session);
  const pid = await waitFor("the launcher's process", () => launcherPids(home.dirs.HOME)[0]);
  [windowId] = await waitFor("the window", async () => {
    const found = await shownWindows(pid);
    return found.length > 0 ? found : undefined;
  });
  await waitFor("the command field", async () => (await fieldState()) !== null, { timeoutMs: 30000 });
  // Whether the field was editable when WebKit put each text into it.
  await session.execute(`
    window.__readOnlyAtInput = [];
    document.querySelector(".cmd-terminal-input")
      .addEventListener("beforeinput", (e) => window.__readOnlyAtInput.push(e.target.readOnly));
    return true;`);
});

after(async () => {
  await session?.close();
  await processes.stopAll();
  home?.cleanup();
});

test("the launcher hands its GTK's blink timeout to the page", { timeout: 15000 }, async () => {
  assert.equal(await session.execute(`return window.__orvello_caret_rest_ms;`), 1000);
});

test("the focused field rests, and every key pressed at rest wakes it and is typed", { timeout: 60000 }, async () => {
  await focusWindow(windowId);
  const first = await resting();
  assert.equal(first.focused, true, "the field keeps the focus at rest");
  assert.equal(first.value, "");

  let typed = "";
  let lastLeft = first.caretLeft;
  for (const [key, text] of [["e", "e"], ["c", "c"], ["h", "h"], ["o", "o"], ["space", " "], ["H", "H"], ["i", "i"]]) {
    await resting();
    await pressKeys(key);
    typed += text;
    await valueBecomes(typed);
    // The still caret stands after the new character once it rests again.
    const again = await resting();
    assert.ok(again.caretLeft > lastLeft, `the caret moved on after ${JSON.stringify(text)}`);
    lastLeft = again.caretLeft;
  }
  const state = await fieldState();
  assert.equal(state.value, "echo Hi");
  assert.deepEqual(state.readOnlyAtInput, Array(7).fill(false), "the field was editable for every key's text");
});

test("a copy and a paste with the keyboard work on a resting field", { timeout: 60000 }, async () => {
  await focusWindow(windowId);
  await pressKeys("ctrl+a", "BackSpace", "l", "s");
  const text = "ls";
  await valueBecomes(text);
  await resting();

  // A selected range never rests; collapsing it at the end is activity, and the field rests after it.
  await pressKeys("ctrl+a");
  await pressKeys("ctrl+c");
  await pressKeys("End");
  await resting();
  await pressKeys("ctrl+v");
  await valueBecomes(text + text);
  const pasted = await resting();
  assert.equal(pasted.readOnlyAtInput.at(-1), false, "the field was editable for the paste");

  // Cut at rest: the selection is made (waking the field), then it rests only once collapsed again.
  await pressKeys("ctrl+a");
  await pressKeys("ctrl+x");
  await valueBecomes("");
  await resting();
  await pressKeys("ctrl+v");
  await valueBecomes(text + text);
});
