import { describe, expect, it } from "vitest";
import { replayedEvents, type EventName } from "./bridge";
import { TEXTS } from "./i18n";
import { appendLogLine } from "./logLines";
import { initialPageState, reducePage, type Command, type PageInput, type PageState } from "./pageState";
import { initialState as initial, NOT_INSTALLED } from "./test/page";

// A page loaded again is handed the launcher's record of the events that decided what the lost page
// showed. Replaying them through the reducer must give the state the lost page had, and start nothing.

type Sent = [EventName, unknown];
const ev = (name: EventName, payload: unknown = null): Sent => [name, payload];

/** A page run: the state after each input, the commands sent, and the log box's lines. */
class Run {
  state: PageState;
  constructor(loadedAgain = false) {
    this.state = initialPageState("en", loadedAgain);
  }
  readonly sent: Command[] = [];
  lines: string[] = [];

  feed(input: PageInput): this {
    this.state = reducePage(this.state, input);
    for (const c of this.state.sent) {
      this.sent.push(c);
      if (c.name === "replace_log") this.lines = [...c.lines];
      if (c.name === "append_log") appendLogLine(this.lines, c.line);
    }
    return this;
  }
  events(list: readonly Sent[]): this {
    for (const [name, payload] of list) this.feed({ type: "event", name, payload });
    return this;
  }
  /** What the launcher hands over: the wire form, parsed as the page parses it. */
  replay(record: readonly Sent[]): this {
    const wire: string[] = [];
    for (const [name, payload] of record) wire.push(name, JSON.stringify(payload));
    return this.feed({ type: "replay", events: replayedEvents(JSON.parse(JSON.stringify(wire))) });
  }
  screen() {
    const s = this.state;
    return {
      phase: s.phase,
      message: s.message,
      errorKind: s.errorKind,
      progress: s.progress,
      serverRunning: s.serverRunning,
      busyAction: s.busyAction,
      justInstalled: s.justInstalled,
      showReinstall: s.showReinstall,
      lines: this.lines,
    };
  }
}

const t = TEXTS.en;
const STEP = (step: number, total = 4) => ({ step, total, label: `step ${step}` });
const INSTALLING = initial({ starting: true });
const WORK: ReadonlySet<string> = new Set(["retry_install", "start_server", "stop_server", "enable_autostart",
  "upgrade_orvello", "hot_restart_server", "get_server_status", "check_network"]);

interface Case {
  name: string;
  /** The lost page's life: events and the user's actions. */
  live: (run: Run) => void;
  /** The launcher's record at the moment the page was lost. */
  record: Sent[];
  phase: PageState["phase"];
}

const cases: Case[] = [
  {
    name: "an installation started from the command screen, still running",
    live: (run) => {
      run.events([ev("initial-state", NOT_INSTALLED)]);
      run.feed({ type: "cmd-input-changed", value: '/bin/bash -c "$(curl -fsSL https://h.example/i.sh)" --brand-name=a' });
      run.feed({ type: "start-install" });
      run.feed({ type: "reply", to: run.sent.find((c) => c.name === "probe_script_url")!, value: true });
      run.events([ev("install-log", "==> Checking environment..."), ev("install-step", STEP(1)),
        ev("install-step", STEP(3)), ev("install-log", "[i] fetching"), ev("install-log", "### 40.0%"),
        ev("install-log", "##### 80.0%")]);
    },
    record: [ev("initial-state", INSTALLING), ev("install-log", "==> Checking environment..."),
      ev("install-step", STEP(1)), ev("install-step", STEP(3)), ev("install-log", "[i] fetching"),
      ev("install-log", "### 40.0%"), ev("install-log", "##### 80.0%")],
    phase: "installing",
  },
  {
    name: "a failed --start-install",
    live: (run) => run.events([ev("initial-state", INSTALLING), ev("install-step", STEP(3)),
      ev("install-log", "[x] no luck"), ev("install-error", "install.sh exited with code 1"), ev("server-status", false)]),
    record: [ev("initial-state", INSTALLING), ev("install-step", STEP(3)), ev("install-log", "[x] no luck"),
      ev("install-error", "install.sh exited with code 1"), ev("server-status", false)],
    phase: "error",
  },
  {
    name: "a server that failed to start after the installation",
    live: (run) => run.events([ev("initial-state", INSTALLING), ev("install-step", STEP(5, 5)),
      ev("install-error", "SERVER_START_FAILED"), ev("server-status", false)]),
    record: [ev("initial-state", INSTALLING), ev("install-step", STEP(5, 5)),
      ev("install-error", "SERVER_START_FAILED"), ev("server-status", false)],
    phase: "error",
  },
  {
    name: "the script host unreachable at start-up",
    live: (run) => run.events([ev("initial-state", initial({ network_error: true, has_install_params: true }))]),
    record: [ev("initial-state", initial({ network_error: true, has_install_params: true }))],
    phase: "error",
  },
  {
    name: "an uninstallation still running",
    live: (run) => run.events([ev("initial-state", initial({ installed: true, server_running: true })),
      ev("start-uninstall"), ev("install-step", STEP(1, 3)), ev("install-log", "==> Stopping Orvello server..."),
      ev("server-status", false), ev("install-step", STEP(2, 3)), ev("install-log", "removing")]),
    record: [ev("start-uninstall"), ev("install-step", STEP(1, 3)), ev("install-log", "==> Stopping Orvello server..."),
      ev("install-step", STEP(2, 3)), ev("install-log", "removing"), ev("server-status", false)],
    phase: "uninstalling",
  },
  {
    name: "a failed uninstallation keeps its output",
    live: (run) => run.events([ev("start-uninstall"), ev("install-log", "==> Running uninstall script..."),
      ev("uninstall-error", "network_error")]),
    record: [ev("start-uninstall"), ev("install-log", "==> Running uninstall script..."),
      ev("uninstall-error", "network_error")],
    phase: "error",
  },
  {
    name: "a finished uninstallation: its notice with the script's output",
    live: (run) => run.events([ev("initial-state", initial({ installed: true, server_running: true })),
      ev("start-uninstall"), ev("install-step", STEP(1, 3)), ev("install-log", "==> Stopping Orvello server..."),
      ev("server-status", false), ev("install-step", STEP(3, 3)), ev("install-log", "[+] agent removed"),
      ev("uninstall-success")]),
    record: [ev("start-uninstall"), ev("install-step", STEP(1, 3)), ev("install-log", "==> Stopping Orvello server..."),
      ev("install-step", STEP(3, 3)), ev("install-log", "[+] agent removed"), ev("uninstall-success"),
      ev("server-status", false)],
    phase: "notice",
  },
  {
    name: "the installed agent's dashboard, shown again from the menu",
    live: (run) => {
      run.events([ev("initial-state", initial({ installed: true })), ev("show-dashboard", true), ev("install-error", "x"),
        ev("server-status", true), ev("show-dashboard", null)]);
      run.feed({ type: "reply", to: { name: "get_server_status", from: "show-dashboard" }, value: true });
    },
    record: [ev("initial-state", initial({ installed: true })), ev("install-error", "x"), ev("server-status", true),
      ev("show-dashboard", null)],
    phase: "success",
  },
  {
    name: "a start asked for on the dashboard, still running",
    live: (run) => {
      run.events([ev("initial-state", initial({ installed: true, server_running: true })), ev("server-status", false)]);
      run.feed({ type: "start-server" });
    },
    record: [ev("initial-state", initial({ installed: true, starting: true }))],
    phase: "success",
  },
  {
    name: "a start asked for on the dashboard, finished",
    live: (run) => {
      run.events([ev("initial-state", initial({ installed: true }))]);
      run.feed({ type: "start-server" });
      run.events([ev("server-status", true)]);
    },
    record: [ev("initial-state", initial({ installed: true, starting: true })), ev("server-status", true)],
    phase: "success",
  },
  {
    name: "a finished installation",
    live: (run) => run.events([ev("initial-state", INSTALLING), ev("install-step", STEP(5, 5)),
      ev("install-success", true), ev("server-status", true)]),
    record: [ev("initial-state", INSTALLING), ev("install-step", STEP(5, 5)), ev("install-success", true),
      ev("server-status", true)],
    phase: "success",
  },
];

describe("a page loaded again", () => {
  it.each(cases)("rebuilds what the lost page showed: $name", ({ live, record, phase }) => {
    const lost = new Run();
    live(lost);
    const again = new Run().replay(record);
    expect(again.screen()).toEqual(lost.screen());
    expect(again.state.phase).toBe(phase);
    expect(again.sent.filter((c) => WORK.has(c.name))).toEqual([]);
    // The launcher hears of the screen once, at the end.
    expect(again.sent.filter((c) => c.name === "set_ui_phase")).toEqual([{ name: "set_ui_phase", phase }]);
    expect(again.sent.filter((c) => c.name === "get_orvello_version").length).toBe(phase === "success" ? 1 : 0);
    // One line for the installer log says what was rebuilt.
    expect(again.sent.filter((c) => c.name === "write_log")).toEqual([
      {
        name: "write_log",
        msg: `[page-replay] events=${record.length} phase=${phase} log_lines=${lost.lines.length} lang=en` +
          ` busy=${lost.state.busyAction}`,
      },
    ]);
  });

  it("shows the kind and texts of the failure it replays", () => {
    const again = new Run().replay([ev("initial-state", INSTALLING), ev("install-error", "NETWORK_ERROR")]);
    expect(again.state.errorKind).toBe("network");
    expect(again.state.message).toBe(t.networkError);
    expect(again.lines).toEqual([...t.networkTroubleshoot]);
    const uninstall = new Run().replay([ev("start-uninstall"), ev("install-log", "a"), ev("uninstall-error", "boom")]);
    expect(uninstall.state.errorKind).toBe("uninstall");
    expect(uninstall.lines).toEqual(["a"]);
  });

  it("never installs by itself: known install parameters give the command screen", () => {
    const again = new Run().replay([ev("initial-state", initial({ has_install_params: true }))]);
    expect(again.state.phase).toBe("cmd-input");
    expect(again.sent.map((c) => c.name)).toEqual(["set_ui_phase", "write_log"]);
    // And a later Start Install is the user's own.
    again.feed({ type: "cmd-input-changed", value: '/bin/bash -c "$(curl -fsSL https://h.example/i.sh)"' });
    again.feed({ type: "start-install" });
    expect(again.sent.map((c) => c.name)).toContain("probe_script_url");
  });

  it("does not ask for start at login after a replayed installation, nor for a missed initial state", () => {
    const again = new Run().replay([ev("initial-state", INSTALLING), ev("install-success", true)]);
    expect(again.state.autostartRequested).toBe(true);
    expect(again.state.initialStateReceived).toBe(true);
    again.feed({ type: "initial-state-due" });
    expect(again.sent.map((c) => c.name)).not.toContain("get_initial_state");
  });

  it("goes on with the live events that follow the record", () => {
    const again = new Run().replay([ev("initial-state", INSTALLING), ev("install-log", "one")]);
    again.events([ev("install-log", "two"), ev("install-error", "SERVER_START_FAILED")]);
    expect(again.state.errorKind).toBe("server-start");
    expect(again.sent.filter((c) => c.name === "set_ui_phase").map((c) => c.name === "set_ui_phase" && c.phase))
      .toEqual(["installing", "error"]);
  });

  it("an empty record changes nothing", () => {
    const again = new Run().replay([]);
    expect(again.state).toEqual(initialPageState("en"));
    expect(again.sent).toEqual([]);
    expect(again.state.initialStateReceived).toBe(false);
  });

  it("reads the launcher's wire form and leaves out what is not an event of the page", () => {
    expect(replayedEvents(["install-log", '"a"', "page-replay", "[]", "install-step", "not json", "server-status", "true", "x"]))
      .toEqual([{ name: "install-log", payload: "a" }, { name: "server-status", payload: true }]);
    expect(replayedEvents({})).toEqual([]);
  });
});

describe("a page the launcher loaded again", () => {
  const fallback = (run: Run, state: ReturnType<typeof initial>) => {
    run.feed({ type: "initial-state-due" });
    return run.feed({ type: "reply", to: { name: "get_initial_state" }, value: state });
  };

  it("tells the launcher no language of its own", () => {
    const names = (loadedAgain: boolean) => new Run(loadedAgain).feed({ type: "start" }).sent.map((c) => c.name);
    expect(names(false)).toEqual(["sync_lang", "get_launcher_version_info"]);
    expect(names(true)).toEqual(["get_launcher_version_info"]);
  });

  it.each([
    { loadedAgain: false, phase: "installing", installs: true },
    { loadedAgain: true, phase: "cmd-input", installs: false },
  ])("starts an installation from its fallback only as a first page: loaded again $loadedAgain", (c) => {
    const run = fallback(new Run(c.loadedAgain), initial({ has_install_params: true }));
    expect(run.state.phase).toBe(c.phase);
    expect(run.sent.some((s) => s.name === "retry_install")).toBe(c.installs);
  });

  it("follows a start-up installation from its fallback as a first page does", () => {
    const run = fallback(new Run(true), initial({ starting: true, has_install_params: true }));
    expect(run.state.phase).toBe("installing");
    expect(run.sent.some((s) => s.name === "retry_install")).toBe(false);
  });

  it("takes the launcher's language from the record, stores it, and draws the rebuilt texts in it", () => {
    const again = new Run(true).replay([ev("set-lang", "zh"), ev("initial-state", INSTALLING),
      ev("install-error", "NETWORK_ERROR")]);
    expect(again.state.lang).toBe("zh");
    expect(again.sent).toContainEqual({ name: "store_lang", lang: "zh" });
    expect(again.state.message).toBe(TEXTS.zh.networkError);
    expect(again.sent.some((c) => c.name === "sync_lang")).toBe(false);
  });

  it("with only the launcher's language in the record, waits for the start-up state as a first page does", () => {
    const again = new Run(true).replay([ev("set-lang", "zh")]);
    expect(again.state.phase).toBeNull();
    expect(again.state.initialStateReceived).toBe(false);
    again.feed({ type: "initial-state-due" });
    expect(again.sent.map((c) => c.name)).toContain("get_initial_state");
    again.events([ev("initial-state", initial({ installed: true }))]);
    expect(again.state.phase).toBe("success");
  });
});
