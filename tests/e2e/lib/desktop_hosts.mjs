// Real desktop hosts from Debian, headless, for the end-to-end tests: sway (a Wayland session, on its
// own or with waybar's tray) and xfce4-panel (an X11 panel whose systray is a StatusNotifier host), with
// what a test needs to look at them and click them: screenshots (grim on sway, xwd on X11), sway's window
// list, and a pointer for sway, which has no input device of its own when headless.
//
// sway refuses to run as root, as the private session of `make test` runs: there it runs as nobody, in a
// folder of its own under /tmp that nobody owns; everything else (the launcher, waybar, grim) stays with
// the test's user and reaches sway's Wayland socket by its path (root passes the socket's permissions;
// an unprivileged test runs sway as itself).
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { runTool, toolEnv, waitFor } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const NOBODY = { uid: 65534, gid: 65534 };

async function tool(command, args, env, { timeoutMs = 10000, binary = false } = {}) {
  const result = await runTool(command, args, { env, timeoutMs, binary });
  if (result.code !== 0) throw new Error(`${command} ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

// --- sway ---

const SWAY_BASE_CONFIG = ["xwayland disable", "output HEADLESS-1 resolution {W}x{H} position 0,0"];

// Starts sway headless with one output of width x height; `config` is appended to its configuration (a
// text of sway commands, such as "focus_on_window_activation focus"). Resolves once sway answers on its
// IPC socket, with { record, dir, width, height, env, cleanup }: env is `env` for clients of this session
// (WAYLAND_DISPLAY the socket's path, SWAYSOCK, GDK_BACKEND=wayland, no DISPLAY); cleanup (after the
// processes are stopped) removes sway's folder.
export async function startSway(processes, env, { config = "", width = 1280, height = 800 } = {}) {
  const asRoot = process.getuid() === 0;
  // Under /tmp itself: the suite's own folders are its user's alone (0700), where nobody cannot enter.
  const dir = mkdtempSync(path.join(asRoot ? "/tmp" : tmpdir(), "orvello-sway-"));
  chmodSync(dir, 0o700);
  const base = SWAY_BASE_CONFIG.map((line) => line.replace("{W}", width).replace("{H}", height));
  writeFileSync(path.join(dir, "config"), `${[...base, config].join("\n")}\n`);
  if (asRoot) {
    chownSync(dir, NOBODY.uid, NOBODY.gid);
    chownSync(path.join(dir, "config"), NOBODY.uid, NOBODY.gid);
  }
  const swayEnv = {
    PATH: env.PATH ?? process.env.PATH,
    HOME: dir,
    XDG_RUNTIME_DIR: dir,
    LANG: "C.UTF-8",
    WLR_BACKENDS: "headless",
    WLR_LIBINPUT_NO_DEVICES: "1",
    WLR_RENDERER: "pixman",
    WLR_HEADLESS_OUTPUTS: "1",
  };
  const command = asRoot ? "setpriv" : "sway";
  const args = asRoot
    ? ["--reuid=nobody", "--regid=nogroup", "--clear-groups", "sway", "-c", path.join(dir, "config")]
    : ["-c", path.join(dir, "config")];
  const record = processes.start(command, args, { env: swayEnv });
  const cleanup = () => rmSync(dir, { recursive: true, force: true });
  const sockets = await waitFor("sway's sockets", () => {
    if (record.exit) throw new Error(`sway ended: ${JSON.stringify(record.exit)} ${record.stderr.slice(-2000)}`);
    const names = readdirSync(dir);
    const wayland = names.find((n) => /^wayland-\d+$/.test(n));
    const ipc = names.find((n) => /^sway-ipc\..*\.sock$/.test(n));
    return wayland && ipc ? { wayland: path.join(dir, wayland), ipc: path.join(dir, ipc) } : undefined;
  }, { timeoutMs: 20000 });
  const clientEnv = { ...env, WAYLAND_DISPLAY: sockets.wayland, SWAYSOCK: sockets.ipc, GDK_BACKEND: "wayland" };
  delete clientEnv.DISPLAY;
  const session = { record, dir, width, height, env: clientEnv, cleanup };
  await waitFor("sway's outputs", async () => (await swaymsg(session, "-t", "get_outputs")).some((o) => o.active),
    { timeoutMs: 20000, intervalMs: 100 });
  return session;
}

// swaymsg against the session; its JSON answer.
export async function swaymsg(session, ...args) {
  return JSON.parse(await tool("swaymsg", ["-r", ...args], session.env));
}

// The session's windows (sway's views), in tree order: [{ id, pid, app_id, name, visible, focused }].
export async function swayWindows(session) {
  const views = [];
  const walk = (node) => {
    if ((node.type === "con" || node.type === "floating_con") && node.pid) {
      views.push({ id: node.id, pid: node.pid, app_id: node.app_id, name: node.name, visible: node.visible, focused: node.focused });
    }
    for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) walk(child);
  };
  walk(await swaymsg(session, "-t", "get_tree"));
  return views;
}

// A screenshot of `box` ({ x, y, width, height }, output pixels) with grim, in the shape of
// tray_host.mjs's captures: { x, y, width, height, rgb(x, y) -> [r, g, b] }.
export async function captureSway(session, box) {
  const ppm = await tool("grim", ["-t", "ppm", "-g", `${box.x},${box.y} ${box.width}x${box.height}`, "-"], session.env,
    { binary: true });
  return parsePpm(ppm, box.x, box.y);
}

export function parsePpm(buffer, x, y) {
  // "P6" width height maxval, each followed by one white space, then the pixels.
  const fields = [];
  let at = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(buffer[at]))) at++;
    const start = at;
    while (!/\s/.test(String.fromCharCode(buffer[at]))) at++;
    fields.push(buffer.toString("latin1", start, at));
  }
  at++;
  const [magic, width, height, maxval] = [fields[0], Number(fields[1]), Number(fields[2]), Number(fields[3])];
  if (magic !== "P6" || maxval !== 255) throw new Error(`grim: unexpected image ${magic} ${maxval}`);
  return {
    x, y, width, height,
    rgb(px, py) {
      const i = at + (py * width + px) * 3;
      return [buffer[i], buffer[i + 1], buffer[i + 2]];
    },
  };
}

// A small Wayland client of the tests, wayland/NAME.c speaking the protocol of the file `xml`, built once
// per test process into a folder of its own that goes when the process ends; its program's path.
const waylandClients = new Map();
export function waylandClient(name, xml) {
  if (waylandClients.has(name)) return waylandClients.get(name);
  const out = mkdtempSync(path.join(tmpdir(), `orvello-${name}-`));
  process.on("exit", () => rmSync(out, { recursive: true, force: true }));
  const header = `${path.basename(xml, ".xml")}-client-protocol.h`;
  execFileSync("wayland-scanner", ["client-header", xml, path.join(out, header)]);
  execFileSync("wayland-scanner", ["private-code", xml, path.join(out, "protocol.c")]);
  const program = path.join(out, name);
  execFileSync("cc", ["-O1", "-I", out, "-o", program, path.join(here, "wayland", `${name}.c`),
    path.join(out, "protocol.c"), "-lwayland-client"]);
  waylandClients.set(name, program);
  return program;
}

// A pointer on the session's seat: { move(x, y), click(button = 1) }, each resolving once sway has
// handled it. The seat has a pointer (and its clients wl_pointer) only while this lives.
export async function startPointer(processes, session) {
  // As Processes.start does, with a pipe to its standard input; stopAll ends it with the others.
  const program = waylandClient("virtual_pointer", path.join(here, "wayland", "wlr-virtual-pointer-unstable-v1.xml"));
  const child = spawn(program, [String(session.width), String(session.height)],
    { env: session.env, detached: true, stdio: ["pipe", "pipe", "pipe"] });
  const record = { child, stdout: "", stderr: "", exit: null };
  record.exited = new Promise((resolve) => {
    child.on("exit", (code, signal) => resolve((record.exit = { code, signal })));
    child.on("error", (error) => resolve((record.exit = { code: null, signal: null, error })));
  });
  child.stdout.on("data", (d) => (record.stdout += d));
  child.stderr.on("data", (d) => (record.stderr += d));
  child.stdin.on("error", () => {});
  processes.children.push(record);
  let answered = 0;
  const answers = () => (record.stdout.match(/^ok$/gm) ?? []).length;
  await waitFor("the virtual pointer", () => {
    if (record.exit) throw new Error(`the virtual pointer ended: ${record.stderr}`);
    return record.stdout.startsWith("ready");
  });
  const send = async (line) => {
    record.child.stdin.write(`${line}\n`);
    answered++;
    const want = answered;
    await waitFor(`the pointer's "${line}"`, () => {
      if (record.exit) throw new Error(`the virtual pointer ended: ${record.stderr}`);
      return answers() >= want;
    });
  };
  return {
    record,
    move: (x, y) => send(`move ${Math.round(x)} ${Math.round(y)}`),
    click: (button = 1) => send(`press ${button}`),
  };
}

// --- waybar ---

// The styles a test can give waybar's bar: its own default (the tray on a blue background of its own),
// the tray without a background over the default dark bar, and a light bar.
const WAYBAR_STYLES = {
  default: null,
  dark: "#tray { background: transparent; }",
  light: "window#waybar { background: #f4f4f4; border-bottom: none; color: #111111; } #tray { background: transparent; }",
};

// Starts waybar (Debian's default configuration, the tray rightmost) in the sway session with one of the
// styles above; resolves once its tray's StatusNotifier watcher is on the bus, with { record, style }.
export async function startWaybar(processes, session, style = "default") {
  if (!(style in WAYBAR_STYLES)) throw new Error(`no waybar style ${style}`);
  const args = ["-c", "/etc/xdg/waybar/config"];
  if (WAYBAR_STYLES[style]) {
    // In sway's folder, which the session's cleanup removes.
    const file = path.join(session.dir, `waybar-${style}.css`);
    writeFileSync(file, `@import url("file:///etc/xdg/waybar/style.css");\n${WAYBAR_STYLES[style]}\n`);
    args.push("-s", file);
  } else {
    args.push("-s", "/etc/xdg/waybar/style.css");
  }
  const record = processes.start("waybar", args, { env: toolEnv(session.env) });
  await waitFor("waybar's bar and its tray's watcher", async () => {
    if (record.exit) throw new Error(`waybar ended: ${JSON.stringify(record.exit)} ${record.stderr.slice(-2000)}`);
    return /Bar configured/.test(record.stdout + record.stderr) && (await watcherItems(session.env)) !== undefined;
  }, { timeoutMs: 20000, intervalMs: 100 });
  return { record, style };
}

// Where waybar's tray draws the first item on a 1280-pixel output: its 16 x 16 icon square, the rightmost
// module of the 30-pixel bar.
export const WAYBAR_ICON = { x: 1254, y: 7, width: 16, height: 16 };

// --- xfce4-panel (X11) ---

// xfconfd, which Debian installs in the multiarch folder of the machine's architecture.
export function xfconfdPath() {
  for (const entry of readdirSync("/usr/lib", { withFileTypes: true })) {
    const file = path.join("/usr/lib", entry.name, "xfce4/xfconf/xfconfd");
    if (entry.isDirectory() && existsSync(file)) return file;
  }
  throw new Error("no xfconfd in /usr/lib/*/xfce4/xfconf");
}

// Starts xfce4-panel on the X display of `env`, with Debian's default panel less the plugins that ask
// about services a test session lacks (pulseaudio, power manager, notifications), and its own xfconfd
// reading the configuration under env's XDG_CONFIG_HOME; `dark` picks its dark or light mode. Resolves
// once its systray's StatusNotifier watcher is on the bus and the top panel is shown, with
// { record, panel (its X window id), dark }.
export async function startXfcePanel(processes, env, { dark = true } = {}) {
  const channel = path.join(env.XDG_CONFIG_HOME, "xfce4", "xfconf", "xfce-perchannel-xml");
  mkdirSync(channel, { recursive: true });
  let xml = readFileSync("/etc/xdg/xfce4/panel/default.xml", "utf8");
  xml = xml.replace(/\s*<value type="int" value="(8|9|10)"\/>/g, "");
  xml = xml.replace(/\s*<property name="plugin-(8|9|10)" type="string"[^>]*?(\/>|>[\s\S]*?<\/property>)/g, "");
  xml = xml.replace(/(<property name="dark-mode" type="bool" value=")(true|false)/, `$1${dark}`);
  writeFileSync(path.join(channel, "xfce4-panel.xml"), xml);
  // The bus would start its own xfconfd with the bus's environment, that is another configuration folder.
  const xfconfd = processes.start(xfconfdPath(), [], { env: toolEnv(env) });
  await waitFor("xfconfd on the bus", async () => {
    if (xfconfd.exit) throw new Error(`xfconfd ended: ${xfconfd.stderr}`);
    return (await runTool("xfconf-query", ["-c", "xfce4-panel", "-p", "/panels/dark-mode"], { env })).code === 0;
  });
  const record = processes.start("xfce4-panel", [], { env: toolEnv(env) });
  const panel = await waitFor("the panel and its systray's watcher", async () => {
    if (record.exit) throw new Error(`xfce4-panel ended: ${JSON.stringify(record.exit)} ${record.stderr.slice(-2000)}`);
    if ((await watcherItems(env)) === undefined) return undefined;
    const { stdout } = await runTool("xdotool", ["search", "--onlyvisible", "--class", "xfce4-panel"]);
    for (const id of stdout.split("\n").filter(Boolean)) {
      const { stdout: geometry } = await runTool("xdotool", ["getwindowgeometry", "--shell", id]);
      if (/\bY=0\b/.test(geometry) && /WIDTH=1280\b/.test(geometry)) return id;
    }
    return undefined;
  }, { timeoutMs: 30000, intervalMs: 200 });
  return { record, xfconfd, panel, dark };
}

// A screenshot of `box` ({ x, y, width, height }) of the X screen (xwd of the root window), in the shape of
// captureSway's.
export async function captureX(env, box) {
  const xwd = await tool("xwd", ["-silent", "-root"], env, { binary: true });
  const h = (i) => xwd.readUInt32BE(i * 4);
  const [headerSize, format, width, height, byteOrder, bitsPerPixel, bytesPerLine] = [h(0), h(2), h(4), h(5), h(7), h(11), h(12)];
  const [redMask, greenMask, blueMask] = [h(14), h(15), h(16)];
  const data = headerSize + h(19) * 12;
  if (format !== 2 || (bitsPerPixel !== 32 && bitsPerPixel !== 24)) throw new Error(`xwd: unexpected format ${format}/${bitsPerPixel}`);
  if (box.x + box.width > width || box.y + box.height > height) throw new Error(`xwd: ${JSON.stringify(box)} is off the screen`);
  const bytes = bitsPerPixel / 8;
  const shift = (mask) => 31 - Math.clz32(mask & -mask);
  const channel = (p, mask) => ((p & mask) >>> shift(mask)) & 0xff;
  return {
    ...box,
    rgb(x, y) {
      const at = data + (box.y + y) * bytesPerLine + (box.x + x) * bytes;
      const p = bytes === 4 ? (byteOrder === 0 ? xwd.readUInt32LE(at) : xwd.readUInt32BE(at))
        : (byteOrder === 0 ? xwd.readUIntLE(at, 3) : xwd.readUIntBE(at, 3));
      return [channel(p, redMask), channel(p, greenMask), channel(p, blueMask)];
    },
  };
}

// --- both ---

// The items the session bus's StatusNotifier watcher lists, or undefined while there is none.
export async function watcherItems(env) {
  const result = await runTool("gdbus", ["call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
    "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
    "RegisteredStatusNotifierItems"], { env });
  if (result.code !== 0) return undefined;
  return [...result.stdout.matchAll(/'([^']*)'/g)].map((m) => m[1]);
}

// Ends a host's process (its whole group) and waits for it to go.
export async function stopProcess(record) {
  if (record.exit) return;
  try {
    process.kill(-record.child.pid, "SIGTERM");
  } catch {}
  await Promise.race([record.exited, new Promise((resolve) => setTimeout(resolve, 10000))]);
  if (!record.exit) {
    try {
      process.kill(-record.child.pid, "SIGKILL");
    } catch {}
    await record.exited;
  }
}

// Ends xfce4-panel and its xfconfd (startXfcePanel's { record, xfconfd }).
export async function stopXfcePanel(panel) {
  await stopProcess(panel.record);
  await stopProcess(panel.xfconfd);
}

// A property of a StatusNotifierItem as the watcher lists it ("<bus name><object path>", or the bus name
// alone, which some watchers list for an item that registered by its path: then at `path`), as gdbus
// prints it (a GVariant text), or undefined when the call fails.
export async function itemProperty(env, listed, name, { path: objectPathOfName = "/StatusNotifierItem" } = {}) {
  const slash = listed.indexOf("/");
  const [dest, objectPath] = slash < 0 ? [listed, objectPathOfName] : [listed.slice(0, slash), listed.slice(slash)];
  const result = await runTool("gdbus", ["call", "--session", "--dest", dest, "--object-path", objectPath, "--method",
    "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name], { env });
  return result.code === 0 ? result.stdout.trim() : undefined;
}

// The colour of the bar around `square` ({ x, y, width, height } of `capture`'s screen): the most common
// colour of the ring 2 pixels outside the square, as far as the capture holds it.
export function barColourAround(capture, square) {
  const counts = new Map();
  for (let y = square.y - 2; y < square.y + square.height + 2; y++) {
    for (let x = square.x - 2; x < square.x + square.width + 2; x++) {
      const inside = x >= square.x && x < square.x + square.width && y >= square.y && y < square.y + square.height;
      const captured = x >= capture.x && x < capture.x + capture.width && y >= capture.y && y < capture.y + capture.height;
      if (inside || !captured) continue;
      const key = capture.rgb(x - capture.x, y - capture.y).join(",");
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
  }
  return [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0].split(",").map(Number);
}

// The pixels of `square` in `capture` that stand out from `rgb` (differ by more than 64 in a channel).
export function standingOutIn(capture, square, rgb) {
  let count = 0;
  for (let y = square.y; y < square.y + square.height; y++) {
    for (let x = square.x; x < square.x + square.width; x++) {
      const p = capture.rgb(x - capture.x, y - capture.y);
      if (p.some((v, c) => Math.abs(v - rgb[c]) > 64)) count++;
    }
  }
  return count;
}

// The box of the pixels that differ between two captures of the same place, or undefined.
export function changedBox(before, after) {
  let box;
  for (let y = 0; y < before.height; y++) {
    for (let x = 0; x < before.width; x++) {
      const a = before.rgb(x, y), b = after.rgb(x, y);
      if (a.every((v, c) => v === b[c])) continue;
      const sx = before.x + x, sy = before.y + y;
      box = box ? { left: Math.min(box.left, sx), top: Math.min(box.top, sy), right: Math.max(box.right, sx), bottom: Math.max(box.bottom, sy) }
        : { left: sx, top: sy, right: sx, bottom: sy };
    }
  }
  return box;
}

// The xfce4-panel systray's icon square for the first item, on a 1280-pixel screen with Debian's default
// panel (its 26-pixel top panel, icons of 22 pixels, the systray left of the clock).
export const XFCE_ICON = { x: 1144, y: 2, width: 22, height: 22 };

// The unique bus names of every connection of a host's processes: those of its process group (the
// group Processes.start gives it, where its plugins and helpers stay).
export async function hostBusNames(record, env) {
  const names = await tool("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"], env);
  const owned = [];
  for (const name of names.match(/:\d+\.\d+/g) ?? []) {
    const result = await runTool("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
      "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name], { env });
    const pid = Number(result.stdout.match(/(\d+),?\)\s*$/)?.[1]);
    if (!pid) continue;
    try {
      // The process group is the fifth field of /proc/PID/stat, after the name in parentheses.
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[2]) === record.child.pid) owned.push(name);
    } catch {}
  }
  return owned;
}

// --- trayer (X11, an XEmbed system tray) ---

// Starts trayer at the bottom right of the X screen, 26 pixels high; resolves once its tray window is
// shown, with { record }. It has no StatusNotifier watcher: items that fall back to an XEmbed status icon
// dock in it.
export async function startTrayer(processes, env) {
  const record = processes.start("trayer", ["--edge", "bottom", "--align", "right", "--height", "26"], { env: toolEnv(env) });
  await waitFor("trayer's tray", async () => {
    if (record.exit) throw new Error(`trayer ended: ${JSON.stringify(record.exit)} ${record.stderr.slice(-2000)}`);
    const { stdout } = await runTool("xdotool", ["search", "--onlyvisible", "--pid", String(record.child.pid)]);
    return stdout.trim() !== "";
  }, { timeoutMs: 20000 });
  return { record };
}

// The place of the docked status icon whose WM_CLASS name is `name` ({ x, y, width, height }), once it is
// docked and shown.
export async function dockedIcon(name) {
  return waitFor(`the status icon "${name}" docked`, async () => {
    const { stdout } = await runTool("xdotool", ["search", "--onlyvisible", "--classname", `^${name}$`]);
    for (const id of stdout.split("\n").filter(Boolean)) {
      const { stdout: geometry } = await runTool("xdotool", ["getwindowgeometry", "--shell", id]);
      const g = Object.fromEntries(geometry.split("\n").filter((l) => l.includes("=")).map((l) => l.split("=")));
      if (Number(g.WIDTH) > 1 && Number(g.HEIGHT) > 1) return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
    }
    return undefined;
  }, { timeoutMs: 20000 });
}
