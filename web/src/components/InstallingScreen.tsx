import type { InstallStep } from "../bridge";
import type { Texts } from "../i18n";
import type { LogStore } from "../logStore";
import { InstallerLayout } from "./InstallerLayout";

interface Props {
  /** Installing, or uninstalling. */
  uninstalling: boolean;
  progress: InstallStep;
  log: LogStore;
  i18n: Texts;
}

/** An installation or uninstallation under way: its steps and the script's output. */
export function InstallingScreen({ uninstalling, progress, log, i18n }: Props) {
  const started = progress.step > 0;
  const shown = started ? progress : { step: 0, total: 0, label: i18n.initPreparing };
  let status: string;
  if (uninstalling) status = i18n.statusUninstalling;
  else status = started ? i18n.statusInstalling : i18n.statusPreparing;
  return (
    <InstallerLayout status={status} busy hint={uninstalling || started} progress={shown} log={log} i18n={i18n} />
  );
}
