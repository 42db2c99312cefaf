// Helpers for the end-to-end tests of the real launcher: private environments, child processes that are
// always killed, polling with deadlines, a small W3C WebDriver client for WebKitWebDriver, the X window
// of a process, and the tray menu's D-Bus interface.
import { spawn, execFile } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, readlinkSync, readFileSync, readdirSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, "../../..");
export const LAUNCHER = path.join(ROOT, process.env.ORVELLO_BUILD_DIR ?? "build", "orvello-launcher");
const CLOSE_WINDOW = path.join(here, "x_close_window.py");

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a value other than undefined/false/null, or throws after `timeoutMs`.
export async function waitFor(what, probe, { timeoutMs = 15000, intervalMs = 50 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false && value !== null) return value;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ""}`);
    }
    await sleep(intervalMs);
  }
}

// WebKit's rendering in the tests: by default its plain path (no compositing, no DMA-BUF renderer),
// which is light and steady under Xvfb without a GPU. ORVELLO_TEST_WEBKIT_RENDERING=default gives WebKit its
// own choice, the path users get (here Mesa's software GL), for the runs that check that path.
const PLAIN_RENDERING = { WEBKIT_DISABLE_DMABUF_RENDERER: "1", WEBKIT_DISABLE_COMPOSITING_MODE: "1" };
export const DEFAULT_RENDERING = process.env.ORVELLO_TEST_WEBKIT_RENDERING === "default";

// A private home for one test: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME,
// TMPDIR and XDG_RUNTIME_DIR all inside one temporary folder, so nothing touches the real user's files.
// Every remote host of the launcher on a closed local port, and no proxy in between.
export const CLOSED_HOSTS = {
  ORVELLO_WEB_BASE: "http://127.0.0.1:9",
  ORVELLO_WEB_FALLBACK_BASE: "http://127.0.0.1:9",
  ORVELLO_PROBE1_BASE: "http://127.0.0.1:9",
  ORVELLO_PROBE2_BASE: "http://127.0.0.1:9",
  ORVELLO_DOWNLOAD_BASE: "http://127.0.0.1:9",
  ORVELLO_MIRROR2_BASE: "http://127.0.0.1:9",
  ORVELLO_GEM_REGISTRY_BASE: "http://127.0.0.1:9",
  no_proxy: "*",
  NO_PROXY: "*",
};

export function privateEnv(extra = {}) {
  const root = mkdtempSync(path.join(tmpdir(), "orvello-e2e-"));
  const dirs = {
    HOME: path.join(root, "home"),
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_CACHE_HOME: path.join(root, "cache"),
    XDG_STATE_HOME: path.join(root, "state"),
    TMPDIR: path.join(root, "tmp"),
    XDG_RUNTIME_DIR: path.join(root, "run"),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  // The session exports the plain path's settings for everything else it runs.
  const inherited = { ...process.env };
  if (DEFAULT_RENDERING) for (const name of Object.keys(PLAIN_RENDERING)) delete inherited[name];
  const env = {
    ...inherited,
    ...dirs,
    ...(DEFAULT_RENDERING ? {} : PLAIN_RENDERING),
    NO_AT_BRIDGE: "1",
    ...extra,
  };
  delete env.WEBKIT_INSPECTOR_SERVER;
  return { root, dirs, env, cleanup: () => rmSync(root, { recursive: true, force: true }) };
}

// Child processes started by a test; stopAll kills what is still running (its whole process group).
export class Processes {
  constructor() {
    this.children = [];
  }

  start(command, args, { env, captureOutput = true } = {}) {
    const child = spawn(command, args, { env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
    const record = { child, stdout: "", stderr: "", exit: null };
    record.exited = new Promise((resolve) => {
      child.on("exit", (code, signal) => {
        record.exit = { code, signal };
        resolve(record.exit);
      });
      child.on("error", (error) => {
        record.exit = { code: null, signal: null, error };
        resolve(record.exit);
      });
    });
    child.stdout.on("data", (d) => {
      if (captureOutput) record.stdout += d;
    });
    child.stderr.on("data", (d) => {
      if (captureOutput) record.stderr += d;
    });
    this.children.push(record);
    return record;
  }

  // Also after a child has ended: its group may still hold helpers it started (WebKit's processes).
  async stopAll() {
    for (const { child } of this.children) {
      if (!child.pid) continue;
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {}
    }
    await Promise.all(this.children.map((r) => Promise.race([r.exited, sleep(5000)])));
    for (const { child } of this.children) {
      child.stdout?.destroy();
      child.stderr?.destroy();
    }
    this.children = [];
  }
}

// Resolves with the exit of `record`, or throws after timeoutMs.
export async function exitOf(record, timeoutMs = 15000) {
  const exit = await Promise.race([record.exited, sleep(timeoutMs).then(() => null)]);
  if (!exit) throw new Error(`process ${record.child.pid} did not exit within ${timeoutMs} ms`);
  return exit;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// What the tests read from other programs must not depend on the locale of whoever runs them: gdbus, for
// one, converts what it prints to the locale's character set, so that the tray's "中文" reads "??" under
// LANG=C or with no LANG at all. Those programs run with C.UTF-8 (there on every Debian system); the
// launcher under test keeps the locale its test gives it.
export function toolEnv(env = process.env) {
  const tool = { ...env, LC_ALL: "C.UTF-8" };
  delete tool.LANGUAGE;
  return tool;
}

// Runs a program whose output a test reads, in toolEnv(env); resolves with { code, stdout, stderr }
// (stdout a Buffer with `binary`).
export function runTool(command, args, { env = process.env, timeoutMs = 10000, binary = false } = {}) {
  return new Promise((resolve) => {
    execFile(command, args, { env: toolEnv(env), timeout: timeoutMs, encoding: binary ? "buffer" : "utf8", maxBuffer: 64 << 20 },
      (error, stdout, stderr) => {
        resolve({ code: error ? (typeof error.code === "number" ? error.code : 1) : 0, stdout, stderr: String(stderr) });
      });
  });
}

// The families of the installed fonts that match a fontconfig pattern (fc-list), sorted.
export async function fontFamilies(pattern) {
  const { code, stdout, stderr } = await runTool("fc-list", [pattern, "family"]);
  if (code !== 0) throw new Error(`fc-list ${pattern}: ${stderr}`);
  return [...new Set(stdout.split("\n").filter(Boolean))].sort();
}

// The launcher processes whose environment has HOME=home (so one test never finds another's). A child the
// launcher is starting runs the launcher's program until its exec, so a process whose parent is one of
// them is left out.
export function launcherPids(home, binary = LAUNCHER) {
  const found = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (!environ.includes(`HOME=${home}`)) continue;
      const status = readFileSync(`/proc/${entry}/status`, "utf8");
      found.set(Number(entry), Number(/^PPid:\s*(\d+)/m.exec(status)?.[1]));
    } catch {}
  }
  return [...found].filter(([, parent]) => !found.has(parent)).map(([pid]) => pid);
}

// The launcher's web processes: its live children that WebKit starts for pages.
export function webProcesses(pid) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const name = stat.slice(stat.indexOf("(") + 1, close);
      const fields = stat.slice(close + 2).split(" ");
      if (Number(fields[1]) === pid && fields[0] !== "Z" && name.startsWith("WebKitWebProces")) found.push(Number(entry));
    } catch {}
  }
  return found;
}

// A process's resident size in MiB, NaN once it is gone.
export function rssMiB(pid) {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return m ? Number(m[1]) / 1024 : NaN;
  } catch {
    return NaN;
  }
}

export function isAlive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^\d+ \(.*\) Z/.test(stat);
  } catch {
    return false;
  }
}

// The mapped (visible) top-level X windows of a process.
export async function visibleWindows(pid) {
  const { stdout } = await runTool("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Orvello$"]);
  return stdout.split("\n").filter(Boolean);
}

// The mapped top-level X windows of a process, whatever their names.
export async function shownWindows(pid) {
  const { stdout } = await runTool("xdotool", ["search", "--onlyvisible", "--pid", String(pid)]);
  return stdout.split("\n").filter(Boolean);
}

// The names a window gives the desktop: WM_NAME and _NET_WM_NAME (what task switchers show).
export async function windowNames(windowId) {
  const { stdout } = await runTool("xprop", ["-id", windowId, "WM_NAME", "_NET_WM_NAME"]);
  const names = {};
  for (const match of stdout.matchAll(/^(WM_NAME|_NET_WM_NAME)\([A-Z0-9_]+\) = "(.*)"$/gm)) names[match[1]] = match[2];
  return names;
}

export async function focusWindow(windowId) {
  const result = await runTool("xdotool", ["windowfocus", "--sync", windowId]);
  if (result.code !== 0) throw new Error(`focusing ${windowId} failed: ${result.stderr}`);
}

// Presses keys (xdotool key names) on whatever holds the keyboard: the focused window, or an open menu.
export async function pressKeys(...keys) {
  const result = await runTool("xdotool", ["key", ...keys]);
  if (result.code !== 0) throw new Error(`xdotool key ${keys.join(" ")}: ${result.stderr}`);
}

export async function windowGeometry(windowId) {
  const { stdout } = await runTool("xdotool", ["getwindowgeometry", "--shell", windowId]);
  return Object.fromEntries(
    stdout
      .split("\n")
      .filter((l) => l.includes("="))
      .map((l) => l.split("=").map((s, i) => (i === 1 ? Number(s) : s))),
  );
}

// Python's start-up alone can take seconds with every core busy; the bound is only against a hang.
export async function closeWindow(windowId) {
  const result = await runTool("python3", [CLOSE_WINDOW, windowId], { timeoutMs: 60000 });
  if (result.code !== 0) throw new Error(`closing ${windowId} failed: ${result.stderr}`);
}

// The visible top-level X windows of a process whose title is exactly `title` (dialogs included).
export async function windowsTitled(pid, title) {
  const { stdout } = await runTool("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "."]);
  const named = [];
  for (const id of stdout.split("\n").filter(Boolean)) {
    const { stdout: name } = await runTool("xdotool", ["getwindowname", id]);
    if (name.replace(/\n$/, "") === title) named.push(id);
  }
  return named;
}

// Waits for the dialog titled `title` of process `pid` and answers it with `keys` (xdotool key names,
// for example "alt+o" for OK, "Escape" for Cancel), then waits for it to go.
export async function answerDialog(pid, title, keys) {
  const [id] = await waitFor(`the dialog "${title}"`, async () => {
    const found = await windowsTitled(pid, title);
    return found.length > 0 ? found : undefined;
  });
  await runTool("xdotool", ["windowfocus", "--sync", id]);
  await runTool("xdotool", ["key", "--clearmodifiers", keys]);
  await waitFor(`the dialog "${title}" to close`, async () => !(await windowsTitled(pid, title)).includes(id));
}

// A private session bus for one test; returns its address.
export async function startSessionBus(processes) {
  const bus = processes.start("dbus-daemon", ["--session", "--nofork", "--print-address=1"]);
  return waitFor("the session bus", () => bus.stdout.split("\n")[0] || undefined, { timeoutMs: 5000 });
}

// --- D-Bus: the launcher's tray menu (com.canonical.dbusmenu) ---

async function gdbus(args, env) {
  const result = await runTool("gdbus", ["call", "--session", ...args], { env });
  if (result.code !== 0) throw new Error(`gdbus ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

// The unique bus name of the connection owned by process `pid`.
export async function busNameOf(pid, env) {
  const names = await gdbus(
    ["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"],
    env,
  );
  for (const name of names.match(/:\d+\.\d+/g) ?? []) {
    try {
      const owner = await gdbus(
        ["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
         "org.freedesktop.DBus.GetConnectionUnixProcessID", name],
        env,
      );
      if (Number(owner.match(/(\d+),?\)\s*$/)?.[1]) === pid) return name;
    } catch {}
  }
  return undefined;
}

const TRAY_MENU_PATH = "/StatusNotifierItem/main/Menu";

// The items of the tray menu's top level: [{id, label}].
export async function trayMenuItems(busName, env) {
  const layout = await gdbus(
    ["--dest", busName, "--object-path", TRAY_MENU_PATH, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"],
    env,
  );
  return [...layout.matchAll(/<\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map((m) => ({ id: Number(m[1]), label: m[2] }));
}

// Every item of the tray menu, submenus included: [{id, label, enabled, checked}] (checked is undefined for
// plain items).
export async function trayMenuEntries(busName, env) {
  const layout = await gdbus(
    ["--dest", busName, "--object-path", TRAY_MENU_PATH, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"],
    env,
  );
  return [...layout.matchAll(/<\((\d+), \{([^}]*)\}/g)]
    .map((m) => {
      const props = m[2];
      const label = props.match(/'label': <'([^']*)'>/)?.[1];
      const toggle = props.match(/'toggle-state': <(\d+)>/)?.[1];
      return { id: Number(m[1]), label, enabled: !/'enabled': <false>/.test(props), checked: toggle === undefined ? undefined : toggle === "1" };
    })
    .filter((e) => e.label !== undefined);
}

// Clicks the tray item labelled `label`. Item ids change with every rebuild of the menu, which can come
// between the look-up and the click; then the click is refused and tried again with the new id.
export async function clickTrayLabel(busName, label, env) {
  await waitFor(`a click on the tray item "${label}"`, async () => {
    const item = (await trayMenuEntries(busName, env)).find((e) => e.label === label);
    if (!item) return undefined;
    await clickTrayItem(busName, item.id, env);
    return true;
  });
}

export async function clickTrayItem(busName, itemId, env) {
  await gdbus(
    ["--dest", busName, "--object-path", TRAY_MENU_PATH, "--method", "com.canonical.dbusmenu.Event", "--",
     String(itemId), "clicked", "<0>", "0"],
    env,
  );
}

// --- W3C WebDriver against WebKitWebDriver ---

export class WebDriverSession {
  // startTimeoutMs bounds the wait for the browser to start and connect (longer under Valgrind).
  static async start(processes, { env, args = [], binary = LAUNCHER, startTimeoutMs = 30000 }) {
    const port = await freePort();
    const driver = processes.start("WebKitWebDriver", [`--port=${port}`], { env });
    const base = `http://127.0.0.1:${port}`;
    await waitFor("WebKitWebDriver", async () => (await fetch(`${base}/status`)).ok, { timeoutMs: 10000 });
    const response = await fetch(`${base}/session`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: { pageLoadStrategy: "none", "webkitgtk:browserOptions": { binary, args } },
        },
      }),
      signal: AbortSignal.timeout(startTimeoutMs),
    });
    const body = await response.json();
    if (!response.ok) throw new Error(`new session failed: ${JSON.stringify(body)}`);
    const session = new WebDriverSession(base, body.value.sessionId, driver);
    await session.command("POST", "/timeouts", { script: 20000, pageLoad: 20000 });
    return session;
  }

  constructor(base, id, driver) {
    this.base = base;
    this.id = id;
    this.driver = driver;
  }

  async command(method, route, body) {
    const response = await fetch(`${this.base}/session/${this.id}${route}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(30000),
    });
    const json = await response.json();
    if (!response.ok) {
      const error = new Error(`${method} ${route}: ${json.value?.error}: ${json.value?.message}`);
      error.webdriver = json.value;
      throw error;
    }
    return json.value;
  }

  // Runs an async function body in the page; `body` may await and return a JSON value.
  execute(body, args = []) {
    return this.command("POST", "/execute/async", {
      script: `const done = arguments[arguments.length - 1];
        (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
          .then((value) => done({ ok: true, value }), (e) => done({ ok: false, error: String(e && e.message || e) }))`,
      args,
    }).then((result) => {
      if (!result.ok) throw new Error(`page script failed: ${result.error}`);
      return result.value;
    });
  }

  url() {
    return this.command("GET", "/url");
  }

  async close() {
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: "DELETE", signal: AbortSignal.timeout(10000) });
    } catch {}
  }
}

// Waits until the page in the session has run its module script (React has drawn into #root).
export function waitForPage(session, { timeoutMs = 20000 } = {}) {
  return waitFor(
    "the page to start",
    () => session.execute(`return document.readyState === "complete" && !!window.orvello &&
      document.getElementById("root") !== null && document.getElementById("root").childElementCount > 0;`),
    { timeoutMs, intervalMs: 100 },
  );
}

// The text the page shows.
export function pageText(session) {
  return session.execute(`return document.body.innerText;`);
}

// Waits until the page shows `text`; the error says what it shows instead.
export async function waitForPageText(session, text, timeoutMs = 60000) {
  try {
    return await waitFor(`the page to show "${text}"`, async () => (await pageText(session)).includes(text), {
      timeoutMs,
      intervalMs: 200,
    });
  } catch (error) {
    const shown = await pageText(session).catch(() => "(the page did not answer)");
    throw new Error(`${error.message}; the page shows:\n${shown.slice(-1500)}`);
  }
}

// Clicks the page's enabled button labelled `label`, once there is one.
export async function clickPageButton(session, label) {
  const found = await waitFor(`a button "${label}"`, () =>
    session.command("POST", "/element", {
      using: "xpath",
      value: `//button[normalize-space(.)=${JSON.stringify(label)} and not(@disabled)]`,
    }),
  );
  await session.command("POST", `/element/${Object.values(found)[0]}/click`, {});
}
