// Closing the window on desktops with and without a tray host, and a second launch bringing the window
// forward with the desktop's activation token. Without a host that shows the tray icon, a closed window
// is minimised, not hidden: it stays in the task list (X11 with xfwm4) or on the screen (sway, which has no
// minimised state); with a host it hides, and when the host goes the hidden window comes back minimised.
// A second launch hands its activation token to the running instance, whose window then comes forward
// over the window the user is in (sway with focus_on_window_activation focus).
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";

import {
  LAUNCHER, Processes, CLOSED_HOSTS, privateEnv, waitFor, exitOf, isAlive, visibleWindows, closeWindow, startSessionBus, toolEnv, runTool,
} from "./lib/harness.mjs";
import { startTrayHost } from "./lib/tray_host.mjs";
import { startSway, startWaybar, startXfcePanel, swayWindows, swaymsg } from "./lib/desktop_hosts.mjs";
import {
  startWindowManager, taskList, windowState, activeWindow, activationToken, windowsOf, serverTime,
} from "./lib/window_desktop.mjs";

let processes;
let cleanups = [];

afterEach(async () => {
  await processes?.stopAll();
  for (const cleanup of cleanups.reverse()) cleanup();
  cleanups = [];
});

async function isolated(extra = {}) {
  processes = new Processes();
  const address = await startSessionBus(processes);
  const home = privateEnv({ ...CLOSED_HOSTS, DBUS_SESSION_BUS_ADDRESS: address, G_MESSAGES_DEBUG: "orvello", ...extra });
  cleanups.push(() => home.cleanup());
  return home;
}

const stop = async (record) => {
  process.kill(-record.child.pid, "SIGTERM");
  await exitOf(record);
};

async function relaunch(env) {
  const second = processes.start(LAUNCHER, [], { env });
  const exit = await exitOf(second, 20000);
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, second.stderr);
}

// --- X11, with a window manager ---

async function startX11Launcher(env) {
  const launcher = processes.start(LAUNCHER, [], { env });
  const [window] = await waitFor("the launcher's window", async () => {
    if (launcher.exit) throw new Error(`the launcher ended: ${JSON.stringify(launcher.exit)} ${launcher.stderr}`);
    const found = await visibleWindows(launcher.child.pid);
    return found.length > 0 ? found : undefined;
  }, { timeoutMs: 30000 });
  return { launcher, window, id: Number(window) };
}

const minimised = async (env, id) => {
  const state = await windowState(env, id);
  return state.wm === "Iconic" && state.hidden && (await taskList(env)).includes(id);
};
const shownNormally = async (env, id) => {
  const state = await windowState(env, id);
  return state.wm === "Normal" && !state.hidden && (await taskList(env)).includes(id);
};
const hidden = async (env, id) => !(await taskList(env)).includes(id) && (await windowState(env, id)).wm !== "Iconic";

test("X11 without a tray host: closing minimises into the task list; with a host it hides; the host gone, it is back minimised",
  { timeout: 180000 }, async () => {
    const home = await isolated();
    const env = home.env;
    await startWindowManager(processes, env);
    const { launcher, window, id } = await startX11Launcher(env);
    const pid = launcher.child.pid;
    await waitFor("the window managed", () => shownNormally(env, id));

    await closeWindow(window);
    await waitFor("the closed window minimised and in the task list", () => minimised(env, id));
    assert.ok(isAlive(pid));
    await relaunch(env);
    await waitFor("the window shown again by a second launch", () => shownNormally(env, id));

    // A StatusNotifier host: closing hides again, and the icon is the way back.
    const host = await startTrayHost(processes, env, "black");
    await waitFor("the launcher to see the host", () => /a tray host shows the tray icon: yes/.test(launcher.stdout));
    await closeWindow(window);
    await waitFor("the closed window hidden", () => hidden(env, id));
    assert.ok(isAlive(pid));

    // The host goes while the window is hidden: nothing would lead back to it, so it is shown minimised.
    await stop(host.record);
    await waitFor("the hidden window back in the task list, minimised", () => minimised(env, id), { timeoutMs: 20000 });
    await relaunch(env);
    await waitFor("the window shown again", () => shownNormally(env, id));
    assert.equal(await activeWindow(env), id, "the window shown is the active one");
  });

test("X11 with xfce4-panel: closing hides the window; the panel gone, the window is back minimised", { timeout: 180000 }, async () => {
  const home = await isolated();
  const env = home.env;
  // Its systray is both kinds of host: a StatusNotifier watcher and the owner of the XEmbed tray selection.
  // The panel comes first: its xfconfd, which xfwm4 then uses too, must be the one with the test's settings.
  const panel = await startXfcePanel(processes, env);
  await startWindowManager(processes, env);
  const { launcher, window, id } = await startX11Launcher(env);
  await waitFor("the window managed", () => shownNormally(env, id));
  await waitFor("the launcher to see the panel", () => /a tray host shows the tray icon: yes/.test(launcher.stdout));
  await closeWindow(window);
  await waitFor("the closed window hidden", () => hidden(env, id));

  await stop(panel.record);
  await waitFor("the hidden window back in the task list, minimised", () => minimised(env, id), { timeoutMs: 20000 });
  assert.ok(isAlive(launcher.child.pid));
});

test("X11 with trayer, an XEmbed tray only: closing hides the window; the tray gone, the window is back minimised",
  { timeout: 180000 }, async () => {
    const home = await isolated();
    const env = home.env;
    await startWindowManager(processes, env);
    const { launcher, window, id } = await startX11Launcher(env);
    await waitFor("the window managed", () => shownNormally(env, id));

    // No StatusNotifier watcher on this bus: only the tray selection says that a host is there.
    const tray = processes.start("trayer", ["--edge", "bottom", "--align", "right", "--height", "26"], { env: toolEnv(env) });
    await waitFor("the launcher to see the XEmbed tray", () => {
      if (tray.exit) throw new Error(`trayer ended: ${JSON.stringify(tray.exit)} ${tray.stderr}`);
      return /a tray host shows the tray icon: yes/.test(launcher.stdout);
    });
    await closeWindow(window);
    await waitFor("the closed window hidden", () => hidden(env, id));

    await stop(tray);
    await waitFor("the hidden window back in the task list, minimised", () => minimised(env, id), { timeoutMs: 20000 });
  });

// What this shows is only that a relaunch's window comes over another one with the prevention on. It cannot
// tell whether the startup id is used: a relaunch whose startup id carries a time from before the user went
// to the other window comes forward here as well, though xfwm4 refuses a bare activation request with that
// time. Sway below is where the token is what makes the difference.
test("X11 with focus-stealing prevention: a second launch brings the window over another",
  { timeout: 180000 }, async () => {
    const home = await isolated();
    const env = home.env;
    await startWindowManager(processes, env, { preventFocusStealing: true });
    const { id } = await startX11Launcher(env);
    await waitFor("the window managed", () => shownNormally(env, id));

    // Another program's window, made active by the user (a pager's request, which the manager always obeys).
    const other = processes.start("xlogo", [], { env });
    const [logo] = await waitFor("the other window", async () => {
      if (other.exit) throw new Error(`xlogo ended: ${JSON.stringify(other.exit)} ${other.stderr}`);
      const found = await windowsOf(env, other.child.pid, "xlogo");
      return found.length > 0 ? found : undefined;
    });
    await runTool("xdotool", ["windowactivate", "--sync", String(logo)], { env });
    await waitFor("the other window active", async () => (await activeWindow(env)) === logo);

    await relaunch({ ...env, DESKTOP_STARTUP_ID: `orvello-test-${process.pid}_TIME${await serverTime(env)}` });
    await waitFor("the launcher's window active after the second launch", async () => (await activeWindow(env)) === id);
  });

// --- sway ---

async function startSwayLauncher(session, env) {
  const launcher = processes.start(LAUNCHER, [], { env: { ...env, ...session.env } });
  const view = await waitFor("the launcher's window in sway", async () => {
    if (launcher.exit) throw new Error(`the launcher ended: ${JSON.stringify(launcher.exit)} ${launcher.stderr}`);
    return (await swayWindows(session)).find((w) => w.pid === launcher.child.pid && w.name === "Orvello");
  }, { timeoutMs: 30000 });
  return { launcher, view };
}

const viewOf = async (session, pid) => (await swayWindows(session)).find((w) => w.pid === pid);

// Asks sway to close the view, as its kill binding does: the window's close request.
const swayClose = (session, view) => runSway(session, `[con_id=${view.id}] kill`);
async function runSway(session, command) {
  const [answer] = await swaymsg(session, command);
  assert.ok(answer?.success, `swaymsg ${command}: ${JSON.stringify(answer)}`);
}

test("sway without a bar: a closed window stays on the screen; with waybar's tray it hides, and comes back when waybar goes",
  { timeout: 180000 }, async () => {
    const home = await isolated();
    const session = await startSway(processes, home.env);
    cleanups.push(session.cleanup);
    const { launcher, view } = await startSwayLauncher(session, home.env);
    const pid = launcher.child.pid;

    await swayClose(session, view);
    // The launcher says how it took the close; a window hidden instead would leave sway's tree.
    await waitFor("the launcher to have handled the close", async () =>
      /the window closed: /.test(launcher.stdout) || (await viewOf(session, pid)) === undefined);
    assert.ok(isAlive(pid));
    assert.ok((await viewOf(session, pid))?.visible, "the window is still on the screen after closing");
    // A second launch brings it forward (on Wayland by mapping it afresh, as the launcher cannot unminimise).
    await relaunch({ ...home.env, ...session.env });
    await waitFor("the window shown by a second launch", async () => (await viewOf(session, pid))?.visible);

    const waybar = await startWaybar(processes, session);
    await waitFor("the launcher to see waybar's tray", () => /a tray host shows the tray icon: yes/.test(launcher.stdout));
    await swayClose(session, await viewOf(session, pid));
    await waitFor("the closed window hidden", async () => (await viewOf(session, pid)) === undefined);
    assert.ok(isAlive(pid));

    await stop(waybar.record);
    await waitFor("the hidden window back when the tray went", async () => (await viewOf(session, pid)) !== undefined,
      { timeoutMs: 20000 });
  });

test("sway: a second launch with the desktop's activation token brings the window over the one the user is in",
  { timeout: 180000 }, async () => {
    const home = await isolated();
    const session = await startSway(processes, home.env, { config: "focus_on_window_activation focus" });
    cleanups.push(session.cleanup);
    const { launcher } = await startSwayLauncher(session, home.env);
    const pid = launcher.child.pid;
    await waitFor("the launcher's window focused", async () => (await viewOf(session, pid))?.focused);

    // Another program's window takes the focus, as a window the user opens after the launcher's does.
    const other = processes.start("weston-terminal", [], { env: session.env });
    await waitFor("the other window focused", async () => {
      if (other.exit) throw new Error(`weston-terminal ended: ${JSON.stringify(other.exit)} ${other.stderr}`);
      return (await swayWindows(session)).find((w) => w.pid === other.child.pid)?.focused;
    });

    await relaunch({ ...home.env, ...session.env, XDG_ACTIVATION_TOKEN: await activationToken(session) });
    await waitFor("the launcher's window focused by the second launch", async () => (await viewOf(session, pid))?.focused);
  });
