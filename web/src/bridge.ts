// The page's only way to the launcher. The launcher installs `window.orvello`
// before the page's scripts run; without it (a plain browser) every command
// rejects and every subscription is a no-op, so the page still draws.

export interface OrvelloShell {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(name: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    orvello?: OrvelloShell;
    /** The product's web host as the launcher's settings give it, defined read-only at document start. */
    __orvello_web_base?: unknown;
    /** GTK's cursor blink timeout of the launcher in ms (0: never), defined read-only at document start. */
    __orvello_caret_rest_ms?: unknown;
    /** True in a page the launcher loaded again after the last one was lost, defined read-only at document start. */
    __orvello_page_loaded_again?: unknown;
  }
}

export type Unlisten = () => void;

/** The error text of a rejected command (the launcher rejects with an Error carrying it). */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return String(error);
}

function shell(): OrvelloShell | undefined {
  return typeof window !== "undefined" ? window.orvello : undefined;
}

export function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const s = shell();
  if (!s) return Promise.reject(new Error("launcher bridge unavailable"));
  try {
    return s.invoke(name, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e instanceof Error ? e : new Error(errorText(e)));
  }
}

export function listen<T = unknown>(name: string, handler: (payload: T) => void): Promise<Unlisten> {
  const s = shell();
  if (!s) return Promise.resolve(() => {});
  try {
    return s.listen(name, handler as (payload: unknown) => void).catch(() => () => {});
  } catch {
    return Promise.resolve(() => {});
  }
}

export const ignore = (): void => {};

/** The product's web host when the launcher names none (a plain browser, the page's own tests). */
export const DEFAULT_WEB_BASE = "https://orvello.example";

/** The product's web host, which serves the help pages: the launcher's, without trailing slashes. */
export function webBase(): string {
  const value = typeof window !== "undefined" ? window.__orvello_web_base : undefined;
  if (typeof value !== "string" || !/^https?:\/\/[^/]/i.test(value)) return DEFAULT_WEB_BASE;
  return value.replace(/\/+$/, "");
}

/** How long a text caret blinks without input before it rests when the launcher says nothing: GTK's default. */
export const DEFAULT_CARET_REST_MS = 10000;

/** How long a text caret blinks without input before it rests, in ms, as the launcher's GTK has it; 0 or less: never. */
export function caretRestMs(): number {
  const value = typeof window !== "undefined" ? window.__orvello_caret_rest_ms : undefined;
  return typeof value === "number" && Number.isFinite(value) ? value : DEFAULT_CARET_REST_MS;
}

/** Whether the launcher loaded this page again after the last one was lost (false in a plain browser). */
export function pageLoadedAgain(): boolean {
  return typeof window !== "undefined" && window.__orvello_page_loaded_again === true;
}

// Records as the launcher sends them.

export interface InitialState {
  installed: boolean;
  server_running: boolean;
  starting: boolean;
  has_install_params: boolean;
  network_error: boolean;
}

export interface InstallStep {
  step: number;
  total: number;
  label: string;
}

export interface LauncherVersionReply {
  current: string;
  latest: string | null;
  needs_update: boolean;
}

export interface OrvelloVersionReply {
  current: string | null;
  latest: string | null;
  needs_update: boolean;
}

export interface ServerLogResult {
  filename: string;
  filepath: string;
  content: string;
}

export interface InstallParams {
  brandName: string | null;
  commandName: string | null;
  scriptUrl: string | null;
}

export const commands = {
  getInitialState: () => invoke<InitialState>("get_initial_state"),
  getServerStatus: () => invoke<boolean>("get_server_status"),
  getLauncherVersionInfo: () => invoke<LauncherVersionReply>("get_launcher_version_info"),
  submitSupportContact: (wechat: string, email: string) =>
    invoke<null>("submit_support_contact", { wechat, email }),
  getOrvelloVersion: () => invoke<OrvelloVersionReply>("get_orvello_version"),
  upgradeOrvello: () => invoke<null>("upgrade_orvello"),
  openUrl: () => invoke<null>("open_url"),
  openUrlWithDefault: () => invoke<null>("open_url_with_default"),
  startServer: () => invoke<null>("start_server"),
  retryInstall: () => invoke<null>("retry_install"),
  stopServer: () => invoke<null>("stop_server"),
  hotRestartServer: () => invoke<null>("hot_restart_server"),
  readServerLog: () => invoke<ServerLogResult>("read_server_log"),
  revealInFinder: (path: string) => invoke<null>("reveal_in_finder", { path }),
  syncLang: (lang: string) => invoke<null>("sync_lang", { lang }),
  setUiPhase: (phase: string) => invoke<null>("set_ui_phase", { phase }),
  setInstallParams: (params: InstallParams) =>
    invoke<null>("set_install_params", {
      brandName: params.brandName,
      commandName: params.commandName,
      scriptUrl: params.scriptUrl,
    }),
  probeScriptUrl: (scriptUrl: string) => invoke<boolean>("probe_script_url", { scriptUrl }),
  checkUpdate: () => invoke<null>("check_update"),
  checkNetwork: () => invoke<boolean>("check_network"),
  writeLog: (msg: string) => invoke<null>("write_log", { msg }),
};

// Shell facilities, reached through the same channel under reserved names.

export function enableAutostart(): Promise<unknown> {
  return invoke("shell:autostart.enable");
}

/** Opens `url` with the system's default handler; the shell allows only mailto:, tel:, http:, https:. */
export function openExternal(url: string): Promise<unknown> {
  return invoke("shell:opener.open_url", { url });
}

/** The page's alerts, shown by the launcher as a native message dialog. */
export function alert(message: string): void {
  invoke("shell:dialog.message", { message }).catch(ignore);
}

export const EVENTS = [
  "initial-state",
  "install-log",
  "install-step",
  "install-error",
  "install-success",
  "show-dashboard",
  "show-log",
  "start-uninstall",
  "uninstall-success",
  "uninstall-error",
  "server-status",
  "set-lang",
  "no-preferred-browser",
  "orvello-upgrade-complete",
] as const;

export type EventName = (typeof EVENTS)[number];

/**
 * Sent by the launcher, before any other event, to a page it loaded again after the last one was lost:
 * the events that decided what that page showed, as a list of names and payload JSON texts
 * ["name", "payload JSON", ...]. The page rebuilds its state from them.
 */
export const REPLAY_EVENT = "page-replay";

export interface ReplayedEvent {
  name: EventName;
  payload: unknown;
}

/** The events of a REPLAY_EVENT payload, in order; entries that are not events of the page are left out. */
export function replayedEvents(payload: unknown): ReplayedEvent[] {
  const out: ReplayedEvent[] = [];
  if (!Array.isArray(payload)) return out;
  const known: readonly string[] = EVENTS;
  for (let i = 0; i + 1 < payload.length; i += 2) {
    const name = payload[i];
    const text = payload[i + 1];
    if (typeof name !== "string" || typeof text !== "string" || !known.includes(name)) continue;
    try {
      out.push({ name: name as EventName, payload: JSON.parse(text) });
    } catch {
      // A payload that is not JSON costs only its own event.
    }
  }
  return out;
}
