import type { Texts } from "../i18n";
import type { AgentVersion, BusyAction, CheckingVersions, LauncherVersion } from "../versions";
import { ParticleBackground } from "./ParticleBackground";
import { PulsingRings } from "./PulsingRings";

interface Props {
  serverRunning: boolean;
  busyAction: BusyAction;
  justInstalled: boolean;
  launcherVersion: LauncherVersion;
  agentVersion: AgentVersion;
  checkingVersions: CheckingVersions;
  i18n: Texts;
  onOpen: () => void;
  onStart: () => void;
  onStop: () => void;
  onCheckInstallerUpdate: () => void;
  onUpgradeOrvello: () => void;
  onRefreshVersions: () => void;
}

/** The screen of an installed agent: whether its server runs, and the buttons to open, start and stop it. */
export function Dashboard(props: Props) {
  const { serverRunning, busyAction, justInstalled, i18n } = props;
  const stopped = !serverRunning && !justInstalled && busyAction === "idle";
  const idle = busyAction === "idle";

  let title: string;
  let subtitle: string;
  if (justInstalled) {
    title = i18n.allSet;
    subtitle = i18n.allSetSub;
  } else if (busyAction === "starting") {
    title = i18n.starting;
    subtitle = i18n.startingSub;
  } else if (busyAction === "stopping") {
    title = i18n.stopping;
    subtitle = i18n.stoppingSub;
  } else if (serverRunning) {
    title = i18n.running;
    subtitle = i18n.runningSub;
  } else {
    title = i18n.stopped;
    subtitle = i18n.stoppedSub;
  }

  return (
    <div className="celebrate">
      <ParticleBackground active={!stopped} />
      <div className={stopped ? "celebrate-content stopped" : "celebrate-content"}>
        <div className="celebrate-icon">
          <PulsingRings active={!stopped} />
          <img
            className="celebrate-logo"
            src="/icon.png"
            alt=""
            onError={(e) => {
              e.currentTarget.hidden = true;
            }}
          />
          <div className="celebrate-checkmark">{stopped ? "–" : "✓"}</div>
        </div>
        <h1 className="celebrate-title">{title}</h1>
        <p className="celebrate-subtitle">{subtitle}</p>
        <div className="celebrate-buttons">
          <button type="button" className="btn btn-primary" disabled={!(serverRunning && idle)} onClick={props.onOpen}>
            {i18n.openInBrowser}
          </button>
          {!serverRunning && (
            <button type="button" className="btn btn-secondary" disabled={!idle} onClick={props.onStart}>
              {busyAction === "starting" ? i18n.startingBtn : i18n.startServer}
            </button>
          )}
          {serverRunning && (
            <button type="button" className="btn btn-ghost" disabled={!idle} onClick={props.onStop}>
              {busyAction === "stopping" ? i18n.stoppingBtn : i18n.stopServer}
            </button>
          )}
        </div>
        <VersionCard {...props} />
      </div>
    </div>
  );
}

function VersionCard({
  launcherVersion,
  agentVersion,
  checkingVersions,
  i18n,
  onCheckInstallerUpdate,
  onUpgradeOrvello,
  onRefreshVersions,
}: Props) {
  let launcherExtra: React.ReactNode = null;
  if (launcherVersion.needsUpdate) {
    launcherExtra = (
      <button type="button" className="vi-btn vi-btn-hot" onClick={onCheckInstallerUpdate}>
        {i18n.updateInstallerBtn}
      </button>
    );
  } else if (launcherVersion.latest !== null) {
    launcherExtra = <span className="vi-ok">{i18n.versionLatest}</span>;
  }

  let agentExtra: React.ReactNode = null;
  if (agentVersion.upgrading) {
    agentExtra = <span className="vi-spinning">↻</span>;
  } else if (agentVersion.needsUpdate) {
    agentExtra = (
      <button type="button" className="vi-btn vi-btn-hot" onClick={onUpgradeOrvello}>
        {i18n.updateOrvelloBtn}
      </button>
    );
  } else if (agentVersion.latest !== null) {
    agentExtra = <span className="vi-ok">{i18n.versionLatest}</span>;
  }

  const checkLabel =
    checkingVersions === "checking"
      ? i18n.checkingUpdate
      : checkingVersions === "done"
        ? i18n.checkUpdateDone
        : i18n.checkUpdateBtn;

  return (
    <div className="version-info" style={{ display: "none" }}>
      <div className="vi-versions-card">
        <div className="vi-item">
          <span className="vi-label">{i18n.launcherVersion}</span>
          <span className="vi-ver">{launcherVersion.current === "" ? "—" : `v${launcherVersion.current}`}</span>
          {launcherExtra}
        </div>
        <span className="vi-sep" />
        <div className="vi-item">
          <span className="vi-label">{i18n.agentVersion}</span>
          <span className="vi-ver">{agentVersion.current === null ? "—" : `v${agentVersion.current}`}</span>
          {agentExtra}
        </div>
      </div>
      <button
        type="button"
        className="vi-btn vi-check-btn"
        disabled={checkingVersions !== "idle"}
        onClick={onRefreshVersions}
      >
        {checkLabel}
      </button>
    </div>
  );
}
