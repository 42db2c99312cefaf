/*
 * Drives GtkDialogs on a real GTK display. Workers call its methods through std::async or
 * std::thread, while the test thread pumps the main loop with pump_until, finds the visible
 * message dialogs among the toplevels, and answers or destroys them. The tests check texts,
 * buttons, modality and transient parent, the answer each kind of dismissal gives, the cut to
 * kMaxDialogTextChars, the main-thread refusal and close_all. TearDown destroys any dialog still
 * visible and pumps briefly, so no test sees another test's dialogs.
 */
#include "platform/gtk/gtk_dialogs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtk_fixtures/gtk_fixtures.h"

namespace orvello::gtk {
namespace {

using namespace std::chrono_literals;

std::vector<GtkMessageDialog*> shown_dialogs() {
  std::vector<GtkMessageDialog*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    // Only visible message dialogs count, so a dialog that has been made but not yet shown is not
    // found.
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      out.push_back(GTK_MESSAGE_DIALOG(l->data));
    }
  }
  // The windows in the list are not referenced, so only the list itself is freed.
  g_list_free(all);
  return out;
}

std::string property(GtkMessageDialog* d, const char* name) {
  gchar* value = nullptr;
  // g_object_get copies a string property, so that copy is freed after conversion; a null property
  // gives "".
  g_object_get(d, name, &value, nullptr);
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

// Which of OK and Cancel the dialog offers.
std::vector<std::string> buttons(GtkMessageDialog* d) {
  std::vector<std::string> out;
  // A button counts when the dialog has a widget for that response id.
  if (gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_OK)) out.push_back("OK");
  if (gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL)) out.push_back("Cancel");
  return out;
}

class GtkDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::ensure_gtk()) << "needs a display (run under xvfb-run)"; }
  void TearDown() override {
    for (GtkMessageDialog* d : shown_dialogs()) gtk_widget_destroy(GTK_WIDGET(d));
    // A condition that is never true pumps for the full 20 ms, so pending destroys and posted
    // tasks run before the next test.
    testing::pump_until([] { return false; }, 20ms);
  }
  GtkMessageDialog* wait_for_dialog() {
    GtkMessageDialog* found = nullptr;
    // Pumping is required, because every dialog is created by a task posted to the main loop.
    testing::pump_until([&] {
      auto all = shown_dialogs();
      found = all.empty() ? nullptr : all.front();
      return found != nullptr;
    });
    return found;
  }

  GtkDialogs dialogs_;
};

TEST_F(GtkDialogsTest, MessageFromAWorkerShowsWithoutWaiting) {
  // The "%" sequences must show literally, since make_dialog passes every text through "%s".
  const std::string title = "Reset Data 100% %s %n";
  const std::string text = "Data reset successfully. %d%%";
  std::thread worker([&] { dialogs_.show_message(title, text); });
  // show_message only posts a task, so the worker returns before any dialog exists.
  worker.join();  // returned without anyone answering
  GtkMessageDialog* d = wait_for_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(property(d, "text"), title);
  EXPECT_EQ(property(d, "secondary-text"), text);
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(d)), title);
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(d)));
  EXPECT_EQ(buttons(d), std::vector<std::string>{"OK"});
  int type = 0;
  g_object_get(d, "message-type", &type, nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_INFO);
  gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  EXPECT_TRUE(testing::pump_until([] { return shown_dialogs().empty(); })) << "OK closes it";
}

TEST_F(GtkDialogsTest, ConfirmAnswersWhatTheUserChose) {
  struct Case {
    const char* what;
    std::function<void(GtkMessageDialog*)> act;
    bool expected;
  };
  const Case cases[] = {
      {"OK", [](GtkMessageDialog* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK); }, true},
      {"Cancel", [](GtkMessageDialog* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); }, false},
      {"closed by the window manager",
       [](GtkMessageDialog* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT); }, false},
      {"destroyed unanswered", [](GtkMessageDialog* d) { gtk_widget_destroy(GTK_WIDGET(d)); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Runs on a worker, because confirm on the main thread returns false at once.
    std::future<bool> answer = std::async(std::launch::async, [&] {
      return dialogs_.confirm("Are you sure you want to uninstall?",
                              "This will remove all data and reset Agent to its initial state.");
    });
    GtkMessageDialog* d = wait_for_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(property(d, "text"), "Are you sure you want to uninstall?");
    EXPECT_EQ(buttons(d), (std::vector<std::string>{"OK", "Cancel"}));
    // After 50 ms the future is still pending, which shows that confirm blocks.
    EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout) << "the worker waits for the user";
    c.act(d);
    // The answer is set on the main loop, in on_response or by the deleter, so the future becomes
    // ready only while the loop is pumped.
    ASSERT_TRUE(testing::pump_until([&] { return answer.wait_for(0ms) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), c.expected);
    EXPECT_TRUE(testing::pump_until([] { return shown_dialogs().empty(); }));
  }
}

TEST_F(GtkDialogsTest, WaitingMessageStandsAloneAndHoldsItsWorkerUntilDismissed) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Even with a parent set, a waiting message must stand alone, since show_message_and_wait asks
  // run_and_wait for no parent.
  dialogs_.set_parent(GTK_WINDOW(window));
  const std::pair<const char*, std::function<void(GtkMessageDialog*)>> dismissals[] = {
      {"OK", [](GtkMessageDialog* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK); }},
      {"closed by the window manager",
       [](GtkMessageDialog* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT); }},
  };
  // Both dismissals give true, because the any-response flag turns every response except
  // GTK_RESPONSE_NONE into true.
  for (const auto& [what, dismiss] : dismissals) {
    SCOPED_TRACE(what);
    std::future<bool> done = std::async(std::launch::async, [&] {
      return dialogs_.show_message_and_wait("Launcher", "You're already on the latest version (0.4.6).");
    });
    GtkMessageDialog* d = wait_for_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(property(d, "text"), "Launcher");
    EXPECT_EQ(property(d, "secondary-text"), "You're already on the latest version (0.4.6).");
    EXPECT_EQ(buttons(d), std::vector<std::string>{"OK"});
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d)), nullptr) << "free-standing";
    EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout) << "the worker waits for the user";
    dismiss(d);
    ASSERT_TRUE(testing::pump_until([&] { return done.wait_for(0ms) == std::future_status::ready; }));
    EXPECT_TRUE(done.get()) << "the user dismissed it";
    EXPECT_TRUE(testing::pump_until([] { return shown_dialogs().empty(); }));
  }
  gtk_widget_destroy(window);
}

// Whatever a dialog is given, it shows at most kMaxDialogTextChars whole characters of each text.
TEST_F(GtkDialogsTest, EveryKindCutsItsTextsToTheLimit) {
  const std::pair<const char*, std::function<void(GtkDialogs&, const std::string&, const std::string&)>> kinds[] = {
      {"message", [](GtkDialogs& d, const std::string& t, const std::string& x) { d.show_message(t, x); }},
      {"waiting message",
       [](GtkDialogs& d, const std::string& t, const std::string& x) { (void)d.show_message_and_wait(t, x); }},
      {"confirmation", [](GtkDialogs& d, const std::string& t, const std::string& x) { (void)d.confirm(t, x); }},
  };
  std::string long_text;
  // The cut counts characters, not bytes, so the expected text is 2000 "é" (4000 bytes) followed
  // by an ellipsis.
  for (int i = 0; i < 500000; ++i) long_text += "\u00e9";  // 1 MB of two-byte characters
  // One character over the limit: exactly one is dropped and "…" is appended.
  const std::string long_title(kMaxDialogTextChars + 1, 't');
  std::string expected_text;
  for (std::size_t i = 0; i < kMaxDialogTextChars; ++i) expected_text += "\u00e9";
  expected_text += "\u2026";
  const std::string expected_title = std::string(kMaxDialogTextChars, 't') + "\u2026";
  for (const auto& [what, show] : kinds) {
    SCOPED_TRACE(what);
    std::thread worker([&, show = show] { show(dialogs_, long_title, long_text); });
    GtkMessageDialog* d = wait_for_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(property(d, "text"), expected_title);
    EXPECT_EQ(property(d, "secondary-text"), expected_text);
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(d)), expected_title);
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    EXPECT_TRUE(testing::pump_until([&] { return shown_dialogs().empty(); }));
    // Joined only after the answer, since the waiting kinds block their worker until then.
    worker.join();
  }
  // A text of the limit's length is shown whole.
  dialogs_.show_message("t", expected_text.substr(0, expected_text.size() - 3));
  GtkMessageDialog* d = wait_for_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(property(d, "secondary-text"), expected_text.substr(0, expected_text.size() - 3));
}

TEST_F(GtkDialogsTest, ConfirmOnTheMainThreadAnswersCancelAtOnce) {
  // On the main thread nothing is posted, so no dialog appears even after pumping.
  EXPECT_FALSE(dialogs_.confirm("Reset Data?", "..."));
  testing::pump_until([] { return false; }, 50ms);
  EXPECT_TRUE(shown_dialogs().empty());
}

// At the end of the main loop nobody can answer any more: the open dialogs go, and every worker waiting for
// one gets Cancel. Dialogs that are not this object's stay.
TEST_F(GtkDialogsTest, ClosingAllLetsEveryWaiterGoWithCancel) {
  std::future<bool> answer = std::async(std::launch::async, [&] { return dialogs_.confirm("Quit?", "..."); });
  // Each dialog is awaited before the next one starts, so the count rises one at a time.
  ASSERT_TRUE(testing::pump_until([] { return shown_dialogs().size() == 1; }));
  std::future<bool> dismissed =
      std::async(std::launch::async, [&] { return dialogs_.show_message_and_wait("Launcher", "New version"); });
  ASSERT_TRUE(testing::pump_until([] { return shown_dialogs().size() == 2; }));
  dialogs_.show_message("Done", "...");
  // Made without this object's owner data, so close_all must leave it open.
  GtkWidget* foreign = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "other");
  gtk_widget_show(foreign);
  ASSERT_TRUE(testing::pump_until([] { return shown_dialogs().size() == 4; }));

  // Destroying each of this object's dialogs releases its shared answer, and the deleter answers
  // false to both waiting workers.
  dialogs_.close_all();
  ASSERT_TRUE(testing::pump_until([&] { return answer.wait_for(0ms) == std::future_status::ready; }));
  EXPECT_FALSE(answer.get());
  ASSERT_TRUE(testing::pump_until([&] { return dismissed.wait_for(0ms) == std::future_status::ready; }));
  // A waiting message gives false here, although any response of the user's would have given true.
  EXPECT_FALSE(dismissed.get()) << "closed by the exit, not by the user";
  EXPECT_EQ(shown_dialogs(), std::vector<GtkMessageDialog*>{GTK_MESSAGE_DIALOG(foreign)});
  gtk_widget_destroy(foreign);
}

TEST_F(GtkDialogsTest, DialogsStandOverTheParentWhileItLives) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  dialogs_.set_parent(GTK_WINDOW(window));
  dialogs_.show_message("with parent", "");
  GtkMessageDialog* d = wait_for_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d)), GTK_WINDOW(window));
  // GTK_DIALOG_DESTROY_WITH_PARENT takes the dialog down with the window, and the weak pointer
  // added by set_parent clears parent_.
  gtk_widget_destroy(window);  // takes its dialogs with it
  ASSERT_TRUE(testing::pump_until([] { return shown_dialogs().empty(); }));

  dialogs_.show_message("after the parent went", "");
  d = wait_for_dialog();
  ASSERT_NE(d, nullptr);
  // parent_ was cleared when the window was destroyed, so a new dialog has no transient parent.
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d)), nullptr);
}

}  // namespace
}  // namespace orvello::gtk
