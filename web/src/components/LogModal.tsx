import { useCallback, useId, useImperativeHandle, useLayoutEffect, useRef, useState } from "react";
import { alert, commands, errorText, ignore } from "../bridge";
import type { Texts } from "../i18n";
import { useTimeouts } from "../useTimeouts";
import { CloseButton, ModalFrame } from "./ModalFrame";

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
  const titleId = useId();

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
      // Selecting the text area may take the focus from the dialog's button; it gets it back.
      const focused = document.activeElement;
      document.body.appendChild(area);
      let ok: boolean;
      try {
        area.select();
        ok = document.execCommand("copy");
      } finally {
        document.body.removeChild(area);
        if (focused instanceof HTMLElement && document.activeElement !== focused) focused.focus();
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
    <ModalFrame className="log-modal" labelledBy={titleId} onClose={close} initialFocus={contentRef}>
      <div className="log-modal-header">
        <div className="log-modal-title-group">
          <h2 id={titleId}>{i18n.logTitle}</h2>
          {filename !== "" && (
            <button type="button" className="log-modal-filename" title={i18n.revealInFinder} onClick={reveal}>
              {filename}
            </button>
          )}
        </div>
        <CloseButton label={i18n.closeLog} onClick={close} />
      </div>
      {/* A tab stop, so that the keyboard scrolls the log. */}
      <pre className="log-modal-content" ref={contentRef} tabIndex={0}>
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
    </ModalFrame>
  );
}
