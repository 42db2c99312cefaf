// MenuEntry: a menu described as data.
//
// The core builds the tray menu and the application menu as trees of MenuEntry and hands them whole to the
// shell, which turns them into real menus. Menus are never patched: each change produces a new tree.
//
// Thread-safety: a value type.
#pragma once

#include <string>
#include <vector>

namespace orvello {

struct MenuEntry {
  enum class Kind { Item, Check, Submenu, Separator };

  Kind kind = Kind::Item;
  std::string id;    // empty for submenus and separators
  std::string text;  // empty for separators
  bool enabled = true;
  bool checked = false;              // Check only
  std::vector<MenuEntry> children;   // Submenu only

  static MenuEntry item(std::string id, std::string text, bool enabled = true) {
    return {Kind::Item, std::move(id), std::move(text), enabled, false, {}};
  }
  static MenuEntry check(std::string id, std::string text, bool enabled, bool checked) {
    return {Kind::Check, std::move(id), std::move(text), enabled, checked, {}};
  }
  static MenuEntry submenu(std::string text, std::vector<MenuEntry> children) {
    return {Kind::Submenu, {}, std::move(text), true, false, std::move(children)};
  }
  static MenuEntry separator() { return {Kind::Separator, {}, {}, true, false, {}}; }

  bool operator==(const MenuEntry&) const = default;
};

using MenuModel = std::vector<MenuEntry>;

}  // namespace orvello
