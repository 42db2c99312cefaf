// Dialogs: native message and confirmation dialogs.
//
// Real implementation: GtkDialogs (GtkMessageDialog on the main thread). Fake: FakeDialogs, which records
// each dialog and answers confirmations from a scripted queue.
//
// A dialog that goes without the user's answer (it could not be shown, or the launcher's exit closed it)
// answers Cancel to whoever waits for it: a caller acts on an answer only when the user gave it.
//
// Threading: show_message may be called from any thread and never waits. confirm and
// show_message_and_wait must not be called on the main thread: they block their caller until the user
// answers.
#pragma once

#include <string>

namespace orvello {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // An information message with an OK button; returns at once.
  virtual void show_message(const std::string& title, const std::string& text) = 0;
  // An information message with an OK button, standing on its own rather than over the window, that
  // returns once it is gone: true when the user dismissed it (with OK or by closing it), false when it
  // could not be shown or went without the user.
  virtual bool show_message_and_wait(const std::string& title, const std::string& text) = 0;
  // An OK/Cancel question; true for OK. A dialog that cannot be shown or is dismissed counts as Cancel.
  virtual bool confirm(const std::string& title, const std::string& text) = 0;
};

}  // namespace orvello
