// The tray against a real StatusNotifier host, gtk-sni-tray-standalone (a bar with its own watcher that
// draws an item's icon as its pixels are and opens its menu with libdbusmenu-gtk, as the trays of KDE
// Plasma, Xfce, Budgie or sway bars do): the watcher lists the item, its icon stands out from a black and
// a white bar, the host's menu shows the launcher's items in both languages and its choices reach the
// launcher, and the item comes back when the host starts after the launcher or restarts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";

import {
  LAUNCHER, CLOSED_HOSTS, Processes, privateEnv, waitFor, startSessionBus, busNameOf, trayMenuEntries,
  visibleWindows, closeWindow, exitOf, toolEnv,
} from "./lib/harness.mjs";
import {
  startTrayHost, registeredItems, captureWindow, standingOut, mappedWindows, xdotool, layoutsSentTo, busNamesOf,
} from "./lib/tray_host.mjs";
import { itemProperty } from "./lib/desktop_hosts.mjs";

const processes = new Processes();
let home;
let launcher;
let bus;
let host;
let monitor;

const EN = ["Show", "Open in Browser", "Start", "Stop", "Settings", "Launch at Startup", "Prevent Sleep While Running",
  "Language", "English", "中文", "Show Log", "Uninstall Agent", "Reset Data", "Open Data Directory", "Quit"];
const ZH = ["显示窗口", "在浏览器中打开 Agent", "启动服务", "停止服务", "设置", "开机自启", "运行时禁止休眠", "语言", "English", "中文",
  "显示日志", "卸载 Agent", "重置数据", "打开数据配置目录", "退出"];

const BARS = { black: [0, 0, 0], white: [255, 255, 255] };
// The icon's square on the 32-pixel bar; a quarter of it must stand out from the bar's colour.
const ICON_SQUARE = 32 * 32;

// Whether every entry of `wanted` comes in `list`, in the same order.
const inOrder = (wanted, list) => {
  let at = 0;
  for (const entry of list) if (entry === wanted[at]) at++;
  return at === wanted.length;
};

// Waits until the last whole menu the host was sent holds the launcher's own menu (its items, submenus
// included, in tree order) and `labels`; the host also fetches single submenus, passed over here.
async function hostHolds(labels) {
  let last;
  let own;
  try {
    await waitFor(`the host to hold the menu ${labels[0]}, ${labels[1]}, ...`, async () => {
      own = (await trayMenuEntries(bus, home.env)).map((e) => e.label);
      const layouts = layoutsSentTo(monitor.stdout, await busNamesOf(host.record.child.pid, home.env));
      last = layouts.filter((layout) => layout.length >= own.length).at(-1);
      return last !== undefined && inOrder(own, last) && labels.every((label) => last.includes(label));
    });
  } catch (e) {
    throw new Error(`${e.message} (the launcher's menu: ${JSON.stringify(own)}; the host's: ${JSON.stringify(last)})`);
  }
}

async function stopHost() {
  if (!host) return;
  process.kill(-host.record.child.pid, "SIGTERM");
  await exitOf(host.record);
  host = undefined;
}

// The launcher's item on the bar: the pixels that differ from the bar's colour.
async function iconOnBar(colour) {
  return standingOut(await captureWindow(host.bar), BARS[colour]);
}

// Waits until a quarter of the icon's square stands out, the same in two captures in a row (the host
// has drawn it at its final size).
async function waitForIcon(colour) {
  let previous;
  try {
    return await waitFor(`the icon to stand out from the ${colour} bar`, async () => {
      const seen = await iconOnBar(colour);
      const settled = previous !== undefined && seen.count === previous;
      previous = seen.count;
      return settled && seen.count >= ICON_SQUARE / 4 ? seen : undefined;
    }, { timeoutMs: 20000, intervalMs: 250 });
  } catch (e) {
    throw new Error(`${e.message} (last seen: ${previous} pixels, ${(100 * previous / ICON_SQUARE).toFixed(0)} % of its square)`);
  }
}

before(async () => {
  const address = await startSessionBus(processes);
  home = privateEnv({ DBUS_SESSION_BUS_ADDRESS: address, ...CLOSED_HOSTS });
  // The replies that cross the bus, among them the menu layouts the host fetches from the launcher (the
  // host's libdbusmenu client fetches them when it adds the item and when the menu changes, and builds
  // each popup from them).
  monitor = processes.start("stdbuf", ["-oL", "dbus-monitor", "--session", "type='method_return'"], { env: toolEnv(home.env) });
});

after(async () => {
  await processes.stopAll();
  home?.cleanup();
});

test("a host that starts after the launcher lists its item", { timeout: 60000 }, async () => {
  launcher = processes.start(LAUNCHER, [], { env: home.env });
  bus = await waitFor("the launcher on the session bus", () => {
    if (launcher.exit) throw new Error(`the launcher ended: ${JSON.stringify(launcher.exit)} ${launcher.stderr}`);
    return busNameOf(launcher.child.pid, home.env);
  });
  await waitFor("the full tray menu", async () => (await trayMenuEntries(bus, home.env)).some((e) => e.label === "Reset Data"));
  host = await startTrayHost(processes, home.env, "black");
  const listed = await waitFor("the watcher to list the launcher's item", async () =>
    (await registeredItems(home.env))?.find((item) => item.startsWith(bus)));
  // The host's tooltip and title name the product. (This watcher lists the item by its bus name alone.)
  const item = { path: "/StatusNotifierItem/main" };
  assert.equal(await itemProperty(home.env, listed, "Title", item), "(<'Orvello'>,)");
  assert.match(await itemProperty(home.env, listed, "ToolTip", item), /'Orvello', ''\)>,\)$/);
});

test("the icon stands out from a black bar and, after the host restarts, from a white one", { timeout: 90000 }, async () => {
  const onBlack = await waitForIcon("black");
  console.log(`black bar: ${onBlack.count} pixels stand out, ${(100 * onBlack.count / ICON_SQUARE).toFixed(0)} % of the icon's square`);
  await stopHost();
  host = await startTrayHost(processes, home.env, "white");
  await waitFor("the watcher to list the item again", async () =>
    (await registeredItems(home.env))?.some((item) => item.startsWith(bus)));
  const onWhite = await waitForIcon("white");
  console.log(`white bar: ${onWhite.count} pixels stand out, ${(100 * onWhite.count / ICON_SQUARE).toFixed(0)} % of the icon's square`);
});

// Clicks the launcher's icon on the bar (a right click unless `button` says otherwise) and waits for the
// host's menu to pop up (its popup windows mapped); the keyboard then works in it.
async function openHostMenu(button = "3") {
  const { box } = await iconOnBar(host.colour);
  const x = Math.round((box.left + box.right) / 2), y = Math.round((box.top + box.bottom) / 2);
  const before = await mappedWindows();
  await xdotool("mousemove", String(x), String(y));
  await xdotool("click", button);
  await waitFor("the host's menu to pop up", async () => (await mappedWindows()).some((w) => !before.includes(w)));
  return before;
}

async function closedHostMenu(before) {
  await waitFor("the host's menu to close", async () => (await mappedWindows()).every((w) => before.includes(w)));
}

test("the host holds the launcher's menu, and Show chosen in it brings the window back", { timeout: 90000 }, async () => {
  await hostHolds(EN);
  const [window] = await waitFor("the launcher's window", async () => {
    const found = await visibleWindows(launcher.child.pid);
    return found.length > 0 ? found : undefined;
  });
  await closeWindow(window);
  await waitFor("the window to hide", async () => (await visibleWindows(launcher.child.pid)).length === 0);

  await openHostMenu();
  // The first item that can be chosen is Show.
  await xdotool("key", "Down", "Return");
  await waitFor("the window to come back", async () => (await visibleWindows(launcher.child.pid)).length > 0);
});

test("a language chosen in the host's menu changes the launcher's menus and the host's", { timeout: 90000 }, async () => {
  const before = await openHostMenu();
  // Settings is the sixth item from the end; Language is the last of its submenu, 中文 the second of its.
  await xdotool("key", "End", "Up", "Up", "Up", "Up", "Up", "Right", "End", "Right", "Home", "Down", "Return");
  await closedHostMenu(before);
  await waitFor("the launcher's menu in Chinese", async () => (await trayMenuEntries(bus, home.env)).some((e) => e.label === "显示窗口"));
  assert.equal((await trayMenuEntries(bus, home.env)).find((e) => e.label === "中文").checked, true);
  await hostHolds(ZH);
  await openHostMenu();
  await xdotool("key", "Escape");
});

// The item is a menu: a left click opens the same menu (the host would otherwise call the item's
// Activate), and Show chosen in it brings the window back.
test("a left click on the icon opens the menu too", { timeout: 90000 }, async () => {
  const [window] = await waitFor("the launcher's window", async () => {
    const found = await visibleWindows(launcher.child.pid);
    return found.length > 0 ? found : undefined;
  });
  await closeWindow(window);
  await waitFor("the window to hide", async () => (await visibleWindows(launcher.child.pid)).length === 0);
  await openHostMenu("1");
  await xdotool("key", "Down", "Return");
  await waitFor("the window to come back", async () => (await visibleWindows(launcher.child.pid)).length > 0);
});
