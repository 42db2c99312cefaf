#include "platform/gtk/gtk_menus.h"

namespace orvello::gtk {

GtkWidget* build_gtk_menu(const MenuModel&, const MenuActivated&) { return gtk_menu_new(); }

struct GtkTray::Impl {
  MenuActivated on_activate;
};
GtkTray::GtkTray(MenuActivated on_activate) : impl_(new Impl{std::move(on_activate)}) {}
GtkTray::~GtkTray() { delete impl_; }
Status GtkTray::create(const std::string&, std::string_view, const MenuModel&) {
  return make_error("not available");
}
bool GtkTray::exists() const { return false; }
Status GtkTray::set_menu(const MenuModel&) { return Status::Ok(); }

struct GtkAppMenuBar::Impl {
  MenuActivated on_activate;
  GtkWidget* bar = nullptr;
};
GtkAppMenuBar::GtkAppMenuBar(MenuActivated on_activate) : impl_(new Impl{std::move(on_activate)}) {
  impl_->bar = GTK_WIDGET(g_object_ref_sink(gtk_menu_bar_new()));
}
GtkAppMenuBar::~GtkAppMenuBar() {
  g_object_unref(impl_->bar);
  delete impl_;
}
GtkWidget* GtkAppMenuBar::widget() { return impl_->bar; }
Status GtkAppMenuBar::set_entries(const MenuModel&) { return Status::Ok(); }

}  // namespace orvello::gtk
