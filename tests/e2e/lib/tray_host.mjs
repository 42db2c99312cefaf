// A real StatusNotifier host for the end-to-end tests: gtk-sni-tray-standalone (a bar with its own
// watcher that draws each item's icon and opens its menu with libdbusmenu-gtk), read back through X
// screenshots (xwd), its popup windows and the menu layouts it is sent over the session bus.
import { runTool as run, toolEnv, waitFor } from "./harness.mjs";

async function gdbus(args, env) {
  const result = await run("gdbus", ["call", ...args], { env });
  if (result.code !== 0) throw new Error(`gdbus ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

// Starts the bar, `colour` its background (a GdkRGBA text such as "black" or "#ffffff"), at the bottom of
// the screen, 32 pixels high, with a watcher of its own; resolves once the watcher is on the bus and the
// bar is shown. Returns { record, bar } (bar: the X window id).
export async function startTrayHost(processes, env, colour) {
  // The host races itself at start: on a busy machine it may call its own watcher before exporting it,
  // get UnknownObject and end. A host that ends before its watcher is up is started again, twice at most.
  let record;
  for (let attempt = 1; ; attempt++) {
    // A program of the test's, as gdbus is: in the C locale it fails to start its watcher.
    record = processes.start("gtk-sni-tray-standalone", ["--watcher", "--color", colour, "--size", "32", "--bottom"],
      { env: toolEnv(env) });
    const up = await waitFor("the StatusNotifier watcher", async () => {
      if (record.exit) {
        if (attempt < 3) return "ended";
        throw new Error(`the tray host ended: ${JSON.stringify(record.exit)} ${record.stderr}`);
      }
      return (await registeredItems(env)) !== undefined ? "up" : undefined;
    });
    if (up === "up") break;
  }
  const bar = await waitFor("the tray bar", async () => {
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--pid", String(record.child.pid)]);
    for (const id of stdout.split("\n").filter(Boolean)) {
      const { stdout: geometry } = await run("xdotool", ["getwindowgeometry", "--shell", id]);
      if (/HEIGHT=32\b/.test(geometry) && !/WIDTH=(\d|[1-9]\d)\b/.test(geometry)) return id;
    }
    return undefined;
  });
  return { record, bar, colour };
}

// The items the watcher lists (its RegisteredStatusNotifierItems), or undefined while there is no watcher.
export async function registeredItems(env) {
  try {
    const out = await gdbus(["--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher",
      "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"], env);
    return [...out.matchAll(/'([^']*)'/g)].map((m) => m[1]);
  } catch {
    return undefined;
  }
}

// An X window's pixels: { x, y, width, height, rgb(x, y) -> [r, g, b] } with x, y its place on the screen.
export async function captureWindow(id) {
  const { code, stdout, stderr } = await run("xwd", ["-silent", "-id", id], { binary: true });
  if (code !== 0) throw new Error(`xwd -id ${id}: ${stderr}`);
  const { stdout: geometry } = await run("xdotool", ["getwindowgeometry", "--shell", id]);
  const place = Object.fromEntries(geometry.split("\n").filter((l) => l.includes("=")).map((l) => l.split("=")));
  const h = (i) => stdout.readUInt32BE(i * 4);
  const [headerSize, , format, , width, height, , byteOrder, , , , bitsPerPixel, bytesPerLine] = Array.from({ length: 13 }, (_, i) => h(i));
  const [redMask, greenMask, blueMask] = [h(14), h(15), h(16)];
  const colours = h(19);
  if (format !== 2 || bitsPerPixel !== 32) throw new Error(`xwd: unexpected format ${format}/${bitsPerPixel}`);
  const data = headerSize + colours * 12;
  const shift = (mask) => 31 - Math.clz32(mask & -mask);
  const channel = (p, mask) => ((p & mask) >>> shift(mask)) & 0xff;
  return {
    x: Number(place.X), y: Number(place.Y), width, height,
    rgb(x, y) {
      const at = data + y * bytesPerLine + x * 4;
      const p = byteOrder === 0 ? stdout.readUInt32LE(at) : stdout.readUInt32BE(at);
      return [channel(p, redMask), channel(p, greenMask), channel(p, blueMask)];
    },
  };
}

// The pixels of a capture whose colour differs from `rgb` by more than `threshold` in some channel: their
// number and the box that holds them (screen coordinates).
export function standingOut(capture, rgb, threshold = 64) {
  let count = 0;
  let box;
  for (let y = 0; y < capture.height; y++) {
    for (let x = 0; x < capture.width; x++) {
      const p = capture.rgb(x, y);
      if (!p.some((v, c) => Math.abs(v - rgb[c]) > threshold)) continue;
      count++;
      const sx = capture.x + x, sy = capture.y + y;
      box = box ? { left: Math.min(box.left, sx), top: Math.min(box.top, sy), right: Math.max(box.right, sx), bottom: Math.max(box.bottom, sy) }
        : { left: sx, top: sy, right: sx, bottom: sy };
    }
  }
  return { count, box };
}

export async function xdotool(...args) {
  const result = await run("xdotool", args);
  if (result.code !== 0) throw new Error(`xdotool ${args.join(" ")}: ${result.stderr}`);
}

// Every mapped window on the screen, popups included.
export async function mappedWindows() {
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "."]);
  return stdout.split("\n").filter(Boolean);
}

// Every unique bus name that process `pid` owns a connection by (the host has more than one).
export async function busNamesOf(pid, env) {
  const names = await gdbus(["--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
    "--method", "org.freedesktop.DBus.ListNames"], env);
  const owned = [];
  for (const name of names.match(/:\d+\.\d+/g) ?? []) {
    try {
      const owner = await gdbus(["--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
        "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name], env);
      if (Number(owner.match(/(\d+),?\)\s*$/)?.[1]) === pid) owned.push(name);
    } catch {}
  }
  return owned;
}

// The menus that `destinations` (unique bus names) were sent in com.canonical.dbusmenu GetLayout replies,
// read from dbus-monitor's text: for each reply, the labels of its items in tree order.
export function layoutsSentTo(monitorText, destinations) {
  const layouts = [];
  for (const message of monitorText.split(/\n(?=method (?:call|return) |signal |error )/)) {
    const head = message.split("\n", 1)[0];
    if (!head.startsWith("method return ") || !destinations.some((d) => head.includes(`-> destination=${d} `))) continue;
    const labels = [...message.matchAll(/string "label"\s*\n\s*variant\s+string "((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
    if (labels.length > 0) layouts.push(labels);
  }
  return layouts;
}
