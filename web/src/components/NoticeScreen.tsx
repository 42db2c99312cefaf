import type { Texts } from "../i18n";
import type { InstallerHeader } from "./InstallerLayout";

/** The notice screen's status above the log box. */
export function noticeHeader(i18n: Texts): InstallerHeader {
  return { status: i18n.statusNotice, busy: false, hint: false, progress: null };
}

interface Props {
  message: string;
  showReinstall: boolean;
  onReinstall: () => void;
  i18n: Texts;
}

/** The result of an uninstallation, with the way back to installing, under the log box. */
export function NoticeScreen({ message, showReinstall, onReinstall, i18n }: Props) {
  return (
    <div className="info-box">
      <span>{message}</span>
      {showReinstall && (
        <button type="button" onClick={onReinstall}>
          {i18n.reinstall}
        </button>
      )}
    </div>
  );
}
