// The page's shared state and how it answers every input: a launcher event, a user action, the reply or
// failure of a command it sent, a timer it asked for. `reducePage` is pure; what a step wants done
// outside (commands to the launcher, changes of the log box, dialogs to open) comes out in `sent`, for the
// effect layer to run in order. Replies come back in as inputs that name the command they answer.

import {
  errorText,
  type EventName,
  type InitialState,
  type InstallParams,
  type InstallStep,
  type ReplayedEvent,
} from "./bridge";
import { fillPlaceholder, TEXTS, toLang, type Lang, type Texts } from "./i18n";
import { parseInstallCommand } from "./installCommand";
import { appendLogLine } from "./logLines";
import {
  agentVersionFrom,
  INITIAL_AGENT_VERSION,
  INITIAL_LAUNCHER_VERSION,
  launcherVersionFrom,
  type AgentVersion,
  type BusyAction,
  type CheckingVersions,
  type LauncherVersion,
} from "./versions";
import type { LauncherVersionReply, OrvelloVersionReply } from "./bridge";

export type Phase = "cmd-input" | "installing" | "uninstalling" | "error" | "notice" | "success";
export type ErrorKind = "network" | "server-start" | "install" | "uninstall";

export const NO_STEP: InstallStep = { step: 0, total: 0, label: "" };

/** Who sent a "retry_install", which decides what its failure shows. */
export type RetryInstallFrom = "initial-state" | "start-install" | "retry";

/** What the page asks of the world outside it. */
export type Command =
  | { name: "sync_lang"; lang: Lang }
  | { name: "get_launcher_version_info" }
  | { name: "get_initial_state" }
  | { name: "write_log"; msg: string }
  | { name: "set_ui_phase"; phase: Phase }
  | { name: "retry_install"; from: RetryInstallFrom }
  /** With `keepUpgrading` the reply leaves the record's `upgrading` as it is then; else it clears it. */
  | { name: "get_orvello_version"; keepUpgrading: boolean }
  | { name: "get_server_status"; from: "show-dashboard" | "cancel-uninstall" }
  | { name: "hot_restart_server" }
  /** `params` are those of the command as it was when the probe started. */
  | { name: "probe_script_url"; scriptUrl: string; params: InstallParams }
  | { name: "set_install_params"; params: InstallParams }
  | { name: "check_network" }
  | { name: "start_server" }
  | { name: "stop_server" }
  | { name: "open_url" }
  | { name: "open_url_with_default" }
  | { name: "check_update" }
  | { name: "upgrade_orvello" }
  /** "get_launcher_version_info" and "get_orvello_version" (keeping `upgrading`) together, answered
   *  one by one and then by "versions-checked" once both have settled. */
  | { name: "check_versions" }
  | { name: "enable_autostart" }
  /** Opens the page at `path` of the product's web host in the default browser. */
  | { name: "open_help"; path: string }
  | { name: "store_lang"; lang: Lang }
  | { name: "replace_log"; lines: readonly string[] }
  | { name: "append_log"; line: string }
  | { name: "open_log_dialog" }
  | { name: "open_support_dialog" };

/** A button or field of the page. */
export type UserAction =
  | { type: "cmd-input-changed"; value: string }
  | { type: "start-install" }
  | { type: "retry" }
  | { type: "view-log" }
  | { type: "help-docs" }
  | { type: "contact-support" }
  | { type: "cancel-uninstall" }
  | { type: "reinstall" }
  | { type: "open-in-browser" }
  | { type: "start-server" }
  | { type: "stop-server" }
  | { type: "check-installer-update" }
  | { type: "upgrade-orvello" }
  | { type: "refresh-versions" }
  | { type: "close-browser-modal" };

export type PageInput =
  | UserAction
  /** The page has been mounted. */
  | { type: "start" }
  | { type: "event"; name: EventName; payload: unknown }
  /** A page loaded again: the events that decided what the lost page showed, oldest first. */
  | { type: "replay"; events: readonly ReplayedEvent[] }
  /** The time to ask for a missed initial state has come. */
  | { type: "initial-state-due" }
  | { type: "reply"; to: Command; value: unknown }
  | { type: "failed"; to: Command; error: string }
  | { type: "versions-checked" }
  /** The version card's "done" has been shown long enough. */
  | { type: "versions-check-expired" };

export interface PageState {
  phase: Phase | null;
  message: string;
  serverRunning: boolean;
  justInstalled: boolean;
  busyAction: BusyAction;
  progress: InstallStep;
  lang: Lang;
  cmdInput: string;
  cmdError: string;
  probing: boolean;
  showReinstall: boolean;
  errorKind: ErrorKind | null;
  showBrowserModal: boolean;
  launcherVersion: LauncherVersion;
  agentVersion: AgentVersion;
  checkingVersions: CheckingVersions;
  /** An "initial-state" event has been applied. */
  initialStateReceived: boolean;
  /** Start at login has been asked for. */
  autostartRequested: boolean;
  /**
   * The launcher loaded this page again after the last one was lost. Such a page takes the launcher's
   * language instead of telling it its own, and its fallback for a missed initial state starts nothing.
   */
  loadedAgain: boolean;
  /** What the step that made this state wants done, in order. */
  sent: readonly Command[];
}

export function initialPageState(lang: Lang, loadedAgain = false): PageState {
  return {
    phase: null,
    message: "",
    serverRunning: false,
    justInstalled: false,
    busyAction: "idle",
    progress: NO_STEP,
    lang,
    cmdInput: "",
    cmdError: "",
    probing: false,
    showReinstall: false,
    errorKind: null,
    showBrowserModal: false,
    launcherVersion: INITIAL_LAUNCHER_VERSION,
    agentVersion: INITIAL_AGENT_VERSION,
    checkingVersions: "idle",
    initialStateReceived: false,
    autostartRequested: false,
    loadedAgain,
    sent: [],
  };
}

/** True when `a` and `b` draw the same page: every field but `sent` is the same value. */
export function sameDrawnState(a: PageState, b: PageState): boolean {
  for (const key of Object.keys(a) as (keyof PageState)[]) {
    if (key !== "sent" && !Object.is(a[key], b[key])) return false;
  }
  return true;
}

/**
 * The state being built by one step; `prev` is never changed. While `replaying`, the step rebuilds a
 * lost page's state from the launcher's record: the same reactions run, but none of them starts work
 * or asks the user's questions again (see `replay`).
 */
type Draft = Omit<PageState, "sent"> & { sent: Command[]; replaying?: boolean };

export function reducePage(prev: PageState, input: PageInput): PageState {
  const s: Draft = { ...prev, sent: [] };
  step(s, input);
  delete s.replaying;
  return s;
}

/** What a replayed reaction may still do: draw its log and ask for the agent's version. */
const REPLAY_KEEPS: ReadonlySet<Command["name"]> = new Set([
  "replace_log",
  "append_log",
  "get_orvello_version",
  "store_lang",
]);

/**
 * Rebuilds the state of a page loaded again from the events that decided what the lost one showed. The
 * reactions are those of live events, except that nothing is started: no install for known install
 * parameters (the command screen instead), no start at login, no look-up before the dashboard (the
 * record's last "server-status" tells the server's state), no log line of the replayed events. The
 * launcher is told the resulting screen once, at the end, and the installer log gets one line that
 * says what the page rebuilt.
 */
function replay(s: Draft, events: readonly ReplayedEvent[]): void {
  if (events.length === 0) return;
  s.replaying = true;
  for (const e of events) onEvent(s, e.name, e.payload);
  s.replaying = false;
  // A record that holds only the launcher's language (its start-up state not sent yet) sets no screen:
  // the page then waits for that state as a first page does.
  if (s.phase !== null) s.initialStateReceived = true;
  let versionAsked = false;
  s.sent = s.sent.filter((c) => {
    if (!REPLAY_KEEPS.has(c.name)) return false;
    if (c.name !== "get_orvello_version") return true;
    const first = !versionAsked;
    versionAsked = true;
    return first;
  });
  if (s.phase !== null) s.sent.push({ name: "set_ui_phase", phase: s.phase });
  const lines: string[] = [];
  for (const c of s.sent) {
    if (c.name === "replace_log") lines.splice(0, lines.length, ...c.lines);
    else if (c.name === "append_log") appendLogLine(lines, c.line);
  }
  s.sent.push({
    name: "write_log",
    msg:
      `[page-replay] events=${events.length} phase=${s.phase ?? "null"} log_lines=${lines.length}` +
      ` lang=${s.lang} busy=${s.busyAction}`,
  });
}

/** Texts stored in the state are taken in the language of the moment and keep it. */
const texts = (s: Draft): Texts => TEXTS[s.lang];

function setPhase(s: Draft, phase: Phase): void {
  s.phase = phase;
  s.sent.push({ name: "set_ui_phase", phase });
}

function setLog(s: Draft, lines: readonly string[]): void {
  s.sent.push({ name: "replace_log", lines });
}

function showError(s: Draft, kind: ErrorKind, message: string, lines?: readonly string[]): void {
  s.errorKind = kind;
  s.message = message;
  if (lines !== undefined) setLog(s, lines);
  setPhase(s, "error");
}

function resetInstallState(s: Draft): void {
  setLog(s, []);
  s.message = "";
  s.errorKind = null;
  s.justInstalled = false;
  s.progress = NO_STEP;
}

function showDashboard(s: Draft, justInstalled: boolean): void {
  s.justInstalled = justInstalled;
  setPhase(s, "success");
  s.sent.push({ name: "get_orvello_version", keepUpgrading: false });
}

/** `fallback`: the state is the reply of "get_initial_state", asked for when the event did not come. */
function applyInitialState(s: Draft, state: Partial<InitialState>, fallback = false): void {
  const t = texts(s);
  s.serverRunning = state.server_running === true;
  if (state.network_error === true) {
    showError(s, "network", t.networkError, t.networkTroubleshoot);
  } else if (state.installed === true) {
    showDashboard(s, false);
    // In the record, an installed agent that the launcher is starting: a start asked for on the
    // dashboard (or in the menu) is under way, and the dashboard shows it until the flow's "server-status".
    if (s.replaying && state.starting === true && state.server_running !== true) s.busyAction = "starting";
  } else if (state.starting === true) {
    setPhase(s, "installing");
  } else if (state.has_install_params === true && !s.replaying && !(fallback && s.loadedAgain)) {
    setPhase(s, "installing");
    s.sent.push({ name: "retry_install", from: "initial-state" });
  } else {
    setPhase(s, "cmd-input");
  }
}

/** "retry_install" after an emptied log; a failure shows the install error. */
function installStep(s: Draft): void {
  setLog(s, []);
  s.sent.push({ name: "retry_install", from: "retry" });
}

function step(s: Draft, input: PageInput): void {
  switch (input.type) {
    case "start":
      // A page loaded again gets the launcher's language with the record; its own stored one may be
      // older than a choice made in the menu while no page was there.
      if (!s.loadedAgain) s.sent.push({ name: "sync_lang", lang: s.lang });
      s.sent.push({ name: "get_launcher_version_info" });
      return;
    case "event":
      onEvent(s, input.name, input.payload);
      return;
    case "replay":
      replay(s, input.events);
      return;
    case "initial-state-due":
      if (!s.initialStateReceived) s.sent.push({ name: "get_initial_state" });
      return;
    case "reply":
      onReply(s, input.to, input.value);
      return;
    case "failed":
      onFailure(s, input.to, input.error);
      return;
    case "versions-checked":
      s.checkingVersions = "done";
      return;
    case "versions-check-expired":
      s.checkingVersions = "idle";
      return;
    default:
      onAction(s, input);
  }
}

function onEvent(s: Draft, name: EventName, payload: unknown): void {
  const t = texts(s);
  switch (name) {
    case "initial-state": {
      const state = (payload ?? {}) as Partial<InitialState>;
      const networkError = state.network_error === true;
      s.sent.push({
        name: "write_log",
        msg: `[initial-state] phase=${s.phase ?? "null"} network_error=${networkError} installed=${state.installed === true}`,
      });
      if (s.replaying) {
        // The record starts with the state the launcher was in: it always applies.
        applyInitialState(s, state);
        return;
      }
      if (s.phase === null || s.phase === "cmd-input" || networkError) {
        s.initialStateReceived = true;
        applyInitialState(s, state);
      }
      return;
    }
    case "install-log":
      s.sent.push({ name: "append_log", line: typeof payload === "string" ? payload : String(payload ?? "") });
      return;
    case "install-step":
      if (payload !== null && typeof payload === "object") s.progress = payload as InstallStep;
      return;
    case "install-error":
      if (payload === "NETWORK_ERROR") showError(s, "network", t.networkError, t.networkTroubleshoot);
      else if (payload === "SERVER_START_FAILED") {
        showError(s, "server-start", t.serverStartFailed, t.serverStartFailedGuideMac);
      } else showError(s, "install", t.errorOccurred, t.installErrorTroubleshoot);
      return;
    case "install-success":
      s.serverRunning = payload === true;
      showDashboard(s, true);
      if (!s.autostartRequested) {
        s.autostartRequested = true;
        s.sent.push({ name: "enable_autostart" });
      }
      return;
    case "show-dashboard":
      if (typeof payload === "boolean") {
        s.serverRunning = payload;
        showDashboard(s, false);
      } else if (s.replaying) {
        showDashboard(s, false);
      } else {
        s.sent.push({ name: "get_server_status", from: "show-dashboard" });
      }
      return;
    case "show-log":
      // Before the first screen there is no log dialog to open.
      if (s.phase !== null) s.sent.push({ name: "open_log_dialog" });
      return;
    case "start-uninstall":
      setPhase(s, "uninstalling");
      setLog(s, []);
      s.progress = NO_STEP;
      return;
    case "uninstall-success":
      s.message = t.uninstall_success;
      setPhase(s, "notice");
      s.serverRunning = false;
      s.showReinstall = true;
      return;
    case "uninstall-error":
      // The uninstallation's output stays in the log box.
      showError(s, "uninstall", fillPlaceholder(t.uninstall_failed, errorText(payload ?? "")));
      return;
    case "server-status":
      s.serverRunning = payload === true;
      s.busyAction = "idle";
      s.justInstalled = false;
      return;
    case "set-lang":
      s.lang = toLang(payload);
      s.sent.push({ name: "store_lang", lang: s.lang });
      return;
    case "no-preferred-browser":
      s.showBrowserModal = true;
      return;
    case "orvello-upgrade-complete": {
      const ok = payload === true;
      const v = s.agentVersion;
      s.agentVersion = { ...v, upgrading: false, needsUpdate: ok ? false : v.needsUpdate };
      if (!ok) return;
      s.sent.push({ name: "get_orvello_version", keepUpgrading: true });
      if (s.serverRunning) s.sent.push({ name: "hot_restart_server" });
      return;
    }
  }
}

function onAction(s: Draft, action: UserAction): void {
  const t = texts(s);
  switch (action.type) {
    case "cmd-input-changed":
      s.cmdInput = action.value;
      s.cmdError = "";
      return;
    case "start-install": {
      if (s.probing) return;
      const trimmed = s.cmdInput.trim();
      if (trimmed === "" || !trimmed.toLowerCase().startsWith("/bin/bash")) {
        s.cmdError = t.customCmdInvalidMac;
        return;
      }
      const params = parseInstallCommand(s.cmdInput);
      if (params.scriptUrl === null) {
        s.cmdError = t.customCmdNoUrl;
        return;
      }
      s.probing = true;
      s.cmdError = t.checkingNetwork;
      s.sent.push({ name: "probe_script_url", scriptUrl: params.scriptUrl, params });
      return;
    }
    case "retry": {
      const kind = s.errorKind;
      resetInstallState(s);
      setPhase(s, "installing");
      if (kind !== "network") {
        installStep(s);
        return;
      }
      setLog(s, [t.checkingNetwork]);
      s.sent.push({ name: "check_network" });
      return;
    }
    case "view-log":
      s.sent.push({ name: "open_log_dialog" });
      return;
    case "help-docs":
      s.sent.push({
        name: "open_help",
        path: s.errorKind === "server-start" ? "/docs/installation" : "/docs/faq-windows-installation",
      });
      return;
    case "contact-support":
      s.sent.push({ name: "open_support_dialog" });
      return;
    case "cancel-uninstall":
      setLog(s, []);
      s.message = "";
      s.errorKind = null;
      s.justInstalled = false;
      setPhase(s, "success");
      s.sent.push({ name: "get_server_status", from: "cancel-uninstall" });
      return;
    case "reinstall":
      resetInstallState(s);
      s.showReinstall = false;
      setPhase(s, "cmd-input");
      s.cmdInput = "";
      s.cmdError = "";
      return;
    case "open-in-browser":
      s.sent.push({ name: "open_url" });
      return;
    case "start-server":
      s.busyAction = "starting";
      s.sent.push({ name: "start_server" });
      return;
    case "stop-server":
      s.busyAction = "stopping";
      s.sent.push({ name: "stop_server" });
      return;
    case "check-installer-update":
      s.sent.push({ name: "check_update" });
      return;
    case "upgrade-orvello":
      s.agentVersion = { ...s.agentVersion, upgrading: true };
      s.sent.push({ name: "upgrade_orvello" });
      return;
    case "refresh-versions":
      s.checkingVersions = "checking";
      s.sent.push({ name: "check_versions" });
      return;
    case "close-browser-modal":
      s.showBrowserModal = false;
      return;
  }
}

function onReply(s: Draft, to: Command, value: unknown): void {
  switch (to.name) {
    case "get_launcher_version_info":
      s.launcherVersion = launcherVersionFrom(value as LauncherVersionReply);
      return;
    case "get_orvello_version":
      s.agentVersion = agentVersionFrom(
        value as OrvelloVersionReply,
        to.keepUpgrading ? s.agentVersion.upgrading : false,
      );
      return;
    case "get_initial_state":
      if (!s.initialStateReceived && s.phase === null) {
        applyInitialState(s, (value ?? {}) as Partial<InitialState>, true);
      }
      return;
    case "get_server_status":
      s.serverRunning = value === true;
      if (to.from === "show-dashboard") {
        showDashboard(s, false);
      } else if (value !== true) {
        s.busyAction = "starting";
        s.sent.push({ name: "start_server" });
      }
      return;
    case "probe_script_url":
      s.probing = false;
      if (value !== true) {
        s.cmdError = texts(s).networkError;
        return;
      }
      s.cmdError = "";
      s.sent.push({ name: "set_install_params", params: to.params });
      setPhase(s, "installing");
      s.sent.push({ name: "retry_install", from: "start-install" });
      return;
    case "check_network":
      if (value === true) installStep(s);
      else networkStillDown(s);
      return;
    default:
      return;
  }
}

function networkStillDown(s: Draft): void {
  const t = texts(s);
  showError(s, "network", t.networkCheckFailed, t.networkTroubleshoot);
}

function onFailure(s: Draft, to: Command, error: string): void {
  const t = texts(s);
  switch (to.name) {
    case "get_initial_state":
      if (!s.initialStateReceived) setPhase(s, "installing");
      return;
    case "retry_install":
      // The command screen's own install shows the launcher's reason and leaves the log as it was.
      if (to.from === "start-install") showError(s, "install", error);
      else if (to.from === "retry") showError(s, "install", t.errorOccurred, t.installErrorTroubleshoot);
      return;
    case "get_server_status":
      // Without an answer "show-dashboard" changes nothing.
      if (to.from === "cancel-uninstall") s.serverRunning = false;
      return;
    case "probe_script_url":
      onReply(s, to, false);
      return;
    case "check_network":
      networkStillDown(s);
      return;
    case "start_server":
    case "stop_server":
      s.busyAction = "idle";
      return;
    case "upgrade_orvello":
      s.agentVersion = { ...s.agentVersion, upgrading: false };
      return;
    case "open_url":
      if (error === "no_preferred_browser") s.showBrowserModal = true;
      else s.sent.push({ name: "open_url_with_default" });
      return;
    default:
      return;
  }
}
