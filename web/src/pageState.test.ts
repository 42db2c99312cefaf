import { describe, expect, it } from "vitest";
import type { InitialState } from "./bridge";
import { TEXTS, type Lang, type Texts } from "./i18n";
import {
  initialPageState,
  NO_STEP,
  reducePage,
  type Command,
  type PageInput,
  type PageState,
} from "./pageState";

const NOT_INSTALLED: InitialState = {
  installed: false,
  server_running: false,
  starting: false,
  has_install_params: false,
  network_error: false,
};
const initial = (over: Partial<InitialState>): InitialState => ({ ...NOT_INSTALLED, ...over });
const event = (name: Extract<PageInput, { type: "event" }>["name"], payload: unknown = null): PageInput => ({
  type: "event",
  name,
  payload,
});
const reply = (to: Command, value: unknown): PageInput => ({ type: "reply", to, value });
const failed = (to: Command, error = "boom"): PageInput => ({ type: "failed", to, error });

const phase = (p: PageState["phase"] & string): Command => ({ name: "set_ui_phase", phase: p });
const log = (lines: readonly string[]): Command => ({ name: "replace_log", lines });
const agentVersionQuery: Command = { name: "get_orvello_version", keepUpgrading: false };
const PARAMS = { brandName: "acme", commandName: "acme-agent", scriptUrl: "https://get.example/i.sh" };
const COMMAND = `/bin/bash -c "$(curl -fsSL ${PARAMS.scriptUrl})" --brand-name=acme --command=acme-agent`;
const probe: Command = { name: "probe_script_url", scriptUrl: PARAMS.scriptUrl, params: PARAMS };
const VERSION = { current: "1.2.0", latest: "1.3.0", needs_update: true };
const UPGRADING = { current: "1.1.0", latest: "1.3.0", needsUpdate: true, upgrading: true };
const TROUBLE = (t: Texts) => ({ installed: t.installErrorTroubleshoot });

interface Row {
  name: string;
  /** Fields of the state before, over the state of a page just started. */
  before?: Partial<PageState>;
  input: PageInput;
  /** The fields that change. */
  after?: (t: Texts) => Partial<PageState>;
  sent?: (t: Texts, lang: Lang) => Command[];
}

const rows: Row[] = [
  // Start-up and the missed initial state.
  {
    name: "start: the language goes out and the launcher's version is asked for",
    input: { type: "start" },
    sent: (_, lang) => [{ name: "sync_lang", lang }, { name: "get_launcher_version_info" }],
  },
  {
    name: "the launcher's version arrives",
    input: reply({ name: "get_launcher_version_info" }, { current: "0.4.6", latest: "0.5.0", needs_update: true }),
    after: () => ({ launcherVersion: { current: "0.4.6", latest: "0.5.0", needsUpdate: true } }),
  },
  {
    name: "fallback due, nothing applied yet: asks",
    input: { type: "initial-state-due" },
    sent: () => [{ name: "get_initial_state" }],
  },
  {
    name: "fallback due after an applied event: does not ask",
    before: { phase: "cmd-input", initialStateReceived: true },
    input: { type: "initial-state-due" },
  },
  {
    name: "fallback reply while no screen: applied, not logged",
    input: reply({ name: "get_initial_state" }, initial({ has_install_params: true })),
    after: () => ({ phase: "installing" }),
    sent: () => [phase("installing"), { name: "retry_install", from: "initial-state" }],
  },
  {
    name: "fallback reply after an event was applied: dropped",
    before: { phase: "success", initialStateReceived: true },
    input: reply({ name: "get_initial_state" }, NOT_INSTALLED),
  },
  {
    name: "fallback reply after a screen was set otherwise: dropped",
    before: { phase: "success" },
    input: reply({ name: "get_initial_state" }, NOT_INSTALLED),
  },
  {
    name: "fallback fails: installing, whatever the phase",
    before: { phase: "success" },
    input: failed({ name: "get_initial_state" }),
    after: () => ({ phase: "installing" }),
    sent: () => [phase("installing")],
  },
  {
    name: "fallback fails after an event was applied: nothing",
    before: { phase: "cmd-input", initialStateReceived: true },
    input: failed({ name: "get_initial_state" }),
  },

  // The initial-state rule through the event.
  {
    name: "initial-state: network error wins over installed",
    input: event("initial-state", initial({ network_error: true, installed: true, server_running: true })),
    after: (t) => ({
      phase: "error",
      errorKind: "network",
      message: t.networkError,
      serverRunning: true,
      initialStateReceived: true,
    }),
    sent: (t) => [
      { name: "write_log", msg: "[initial-state] phase=null network_error=true installed=true" },
      log(t.networkTroubleshoot),
      phase("error"),
    ],
  },
  {
    name: "initial-state: installed",
    before: { justInstalled: true },
    input: event("initial-state", initial({ installed: true, server_running: true })),
    after: () => ({ phase: "success", serverRunning: true, justInstalled: false, initialStateReceived: true }),
    sent: () => [
      { name: "write_log", msg: "[initial-state] phase=null network_error=false installed=true" },
      phase("success"),
      agentVersionQuery,
    ],
  },
  {
    name: "initial-state: the launcher installs by itself",
    input: event("initial-state", initial({ starting: true, has_install_params: true })),
    after: () => ({ phase: "installing", initialStateReceived: true }),
    sent: () => [
      { name: "write_log", msg: "[initial-state] phase=null network_error=false installed=false" },
      phase("installing"),
    ],
  },
  {
    name: "initial-state: install parameters known",
    input: event("initial-state", initial({ has_install_params: true })),
    after: () => ({ phase: "installing", initialStateReceived: true }),
    sent: () => [
      { name: "write_log", msg: "[initial-state] phase=null network_error=false installed=false" },
      phase("installing"),
      { name: "retry_install", from: "initial-state" },
    ],
  },
  {
    name: "initial-state: nothing known",
    input: event("initial-state", NOT_INSTALLED),
    after: () => ({ phase: "cmd-input", initialStateReceived: true }),
    sent: () => [
      { name: "write_log", msg: "[initial-state] phase=null network_error=false installed=false" },
      phase("cmd-input"),
    ],
  },
  {
    name: "initial-state: a late one replaces the command screen",
    before: { phase: "cmd-input", initialStateReceived: true },
    input: event("initial-state", initial({ installed: true })),
    after: () => ({ phase: "success" }),
    sent: () => [
      { name: "write_log", msg: "[initial-state] phase=cmd-input network_error=false installed=true" },
      phase("success"),
      agentVersionQuery,
    ],
  },
  {
    name: "initial-state: a late one while installing is only logged",
    before: { phase: "installing" },
    input: event("initial-state", initial({ installed: true, server_running: true })),
    sent: () => [{ name: "write_log", msg: "[initial-state] phase=installing network_error=false installed=true" }],
  },
  {
    name: "initial-state: a network error replaces the dashboard",
    before: { phase: "success", serverRunning: true, initialStateReceived: true },
    input: event("initial-state", initial({ network_error: true })),
    after: (t) => ({ phase: "error", errorKind: "network", message: t.networkError, serverRunning: false }),
    sent: (t) => [
      { name: "write_log", msg: "[initial-state] phase=success network_error=true installed=false" },
      log(t.networkTroubleshoot),
      phase("error"),
    ],
  },
  {
    name: "initial-state: a payload that is no record counts as all false",
    input: event("initial-state", "x"),
    after: () => ({ phase: "cmd-input", initialStateReceived: true }),
    sent: () => [
      { name: "write_log", msg: "[initial-state] phase=null network_error=false installed=false" },
      phase("cmd-input"),
    ],
  },

  // The other events.
  {
    name: "install-log: the line goes to the log, in every phase",
    input: event("install-log", "==> Step"),
    sent: () => [{ name: "append_log", line: "==> Step" }],
  },
  {
    name: "install-log: a payload that is no text is written out",
    input: event("install-log", 42),
    sent: () => [{ name: "append_log", line: "42" }],
  },
  {
    name: "install-step: taken unchanged",
    before: { phase: "installing" },
    input: event("install-step", { step: 2, total: 4, label: "Fetching" }),
    after: () => ({ progress: { step: 2, total: 4, label: "Fetching" } }),
  },
  {
    name: "install-step: a payload that is no record is dropped",
    before: { phase: "installing" },
    input: event("install-step", "2/4"),
  },
  {
    name: "install-error: network",
    before: { phase: "installing" },
    input: event("install-error", "NETWORK_ERROR"),
    after: (t) => ({ phase: "error", errorKind: "network", message: t.networkError }),
    sent: (t) => [log(t.networkTroubleshoot), phase("error")],
  },
  {
    name: "install-error: the server did not start",
    before: { phase: "installing" },
    input: event("install-error", "SERVER_START_FAILED"),
    after: (t) => ({ phase: "error", errorKind: "server-start", message: t.serverStartFailed }),
    sent: (t) => [log(t.serverStartFailedGuideMac), phase("error")],
  },
  {
    name: "install-error: any other text, compared whole",
    before: { phase: "installing" },
    input: event("install-error", "NETWORK_ERROR "),
    after: (t) => ({ phase: "error", errorKind: "install", message: t.errorOccurred }),
    sent: (t) => [log(TROUBLE(t).installed), phase("error")],
  },
  {
    name: "install-success: the first asks for start at login",
    before: { phase: "installing" },
    input: event("install-success", true),
    after: () => ({ phase: "success", serverRunning: true, justInstalled: true, autostartRequested: true }),
    sent: () => [phase("success"), agentVersionQuery, { name: "enable_autostart" }],
  },
  {
    name: "install-success: a later one does not ask again",
    before: { phase: "installing", serverRunning: true, autostartRequested: true },
    input: event("install-success", false),
    after: () => ({ phase: "success", serverRunning: false, justInstalled: true }),
    sent: () => [phase("success"), agentVersionQuery],
  },
  {
    name: "show-dashboard with a bool",
    before: { phase: "success", justInstalled: true },
    input: event("show-dashboard", true),
    after: () => ({ serverRunning: true, justInstalled: false }),
    sent: () => [phase("success"), agentVersionQuery],
  },
  {
    name: "show-dashboard without one asks for the server status first",
    before: { phase: "error", justInstalled: true },
    input: event("show-dashboard", null),
    sent: () => [{ name: "get_server_status", from: "show-dashboard" }],
  },
  {
    name: "show-dashboard: the server status arrives",
    before: { phase: "error", justInstalled: true },
    input: reply({ name: "get_server_status", from: "show-dashboard" }, true),
    after: () => ({ phase: "success", serverRunning: true, justInstalled: false }),
    sent: () => [phase("success"), agentVersionQuery],
  },
  {
    name: "show-dashboard: the server status fails, nothing changes",
    before: { phase: "error", justInstalled: true, serverRunning: true },
    input: failed({ name: "get_server_status", from: "show-dashboard" }),
  },
  {
    name: "show-log before any screen: nothing",
    input: event("show-log"),
  },
  {
    name: "show-log on a screen opens the log dialog",
    before: { phase: "cmd-input" },
    input: event("show-log"),
    sent: () => [{ name: "open_log_dialog" }],
  },
  {
    name: "start-uninstall",
    before: { phase: "success", progress: { step: 4, total: 4, label: "Done" } },
    input: event("start-uninstall"),
    after: () => ({ phase: "uninstalling", progress: NO_STEP }),
    sent: () => [phase("uninstalling"), log([])],
  },
  {
    name: "uninstall-success",
    before: { phase: "uninstalling", serverRunning: true },
    input: event("uninstall-success"),
    after: (t) => ({ phase: "notice", message: t.uninstall_success, serverRunning: false, showReinstall: true }),
    sent: () => [phase("notice")],
  },
  {
    name: "uninstall-error keeps the log and names the reason",
    before: { phase: "uninstalling" },
    input: event("uninstall-error", "network_error"),
    after: (t) => ({
      phase: "error",
      errorKind: "uninstall",
      message: t.uninstall_failed.replace("%s", "network_error"),
    }),
    sent: () => [phase("error")],
  },
  {
    name: "server-status",
    before: { phase: "success", busyAction: "starting", justInstalled: true },
    input: event("server-status", true),
    after: () => ({ serverRunning: true, busyAction: "idle", justInstalled: false }),
  },
  {
    name: "set-lang zh",
    input: event("set-lang", "zh"),
    after: () => ({ lang: "zh" }),
    sent: () => [{ name: "store_lang", lang: "zh" }],
  },
  {
    name: "set-lang with anything else is English",
    before: { lang: "zh" },
    input: event("set-lang", "ZH"),
    after: () => ({ lang: "en" }),
    sent: () => [{ name: "store_lang", lang: "en" }],
  },
  {
    name: "no-preferred-browser, also off the dashboard",
    before: { phase: "error" },
    input: event("no-preferred-browser"),
    after: () => ({ showBrowserModal: true }),
  },
  {
    name: "upgrade done with the server running: versions asked, server restarted",
    before: { phase: "success", serverRunning: true, agentVersion: UPGRADING },
    input: event("orvello-upgrade-complete", true),
    after: () => ({ agentVersion: { ...UPGRADING, upgrading: false, needsUpdate: false } }),
    sent: () => [{ name: "get_orvello_version", keepUpgrading: true }, { name: "hot_restart_server" }],
  },
  {
    name: "upgrade done with no server: versions asked only",
    before: { phase: "success", agentVersion: UPGRADING },
    input: event("orvello-upgrade-complete", true),
    after: () => ({ agentVersion: { ...UPGRADING, upgrading: false, needsUpdate: false } }),
    sent: () => [{ name: "get_orvello_version", keepUpgrading: true }],
  },
  {
    name: "upgrade failed: only the upgrade ends",
    before: { phase: "success", serverRunning: true, agentVersion: UPGRADING },
    input: event("orvello-upgrade-complete", false),
    after: () => ({ agentVersion: { ...UPGRADING, upgrading: false } }),
  },
  {
    name: "the agent's version replaces the record",
    before: { agentVersion: UPGRADING },
    input: reply(agentVersionQuery, VERSION),
    after: () => ({ agentVersion: { current: "1.2.0", latest: "1.3.0", needsUpdate: true, upgrading: false } }),
  },
  {
    name: "the agent's version after an upgrade keeps the upgrade's state",
    before: { agentVersion: UPGRADING },
    input: reply({ name: "get_orvello_version", keepUpgrading: true }, VERSION),
    after: () => ({ agentVersion: { current: "1.2.0", latest: "1.3.0", needsUpdate: true, upgrading: true } }),
  },

  // The command screen.
  {
    name: "typing clears the message",
    before: { phase: "cmd-input", cmdError: "x" },
    input: { type: "cmd-input-changed", value: "/bin/ba" },
    after: () => ({ cmdInput: "/bin/ba", cmdError: "" }),
  },
  {
    name: "start install with a blank field",
    before: { phase: "cmd-input", cmdInput: "   " },
    input: { type: "start-install" },
    after: (t) => ({ cmdError: t.customCmdInvalidMac }),
  },
  {
    name: "start install with a bare bash",
    before: { phase: "cmd-input", cmdInput: "bash -c https://x.example/i.sh" },
    input: { type: "start-install" },
    after: (t) => ({ cmdError: t.customCmdInvalidMac }),
  },
  {
    name: "start install without a URL",
    before: { phase: "cmd-input", cmdInput: "  /BIN/BASH -c true" },
    input: { type: "start-install" },
    after: (t) => ({ cmdError: t.customCmdNoUrl }),
  },
  {
    name: "start install probes the script's host",
    before: { phase: "cmd-input", cmdInput: COMMAND },
    input: { type: "start-install" },
    after: (t) => ({ probing: true, cmdError: t.checkingNetwork }),
    sent: () => [probe],
  },
  {
    name: "start install while probing does nothing",
    before: { phase: "cmd-input", cmdInput: COMMAND, probing: true },
    input: { type: "start-install" },
  },
  {
    name: "the host answered: parameters of the press, then installing",
    before: { phase: "cmd-input", cmdInput: "edited since", probing: true, cmdError: "x" },
    input: reply(probe, true),
    after: () => ({ phase: "installing", probing: false, cmdError: "" }),
    sent: () => [
      { name: "set_install_params", params: PARAMS },
      phase("installing"),
      { name: "retry_install", from: "start-install" },
    ],
  },
  {
    name: "the host did not answer",
    before: { phase: "cmd-input", cmdInput: COMMAND, probing: true },
    input: reply(probe, false),
    after: (t) => ({ probing: false, cmdError: t.networkError }),
  },
  {
    name: "the probe failed",
    before: { phase: "cmd-input", cmdInput: COMMAND, probing: true },
    input: failed(probe),
    after: (t) => ({ probing: false, cmdError: t.networkError }),
  },
  {
    name: "the command screen's install fails: its reason, the log as it was",
    before: { phase: "installing" },
    input: failed({ name: "retry_install", from: "start-install" }, "no install parameters"),
    after: () => ({ phase: "error", errorKind: "install", message: "no install parameters" }),
    sent: () => [phase("error")],
  },
  {
    name: "the initial state's install fails: nothing",
    before: { phase: "installing" },
    input: failed({ name: "retry_install", from: "initial-state" }),
  },

  // The installer view.
  {
    name: "retry after an install error",
    before: { phase: "error", errorKind: "install", message: "m", justInstalled: true, progress: { step: 2, total: 4, label: "x" } },
    input: { type: "retry" },
    after: () => ({ phase: "installing", errorKind: null, message: "", justInstalled: false, progress: NO_STEP }),
    sent: () => [log([]), phase("installing"), log([]), { name: "retry_install", from: "retry" }],
  },
  {
    name: "retry after a network error checks the network first",
    before: { phase: "error", errorKind: "network", message: "m" },
    input: { type: "retry" },
    after: () => ({ phase: "installing", errorKind: null, message: "" }),
    sent: (t) => [log([]), phase("installing"), log([t.checkingNetwork]), { name: "check_network" }],
  },
  {
    name: "the network is back",
    before: { phase: "installing" },
    input: reply({ name: "check_network" }, true),
    sent: () => [log([]), { name: "retry_install", from: "retry" }],
  },
  {
    name: "the network is still down",
    before: { phase: "installing" },
    input: reply({ name: "check_network" }, false),
    after: (t) => ({ phase: "error", errorKind: "network", message: t.networkCheckFailed }),
    sent: (t) => [log(t.networkTroubleshoot), phase("error")],
  },
  {
    name: "the network check fails",
    before: { phase: "installing" },
    input: failed({ name: "check_network" }),
    after: (t) => ({ phase: "error", errorKind: "network", message: t.networkCheckFailed }),
    sent: (t) => [log(t.networkTroubleshoot), phase("error")],
  },
  {
    name: "retry's install fails",
    before: { phase: "installing" },
    input: failed({ name: "retry_install", from: "retry" }),
    after: (t) => ({ phase: "error", errorKind: "install", message: t.errorOccurred }),
    sent: (t) => [log(t.installErrorTroubleshoot), phase("error")],
  },
  {
    name: "view log",
    before: { phase: "error", errorKind: "install" },
    input: { type: "view-log" },
    sent: () => [{ name: "open_log_dialog" }],
  },
  {
    name: "contact support",
    before: { phase: "error", errorKind: "install" },
    input: { type: "contact-support" },
    sent: () => [{ name: "open_support_dialog" }],
  },
  ...(["network", "install"] as const).map(
    (kind): Row => ({
      name: `help docs for a ${kind} error`,
      before: { phase: "error", errorKind: kind },
      input: { type: "help-docs" },
      sent: () => [{ name: "open_help", path: "/docs/faq-windows-installation" }],
    }),
  ),
  {
    name: "help docs for a server-start error",
    before: { phase: "error", errorKind: "server-start" },
    input: { type: "help-docs" },
    sent: () => [{ name: "open_help", path: "/docs/installation" }],
  },
  {
    name: "cancel uninstall and return",
    before: { phase: "error", errorKind: "uninstall", message: "m", justInstalled: true },
    input: { type: "cancel-uninstall" },
    after: () => ({ phase: "success", errorKind: null, message: "", justInstalled: false }),
    sent: () => [log([]), phase("success"), { name: "get_server_status", from: "cancel-uninstall" }],
  },
  {
    name: "after cancel a running server is only shown",
    before: { phase: "success" },
    input: reply({ name: "get_server_status", from: "cancel-uninstall" }, true),
    after: () => ({ serverRunning: true }),
  },
  {
    name: "after cancel a stopped server is started",
    before: { phase: "success", serverRunning: true },
    input: reply({ name: "get_server_status", from: "cancel-uninstall" }, false),
    after: () => ({ serverRunning: false, busyAction: "starting" }),
    sent: () => [{ name: "start_server" }],
  },
  {
    name: "after cancel an unknown server counts as stopped and is left",
    before: { phase: "success", serverRunning: true },
    input: failed({ name: "get_server_status", from: "cancel-uninstall" }),
    after: () => ({ serverRunning: false }),
  },
  {
    name: "reinstall",
    before: { phase: "notice", message: "m", showReinstall: true, cmdInput: "old", cmdError: "e", progress: { step: 3, total: 3, label: "x" } },
    input: { type: "reinstall" },
    after: () => ({ phase: "cmd-input", message: "", showReinstall: false, cmdInput: "", cmdError: "", progress: NO_STEP }),
    sent: () => [log([]), phase("cmd-input")],
  },

  // The dashboard.
  { name: "open in browser", before: { phase: "success" }, input: { type: "open-in-browser" }, sent: () => [{ name: "open_url" }] },
  {
    name: "no preferred browser: the dialog",
    before: { phase: "success" },
    input: failed({ name: "open_url" }, "no_preferred_browser"),
    after: () => ({ showBrowserModal: true }),
  },
  {
    name: "another browser failure: the default handler",
    before: { phase: "success" },
    input: failed({ name: "open_url" }, "spawn failed"),
    sent: () => [{ name: "open_url_with_default" }],
  },
  {
    name: "close the browser dialog",
    before: { phase: "success", showBrowserModal: true },
    input: { type: "close-browser-modal" },
    after: () => ({ showBrowserModal: false }),
  },
  {
    name: "start the server",
    before: { phase: "success" },
    input: { type: "start-server" },
    after: () => ({ busyAction: "starting" }),
    sent: () => [{ name: "start_server" }],
  },
  {
    name: "stop the server",
    before: { phase: "success", serverRunning: true },
    input: { type: "stop-server" },
    after: () => ({ busyAction: "stopping" }),
    sent: () => [{ name: "stop_server" }],
  },
  ...(["start_server", "stop_server"] as const).map(
    (name): Row => ({
      name: `${name} fails: idle again`,
      before: { phase: "success", busyAction: name === "start_server" ? "starting" : "stopping" },
      input: failed({ name }),
      after: () => ({ busyAction: "idle" }),
    }),
  ),
  {
    name: "check for a launcher update",
    before: { phase: "success" },
    input: { type: "check-installer-update" },
    sent: () => [{ name: "check_update" }],
  },
  {
    name: "upgrade the agent",
    before: { phase: "success" },
    input: { type: "upgrade-orvello" },
    after: () => ({ agentVersion: { current: null, latest: null, needsUpdate: false, upgrading: true } }),
    sent: () => [{ name: "upgrade_orvello" }],
  },
  {
    name: "the upgrade cannot start",
    before: { phase: "success", agentVersion: UPGRADING },
    input: failed({ name: "upgrade_orvello" }),
    after: () => ({ agentVersion: { ...UPGRADING, upgrading: false } }),
  },
  {
    name: "refresh the versions",
    before: { phase: "success" },
    input: { type: "refresh-versions" },
    after: () => ({ checkingVersions: "checking" }),
    sent: () => [{ name: "check_versions" }],
  },
  {
    name: "the versions are checked",
    before: { phase: "success", checkingVersions: "checking" },
    input: { type: "versions-checked" },
    after: () => ({ checkingVersions: "done" }),
  },
  {
    name: "the check's result has been shown",
    before: { phase: "success", checkingVersions: "done" },
    input: { type: "versions-check-expired" },
    after: () => ({ checkingVersions: "idle" }),
  },

  // Replies the page takes no action on.
  ...(
    [
      { name: "set_ui_phase", phase: "success" },
      { name: "write_log", msg: "m" },
      { name: "sync_lang", lang: "en" },
      { name: "get_launcher_version_info" },
      { name: "get_orvello_version", keepUpgrading: false },
      { name: "hot_restart_server" },
      { name: "set_install_params", params: PARAMS },
      { name: "check_update" },
    ] as Command[]
  ).map(
    (to): Row => ({
      name: `a failed ${to.name} is ignored`,
      before: { phase: "success", serverRunning: true },
      input: failed(to),
    }),
  ),
];

const LANGS: Lang[] = ["en", "zh"];
const cases = rows.flatMap((row) => LANGS.map((lang) => ({ ...row, lang, title: `${row.name} (${lang})` })));

describe("the page's reactions", () => {
  it.each(cases)("$title", ({ lang, before, input, after, sent }) => {
    const t = TEXTS[lang];
    const state: PageState = { ...initialPageState(lang), ...before, sent: [{ name: "check_update" }] };
    const frozen = structuredClone(state);
    const next = reducePage(state, input);
    expect(next).toEqual({ ...state, ...after?.(t), sent: sent?.(t, lang) ?? [] });
    expect(state, "the state before is left as it was").toEqual(frozen);
  });

  it("keeps stored texts in the language they were stored in", () => {
    let s = reducePage(initialPageState("en"), event("install-error", "SERVER_START_FAILED"));
    s = reducePage(s, event("set-lang", "zh"));
    expect(s.lang).toBe("zh");
    expect(s.message).toBe(TEXTS.en.serverStartFailed);
    s = reducePage(s, { type: "retry" });
    expect(s.sent).toContainEqual({ name: "retry_install", from: "retry" });
    s = reducePage(s, failed({ name: "retry_install", from: "retry" }));
    expect(s.message).toBe(TEXTS.zh.errorOccurred);
  });

  it("asks for start at login once in the page's life", () => {
    let s = initialPageState("en");
    const asked: Command[] = [];
    for (const input of [event("install-success", true), event("start-uninstall"), event("install-success", true)]) {
      s = reducePage(s, input);
      asked.push(...s.sent.filter((c) => c.name === "enable_autostart"));
    }
    expect(asked).toHaveLength(1);
  });
});
