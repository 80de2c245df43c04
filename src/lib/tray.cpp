/*
 * Decides what the tray's menu entries and icon events do, acting only through the given TrayHost.
 * The show/hide entry and a left click share toggle_main_window; the other known ids quit or emit
 * a status, and an unknown id does nothing.
 */
#include "lib/tray.hpp"

namespace zorvane::lib {

void toggle_main_window(TrayHost& host) {
  if (!host.has_main_window()) return;
  // A window hidden without a notification area could never be brought back.
  if (host.main_window_visible() && host.tray_available()) {
    host.hide_main_window();
    return;
  }
  host.show_main_window();
  host.focus_main_window();
}

void on_tray_menu_event(TrayHost& host, std::string_view id) {
  if (id == kQuitItem.id) return host.exit(0);
  if (id == kShowHideItem.id) return toggle_main_window(host);
  static constexpr std::pair<std::string_view, const char*> statuses[] = {
      {"status_online", "online"}, {"status_idle", "idle"}, {"status_dnd", "dnd"}, {"status_offline", "offline"}};
  for (const auto& [item, status] : statuses) {
    if (id == item) return host.emit("status-change", Json(status));
  }
}

void on_tray_icon_event(TrayHost& host, const TrayIconEvent& event) {
  // Acting on the release alone keeps one click from toggling twice.
  if (event.kind == TrayIconEventKind::Click && event.button == TrayButton::Left && event.button_up) {
    toggle_main_window(host);
  }
}

}  // namespace zorvane::lib
