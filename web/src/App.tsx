import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  commands,
  enableAutostart,
  errorText,
  ignore,
  listen,
  openExternal,
  type EventName,
  type InitialState,
  type InstallStep,
  type OrvelloVersionReply,
  type Unlisten,
  webBase,
} from "./bridge";
import { fillPlaceholder, loadLang, storeLang, TEXTS, toLang, type Lang, type Texts } from "./i18n";
import { parseInstallCommand } from "./installCommand";
import { LogStore } from "./logStore";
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
import { BrowserModal } from "./components/BrowserModal";
import { CmdInputScreen } from "./components/CmdInputScreen";
import { Dashboard } from "./components/Dashboard";
import { LogBox } from "./components/LogBox";
import { LogModal, type LogModalHandle } from "./components/LogModal";
import { SupportModal, type SupportModalHandle } from "./components/SupportModal";
import { useTimeouts } from "./useTimeouts";

export type Phase = "cmd-input" | "installing" | "uninstalling" | "error" | "notice" | "success";
export type ErrorKind = "network" | "server-start" | "install" | "uninstall";

export const INITIAL_STATE_FALLBACK_MS = 3000;

const NO_STEP: InstallStep = { step: 0, total: 0, label: "" };

/** The page's root: owns the state the screens share and turns the launcher's events into it. */
export function App() {
  const [phase, setPhaseState] = useState<Phase | null>(null);
  const [message, setMessage] = useState("");
  const logStore = useMemo(() => new LogStore(), []);
  const [serverRunning, setServerRunningState] = useState(false);
  const [justInstalled, setJustInstalled] = useState(false);
  const [busyAction, setBusyAction] = useState<BusyAction>("idle");
  const [progress, setProgress] = useState<InstallStep>(NO_STEP);
  const [lang, setLang] = useState<Lang>(loadLang);
  const [cmdInput, setCmdInput] = useState("");
  const [cmdError, setCmdError] = useState("");
  const [probing, setProbing] = useState(false);
  const [showReinstall, setShowReinstall] = useState(false);
  const [errorKind, setErrorKindState] = useState<ErrorKind | null>(null);
  const [showBrowserModal, setShowBrowserModal] = useState(false);
  const [launcherVersion, setLauncherVersion] = useState<LauncherVersion>(INITIAL_LAUNCHER_VERSION);
  const [agentVersion, setAgentVersion] = useState<AgentVersion>(INITIAL_AGENT_VERSION);
  const [checkingVersions, setCheckingVersions] = useState<CheckingVersions>("idle");

  // Values that reactions read between renders.
  const phaseRef = useRef<Phase | null>(null);
  const langRef = useRef<Lang>(lang);
  const initialStateReceived = useRef(false);
  const autostartRequested = useRef(false);
  const serverRunningRef = useRef(false);
  const errorKindRef = useRef<ErrorKind | null>(null);
  const cmdInputValue = useRef("");
  const probingRef = useRef(false);

  const cmdInputRef = useRef<HTMLInputElement>(null);
  const logModal = useRef<LogModalHandle>(null);
  const supportModal = useRef<SupportModalHandle>(null);
  const later = useTimeouts();

  useEffect(() => {
    langRef.current = lang;
  }, [lang]);

  /** The text table of the language current right now, for texts that are stored in state. */
  const texts = (): Texts => TEXTS[langRef.current];

  const setPhase = useCallback((p: Phase) => {
    phaseRef.current = p;
    setPhaseState(p);
    commands.setUiPhase(p).catch(ignore);
  }, []);

  const setServerRunning = useCallback((running: boolean) => {
    serverRunningRef.current = running;
    setServerRunningState(running);
  }, []);

  const setErrorKind = useCallback((kind: ErrorKind | null) => {
    errorKindRef.current = kind;
    setErrorKindState(kind);
  }, []);

  const setLogLines = useCallback((lines: readonly string[]) => logStore.replace(lines), [logStore]);

  const resetInstallState = useCallback(() => {
    setLogLines([]);
    setMessage("");
    setErrorKind(null);
    setJustInstalled(false);
    setProgress(NO_STEP);
  }, [setLogLines, setErrorKind]);

  const refreshAgentVersion = useCallback(() => {
    commands
      .getOrvelloVersion()
      .then((r) => setAgentVersion(agentVersionFrom(r, false)))
      .catch(ignore);
  }, []);

  const applyInitialState = useCallback(
    (s: InitialState) => {
      const t = TEXTS[langRef.current];
      setServerRunning(s.server_running === true);
      if (s.network_error === true) {
        setErrorKind("network");
        setMessage(t.networkError);
        setLogLines(t.networkTroubleshoot);
        setPhase("error");
      } else if (s.installed === true) {
        setJustInstalled(false);
        setPhase("success");
        refreshAgentVersion();
      } else if (s.starting === true) {
        setPhase("installing");
      } else if (s.has_install_params === true) {
        setPhase("installing");
        commands.retryInstall().catch(ignore);
      } else {
        setPhase("cmd-input");
      }
    },
    [setServerRunning, setErrorKind, setLogLines, setPhase, refreshAgentVersion],
  );

  // Start-up: language to the launcher, version record, subscriptions and the
  // fallback for an "initial-state" that went out before the page listened.
  useEffect(() => {
    let live = true;
    commands.syncLang(langRef.current).catch(ignore);
    commands
      .getLauncherVersionInfo()
      .then((r) => live && setLauncherVersion(launcherVersionFrom(r)))
      .catch(ignore);

    const reactions: Record<EventName, (payload: unknown) => void> = {
      "initial-state": (payload) => {
        const s = (payload ?? {}) as InitialState;
        const networkError = s.network_error === true;
        commands
          .writeLog(
            `[initial-state] phase=${phaseRef.current ?? "null"} network_error=${networkError} installed=${s.installed === true}`,
          )
          .catch(ignore);
        const p = phaseRef.current;
        if (p === null || p === "cmd-input" || networkError) {
          initialStateReceived.current = true;
          applyInitialState(s);
        }
      },
      "install-log": (payload) => {
        logStore.append(typeof payload === "string" ? payload : String(payload ?? ""));
      },
      "install-step": (payload) => {
        if (payload !== null && typeof payload === "object") setProgress(payload as InstallStep);
      },
      "install-error": (payload) => {
        const t = TEXTS[langRef.current];
        if (payload === "NETWORK_ERROR") {
          setErrorKind("network");
          setMessage(t.networkError);
          setLogLines(t.networkTroubleshoot);
        } else if (payload === "SERVER_START_FAILED") {
          setErrorKind("server-start");
          setMessage(t.serverStartFailed);
          setLogLines(t.serverStartFailedGuideMac);
        } else {
          setErrorKind("install");
          setMessage(t.errorOccurred);
          setLogLines(t.installErrorTroubleshoot);
        }
        setPhase("error");
      },
      "install-success": (payload) => {
        setServerRunning(payload === true);
        setJustInstalled(true);
        setPhase("success");
        refreshAgentVersion();
        if (!autostartRequested.current) {
          autostartRequested.current = true;
          console.log("[App] Enabling autostart after fresh install...");
          enableAutostart().then(
            () => console.log("[App] Autostart enabled successfully"),
            (e) => console.error("[App] Failed to enable autostart:", e),
          );
        }
      },
      "show-dashboard": async (payload) => {
        if (typeof payload === "boolean") {
          setServerRunning(payload);
        } else {
          try {
            setServerRunning((await commands.getServerStatus()) === true);
          } catch {
            return;
          }
        }
        setJustInstalled(false);
        setPhase("success");
        refreshAgentVersion();
      },
      "show-log": () => {
        logModal.current?.open().catch(ignore);
      },
      "start-uninstall": () => {
        setPhase("uninstalling");
        setLogLines([]);
        setProgress(NO_STEP);
      },
      "uninstall-success": () => {
        setMessage(TEXTS[langRef.current].uninstall_success);
        setPhase("notice");
        setServerRunning(false);
        setShowReinstall(true);
      },
      "uninstall-error": (payload) => {
        setErrorKind("uninstall");
        setMessage(fillPlaceholder(TEXTS[langRef.current].uninstall_failed, errorText(payload ?? "")));
        setPhase("error");
      },
      "server-status": (payload) => {
        setServerRunning(payload === true);
        setBusyAction("idle");
        setJustInstalled(false);
      },
      "set-lang": (payload) => {
        const next = toLang(payload);
        langRef.current = next;
        setLang(next);
        storeLang(next);
      },
      "no-preferred-browser": () => {
        setShowBrowserModal(true);
      },
      "orvello-upgrade-complete": (payload) => {
        const ok = payload === true;
        setAgentVersion((v) => ({ ...v, upgrading: false, needsUpdate: ok ? false : v.needsUpdate }));
        if (!ok) return;
        commands
          .getOrvelloVersion()
          .then((r: OrvelloVersionReply) => setAgentVersion((v) => agentVersionFrom(r, v.upgrading)))
          .catch(ignore);
        if (serverRunningRef.current) commands.hotRestartServer().catch(ignore);
      },
    };

    const subscriptions: Promise<Unlisten>[] = Object.entries(reactions).map(([name, reaction]) =>
      listen(name, (payload) => {
        if (live) reaction(payload);
      }),
    );

    const fallback = setTimeout(() => {
      if (initialStateReceived.current) return;
      commands.getInitialState().then(
        (s) => {
          if (live && !initialStateReceived.current && phaseRef.current === null) applyInitialState(s);
        },
        () => {
          if (live && !initialStateReceived.current) setPhase("installing");
        },
      );
    }, INITIAL_STATE_FALLBACK_MS);

    return () => {
      live = false;
      clearTimeout(fallback);
      for (const s of subscriptions) s.then((unlisten) => unlisten()).catch(ignore);
    };
    // Runs once for the life of the page; everything it calls is stable.
  }, []);

  // The command field takes the focus shortly after the screen appears.
  useEffect(() => {
    if (phase !== "cmd-input") return;
    const id = setTimeout(() => cmdInputRef.current?.focus(), 50);
    return () => clearTimeout(id);
  }, [phase]);

  // --- Command screen ---

  const onInputChange = useCallback((value: string) => {
    cmdInputValue.current = value;
    setCmdInput(value);
    setCmdError("");
  }, []);

  const startInstall = useCallback(async () => {
    if (probingRef.current) return;
    const text = cmdInputValue.current;
    const trimmed = text.trim();
    if (trimmed === "" || !trimmed.toLowerCase().startsWith("/bin/bash")) {
      setCmdError(texts().customCmdInvalidMac);
      return;
    }
    const params = parseInstallCommand(text);
    if (params.scriptUrl === null) {
      setCmdError(texts().customCmdNoUrl);
      return;
    }
    probingRef.current = true;
    setProbing(true);
    setCmdError(texts().checkingNetwork);
    let reachable = false;
    try {
      reachable = (await commands.probeScriptUrl(params.scriptUrl)) === true;
    } catch {
      reachable = false;
    }
    probingRef.current = false;
    setProbing(false);
    if (!reachable) {
      setCmdError(texts().networkError);
      return;
    }
    setCmdError("");
    commands.setInstallParams(params).catch(ignore);
    setPhase("installing");
    commands.retryInstall().catch((e) => {
      setErrorKind("install");
      setMessage(errorText(e));
      setPhase("error");
    });
  }, [setPhase, setErrorKind]);

  // --- Installer view ---

  const installStep = useCallback(() => {
    setLogLines([]);
    commands.retryInstall().catch(() => {
      const t = TEXTS[langRef.current];
      setErrorKind("install");
      setMessage(t.errorOccurred);
      setLogLines(t.installErrorTroubleshoot);
      setPhase("error");
    });
  }, [setLogLines, setErrorKind, setPhase]);

  const retry = useCallback(() => {
    const kind = errorKindRef.current;
    resetInstallState();
    setPhase("installing");
    if (kind !== "network") {
      installStep();
      return;
    }
    setLogLines([TEXTS[langRef.current].checkingNetwork]);
    const unreachable = () => {
      const t = TEXTS[langRef.current];
      setErrorKind("network");
      setMessage(t.networkCheckFailed);
      setLogLines(t.networkTroubleshoot);
      setPhase("error");
    };
    commands.checkNetwork().then((ok) => (ok === true ? installStep() : unreachable()), unreachable);
  }, [resetInstallState, setPhase, installStep, setLogLines, setErrorKind]);

  const helpDocs = useCallback(() => {
    const path = errorKindRef.current === "server-start" ? "/docs/installation" : "/docs/faq-windows-installation";
    openExternal(`${webBase()}${path}`).catch(ignore);
  }, []);

  const cancelUninstallReturn = useCallback(() => {
    setLogLines([]);
    setMessage("");
    setErrorKind(null);
    setJustInstalled(false);
    setPhase("success");
    commands.getServerStatus().then(
      (running) => {
        setServerRunning(running === true);
        if (running !== true) {
          setBusyAction("starting");
          commands.startServer().catch(() => setBusyAction("idle"));
        }
      },
      () => setServerRunning(false),
    );
  }, [setLogLines, setErrorKind, setPhase, setServerRunning]);

  const reinstall = useCallback(() => {
    resetInstallState();
    setShowReinstall(false);
    setPhase("cmd-input");
    cmdInputValue.current = "";
    setCmdInput("");
    setCmdError("");
  }, [resetInstallState, setPhase]);

  // --- Dashboard ---

  const openInBrowser = useCallback(() => {
    commands.openUrl().catch((e) => {
      if (errorText(e) === "no_preferred_browser") setShowBrowserModal(true);
      else commands.openUrlWithDefault().catch(ignore);
    });
  }, []);

  const startServer = useCallback(() => {
    setBusyAction("starting");
    commands.startServer().catch(() => setBusyAction("idle"));
  }, []);

  const stopServer = useCallback(() => {
    setBusyAction("stopping");
    commands.stopServer().catch(() => setBusyAction("idle"));
  }, []);

  const checkInstallerUpdate = useCallback(() => {
    commands.checkUpdate().catch(ignore);
  }, []);

  const upgradeOrvello = useCallback(() => {
    setAgentVersion((v) => ({ ...v, upgrading: true }));
    commands.upgradeOrvello().catch(() => setAgentVersion((v) => ({ ...v, upgrading: false })));
  }, []);

  const refreshVersions = useCallback(() => {
    setCheckingVersions("checking");
    const launcher = commands.getLauncherVersionInfo().then((r) => setLauncherVersion(launcherVersionFrom(r)));
    const agent = commands
      .getOrvelloVersion()
      .then((r) => setAgentVersion((v) => agentVersionFrom(r, v.upgrading)));
    Promise.allSettled([launcher, agent]).then(() => {
      setCheckingVersions("done");
      later(() => setCheckingVersions("idle"), 3000);
    });
  }, [later]);

  const submitSupport = useCallback(
    (wechat: string, email: string) => commands.submitSupportContact(wechat, email),
    [],
  );

  const closeBrowserModal = useCallback(() => setShowBrowserModal(false), []);

  // --- Screens ---

  const i18n = TEXTS[lang];

  if (phase === null) return <div className="celebrate" />;

  if (phase === "cmd-input") {
    return (
      <>
        <CmdInputScreen
          cmdInput={cmdInput}
          cmdError={cmdError}
          cmdInputRef={cmdInputRef}
          onInputChange={onInputChange}
          onConfirm={startInstall}
          probing={probing}
          i18n={i18n}
        />
        <LogModal ref={logModal} i18n={i18n} />
      </>
    );
  }

  if (phase === "success") {
    return (
      <>
        <Dashboard
          serverRunning={serverRunning}
          busyAction={busyAction}
          justInstalled={justInstalled}
          launcherVersion={launcherVersion}
          agentVersion={agentVersion}
          checkingVersions={checkingVersions}
          i18n={i18n}
          onOpen={openInBrowser}
          onStart={startServer}
          onStop={stopServer}
          onCheckInstallerUpdate={checkInstallerUpdate}
          onUpgradeOrvello={upgradeOrvello}
          onRefreshVersions={refreshVersions}
        />
        <LogModal ref={logModal} i18n={i18n} />
        {showBrowserModal && <BrowserModal i18n={i18n} onClose={closeBrowserModal} />}
      </>
    );
  }

  const busy = phase === "installing" || phase === "uninstalling";
  const shown = progress.step > 0 ? progress : { step: 0, total: 0, label: i18n.initPreparing };
  let statusText: string;
  if (phase === "installing") statusText = progress.step > 0 ? i18n.statusInstalling : i18n.statusPreparing;
  else if (phase === "uninstalling") statusText = i18n.statusUninstalling;
  else if (phase === "notice") statusText = i18n.statusNotice;
  else statusText = errorKind === "uninstall" ? i18n.statusErrorUninstall : i18n.statusError;
  const showHint = phase === "uninstalling" || (phase === "installing" && progress.step > 0);

  return (
    <>
      <div className="installer">
        <div className="installer-header">
          <div className="installer-status">
            {busy && <span className="status-spinner" />}
            <span>{statusText}</span>
            {showHint && (
              <>
                {" "}
                <span className="installer-hint">{i18n.installingHint}</span>
              </>
            )}
          </div>
        </div>
        {busy && <Progress step={shown.step} total={shown.total} label={shown.label} />}
        <LogBox store={logStore} placeholder={i18n.logWaiting} />
        {phase === "notice" && (
          <div className="info-box">
            <span>{message}</span>
            {showReinstall && (
              <button type="button" onClick={reinstall}>
                {i18n.reinstall}
              </button>
            )}
          </div>
        )}
        {phase === "error" && (
          <div className="error-box">
            <div>{message}</div>
            <div className="error-actions">
              {errorKind === "uninstall" ? (
                <button type="button" className="btn-error-primary" onClick={cancelUninstallReturn}>
                  {i18n.cancelUninstallReturn}
                </button>
              ) : (
                <>
                  <button type="button" className="btn-error-primary" onClick={retry}>
                    {i18n.retry}
                  </button>
                  <button type="button" className="btn-error-secondary" onClick={() => logModal.current?.open()}>
                    {i18n.viewLog}
                  </button>
                  <button type="button" className="btn-error-secondary" onClick={helpDocs}>
                    {i18n.helpDocs}
                  </button>
                  {errorKind !== "network" && (
                    <button
                      type="button"
                      className="btn-error-secondary"
                      onClick={() => supportModal.current?.open()}
                    >
                      {i18n.contactSupport}
                    </button>
                  )}
                </>
              )}
            </div>
          </div>
        )}
      </div>
      <LogModal ref={logModal} i18n={i18n} />
      <SupportModal ref={supportModal} i18n={i18n} lang={lang} onSubmit={submitSupport} />
    </>
  );
}

function Progress({ step, total, label }: InstallStep) {
  const fill = total > 0 ? Math.max(4, (step / total) * 100) : 8;
  const percent = total > 0 ? `${Math.round((step / total) * 100)}%` : "...";
  return (
    <div className="progress">
      <div className="progress-row">
        <div className="progress-bar">
          <div className="progress-fill" style={{ width: `${fill}%` }} />
        </div>
        <span className="progress-percentage">{percent}</span>
      </div>
      {label !== "" && (
        <div className="progress-label">
          {step > 0 && total > 0 && (
            <span className="progress-step-count">
              {step} / {total}
            </span>
          )}
          <span className="progress-step-label">{label}</span>
        </div>
      )}
    </div>
  );
}
