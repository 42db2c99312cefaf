// The page for the keyboard and for screen readers, in the real window. axe-core runs on every screen and
// dialog in English and in Chinese and finds nothing serious or critical; real key presses reach the log
// dialog's file name, stay inside each dialog, close it with Escape and give the focus back; the log box
// and the log dialog's text show their focus and scroll with the keys. The screens are reached with the
// launcher's own events, sent from inside the page; the file manager is a fake xdg-open that records.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

import {
  CLOSED_HOSTS, Processes, WebDriverSession, privateEnv, startSessionBus, waitFor, waitForPage,
} from "./lib/harness.mjs";
import {
  BLOCKING_IMPACTS, axeViolations, clickButton, describeViolations, emit, findElement, focused, press, settled,
} from "./lib/page_a11y.mjs";

const processes = new Processes();
let home;
let session;
let opened;
let logDir;

const NOT_INSTALLED = { installed: false, server_running: false, starting: false, has_install_params: false, network_error: false };
const LOG_LINES = ["==> Checking system requirements", "[i] Ruby 3.3.4", "[+] Ruby is compatible", "[x] a warning",
  ...Array.from({ length: 120 }, (_, i) => `  Installing dependency-${i}`)];
const SERVER_LOG_LINES = 300;

// The labels the tests press, by language.
const LABELS = {
  en: { start: "Start Install", contact: "Contact Support", viewLog: "View Log", reinstall: "Reinstall",
        title: "Ready to install", startServer: "Start Server" },
  zh: { start: "开始安装", contact: "联系支持", viewLog: "查看日志", reinstall: "重新安装", title: "准备安装",
        startServer: "启动服务" },
};

const lines = (list) => list.map((line) => ["install-log", line]);
const shown = (selector) => `document.querySelector(${JSON.stringify(selector)}) !== null`;

// Every screen and dialog, in an order that each step can reach from the one before and that ends on the
// command screen where it began. `dialog`: a dialog is open, which its close mark closes after the check.
const SCREENS = [
  { name: "command screen", ready: shown(".cmd-terminal-input") },
  {
    name: "command screen with its error",
    act: async (l) => {
      const field = await findElement(session, "//input[contains(@class,'cmd-terminal-input')]");
      await session.command("POST", `/element/${field}/value`, { text: "bash install.sh" });
      await clickButton(session, l.start);
    },
    ready: shown(".cmd-error-text"),
  },
  { name: "installing, preparing", events: [["initial-state", { ...NOT_INSTALLED, starting: true }]], ready: shown(".progress") },
  {
    name: "installing, with its steps and output",
    events: [["install-step", { step: 2, total: 4, label: "Installing Ruby" }], ...lines(LOG_LINES)],
    ready: shown(".progress-step-count"),
  },
  { name: "network error", events: [["install-error", "NETWORK_ERROR"]], ready: shown(".error-box") },
  { name: "installation error", events: [["install-error", "install.sh exited with code 1"]], ready: shown(".error-box") },
  { name: "server start error", events: [["install-error", "SERVER_START_FAILED"]], ready: shown(".error-box") },
  { name: "support dialog", act: (l) => clickButton(session, l.contact), ready: shown(".support-modal"), dialog: true },
  { name: "log dialog", act: (l) => clickButton(session, l.viewLog), ready: shown(".log-modal-filename"), dialog: true },
  {
    name: "uninstalling",
    events: [["start-uninstall"], ["install-step", { step: 1, total: 3, label: "Stopping server" }], ...lines(LOG_LINES)],
    ready: shown(".progress-step-count"),
  },
  { name: "uninstall error", events: [["uninstall-error", "network_error"]], ready: shown(".error-box") },
  { name: "notice", events: [["uninstall-success"]], ready: shown(".info-box button") },
  { name: "dashboard, running", events: [["show-dashboard", true]], ready: shown(".btn-ghost") },
  { name: "dashboard, stopped", events: [["server-status", false]], ready: shown(".celebrate-content.stopped") },
  { name: "dashboard, just installed", events: [["install-success", false]], ready: shown(".celebrate-content:not(.stopped)") },
  { name: "browser dialog", events: [["no-preferred-browser"]], ready: shown(".browser-modal-footer"), dialog: true },
  { name: "log dialog on the dashboard", events: [["show-log"]], ready: shown(".log-modal"), dialog: true },
];

// Back to the command screen from anywhere: an uninstallation's notice, then Reinstall.
async function backToCommandScreen(l) {
  await emit(session, [["start-uninstall"], ["uninstall-success"]]);
  await clickButton(session, l.reinstall);
  await settled(session, "the command screen", shown(".cmd-terminal-input"));
}

function recordedOpens() {
  return existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : [];
}

before(async () => {
  const bus = await startSessionBus(processes);
  // No file manager on the bus: revealing a file opens its folder with xdg-open, here a recording fake.
  home = privateEnv({ ...CLOSED_HOSTS, DBUS_SESSION_BUS_ADDRESS: bus });
  const bin = path.join(home.root, "bin");
  mkdirSync(bin);
  opened = path.join(home.root, "opened");
  writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\necho "$@" >> ${JSON.stringify(opened)}\n`, { mode: 0o755 });
  home.env.PATH = `${bin}:${process.env.PATH}`;
  logDir = path.join(home.dirs.HOME, ".pimsey/logger");
  mkdirSync(logDir, { recursive: true });
  writeFileSync(path.join(logDir, "pimsey-2024-05-02.log"),
    Array.from({ length: SERVER_LOG_LINES }, (_, i) => `[08:00:${i}] INFO request ${i} handled`).join("\n"));

  session = await WebDriverSession.start(processes, { env: home.env });
  await waitForPage(session);
  await settled(session, "the command screen", shown(".cmd-terminal-input"));
});

after(async () => {
  await session?.close();
  await processes.stopAll();
  home?.cleanup();
});

test("axe finds nothing serious or critical on any screen or dialog, in English and in Chinese", { timeout: 600000 }, async (t) => {
  const failures = [];
  for (const lang of ["en", "zh"]) {
    const l = LABELS[lang];
    await emit(session, [["set-lang", lang]]);
    await settled(session, "the page's language", `document.body.innerText.includes(${JSON.stringify(l.title)})`);
    const documentLang = await session.execute(`return document.documentElement.lang;`);
    if (documentLang !== (lang === "zh" ? "zh-CN" : "en")) failures.push(`the document's language in ${lang}: ${documentLang}`);

    for (const screen of SCREENS) {
      if (screen.events) await emit(session, screen.events);
      if (screen.act) await screen.act(l);
      await settled(session, `${screen.name} (${lang})`, screen.ready);
      const violations = await axeViolations(session);
      const blocking = violations.filter((v) => BLOCKING_IMPACTS.includes(v.impact));
      if (blocking.length > 0) failures.push(`${screen.name} (${lang}):\n${describeViolations(blocking)}`);
      const minor = violations.filter((v) => !BLOCKING_IMPACTS.includes(v.impact));
      if (minor.length > 0) t.diagnostic(`${screen.name} (${lang}): ${describeViolations(minor)}`);

      if (!screen.dialog) {
        // Every screen is the document's main region and has a heading.
        const landmarks = await session.execute(`
          const main = document.querySelectorAll("main");
          const h1 = main.length === 1 ? main[0].querySelector("h1") : null;
          return { mains: main.length, heading: h1 ? h1.textContent.trim() : "" };`);
        if (landmarks.mains !== 1 || landmarks.heading === "") {
          failures.push(`${screen.name} (${lang}): ${landmarks.mains} main regions, heading ${JSON.stringify(landmarks.heading)}`);
        }
      } else {
        const close = await findElement(session, "//button[contains(@class,'log-modal-close')]");
        await session.command("POST", `/element/${close}/click`, {});
        await settled(session, `the ${screen.name} to close`, `document.querySelector(".log-modal-overlay") === null`);
      }
    }
    await backToCommandScreen(l);
  }
  assert.deepEqual(failures, [], failures.join("\n\n"));
});

// The dialogs, each opened from a control that holds the focus, with the number of its tab stops and the
// element that takes the focus when it opens.
const DIALOGS = [
  {
    name: "log",
    screen: [["install-error", "SERVER_START_FAILED"]],
    opener: "//button[normalize-space(.)='View Log']",
    open: () => press(session, "Enter"),
    stops: 6, // file name, close mark, text, Refresh, Copy, Close
    first: "log-modal-content",
  },
  {
    name: "support",
    screen: [["install-error", "SERVER_START_FAILED"]],
    opener: "//button[normalize-space(.)='Contact Support']",
    open: () => press(session, "Space"),
    stops: 3, // close mark, e-mail field, Close (Submit is disabled while the field is empty)
    first: "",
    firstTag: "input",
  },
  {
    name: "browser",
    screen: [["show-dashboard", false]],
    opener: "//button[normalize-space(.)='Start Server']",
    open: () => emit(session, [["no-preferred-browser"]]),
    stops: 4, // close mark, two downloads, default browser
    first: "log-modal-close",
  },
];

const stopName = (f) => `${f.tag}.${f.className}:${f.label ?? f.text}`;

for (const d of DIALOGS) {
  test(`the ${d.name} dialog takes the focus, keeps Tab inside, closes on Escape and gives the focus back`, { timeout: 90000 }, async () => {
    await emit(session, [["set-lang", "en"], ...d.screen]);
    await findElement(session, d.opener);
    await session.execute(`
      window.__opener = document.evaluate(args[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE).singleNodeValue;
      window.__opener.focus();
      return document.activeElement === window.__opener;`, [d.opener]);
    await d.open();
    await settled(session, `the ${d.name} dialog`, `document.querySelector("[role=dialog]") !== null`);

    const start = await focused(session);
    assert.ok(start?.inDialog, `the focus moved into the dialog: ${JSON.stringify(start)}`);
    if (d.first) assert.equal(start.className, d.first);
    if (d.firstTag) assert.equal(start.tag, d.firstTag);

    // What is behind takes no focus.
    const behind = await session.execute(`
      const main = document.querySelector("main");
      const button = main.querySelector("button");
      button.focus();
      return { inert: main.inert, tookFocus: document.activeElement === button };`);
    assert.deepEqual(behind, { inert: true, tookFocus: false });

    for (const key of ["Tab", "shift+Tab"]) {
      const seen = [];
      for (let i = 0; i < d.stops; i++) {
        await press(session, key);
        seen.push(await focused(session));
      }
      assert.ok(seen.every((f) => f?.inDialog), `${key} stays in the dialog: ${JSON.stringify(seen)}`);
      assert.equal(new Set(seen.map(stopName)).size, d.stops, `${key} visits every stop: ${JSON.stringify(seen)}`);
      assert.equal(stopName(seen.at(-1)), stopName(start), `${d.stops} presses of ${key} come round to where the focus began`);
    }

    await press(session, "Escape");
    await settled(session, `the ${d.name} dialog to close`, `document.querySelector("[role=dialog]") === null`);
    const back = await session.execute(`return document.activeElement === window.__opener && !document.querySelector("main").inert;`);
    assert.equal(back, true, "the focus is back on the control that opened the dialog");
  });
}

test("the log dialog's file name is reached by Tab and shows the file with Enter and with Space", { timeout: 60000 }, async () => {
  await emit(session, [["show-log"]]);
  await settled(session, "the log dialog", shown(".log-modal-filename"));
  // From the log text, which has the focus, back past the close mark to the file name.
  await press(session, "shift+Tab", "shift+Tab");
  const target = await focused(session);
  assert.equal(target?.className, "log-modal-filename");
  assert.equal(target.tag, "button");
  assert.equal(target.text, "pimsey-2024-05-02.log");
  assert.ok(target.focusVisible && target.outline !== "none", `its focus shows: ${JSON.stringify(target)}`);

  const before = recordedOpens().length;
  await press(session, "Enter");
  await waitFor("the folder opened by Enter", () => recordedOpens().length === before + 1);
  await press(session, "Space");
  await waitFor("the folder opened by Space", () => recordedOpens().length === before + 2);
  assert.deepEqual(recordedOpens().slice(before), [logDir, logDir]);
  await press(session, "Escape");
  await settled(session, "the log dialog to close", `document.querySelector("[role=dialog]") === null`);
});

// Presses `key` until the box's scroll position satisfies `test`, which it must do within a few presses.
async function scrollWith(selector, key, what, check) {
  const read = () => session.execute(`
    const el = document.querySelector(${JSON.stringify(selector)});
    return { top: Math.round(el.scrollTop), max: el.scrollHeight - el.clientHeight };`);
  await press(session, key);
  return waitFor(`${selector} to scroll ${what} with ${key}`, async () => {
    const now = await read();
    return check(now) && now;
  }, { timeoutMs: 5000 });
}

test("the log box and the log dialog's text show their focus and scroll with the keys", { timeout: 90000 }, async () => {
  await emit(session, [["start-uninstall"], ...lines(LOG_LINES)]);
  await settled(session, "the uninstalling screen's output", `document.querySelectorAll(".log-box .log-line").length > 20`);
  await session.execute(`document.activeElement?.blur(); return true;`);
  await press(session, "Tab");
  const box = await focused(session);
  assert.equal(box?.className, "log-box");
  assert.ok(box.focusVisible && box.outline !== "none" && box.outlineWidth >= 2, `its focus shows: ${JSON.stringify(box)}`);

  for (const selector of [".log-box", ".log-modal-content"]) {
    if (selector === ".log-modal-content") {
      await emit(session, [["show-log"]]);
      await settled(session, "the log dialog", shown(".log-modal-content"));
      // Away and back with the keyboard, as a user reaches it.
      await press(session, "Tab", "shift+Tab");
      const text = await focused(session);
      assert.equal(text?.className, "log-modal-content");
      assert.ok(text.focusVisible && text.outline !== "none" && text.outlineWidth >= 2, `its focus shows: ${JSON.stringify(text)}`);
    }
    const top = await scrollWith(selector, "Home", "to its start", (s) => s.top === 0 && s.max > 0);
    const down = await scrollWith(selector, "PageDown", "down a page", (s) => s.top > top.top);
    await scrollWith(selector, "ArrowDown", "down a line", (s) => s.top > down.top);
    await scrollWith(selector, "End", "to its end", (s) => s.max - s.top <= 1);
    await scrollWith(selector, "PageUp", "up a page", (s) => s.max - s.top > 1);
  }
  await press(session, "Escape");
});
