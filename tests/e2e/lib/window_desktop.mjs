// The launcher's window as a desktop's window manager sees it: a real window manager on the test's X
// display (xfwm4, which minimises and keeps a task list in _NET_CLIENT_LIST), the ICCCM and EWMH state of
// a window, which window is active, and an xdg-activation token from a Wayland compositor, as a launcher
// gets one before it starts a program.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { waylandClient, xfconfdPath } from "./desktop_hosts.mjs";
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
    const xfconfd = processes.start(xfconfdPath(), [], { env: toolEnv(env) });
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

// A fresh xdg-activation token of the compositor of `session` (desktop_hosts.mjs's startSway).
export async function activationToken(session) {
  const program = waylandClient("activation_token", "/usr/share/wayland-protocols/staging/xdg-activation/xdg-activation-v1.xml");
  const token = (await tool(program, [], session.env)).trim();
  if (!token) throw new Error("the compositor gave an empty token");
  return token;
}
