import type { Texts } from "../i18n";
import type { LogStore } from "../logStore";
import { InstallerLayout } from "./InstallerLayout";

interface Props {
  message: string;
  showReinstall: boolean;
  onReinstall: () => void;
  log: LogStore;
  i18n: Texts;
}

/** The result of an uninstallation, with the way back to installing. */
export function NoticeScreen({ message, showReinstall, onReinstall, log, i18n }: Props) {
  return (
    <InstallerLayout status={i18n.statusNotice} busy={false} hint={false} progress={null} log={log} i18n={i18n}>
      <div className="info-box">
        <span>{message}</span>
        {showReinstall && (
          <button type="button" onClick={onReinstall}>
            {i18n.reinstall}
          </button>
        )}
      </div>
    </InstallerLayout>
  );
}
