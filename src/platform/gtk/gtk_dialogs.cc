#include "platform/gtk/gtk_dialogs.h"

#include <future>
#include <memory>

#include "platform/gtk/main_thread.h"
#include "utils/bounded_text.h"

namespace orvello::gtk {
namespace {

constexpr char kAnswerKey[] = "orvello-confirm-answer";
// Set on a waiting message: closing it is as good as OK, since both are the user's.
constexpr char kAnyResponseKey[] = "orvello-any-response";
constexpr char kOwnerKey[] = "orvello-dialogs";

// Delivers a confirmation's answer once. Shared by the posted task and then the dialog; when the last
// of them lets go unanswered (the task dropped unrun, the dialog destroyed without a response), the
// deleter answers Cancel.
struct PendingAnswer {
  std::promise<bool> promise;
  bool answered = false;

  void answer(bool ok) {
    if (answered) return;
    answered = true;
    promise.set_value(ok);
  }
};
using SharedAnswer = std::shared_ptr<PendingAnswer>;

void answer_cancel_and_free(PendingAnswer* pending) noexcept {
  try {
    pending->answer(false);
  } catch (...) {
  }
  delete pending;
}

std::string bounded(const std::string& text) { return utils::cut_to_chars(text, kMaxDialogTextChars); }

void free_shared_answer(gpointer data) noexcept { delete static_cast<SharedAnswer*>(data); }

void on_response(GtkDialog* dialog, gint response, gpointer) noexcept {
  try {
    if (auto* shared = static_cast<SharedAnswer*>(g_object_get_data(G_OBJECT(dialog), kAnswerKey))) {
      const bool any = g_object_get_data(G_OBJECT(dialog), kAnyResponseKey) != nullptr;
      (*shared)->answer(response == GTK_RESPONSE_OK || (any && response != GTK_RESPONSE_NONE));
    }
  } catch (...) {
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

GtkWidget* make_dialog(const GtkDialogs* owner, GtkWindow* parent, GtkButtonsType buttons,
                       const std::string& title, const std::string& text) {
  // Texts go through "%s": a "%" in them is shown, never read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, buttons,
                                             "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The launcher often runs with its window hidden; then the dialog stands on its own in the middle.
  const bool parent_shown = parent && gtk_widget_get_visible(GTK_WIDGET(parent));
  gtk_window_set_position(GTK_WINDOW(dialog), parent_shown ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  g_object_set_data(G_OBJECT(dialog), kOwnerKey, const_cast<GtkDialogs*>(owner));
  return dialog;
}

}  // namespace

GtkDialogs::GtkDialogs() = default;

GtkDialogs::~GtkDialogs() { set_parent(nullptr); }

void GtkDialogs::close_all() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    if (g_object_get_data(G_OBJECT(l->data), kOwnerKey) == this) gtk_widget_destroy(GTK_WIDGET(l->data));
  }
  g_list_free(windows);
}

void GtkDialogs::set_parent(GtkWindow* parent) {
  if (parent_) g_object_remove_weak_pointer(G_OBJECT(parent_), reinterpret_cast<gpointer*>(&parent_));
  parent_ = parent;
  if (parent_) g_object_add_weak_pointer(G_OBJECT(parent_), reinterpret_cast<gpointer*>(&parent_));
}

void GtkDialogs::show_message(const std::string& raw_title, const std::string& raw_text) {
  post_to_main([this, title = bounded(raw_title), text = bounded(raw_text)] { gtk_widget_show(make_dialog(this, parent_, GTK_BUTTONS_OK, title, text)); });
}

bool GtkDialogs::show_message_and_wait(const std::string& title, const std::string& text) {
  return run_and_wait(GTK_BUTTONS_OK, /*over_parent=*/false, /*any_response=*/true, title, text);
}

bool GtkDialogs::confirm(const std::string& title, const std::string& text) {
  return run_and_wait(GTK_BUTTONS_OK_CANCEL, /*over_parent=*/true, /*any_response=*/false, title, text);
}

bool GtkDialogs::run_and_wait(GtkButtonsType buttons, bool over_parent, bool any_response,
                              const std::string& raw_title, const std::string& raw_text) {
  // The answer comes from the main loop; waiting for it there would stop the loop for good.
  if (is_main_thread()) return false;
  std::string title = bounded(raw_title);
  std::string text = bounded(raw_text);
  SharedAnswer pending(new PendingAnswer, answer_cancel_and_free);
  std::future<bool> answer = pending->promise.get_future();
  post_to_main([this, buttons, over_parent, any_response, title, text, pending] {
    GtkWidget* dialog = make_dialog(this, over_parent ? parent_ : nullptr, buttons, title, text);
    g_object_set_data_full(G_OBJECT(dialog), kAnswerKey, new SharedAnswer(pending), free_shared_answer);
    if (any_response) g_object_set_data(G_OBJECT(dialog), kAnyResponseKey, GINT_TO_POINTER(1));
    gtk_widget_show(dialog);
  });
  pending.reset();
  try {
    return answer.get();
  } catch (...) {
    return false;
  }
}

}  // namespace orvello::gtk
