#include "lib/page_recovery.h"

#include <string>

#include "i18n/i18n.h"
#include "lib/app_config.h"
#include "log/installer_log.h"

namespace orvello {
namespace {

// The error dialog's text: the page is lost and stays so until the launcher is started again.
constexpr std::size_t kPageLostText = 53;

}  // namespace

bool PageRecovery::on_process_lost(const AppHandle& app, std::string_view reason, Clock::time_point now) {
  const std::string what = "the window's web process ended (" + std::string(reason) + ")";
  if (given_up_) {
    log::write_log_file(what + "; the page is no longer reloaded");
    return false;
  }
  while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
  recent_.push_back(now);
  if (recent_.size() < kMaxLosses) {
    log::write_log_file(what + "; reloading the page");
    return true;
  }
  given_up_ = true;
  log::write_log_file(what + " " + std::to_string(kMaxLosses) +
                      " times within a minute; the page is no longer reloaded");
  if (app.dialogs != nullptr) {
    app.dialogs->show_message(std::string(config::kProductName), std::string(i18n::current_table()[kPageLostText]));
  }
  return false;
}

bool PageRecovery::retry_on_show() {
  if (!given_up_) return false;
  // The losses so far stay counted: a page lost again within the minute ends the reloading at once.
  given_up_ = false;
  log::write_log_file("the window was asked for; loading the page again");
  return true;
}

}  // namespace orvello
