import type { Texts } from "../i18n";
import type { LogStore } from "../logStore";
import type { ErrorKind } from "../pageState";
import { InstallerLayout } from "./InstallerLayout";

interface Props {
  kind: ErrorKind | null;
  message: string;
  log: LogStore;
  i18n: Texts;
  onRetry: () => void;
  onViewLog: () => void;
  onHelpDocs: () => void;
  onContactSupport: () => void;
  onCancelUninstall: () => void;
}

/** A failed installation or uninstallation and what the user can do about it. */
export function ErrorScreen(props: Props) {
  const { kind, message, log, i18n } = props;
  const status = kind === "uninstall" ? i18n.statusErrorUninstall : i18n.statusError;
  return (
    <InstallerLayout status={status} busy={false} hint={false} progress={null} log={log} i18n={i18n}>
      <div className="error-box">
        <div>{message}</div>
        <div className="error-actions">
          {kind === "uninstall" ? (
            <button type="button" className="btn-error-primary" onClick={props.onCancelUninstall}>
              {i18n.cancelUninstallReturn}
            </button>
          ) : (
            <>
              <button type="button" className="btn-error-primary" onClick={props.onRetry}>
                {i18n.retry}
              </button>
              <button type="button" className="btn-error-secondary" onClick={props.onViewLog}>
                {i18n.viewLog}
              </button>
              <button type="button" className="btn-error-secondary" onClick={props.onHelpDocs}>
                {i18n.helpDocs}
              </button>
              {kind !== "network" && (
                <button type="button" className="btn-error-secondary" onClick={props.onContactSupport}>
                  {i18n.contactSupport}
                </button>
              )}
            </>
          )}
        </div>
      </div>
    </InstallerLayout>
  );
}
