import { useEffect, useId, useRef } from "react";
import { caretRestMs } from "../bridge";
import { restCaret } from "../caretRest";
import type { Texts } from "../i18n";

interface Props {
  cmdInput: string;
  cmdError: string;
  cmdInputRef: React.RefObject<HTMLInputElement | null>;
  onInputChange: (value: string) => void;
  onConfirm: () => void;
  probing: boolean;
  i18n: Texts;
}

/** The screen on which the user pastes the install command their brand provider gave them. */
export function CmdInputScreen({ cmdInput, cmdError, cmdInputRef, onInputChange, onConfirm, probing, i18n }: Props) {
  const showError = !probing && cmdError !== "";
  const caretRef = useRef<HTMLSpanElement>(null);
  const hintId = useId();
  const messageId = useId();
  const message = cmdError !== "";

  // The field's caret rests after GTK's blink timeout, as the platform's own fields do.
  useEffect(() => {
    const input = cmdInputRef.current;
    const caret = caretRef.current;
    if (input === null || caret === null) return;
    return restCaret(input, caret, { restMs: caretRestMs() });
  }, [cmdInputRef]);

  return (
    <div className="installer">
      <div className="installer-header">
        <h1 className="installer-status">{i18n.customCmdTitle}</h1>
        <div className="cmd-hint" id={hintId}>
          {i18n.customCmdHint}
        </div>
      </div>
      <div className="cmd-input-box">
        <div className={showError ? "cmd-terminal cmd-terminal-error" : "cmd-terminal"}>
          <div className="cmd-terminal-bar">
            <div className="cmd-terminal-dots">
              <span className="dot dot-red" />
              <span className="dot dot-yellow" />
              <span className="dot dot-green" />
            </div>
            <span className="cmd-terminal-label">Terminal</span>
          </div>
          <div className="cmd-terminal-body">
            <span className="cmd-terminal-prompt">$</span>
            <input
              ref={cmdInputRef}
              className="cmd-terminal-input"
              type="text"
              value={cmdInput}
              placeholder={i18n.customCmdPlaceholderMac}
              onChange={(e) => onInputChange(e.target.value)}
              // Named by the hint above it rather than by its placeholder, and described by the
              // message under it.
              aria-labelledby={hintId}
              aria-describedby={message ? messageId : undefined}
              aria-invalid={showError}
              autoFocus
              spellCheck={false}
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="off"
            />
            <span ref={caretRef} className="cmd-terminal-caret" aria-hidden="true" />
          </div>
        </div>
        {probing && message && (
          <div className="cmd-hint-text" id={messageId}>
            {cmdError}
          </div>
        )}
        {showError && (
          <div className="cmd-error-text" id={messageId}>
            {cmdError}
          </div>
        )}
      </div>
      <div className="cmd-help">
        <div className="cmd-help-title">{i18n.customCmdHelpTitle}</div>
        <div className="cmd-help-text">{i18n.customCmdHelpText}</div>
      </div>
      <div className="cmd-buttons">
        <button type="button" className="btn btn-primary" onClick={onConfirm} disabled={probing}>
          {i18n.customCmdConfirm}
        </button>
      </div>
    </div>
  );
}
