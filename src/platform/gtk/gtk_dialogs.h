// GtkDialogs: the launcher's message and confirmation dialogs as GtkMessageDialogs.
//
// Every kind is shown on the GTK main thread, reached through post_to_main. A message is non-modal and
// nobody waits for it, unless it is shown with show_message_and_wait, which blocks its calling worker until
// the dialog is dismissed. A confirmation blocks its calling worker until the dialog is answered; a dialog
// destroyed without a response (by close_all, or with its parent), or one that cannot be shown (also when
// the main loop has ended before it was shown), counts as Cancel, for a waiting message too. The waiting calls made on the main thread return at once (confirm
// answering false), since waiting there would stop the loop that shows the dialog.
//
// Every title and text is cut to kMaxDialogTextChars characters (utils::cut_to_chars) by the calling thread,
// before anything is handed to the main thread, so no text from outside can hold the main thread with its
// layout however long it is.
//
// Threading: show_message, show_message_and_wait and confirm from any thread; set_parent and close_all on
// the main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <string>

#include "platform/dialogs.h"

namespace orvello::gtk {

// Far more than any message of the launcher's own; a dialog this long still lays out in milliseconds.
inline constexpr std::size_t kMaxDialogTextChars = 2000;

class GtkDialogs : public Dialogs {
 public:
  GtkDialogs();
  ~GtkDialogs() override;
  GtkDialogs(const GtkDialogs&) = delete;
  GtkDialogs& operator=(const GtkDialogs&) = delete;

  // The window the dialogs are made transient for; nullptr for none. Not owned: the pointer is dropped
  // when the window is destroyed.
  void set_parent(GtkWindow* parent);

  // Destroys every dialog of this object still open; their confirmations answer Cancel. For the end of the
  // main loop, after which nobody could answer them.
  void close_all();

  void show_message(const std::string& title, const std::string& text) override;
  bool show_message_and_wait(const std::string& title, const std::string& text) override;
  bool confirm(const std::string& title, const std::string& text) override;

 private:
  // Shows a dialog with `buttons` (over the parent when `over_parent`) and blocks until it is gone. True
  // for OK, or for any response of the user's when `any_response`; false when it went without one.
  bool run_and_wait(GtkButtonsType buttons, bool over_parent, bool any_response, const std::string& title,
                    const std::string& text);

  GtkWindow* parent_ = nullptr;  // main thread only
};

}  // namespace orvello::gtk
