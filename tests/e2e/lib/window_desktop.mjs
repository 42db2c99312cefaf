// The launcher's window as a desktop's window manager sees it: a real window manager on the test's X
// display (xfwm4, which minimises and keeps a task list in _NET_CLIENT_LIST), the ICCCM and EWMH state of
// a window, which window is active, and an xdg-activation token from a Wayland compositor, as a launcher
// gets one before it starts a program.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { runTool, toolEnv, waitFor } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

async function tool(command, args, env, timeoutMs = 10000) {
  const result = await runTool(command, args, { env, timeoutMs });
  if (result.code !== 0) throw new Error(`${command} ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

// The window ids of a root-window property holding a list of windows, as numbers.
async function rootWindows(env, property) {
  const out = await tool("xprop", ["-root", "-notype", property], env);
  return [...out.matchAll(/0x[0-9a-f]+/gi)].map((m) => Number(m[0]));
}

// Starts xfwm4 on the display of `env`, without its compositor and session management; resolves once it
// manages the screen (it has set _NET_SUPPORTING_WM_CHECK), with its process record. With
// `preventFocusStealing` it runs with its focus-stealing prevention on (read from an xfconfd of its own
// that reads env's XDG_CONFIG_HOME): a program's window then comes over the active one only for a request
// that carries the time of a user's action later than that window's.
export async function startWindowManager(processes, env, { preventFocusStealing = false } = {}) {
  if (preventFocusStealing) {
    const channel = path.join(env.XDG_CONFIG_HOME, "xfce4", "xfconf", "xfce-perchannel-xml");
    mkdirSync(channel, { recursive: true });
    writeFileSync(path.join(channel, "xfwm4.xml"), `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfwm4" version="1.0">
  <property name="general" type="empty">
    <property name="prevent_focus_stealing" type="bool" value="true"/>
  </property>
</channel>
`);
    const xfconfd = processes.start("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd", [], { env: toolEnv(env) });
    await waitFor("xfwm4's setting in xfconfd", async () => {
      if (xfconfd.exit) throw new Error(`xfconfd ended: ${xfconfd.stderr}`);
      const { code, stdout } = await runTool("xfconf-query", ["-c", "xfwm4", "-p", "/general/prevent_focus_stealing"], { env });
      return code === 0 && stdout.trim() === "true";
    });
  }
  const record = processes.start("xfwm4", ["--compositor=off", "--sm-client-disable"], { env: toolEnv(env) });
  await waitFor("xfwm4 to manage the screen", async () => {
    if (record.exit) throw new Error(`xfwm4 ended: ${JSON.stringify(record.exit)} ${record.stderr.slice(-2000)}`);
    return (await rootWindows(env, "_NET_SUPPORTING_WM_CHECK")).length > 0;
  }, { timeoutMs: 20000, intervalMs: 100 });
  return record;
}

// The windows the window manager lists for task lists (_NET_CLIENT_LIST).
export const taskList = (env) => rootWindows(env, "_NET_CLIENT_LIST");

// The active window (_NET_ACTIVE_WINDOW), 0 for none.
export async function activeWindow(env) {
  const [id] = await rootWindows(env, "_NET_ACTIVE_WINDOW");
  return id ?? 0;
}

// The X server's time now: what a launcher puts into a startup id as the time of the user's action.
export async function serverTime(env) {
  return Number((await tool("python3", [path.join(here, "x_server_time.py")], env, 60000)).trim());
}

// A client window's state: { wm: "Normal" | "Iconic" | "Withdrawn" | null (no WM_STATE), hidden:
// whether _NET_WM_STATE holds _NET_WM_STATE_HIDDEN }.
export async function windowState(env, id) {
  const out = await tool("xprop", ["-id", String(id), "WM_STATE", "_NET_WM_STATE"], env);
  const wm = /window state: (\w+)/.exec(out)?.[1] ?? null;
  return { wm, hidden: /_NET_WM_STATE_HIDDEN/.test(out) };
}

// The X windows of a process named exactly `name`, mapped or not, as numbers.
export async function windowsOf(env, pid, name) {
  const { stdout } = await runTool("xdotool", ["search", "--pid", String(pid), "--name", `^${name}$`], { env });
  return stdout.split("\n").filter(Boolean).map(Number);
}

// The token program (wayland/activation_token.c), built once per test process into a folder of its own.
let tokenBinary;
function activationTokenBinary() {
  if (tokenBinary) return tokenBinary;
  const out = mkdtempSync(path.join(tmpdir(), "orvello-token-"));
  process.on("exit", () => rmSync(out, { recursive: true, force: true }));
  const xml = "/usr/share/wayland-protocols/staging/xdg-activation/xdg-activation-v1.xml";
  execFileSync("wayland-scanner", ["client-header", xml, path.join(out, "xdg-activation-v1-client-protocol.h")]);
  execFileSync("wayland-scanner", ["private-code", xml, path.join(out, "protocol.c")]);
  tokenBinary = path.join(out, "activation_token");
  execFileSync("cc", ["-O1", "-I", out, "-o", tokenBinary, path.join(here, "wayland", "activation_token.c"),
    path.join(out, "protocol.c"), "-lwayland-client"]);
  return tokenBinary;
}

// A fresh xdg-activation token of the compositor of `session` (desktop_hosts.mjs's startSway).
export async function activationToken(session) {
  const token = (await tool(activationTokenBinary(), [], session.env)).trim();
  if (!token) throw new Error("the compositor gave an empty token");
  return token;
}
