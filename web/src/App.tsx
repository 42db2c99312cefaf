import { useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { commands, ignore, pageLoadedAgain } from "./bridge";
import { documentLang, loadLang, TEXTS } from "./i18n";
import { LogStore } from "./logStore";
import { PageStore } from "./pageEffects";
import { initialPageState, type PageInput } from "./pageState";
import { BlankScreen } from "./components/BlankScreen";
import { BrowserModal } from "./components/BrowserModal";
import { CmdInputScreen } from "./components/CmdInputScreen";
import { Dashboard } from "./components/Dashboard";
import { ErrorScreen, errorHeader } from "./components/ErrorScreen";
import { InstallerLayout, type InstallerHeader } from "./components/InstallerLayout";
import { installingHeader } from "./components/InstallingScreen";
import { LogModal, type LogModalHandle } from "./components/LogModal";
import { NoticeScreen, noticeHeader } from "./components/NoticeScreen";
import { SupportModal, type SupportModalHandle } from "./components/SupportModal";

export { INITIAL_STATE_FALLBACK_MS } from "./pageEffects";

/** How long after the command screen appears its field takes the focus. */
const FOCUS_DELAY_MS = 50;

/**
 * The page's root: runs the page's state through its store, which subscribes to the launcher's events
 * and asks for a missed initial state while the component is mounted, and shows the screen of the phase.
 */
export function App() {
  const logModal = useRef<LogModalHandle>(null);
  const supportModal = useRef<SupportModalHandle>(null);
  const cmdInputRef = useRef<HTMLInputElement>(null);
  // Made once for the life of the component, not in the render path: a second mount of the same App
  // (React may mount it again) keeps the page's state and connects it again.
  const [log] = useState(() => new LogStore());
  const [store] = useState(
    () =>
      new PageStore(initialPageState(loadLang(), pageLoadedAgain()), {
        log,
        openLogDialog: () => logModal.current?.open().catch(ignore),
        openSupportDialog: () => supportModal.current?.open(),
      }),
  );
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const on = useCallback((input: PageInput) => () => store.dispatch(input), [store]);

  useEffect(() => store.connect(), [store]);

  // The document's language follows the page's, for screen readers and for the choice of Chinese glyphs.
  useLayoutEffect(() => {
    document.documentElement.lang = documentLang(state.lang);
  }, [state.lang]);

  const phase = state.phase;
  useEffect(() => {
    if (phase !== "cmd-input") return;
    const id = setTimeout(() => cmdInputRef.current?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(id);
  }, [phase]);

  const onInputChange = useCallback(
    (value: string) => store.dispatch({ type: "cmd-input-changed", value }),
    [store],
  );
  const submitSupport = useCallback(
    (wechat: string, email: string) => commands.submitSupportContact(wechat, email),
    [],
  );

  const i18n = TEXTS[state.lang];
  // The screens are the document's main region.
  if (phase === null) {
    return (
      <main className="screen">
        <BlankScreen />
      </main>
    );
  }

  let screen: ReactNode = null;
  // The installer's screens give their header and their part under the log box to one layout.
  let header: InstallerHeader | null = null;
  let body: ReactNode = null;
  if (phase === "cmd-input") {
    screen = (
      <CmdInputScreen
        cmdInput={state.cmdInput}
        cmdError={state.cmdError}
        cmdInputRef={cmdInputRef}
        onInputChange={onInputChange}
        onConfirm={on({ type: "start-install" })}
        probing={state.probing}
        i18n={i18n}
      />
    );
  } else if (phase === "success") {
    screen = (
      <Dashboard
        serverRunning={state.serverRunning}
        busyAction={state.busyAction}
        justInstalled={state.justInstalled}
        launcherVersion={state.launcherVersion}
        agentVersion={state.agentVersion}
        checkingVersions={state.checkingVersions}
        i18n={i18n}
        onOpen={on({ type: "open-in-browser" })}
        onStart={on({ type: "start-server" })}
        onStop={on({ type: "stop-server" })}
        onCheckInstallerUpdate={on({ type: "check-installer-update" })}
        onUpgradeOrvello={on({ type: "upgrade-orvello" })}
        onRefreshVersions={on({ type: "refresh-versions" })}
      />
    );
  } else if (phase === "error") {
    header = errorHeader(state.errorKind, i18n);
    body = (
      <ErrorScreen
        kind={state.errorKind}
        message={state.message}
        i18n={i18n}
        onRetry={on({ type: "retry" })}
        onViewLog={on({ type: "view-log" })}
        onHelpDocs={on({ type: "help-docs" })}
        onContactSupport={on({ type: "contact-support" })}
        onCancelUninstall={on({ type: "cancel-uninstall" })}
      />
    );
  } else if (phase === "notice") {
    header = noticeHeader(i18n);
    body = (
      <NoticeScreen
        message={state.message}
        showReinstall={state.showReinstall}
        onReinstall={on({ type: "reinstall" })}
        i18n={i18n}
      />
    );
  } else {
    header = installingHeader(phase === "uninstalling", state.progress, i18n);
  }
  // One layout element for all of them keeps the log box mounted from one to the next, with the place
  // the user has scrolled to and its focus.
  const installer = header !== null;
  if (header !== null) {
    screen = (
      <InstallerLayout header={header} log={log} i18n={i18n}>
        {body}
      </InstallerLayout>
    );
  }

  return (
    <>
      {/* One element from screen to screen, so that it stays inert while a dialog is open. */}
      <main className="screen">{screen}</main>
      <LogModal ref={logModal} i18n={i18n} />
      {phase === "success" && state.showBrowserModal && (
        <BrowserModal i18n={i18n} onClose={on({ type: "close-browser-modal" })} />
      )}
      {installer && <SupportModal ref={supportModal} i18n={i18n} lang={state.lang} onSubmit={submitSupport} />}
    </>
  );
}
