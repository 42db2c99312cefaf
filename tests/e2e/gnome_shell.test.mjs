// The launcher under GNOME Shell 43 (headless, Wayland), without and with its AppIndicator extension.
// Without it the shell shows no status icons: a closed window must stay reachable, minimised among the
// shell's windows and running applications. With it the item is on the top bar, drawn so that it stands
// out, a closed window hides, and a click on the icon opens the item's menu.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";

import { LAUNCHER, Processes, privateEnv, waitFor, isAlive, CLOSED_HOSTS, busNameOf } from "./lib/harness.mjs";
import { watcherItems, itemProperty, barColourAround, standingOutIn, changedBox } from "./lib/desktop_hosts.mjs";
import { startGnomeShell, shellWindows, shellKeys, shellClick, settledCapture } from "./lib/gnome_shell.mjs";

const MIN_SHARE = 0.08;
// The right half of the top bar, where the extension puts its icons left of the system menu.
// (The clock in the middle stays out of it.)
const BAR_RIGHT = { x: 800, y: 0, width: 480, height: 32 };
// The top bar's icon size.
const ICON_SIZE = 16;

let processes;
let cleanups = [];

afterEach(async () => {
  await processes?.stopAll();
  for (const cleanup of cleanups.reverse()) cleanup();
  cleanups = [];
});

async function desktop(appIndicator) {
  processes = new Processes();
  const home = privateEnv({ G_MESSAGES_DEBUG: "orvello", ...CLOSED_HOSTS });
  cleanups.push(() => home.cleanup());
  const shell = await startGnomeShell(processes, home.env, { appIndicator });
  cleanups.push(shell.cleanup);
  return { home, shell };
}

// The launcher's window among the shell's windows (its only one titled "Orvello"), or undefined.
const launcherWindow = async (shell) => Object.values((await shellWindows(shell)).windows).find((w) => w.title === "Orvello");

async function startLauncher(shell, home) {
  const launcher = processes.start(LAUNCHER, [], { env: { ...home.env, ...shell.env } });
  await waitFor("the launcher's window shown and focused in the shell", async () => {
    if (launcher.exit) throw new Error(`the launcher ended: ${JSON.stringify(launcher.exit)} ${launcher.stderr}`);
    const w = await launcherWindow(shell);
    return w && !w["is-hidden"] && w["has-focus"];
  }, { timeoutMs: 40000, intervalMs: 250 });
  return launcher;
}

// Closes the focused window as a user does, with the shell's close binding.
async function closeFocused(shell, launcher) {
  const before = (launcher.stdout.match(/the window closed: /g) ?? []).length;
  await shellKeys(shell, "Alt_L+F4");
  await waitFor("the launcher to have handled the close", () => (launcher.stdout.match(/the window closed: /g) ?? []).length > before,
    { timeoutMs: 20000 });
}

test("GNOME Shell without the AppIndicator extension: a closed window stays minimised among the windows and apps",
  { timeout: 120000 }, async () => {
    const { home, shell } = await desktop(false);
    const launcher = await startLauncher(shell, home);
    await closeFocused(shell, launcher);
    assert.match(launcher.stdout, /the window closed: minimised/);
    await waitFor("the window minimised", async () => (await launcherWindow(shell))?.["is-hidden"] === true);
    const { windows, apps } = await shellWindows(shell);
    const [window] = Object.values(windows).filter((w) => w.title === "Orvello");
    assert.ok(window["app-id"] in apps, `the launcher's app among the running ones: ${JSON.stringify({ windows, apps })}`);
    assert.ok(isAlive(launcher.child.pid));
    assert.doesNotMatch(launcher.stderr, /Gtk-CRITICAL/);
  });

test("GNOME Shell with the AppIndicator extension: the item is on the top bar and stands out, a closed window hides, the icon opens the menu",
  { timeout: 120000 }, async () => {
    const { home, shell } = await desktop(true);
    await waitFor("the extension's watcher", async () => (await watcherItems(shell.env)) !== undefined, { timeoutMs: 30000 });
    const bare = await settledCapture(shell, BAR_RIGHT);
    const launcher = await startLauncher(shell, home);
    const bus = await busNameOf(launcher.child.pid, shell.env);
    // The extension lists an item as "<bus name>@<object path>".
    const listed = await waitFor("the watcher to list the launcher's item", async () =>
      (await watcherItems(shell.env))?.find((item) => item.startsWith(`${bus}@/`)), { timeoutMs: 30000 });
    assert.equal(await itemProperty(shell.env, listed.replace("@", ""), "Title"), "(<'Orvello'>,)");
    await waitFor("the launcher to see the shell's tray", () => /a tray host shows the tray icon: yes/.test(launcher.stdout));

    // The icon is what the item added to the bar; its square, of the bar's icon size at least, around it.
    let box, shot;
    await waitFor("the icon on the top bar", async () => {
      shot = await settledCapture(shell, BAR_RIGHT);
      box = changedBox(bare, shot);
      return box;
    }, { timeoutMs: 20000 });
    const side = Math.max(ICON_SIZE, box.right - box.left + 1, box.bottom - box.top + 1);
    const square = {
      x: Math.round((box.left + box.right + 1 - side) / 2), y: Math.round((box.top + box.bottom + 1 - side) / 2), width: side, height: side,
    };
    const bar = barColourAround(shot, square);
    const seen = standingOutIn(shot, square, bar);
    console.log(`the icon at ${JSON.stringify(square)} on a bar of ${bar}: ${seen} of ${side * side} pixels stand out ` +
      `(${((100 * seen) / (side * side)).toFixed(0)} %)`);
    assert.ok(seen >= MIN_SHARE * side * side, "the icon stands out from the top bar");

    await closeFocused(shell, launcher);
    assert.match(launcher.stdout, /the window closed: hidden/);
    await waitFor("the window gone from the shell's windows", async () => (await launcherWindow(shell)) === undefined);
    assert.ok(isAlive(launcher.child.pid));

    // A left click on the icon opens the item's menu below the bar.
    const below = { x: BAR_RIGHT.x, y: 40, width: BAR_RIGHT.width, height: 400 };
    const before = await settledCapture(shell, below);
    await shellClick(shell, square.x + square.width / 2, square.y + square.height / 2);
    const menu = await waitFor("a menu below the icon", async () => {
      const changed = changedBox(before, await settledCapture(shell, below));
      return changed && changed.right - changed.left >= 100 && changed.bottom - changed.top >= 60 ? changed : undefined;
    }, { timeoutMs: 20000 });
    console.log(`the menu drawn in ${JSON.stringify(menu)}`);
    assert.ok(menu.left <= square.x + side && menu.right >= square.x, "the menu is under the icon");
    assert.doesNotMatch(launcher.stderr, /Gtk-CRITICAL/);
  });
