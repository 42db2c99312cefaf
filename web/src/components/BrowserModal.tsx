import { useId } from "react";
import { commands, ignore, openExternal } from "../bridge";
import type { Texts } from "../i18n";
import { CloseButton, ModalFrame } from "./ModalFrame";

export const CHROME_DOWNLOAD_URL = "https://www.google.com/chrome/";
export const EDGE_DOWNLOAD_URL = "https://www.microsoft.com/edge/";

interface Props {
  i18n: Texts;
  onClose: () => void;
}

/** Offered when the launcher found neither Chrome nor Edge to open the agent in. */
export function BrowserModal({ i18n, onClose }: Props) {
  const titleId = useId();
  const download = (url: string) => {
    openExternal(url).catch(ignore);
    onClose();
  };
  const useDefault = () => {
    commands.openUrlWithDefault().catch(ignore);
    onClose();
  };
  return (
    <ModalFrame className="support-modal" labelledBy={titleId} onClose={onClose}>
      <div className="log-modal-header">
        <h2 id={titleId}>{i18n.browserRecommendTitle}</h2>
        <CloseButton label={i18n.closeLog} onClick={onClose} />
      </div>
      <div className="support-modal-body">
        <p className="support-modal-desc">{i18n.browserRecommendMessage}</p>
      </div>
      <div className="browser-modal-footer">
        <button type="button" className="btn-primary" onClick={() => download(CHROME_DOWNLOAD_URL)}>
          {i18n.browserDownloadChrome}
        </button>
        <button type="button" className="btn-primary" onClick={() => download(EDGE_DOWNLOAD_URL)}>
          {i18n.browserDownloadEdge}
        </button>
        <button type="button" className="btn-secondary" onClick={useDefault}>
          {i18n.browserUseDefault}
        </button>
      </div>
    </ModalFrame>
  );
}
