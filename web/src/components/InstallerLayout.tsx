import type { ReactNode } from "react";
import type { InstallStep } from "../bridge";
import type { Texts } from "../i18n";
import type { LogStore } from "../logStore";
import { LogBox } from "./LogBox";

/** What a screen of the installer shows above the log box. */
export interface InstallerHeader {
  status: string;
  /** Work runs: a spinner before the status. */
  busy: boolean;
  /** The reminder that the work takes a while follows the status. */
  hint: boolean;
  /** The progress drawn under the header, if any. */
  progress: InstallStep | null;
}

interface Props {
  header: InstallerHeader;
  log: LogStore;
  i18n: Texts;
  /** The screen's own part, under the log box. */
  children?: ReactNode;
}

/**
 * The layout the installing, uninstalling, error and notice screens share: status, progress, log. Its
 * parent draws it as one element for all of them, so that the log box, with the place the user has
 * scrolled to and its focus, stays mounted from one of these screens to the next.
 */
export function InstallerLayout({ header, log, i18n, children }: Props) {
  const { status, busy, hint, progress } = header;
  return (
    <div className="installer">
      <div className="installer-header">
        {/* The status line is the screen's heading. */}
        <h1 className="installer-status">
          {busy && <span className="status-spinner" />}
          <span>{status}</span>
          {hint && (
            <>
              {" "}
              <span className="installer-hint">{i18n.installingHint}</span>
            </>
          )}
        </h1>
      </div>
      {progress !== null && <Progress {...progress} />}
      <LogBox store={log} placeholder={i18n.logWaiting} />
      {children}
    </div>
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
