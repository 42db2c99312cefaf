// GNOME Shell 43 headless (Wayland, one virtual monitor, no Xwayland) for the end-to-end tests, with or
// without its AppIndicator extension (the StatusNotifier watcher and host of the top bar), and what a test
// needs to look at it: its window list and running applications, screenshots, keys and a pointer, all
// through the shell's own D-Bus interfaces (gnome_shell_bus.py).
//
// The shell runs as nobody, as sway does (desktop_hosts.mjs), in a folder of its own under /tmp, with a
// session bus of its own that the test's user shares (the bus lets every user connect), a private system
// bus, and an empty /run/systemd in a mount namespace of its own: without a systemd login session there,
// it takes its stand-in login manager. Its settings come from a key file in that folder, not from dconf.
import { chmodSync, chownSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { changedBox, parsePpm } from "./desktop_hosts.mjs";
import { runTool, waitFor } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const BUS_TOOL = path.join(here, "gnome_shell_bus.py");
const NOBODY = { uid: 65534, gid: 65534 };
export const APPINDICATOR = "ubuntu-appindicators@ubuntu.com";

const busConfig = (type, socket) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>${type}</type>
  <listen>unix:path=${socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
`;

async function startBus(processes, dir, type) {
  const socket = path.join(dir, `${type}-bus`);
  const config = path.join(dir, `${type}-bus.conf`);
  writeFileSync(config, busConfig(type, socket));
  const record = processes.start("dbus-daemon", ["--nofork", `--config-file=${config}`, "--print-address=1"]);
  await waitFor(`the ${type} bus`, () => {
    if (record.exit) throw new Error(`dbus-daemon ended: ${record.stderr}`);
    return record.stdout.includes("\n");
  }, { timeoutMs: 10000 });
  chmodSync(socket, 0o777);
  return `unix:path=${socket}`;
}

// Starts the shell with a 1280 x 800 monitor, its AppIndicator extension enabled when `appIndicator`;
// resolves once it is on its bus, has left the overview it starts in and (with the extension) the
// extension's watcher is up, with { record, dir, width, height, env, cleanup }: env is `env` for clients
// of this session (its session bus, WAYLAND_DISPLAY the socket's path, GDK_BACKEND=wayland, no DISPLAY);
// cleanup (after the processes are stopped) removes the shell's folder.
export async function startGnomeShell(processes, env, { appIndicator, width = 1280, height = 800 }) {
  if (process.getuid() !== 0) throw new Error("GNOME Shell runs here only from a test session of root's");
  const dir = mkdtempSync("/tmp/orvello-gnome-");
  const cleanup = () => rmSync(dir, { recursive: true, force: true });
  const own = (p) => chownSync(p, NOBODY.uid, NOBODY.gid);
  const sub = (name) => {
    const p = path.join(dir, name);
    mkdirSync(p, { recursive: true, mode: 0o700 });
    own(p);
    return p;
  };
  chmodSync(dir, 0o711);
  const run = sub("run"), config = sub("config"), settings = path.join(config, "glib-2.0", "settings");
  mkdirSync(settings, { recursive: true });
  own(path.join(config, "glib-2.0"));
  own(settings);
  const extensions = appIndicator ? `['${APPINDICATOR}']` : "@as []";
  writeFileSync(path.join(settings, "keyfile"),
    `[org/gnome/shell]\nenabled-extensions=${extensions}\nwelcome-dialog-last-shown-version='999'\n\n` +
    "[org/gnome/desktop/interface]\nenable-hot-corners=false\nenable-animations=false\n");
  own(path.join(settings, "keyfile"));
  const session = await startBus(processes, dir, "session");
  const system = await startBus(processes, dir, "system");
  const shellEnv = {
    PATH: env.PATH ?? process.env.PATH,
    HOME: dir,
    XDG_RUNTIME_DIR: run,
    XDG_CONFIG_HOME: config,
    XDG_DATA_HOME: sub("data"),
    XDG_CACHE_HOME: sub("cache"),
    XDG_CURRENT_DESKTOP: "GNOME",
    XDG_SESSION_TYPE: "wayland",
    LANG: "C.UTF-8",
    GSETTINGS_BACKEND: "keyfile",
    DBUS_SESSION_BUS_ADDRESS: session,
    DBUS_SYSTEM_BUS_ADDRESS: system,
  };
  const shell = ["gnome-shell", "--wayland", "--headless", "--virtual-monitor", `${width}x${height}`, "--no-x11"];
  const record = processes.start("unshare", ["-m", "sh", "-c",
    'mount -t tmpfs none /run/systemd && exec setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"', "sh", ...shell],
  { env: shellEnv });
  const clientEnv = { ...env, DBUS_SESSION_BUS_ADDRESS: session, WAYLAND_DISPLAY: path.join(run, "wayland-0"), GDK_BACKEND: "wayland" };
  delete clientEnv.DISPLAY;
  const result = { record, dir, width, height, env: clientEnv, cleanup };
  const ended = () => {
    if (record.exit) throw new Error(`gnome-shell ended: ${JSON.stringify(record.exit)} ${record.stderr.slice(-3000)}`);
  };
  await waitFor("GNOME Shell's Wayland socket and its name on the bus", async () => {
    ended();
    return readdirSync(run).includes("wayland-0") && (await shellProperty(result, "OverviewActive")) !== undefined;
  }, { timeoutMs: 40000, intervalMs: 200 });
  // The shell shows an indicator on the top bar while a remote-desktop session is open, as shellKeys and
  // shellClick open one for each call: one held open for the shell's life keeps the bar's icons in place.
  const hold = processes.start("/usr/bin/python3", [BUS_TOOL, "hold"], { env: clientEnv });
  await waitFor("a remote-desktop session held open", () => {
    if (hold.exit) throw new Error(`gnome_shell_bus.py hold ended: ${hold.stderr}`);
    return hold.stdout.startsWith("ready");
  }, { timeoutMs: 20000 });
  // It starts in the overview (shown a moment after it is on the bus), where the desktop with its
  // windows is behind it.
  await waitFor("GNOME Shell's overview", async () => {
    ended();
    return (await shellProperty(result, "OverviewActive")) === "true";
  }, { timeoutMs: 20000, intervalMs: 200 }).catch(() => {});
  await waitFor("GNOME Shell out of its overview", async () => {
    ended();
    if ((await shellProperty(result, "OverviewActive")) === "false") return true;
    await shellKeys(result, "Escape");
    return false;
  }, { timeoutMs: 30000, intervalMs: 500 });
  return result;
}

async function shellProperty(shell, name) {
  const out = await runTool("gdbus", ["call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
    "--method", "org.freedesktop.DBus.Properties.Get", "org.gnome.Shell", name], { env: shell.env });
  return out.code === 0 ? /<(.*)>/.exec(out.stdout)?.[1] : undefined;
}

async function shellTool(shell, args, { binary = false } = {}) {
  const result = await runTool("/usr/bin/python3", [BUS_TOOL, ...args], { env: shell.env, timeoutMs: 30000, binary });
  if (result.code !== 0) throw new Error(`gnome_shell_bus.py ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

// The shell's windows and running applications: { windows: { id: { title, "app-id", "is-hidden", ... } },
// apps: { "app id": { "active-on-seats": ... } } }.
export async function shellWindows(shell) {
  return JSON.parse(await shellTool(shell, ["windows"]));
}

// Keys typed on the shell's seat: each a combination of keysym names joined by "+" (e.g. "Alt_L+F4").
export const shellKeys = (shell, ...combos) => shellTool(shell, ["keys", ...combos]);

// A left click at x, y of the monitor.
export const shellClick = (shell, x, y) => shellTool(shell, ["click", String(x), String(y)]);

// A screenshot of `box` ({ x, y, width, height }) of the monitor, in the shape of desktop_hosts.mjs's
// captures.
export async function captureShell(shell, box) {
  const file = path.join(shell.dir, "run", `shot-${Date.now()}.png`);
  const ppm = await shellTool(shell, ["screenshot", file, box.x, box.y, box.width, box.height].map(String), { binary: true });
  rmSync(file, { force: true });
  return parsePpm(ppm, box.x, box.y);
}

// A capture of `box` once it holds still: two captures in a row the same.
export async function settledCapture(shell, box) {
  let previous;
  return waitFor(`the screen at ${JSON.stringify(box)} to hold still`, async () => {
    const shot = await captureShell(shell, box);
    const same = previous && changedBox(previous, shot) === undefined;
    previous = shot;
    return same ? shot : undefined;
  }, { timeoutMs: 20000, intervalMs: 300 });
}
