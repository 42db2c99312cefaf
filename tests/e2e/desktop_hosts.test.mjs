// The tray under real desktop hosts from Debian, each with its own headless display and session bus:
// sway without a tray (Wayland, where no status icon can stand in), sway with waybar's tray (which draws
// an item's pixels as they are) on its default, a dark and a light bar, and xfce4-panel's systray on its
// dark and light panel. On every host with a tray the watcher lists the item, titled with the product's
// name; its icon stands out from the bar; a left click on it opens the tray menu, whose Show brings the
// hidden window back; and no call of a host on the launcher is answered with an error. trayer, an XEmbed
// tray with no StatusNotifier watcher, gets the X11 status icon instead, with the same picture and menu.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";

import {
  LAUNCHER, CLOSED_HOSTS, Processes, privateEnv, waitFor, startSessionBus, busNameOf, trayMenuEntries, visibleWindows,
  closeWindow, toolEnv, runTool,
} from "./lib/harness.mjs";
import {
  startSway, swaymsg, swayWindows, captureSway, startPointer, startWaybar, WAYBAR_ICON, startXfcePanel, stopXfcePanel,
  XFCE_ICON, captureX, watcherItems, itemProperty, stopProcess, barColourAround, standingOutIn, changedBox, hostBusNames, startTrayer, dockedIcon,
} from "./lib/desktop_hosts.mjs";
import { mappedWindows, xdotool } from "./lib/tray_host.mjs";

// At least this share of the icon's square must stand out from the bar.
const MIN_SHARE = 0.08;

let processes;
let home;
let sway;

afterEach(async () => {
  await processes?.stopAll();
  sway?.cleanup();
  home?.cleanup();
  processes = home = sway = undefined;
});

// A private bus and home, and dbus-monitor's record of every message on that bus.
async function privateDesktop() {
  processes = new Processes();
  const address = await startSessionBus(processes);
  home = privateEnv({ DBUS_SESSION_BUS_ADDRESS: address, ...CLOSED_HOSTS });
  const monitor = processes.start("stdbuf", ["-oL", "dbus-monitor", "--session"], { env: toolEnv(home.env) });
  await waitFor("dbus-monitor", () => monitor.stdout.length > 0);
  return monitor;
}

async function startLauncher(env) {
  const launcher = processes.start(LAUNCHER, [], { env });
  const bus = await waitFor("the launcher on the session bus", () => {
    if (launcher.exit) throw new Error(`the launcher ended: ${JSON.stringify(launcher.exit)} ${launcher.stderr}`);
    return busNameOf(launcher.child.pid, home.env);
  }, { timeoutMs: 30000 });
  await waitFor("the full tray menu", async () => (await trayMenuEntries(bus, home.env)).some((e) => e.label === "Reset Data"),
    { timeoutMs: 30000 });
  return { launcher, bus };
}

async function listedItem(bus) {
  return waitFor("the watcher to list the launcher's item", async () =>
    (await watcherItems(home.env))?.find((item) => item.startsWith(`${bus}/`) || item === bus), { timeoutMs: 30000 });
}

// The item's title and tooltip as the host reads them.
async function assertTitled(listed) {
  assert.equal(await itemProperty(home.env, listed, "Title"), "(<'Orvello'>,)");
  assert.match(await itemProperty(home.env, listed, "ToolTip"), /'Orvello', ''\)>,\)$/);
  assert.equal(await itemProperty(home.env, listed, "ItemIsMenu"), "(<true>,)");
}

// Waits until the icon's square stands out from the bar around it by the same count in two captures
// in a row (the host has drawn it); returns that count.
async function iconStandsOut(capture, square, what) {
  let previous;
  let seen;
  const size = square.width * square.height;
  try {
    return await waitFor(`the icon to stand out on ${what}`, async () => {
      const shot = await capture();
      seen = standingOutIn(shot, square, barColourAround(shot, square));
      const settled = seen === previous;
      previous = seen;
      return settled && seen >= MIN_SHARE * size ? seen : undefined;
    }, { timeoutMs: 20000, intervalMs: 250 });
  } finally {
    console.log(`${what}: ${seen} of ${size} pixels of the icon's square stand out (${((100 * seen) / size).toFixed(0)} %)`);
  }
}

// The calls that the host's connections (`hosts`, unique names) made on the launcher, and the error
// replies it sent them (each with the call it answers), from dbus-monitor's record. xfce4-panel also asks
// for the properties of the Properties interface itself, which no object has; that answer is D-Bus's own.
function hostTraffic(monitor, bus, hosts) {
  const messages = monitor.stdout.split(/\n(?=method call |method return |signal |error )/);
  const fromHost = (m) => hosts.some((h) => m.includes(` sender=${h} `)) && m.includes(`destination=${bus} `);
  const calls = messages.filter((m) => m.startsWith("method call ") && fromHost(m));
  const errors = messages.filter((m) => m.startsWith("error ") && m.includes(` sender=${bus} `) &&
    hosts.some((h) => m.includes(`destination=${h} `))).map((m) => {
    const [, to, serial] = m.match(/destination=(\S+) .*reply_serial=(\d+)/);
    return `${m}\n  answering ${calls.find((c) => c.includes(` sender=${to} `) && c.includes(` serial=${serial} `)) ?? "?"}`;
  }).filter((e) => !/member=GetAll?\n\s+string "org\.freedesktop\.DBus\.Properties"/.test(e));
  const members = calls.map((m) => `${m.match(/interface=([\w.]+);/)?.[1]}.${m.match(/member=(\w+)/)?.[1]}`);
  return { errors, members: [...new Set(members)] };
}

test("on sway without a tray the launcher shows its window with no status icon and no GTK critical", { timeout: 90000 }, async () => {
  await privateDesktop();
  sway = await startSway(processes, home.env);
  const { launcher, bus } = await startLauncher({ ...sway.env, G_MESSAGES_DEBUG: "orvello" });
  const window = await waitFor("the launcher's window on sway", async () =>
    (await swayWindows(sway)).find((w) => w.pid === launcher.child.pid), { timeoutMs: 30000 });
  assert.equal(window.name, "Orvello");
  // The item waits on the bus for a host that may come; its title is the product's.
  assert.equal(await itemProperty(home.env, `${bus}/StatusNotifierItem/main`, "Title"), "(<'Orvello'>,)");
  // A host that asks the item to open its menu is answered, though a Wayland client cannot pop a menu up
  // for a click it did not get.
  const activated = await runTool("gdbus", ["call", "--session", "--dest", bus, "--object-path", "/StatusNotifierItem/main",
    "--method", "org.kde.StatusNotifierItem.Activate", "10", "10"], { env: home.env });
  assert.equal(activated.code, 0, activated.stderr);
  // A status icon used to be tried on the item's first look for a watcher, and on the window's look for a
  // tray host. The bus answered the item's look before it passed the call above on, and the launcher handles
  // its bus messages in order; the window's answer is its debug line.
  await waitFor("the launcher's answer whether a tray host shows its icon", () =>
    /a tray host shows the tray icon: no\n/.test(launcher.stdout), { timeoutMs: 30000 });
  assert.doesNotMatch(launcher.stderr, /CRITICAL|gtk_widget_get_scale_factor/);
  assert.deepEqual((await swayWindows(sway)).filter((w) => w.pid === launcher.child.pid).map((w) => w.name), ["Orvello"]);
});

test("waybar lists the item, draws it readably on its default, dark and light bars, and opens its menu on a left click",
  { timeout: 180000 }, async () => {
    const monitor = await privateDesktop();
    sway = await startSway(processes, home.env);
    let bar = await startWaybar(processes, sway, "default");
    const pointer = await startPointer(processes, sway);
    const { launcher, bus } = await startLauncher(sway.env);
    await assertTitled(await listedItem(bus));
    const around = { x: WAYBAR_ICON.x - 4, y: 0, width: sway.width - WAYBAR_ICON.x + 4, height: 30 };
    await iconStandsOut(() => captureSway(sway, around), WAYBAR_ICON, "waybar's default tray");

    // Hidden, the window comes back through the menu that a left click opens.
    await swaymsg(sway, `[pid=${launcher.child.pid}] kill`);
    await waitFor("the window to hide", async () => !(await swayWindows(sway)).some((w) => w.pid === launcher.child.pid));
    // The menu opens below the pointer, over the bar's lower edge and below it: it is found by what
    // changes under the bar, its top edge then by the menu's own colour up from there.
    const below = { x: sway.width - 500, y: 30, width: 500, height: 400 };
    const empty = await captureSway(sway, below);
    await pointer.move(WAYBAR_ICON.x + 8, WAYBAR_ICON.y + 8);
    await pointer.click(1);
    const menu = await waitFor("the tray menu to open under the bar", async () => {
      const box = changedBox(empty, await captureSway(sway, below));
      return box && box.bottom - box.top > 100 ? box : undefined;
    });
    const column = await captureSway(sway, { x: menu.left + 8, y: 0, width: 1, height: 31 });
    let top = 30;
    while (top > 0 && column.rgb(0, top - 1).every((v, c) => v === column.rgb(0, 30)[c])) top--;
    // Its first item is Show, in the first row of some 25 pixels under the menu's padding.
    await pointer.move((menu.left + menu.right) / 2, top + 16);
    await pointer.click(1);
    await waitFor("the window to come back", async () => (await swayWindows(sway)).some((w) => w.pid === launcher.child.pid));

    for (const style of ["dark", "light"]) {
      await stopProcess(bar.record);
      bar = await startWaybar(processes, sway, style);
      await listedItem(bus);
      await iconStandsOut(() => captureSway(sway, around), WAYBAR_ICON, `waybar's ${style} bar`);
    }
    const { errors, members } = hostTraffic(monitor, bus, await hostBusNames(bar.record, home.env));
    console.log(`waybar called: ${members.join(", ")}`);
    assert.ok(members.includes("org.kde.StatusNotifierItem.Get") || members.some((m) => m.startsWith("org.freedesktop.DBus.Properties")),
      "the host's connections are the ones that read the item");
    assert.deepEqual(errors, [], "the launcher answered the host with an error");
  });

test("xfce4-panel lists the item, draws it readably on its dark and light panel, and opens its menu on a left click",
  { timeout: 180000 }, async () => {
    const monitor = await privateDesktop();
    let panel = await startXfcePanel(processes, home.env, { dark: true });
    const { launcher, bus } = await startLauncher(home.env);
    await assertTitled(await listedItem(bus));
    const around = { x: XFCE_ICON.x - 4, y: 0, width: XFCE_ICON.width + 8, height: 26 };
    await iconStandsOut(() => captureX(home.env, around), XFCE_ICON, "xfce4-panel's dark panel");

    const [window] = await waitFor("the launcher's window", async () => {
      const found = await visibleWindows(launcher.child.pid);
      return found.length > 0 ? found : undefined;
    });
    await closeWindow(window);
    await waitFor("the window to hide", async () => (await visibleWindows(launcher.child.pid)).length === 0);
    const before = await mappedWindows();
    await xdotool("mousemove", String(XFCE_ICON.x + 11), String(XFCE_ICON.y + 11));
    await xdotool("click", "1");
    await waitFor("the panel's menu to pop up", async () => (await mappedWindows()).some((w) => !before.includes(w)));
    // The first item that can be chosen is Show.
    await xdotool("key", "Down", "Return");
    await waitFor("the window to come back", async () => (await visibleWindows(launcher.child.pid)).length > 0);

    await stopXfcePanel(panel);
    panel = await startXfcePanel(processes, home.env, { dark: false });
    await listedItem(bus);
    await iconStandsOut(() => captureX(home.env, around), XFCE_ICON, "xfce4-panel's light panel");
    const { errors, members } = hostTraffic(monitor, bus, await hostBusNames(panel.record, home.env));
    console.log(`xfce4-panel called: ${members.join(", ")}`);
    assert.ok(members.some((m) => m.startsWith("org.freedesktop.DBus.Properties")), "the host's connections are the ones that read the item");
    assert.deepEqual(errors, [], "the launcher answered the host with an error");
  });

test("trayer docks the status icon that stands in without a watcher, readable, and a left click opens its menu",
  { timeout: 120000 }, async () => {
    await privateDesktop();
    await startTrayer(processes, home.env);
    const { launcher } = await startLauncher(home.env);
    const icon = await dockedIcon("main");
    // The ring around the icon as far as the screen (1280 x 800) goes: the tray sits in its corner.
    const around = { x: icon.x - 2, y: icon.y - 2, width: Math.min(icon.width + 4, 1280 - icon.x + 2),
      height: Math.min(icon.height + 4, 800 - icon.y + 2) };
    await iconStandsOut(() => captureX(home.env, around), icon, "trayer's tray");

    // The docked icon, titled "Orvello" as well, is one of the launcher's windows; the window is the other.
    const windows = async () => (await visibleWindows(launcher.child.pid)).filter((id) => id !== iconWindow);
    const iconWindow = (await runTool("xdotool", ["search", "--onlyvisible", "--classname", "^main$"])).stdout.trim();
    const [window] = await waitFor("the launcher's window", async () => {
      const found = await windows();
      return found.length > 0 ? found : undefined;
    });
    await closeWindow(window);
    await waitFor("the window to hide", async () => (await windows()).length === 0);
    const before = await mappedWindows();
    await xdotool("mousemove", String(icon.x + icon.width / 2), String(icon.y + icon.height / 2));
    await xdotool("click", "1");
    await waitFor("the tray menu to pop up", async () => (await mappedWindows()).some((w) => !before.includes(w)));
    await xdotool("key", "Down", "Return");
    await waitFor("the window to come back", async () => (await windows()).length > 0);
  });
