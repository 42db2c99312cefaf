import { useCallback, useImperativeHandle, useState } from "react";
import type { Lang, Texts } from "../i18n";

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
    <div className="log-modal-overlay" onClick={close}>
      <div className="support-modal" role="dialog" onClick={(e) => e.stopPropagation()}>
        <div className="log-modal-header">
          <h3>{i18n.contactSupportTitle}</h3>
          <button type="button" className="log-modal-close" onClick={close}>
            ✕
          </button>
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
            <button type="button" className="log-modal-footer btn-primary" onClick={close}>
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
      </div>
    </div>
  );
}
