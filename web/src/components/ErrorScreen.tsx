import type { Texts } from "../i18n";
import type { ErrorKind } from "../pageState";
import type { InstallerHeader } from "./InstallerLayout";

/** The error screen's status above the log box. */
export function errorHeader(kind: ErrorKind | null, i18n: Texts): InstallerHeader {
  const status = kind === "uninstall" ? i18n.statusErrorUninstall : i18n.statusError;
  return { status, busy: false, hint: false, progress: null };
}

interface Props {
  kind: ErrorKind | null;
  message: string;
  i18n: Texts;
  onRetry: () => void;
  onViewLog: () => void;
  onHelpDocs: () => void;
  onContactSupport: () => void;
  onCancelUninstall: () => void;
}

/** A failed installation or uninstallation and what the user can do about it, under the log box. */
export function ErrorScreen(props: Props) {
  const { kind, message, i18n } = props;
  return (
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
  );
}
