import { useCallback, useImperativeHandle, useLayoutEffect, useRef, useState } from "react";
import { alert, commands, errorText, ignore } from "../bridge";
import type { Texts } from "../i18n";
import { useTimeouts } from "../useTimeouts";

export interface LogModalHandle {
  /** Reads the log afresh, then shows the dialog. */
  open: () => Promise<void>;
}

interface Props {
  i18n: Texts;
  ref?: React.Ref<LogModalHandle>;
}

/** The newest server log (or the installer log), with refresh, copy and reveal-in-file-manager. */
export function LogModal({ i18n, ref }: Props) {
  const [isOpen, setIsOpen] = useState(false);
  const [filename, setFilename] = useState("");
  const [filepath, setFilepath] = useState("");
  const [content, setContent] = useState("");
  const [copied, setCopied] = useState(false);
  const [refreshed, setRefreshed] = useState(false);
  const [scrollRequest, setScrollRequest] = useState(0);
  const contentRef = useRef<HTMLPreElement>(null);
  const i18nRef = useRef(i18n);
  i18nRef.current = i18n;
  const later = useTimeouts();

  const open = useCallback(async () => {
    try {
      const r = await commands.readServerLog();
      setFilename(r.filename);
      setFilepath(r.filepath);
      setContent(r.content);
    } catch (e) {
      setFilename("");
      setFilepath("");
      setContent(`${i18nRef.current.logNotFound}: ${errorText(e)}`);
    }
    setIsOpen(true);
    setScrollRequest((n) => n + 1);
  }, []);

  useImperativeHandle(ref, () => ({ open }), [open]);

  useLayoutEffect(() => {
    const el = contentRef.current;
    if (isOpen && el) el.scrollTop = el.scrollHeight;
  }, [isOpen, content, scrollRequest]);

  const refresh = async () => {
    try {
      const r = await commands.readServerLog();
      setFilename(r.filename);
      setFilepath(r.filepath);
      setContent(r.content);
      setRefreshed(true);
      setScrollRequest((n) => n + 1);
      later(() => setRefreshed(false), 1500);
    } catch (e) {
      setContent(`${i18nRef.current.logNotFound}: ${errorText(e)}`);
    }
  };

  const markCopied = () => {
    setCopied(true);
    later(() => setCopied(false), 2000);
  };

  const copy = async () => {
    try {
      if (typeof navigator !== "undefined" && typeof navigator.clipboard?.writeText === "function") {
        await navigator.clipboard.writeText(content);
        markCopied();
        return;
      }
      const area = document.createElement("textarea");
      area.value = content;
      area.style.position = "fixed";
      area.style.opacity = "0";
      document.body.appendChild(area);
      let ok: boolean;
      try {
        area.select();
        ok = document.execCommand("copy");
      } finally {
        document.body.removeChild(area);
      }
      if (ok) markCopied();
      else alert('Failed to copy log. Please try "View Log" and copy manually.');
    } catch (e) {
      alert(`Failed to copy log: ${errorText(e)}`);
    }
  };

  const reveal = () => {
    if (filepath !== "") commands.revealInFinder(filepath).catch(ignore);
  };

  if (!isOpen) return null;
  const close = () => setIsOpen(false);

  return (
    <div className="log-modal-overlay" onClick={close}>
      <div className="log-modal" role="dialog" onClick={(e) => e.stopPropagation()}>
        <div className="log-modal-header">
          <div className="log-modal-title-group">
            <h3>{i18n.logTitle}</h3>
            {filename !== "" && (
              <span className="log-modal-filename" title={i18n.revealInFinder} onClick={reveal}>
                {filename}
              </span>
            )}
          </div>
          <button type="button" className="log-modal-close" onClick={close}>
            ✕
          </button>
        </div>
        <pre className="log-modal-content" ref={contentRef}>
          {content}
        </pre>
        <div className="log-modal-footer">
          <button type="button" className="btn-secondary" onClick={refresh}>
            {refreshed ? i18n.logRefreshed : i18n.refreshLog}
          </button>
          <button type="button" className="btn-secondary" onClick={copy}>
            {copied ? i18n.logCopied : i18n.copyLog}
          </button>
          <button type="button" className="btn-primary" onClick={close}>
            {i18n.closeLog}
          </button>
        </div>
      </div>
    </div>
  );
}
