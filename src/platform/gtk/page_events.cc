#include "platform/gtk/page_events.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lang/lang.h"
#include "platform/gtk/gtk_bridge.h"
#include "platform/gtk/main_thread.h"

namespace orvello::gtk {

std::shared_ptr<PageEvents> PageEvents::create(EventQueueLimits limits) {
  return std::shared_ptr<PageEvents>(new PageEvents(limits));
}

PageEvents::PageEvents(EventQueueLimits limits) : queue_(limits, [this] { return request_drain(); }) {}

PageEvents::~PageEvents() { detach(); }

bool PageEvents::request_drain() {
  // The posted drain keeps this object alive until it has run.
  return post_to_main([self = shared_from_this()] { self->drain(); });
}

void PageEvents::send(std::string name, std::string payload_json) {
  queue_.push(PageEvent{std::move(name), std::move(payload_json)}, !is_main_thread());
}

void PageEvents::attach(AppWebView* view) {
  detach();
  view_ = view;
  WebKitWebView* widget = view_->view();
  g_signal_connect(widget, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept {
                     try {
                       static_cast<PageEvents*>(self)->on_load_changed(event);
                     } catch (...) {
                     }
                   }),
                   this);
  g_signal_connect(widget, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) noexcept {
                     try {
                       static_cast<PageEvents*>(self)->on_process_gone();
                     } catch (...) {
                     }
                   }),
                   this);
}

void PageEvents::detach() {
  if (view_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(view_->view(), this);
  view_ = nullptr;
  (void)queue_.set_ready(false);
}

void PageEvents::close() { queue_.close(); }

void PageEvents::on_load_changed(WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_STARTED) {
    (void)queue_.set_ready(false);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view_->view());
    const bool own = uri != nullptr && is_own_page_uri(uri);
    if (own && (committed_once_ || page_gone_)) (void)queue_.hand_over_history(lang::get_current_lang());
    if (own) committed_once_ = true;
    if (own) page_gone_ = false;
    if (queue_.set_ready(own)) drain();
  }
}

void PageEvents::on_process_gone() {
  page_gone_ = true;
  queue_.set_page_gone();
}

void PageEvents::drain() {
  // Runs from a posted drain and from the page's answer to the last batch; either way on the main thread,
  // one batch at a time.
  for (;;) {
    std::vector<PageEvent> batch = queue_.take_batch();
    if (batch.empty()) return;
    if (view_ != nullptr && !page_gone_) {
      std::weak_ptr<PageEvents> weak = weak_from_this();
      const std::string text = emit_batch_json(batch);
      // Held, not copied, until the page answers: a batch that reached no page (its process had gone
      // before the launcher heard of it) gives back what the next page still needs.
      auto held = std::make_shared<std::vector<PageEvent>>(std::move(batch));
      const bool sent = view_->call_with_text(kEmitBatchBody, "batch", text, [weak, held](bool ran) {
        if (std::shared_ptr<PageEvents> self = weak.lock()) {
          if (self->queue_.delivered(ran, ran ? std::vector<PageEvent>{} : std::move(*held))) self->drain();
        }
      });
      if (sent) return;
    }
    // Nobody to take the batch: it is dropped, as events to a page that is not there are.
    if (!queue_.delivered()) return;
  }
}

}  // namespace orvello::gtk
