// The page's effect layer: holds the current PageState, feeds every input through `reducePage` and runs
// the commands that come out, turning their replies and failures back into inputs. Everything runs on
// the page's one thread. `connect` subscribes the store to the launcher's events and arms the wait for a
// missed initial state; what it returns undoes exactly that, after which nothing more is run or fed back
// until the store is connected again, with its state as it was (a component may be mounted again).

import {
  commands,
  enableAutostart,
  errorText,
  EVENTS,
  ignore,
  invoke,
  listen,
  openExternal,
  REPLAY_EVENT,
  replayedEvents,
  webBase,
  type Unlisten,
} from "./bridge";
import { storeLang } from "./i18n";
import type { LogStore } from "./logStore";
import { reducePage, sameDrawnState, type Command, type PageInput, type PageState } from "./pageState";

/** How long the version card shows that its check is done. */
export const VERSIONS_DONE_MS = 3000;

/** How long the page waits for the launcher's "initial-state" before it asks for it. */
export const INITIAL_STATE_FALLBACK_MS = 3000;

/** What the effect layer acts on besides the launcher. */
export interface PageWorld {
  log: LogStore;
  openLogDialog(): void;
  openSupportDialog(): void;
}

type Listener = () => void;

export class PageStore {
  private state: PageState;
  private drawn: PageState;
  private live = false;
  private started = false;
  private readonly listeners = new Set<Listener>();
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();

  constructor(
    initial: PageState,
    private readonly world: PageWorld,
  ) {
    this.state = initial;
    this.drawn = initial;
  }

  dispatch = (input: PageInput): void => {
    if (!this.live) return;
    const next = reducePage(this.state, input);
    this.state = next;
    for (const command of next.sent) this.run(command);
    if (!sameDrawnState(this.drawn, next)) {
      this.drawn = next;
      for (const l of this.listeners) l();
    }
  };

  /** Feeds `input` to the page after `ms` unless the store is disconnected first. */
  after(ms: number, input: PageInput): void {
    const id = setTimeout(() => {
      this.timers.delete(id);
      this.dispatch(input);
    }, ms);
    this.timers.add(id);
  }

  /**
   * Starts the page once per store ("start"), subscribes to the launcher's events (a page loaded again
   * gets the lost page's record first) and arms the wait for a missed initial state. The function
   * returned ends the subscriptions and the timers; connecting again resumes with the state kept.
   */
  connect(): () => void {
    this.live = true;
    if (!this.started) {
      this.started = true;
      this.dispatch({ type: "start" });
    }
    const subscriptions: Promise<Unlisten>[] = [
      listen(REPLAY_EVENT, (payload) => this.dispatch({ type: "replay", events: replayedEvents(payload) })),
      ...EVENTS.map((name) => listen(name, (payload) => this.dispatch({ type: "event", name, payload }))),
    ];
    this.after(INITIAL_STATE_FALLBACK_MS, { type: "initial-state-due" });
    return () => {
      this.live = false;
      for (const id of this.timers) clearTimeout(id);
      this.timers.clear();
      for (const sub of subscriptions) sub.then((unlisten) => unlisten()).catch(ignore);
    };
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The state as last drawn: a new object only when something drawn changed. */
  getSnapshot = (): PageState => this.drawn;

  private ask(to: Command, request: Promise<unknown>): Promise<unknown> {
    return request.then(
      (value) => this.dispatch({ type: "reply", to, value }),
      (e) => this.dispatch({ type: "failed", to, error: errorText(e) }),
    );
  }

  private run(c: Command): void {
    switch (c.name) {
      case "set_ui_phase":
        this.ask(c, commands.setUiPhase(c.phase));
        return;
      case "sync_lang":
        this.ask(c, commands.syncLang(c.lang));
        return;
      case "write_log":
        this.ask(c, commands.writeLog(c.msg));
        return;
      case "probe_script_url":
        this.ask(c, commands.probeScriptUrl(c.scriptUrl));
        return;
      case "set_install_params":
        this.ask(c, commands.setInstallParams(c.params));
        return;
      case "get_launcher_version_info":
      case "get_initial_state":
      case "retry_install":
      case "get_orvello_version":
      case "get_server_status":
      case "hot_restart_server":
      case "check_network":
      case "start_server":
      case "stop_server":
      case "open_url":
      case "open_url_with_default":
      case "check_update":
      case "upgrade_orvello":
        this.ask(c, invoke(c.name));
        return;
      case "check_versions": {
        const launcher = this.ask({ name: "get_launcher_version_info" }, commands.getLauncherVersionInfo());
        const agent = this.ask({ name: "get_orvello_version", keepUpgrading: true }, commands.getOrvelloVersion());
        Promise.allSettled([launcher, agent]).then(() => {
          this.dispatch({ type: "versions-checked" });
          this.after(VERSIONS_DONE_MS, { type: "versions-check-expired" });
        });
        return;
      }
      case "enable_autostart":
        console.log("[App] Enabling autostart after fresh install...");
        enableAutostart().then(
          () => console.log("[App] Autostart enabled successfully"),
          (e) => console.error("[App] Failed to enable autostart:", e),
        );
        return;
      case "open_help":
        openExternal(`${webBase()}${c.path}`).catch(ignore);
        return;
      case "store_lang":
        storeLang(c.lang);
        return;
      case "replace_log":
        this.world.log.replace(c.lines);
        return;
      case "append_log":
        this.world.log.append(c.line);
        return;
      case "open_log_dialog":
        this.world.openLogDialog();
        return;
      case "open_support_dialog":
        this.world.openSupportDialog();
        return;
    }
  }
}
