import { useCallback, useEffect, useId, useImperativeHandle, useRef, useState } from "react";
import type { Lang, Texts } from "../i18n";
import { CloseButton, ModalFrame } from "./ModalFrame";

export interface SupportModalHandle {
  /** Shows the dialog with an empty form. */
  open: () => void;
}

interface Props {
  i18n: Texts;
  lang: Lang;
  onSubmit: (wechat: string, email: string) => Promise<unknown>;
  ref?: React.Ref<SupportModalHandle>;
}

/** A form in which the user leaves a contact for the product's support. */
export function SupportModal({ i18n, lang, onSubmit, ref }: Props) {
  const [isOpen, setIsOpen] = useState(false);
  const [wechat, setWechat] = useState("");
  const [email, setEmail] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [submitted, setSubmitted] = useState(false);

  const open = useCallback(() => {
    setWechat("");
    setEmail("");
    setSubmitting(false);
    setSubmitted(false);
    setIsOpen(true);
  }, []);

  useImperativeHandle(ref, () => ({ open }), [open]);

  const titleId = useId();
  const firstField = useRef<HTMLInputElement>(null);
  const doneButton = useRef<HTMLButtonElement>(null);
  // The field that had the focus is gone with the form: the thank-you's one button takes it.
  useEffect(() => {
    if (submitted) doneButton.current?.focus();
  }, [submitted]);

  if (!isOpen) return null;

  const blank = wechat.trim() === "" && email.trim() === "";
  const close = () => {
    if (!submitting) setIsOpen(false);
  };

  const submit = async () => {
    if (submitting || submitted || blank) return;
    setSubmitting(true);
    try {
      await onSubmit(wechat.trim(), email.trim());
      setSubmitted(true);
    } catch {
      // The form stays as it was; the user may submit again.
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <ModalFrame className="support-modal" labelledBy={titleId} onClose={close} initialFocus={firstField}>
      <div className="log-modal-header">
        <h2 id={titleId}>{i18n.contactSupportTitle}</h2>
        <CloseButton label={i18n.contactCancel} onClick={close} />
      </div>
      <div className="support-modal-body">
        {submitted ? (
          <p className="support-modal-success">{i18n.contactSubmitted}</p>
        ) : (
          <>
            <p className="support-modal-desc">{i18n.contactSupportDesc}</p>
            {lang === "zh" && (
              <label className="support-modal-field">
                <span>{i18n.wechatLabel}</span>
                <input
                  ref={firstField}
                  type="text"
                  value={wechat}
                  placeholder={i18n.wechatPlaceholder}
                  disabled={submitting}
                  onChange={(e) => setWechat(e.target.value)}
                />
              </label>
            )}
            <label className="support-modal-field">
              <span>{i18n.emailLabel}</span>
              <input
                ref={lang === "zh" ? undefined : firstField}
                type="email"
                value={email}
                placeholder={i18n.emailPlaceholder}
                disabled={submitting}
                onChange={(e) => setEmail(e.target.value)}
              />
            </label>
          </>
        )}
      </div>
      <div className="log-modal-footer">
        {submitted ? (
          <button type="button" className="log-modal-footer btn-primary" ref={doneButton} onClick={close}>
            {i18n.contactCancel}
          </button>
        ) : (
          <>
            <button type="button" className="log-modal-footer btn-secondary" disabled={submitting} onClick={close}>
              {i18n.contactCancel}
            </button>
            <button
              type="button"
              className="log-modal-footer btn-primary"
              disabled={submitting || blank}
              onClick={submit}
            >
              {submitting ? i18n.contactSubmitting : i18n.contactSubmit}
            </button>
          </>
        )}
      </div>
    </ModalFrame>
  );
}
