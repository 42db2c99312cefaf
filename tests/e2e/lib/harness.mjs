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

// A private home for one test: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, TMPDIR and XDG_RUNTIME_DIR all
// inside one temporary folder, so nothing touches the real user's files.
export function privateEnv(extra = {}) {
  const root = mkdtempSync(path.join(tmpdir(), "orvello-e2e-"));
  const dirs = {
    HOME: path.join(root, "home"),
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_CACHE_HOME: path.join(root, "cache"),
    TMPDIR: path.join(root, "tmp"),
    XDG_RUNTIME_DIR: path.join(root, "run"),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  const env = {
    ...process.env,
    ...dirs,
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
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

function run(command, args, { env = process.env, timeoutMs = 10000 } = {}) {
  return new Promise((resolve) => {
    execFile(command, args, { env, timeout: timeoutMs }, (error, stdout, stderr) => {
      resolve({ code: error ? (typeof error.code === "number" ? error.code : 1) : 0, stdout, stderr });
    });
  });
}

// The launcher processes whose environment has HOME=home (so one test never finds another's).
export function launcherPids(home, binary = LAUNCHER) {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (environ.includes(`HOME=${home}`)) pids.push(Number(entry));
    } catch {}
  }
  return pids;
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
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Orvello$"]);
  return stdout.split("\n").filter(Boolean);
}

export async function windowGeometry(windowId) {
  const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", windowId]);
  return Object.fromEntries(
    stdout
      .split("\n")
      .filter((l) => l.includes("="))
      .map((l) => l.split("=").map((s, i) => (i === 1 ? Number(s) : s))),
  );
}

export async function closeWindow(windowId) {
  const result = await run("python3", [CLOSE_WINDOW, windowId]);
  if (result.code !== 0) throw new Error(`closing ${windowId} failed: ${result.stderr}`);
}

// --- D-Bus: the launcher's tray menu (com.canonical.dbusmenu) ---

async function gdbus(args, env) {
  const result = await run("gdbus", ["call", "--session", ...args], { env });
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

const TRAY_MENU_PATH = "/org/ayatana/NotificationItem/main/Menu";

// The items of the tray menu's top level: [{id, label}].
export async function trayMenuItems(busName, env) {
  const layout = await gdbus(
    ["--dest", busName, "--object-path", TRAY_MENU_PATH, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"],
    env,
  );
  return [...layout.matchAll(/<\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map((m) => ({ id: Number(m[1]), label: m[2] }));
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
  static async start(processes, { env, args = [], binary = LAUNCHER }) {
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
      signal: AbortSignal.timeout(30000),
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
export function waitForPage(session) {
  return waitFor(
    "the page to start",
    () => session.execute(`return document.readyState === "complete" && !!window.orvello &&
      document.getElementById("root") !== null && document.getElementById("root").childElementCount > 0;`),
    { timeoutMs: 20000, intervalMs: 100 },
  );
}
