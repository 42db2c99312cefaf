import type { InstallStep } from "../bridge";
import type { Texts } from "../i18n";
import type { InstallerHeader } from "./InstallerLayout";

/**
 * An installation (or, with `uninstalling`, an uninstallation) under way: its steps above the script's
 * output. It has no part of its own under the log box.
 */
export function installingHeader(uninstalling: boolean, progress: InstallStep, i18n: Texts): InstallerHeader {
  const started = progress.step > 0;
  const shown = started ? progress : { step: 0, total: 0, label: i18n.initPreparing };
  let status: string;
  if (uninstalling) status = i18n.statusUninstalling;
  else status = started ? i18n.statusInstalling : i18n.statusPreparing;
  return { status, busy: true, hint: uninstalling || started, progress: shown };
}
