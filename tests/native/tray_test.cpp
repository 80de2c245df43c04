// What the tray's menu entries and clicks do to the main window and the page.
#include <gtest/gtest.h>

#include "lib/tray.hpp"

using namespace zorvane;

namespace {

struct FakeHost : lib::TrayHost {
  bool window = true, visible = true, tray = true, focused = false;
  std::vector<std::pair<std::string, Json>> events;
  std::optional<int> exit_code;

  bool has_main_window() const override { return window; }
  bool main_window_visible() const override { return visible; }
  void hide_main_window() override { visible = false; }
  void show_main_window() override { visible = true; }
  void focus_main_window() override { focused = true; }
  bool tray_available() const override { return tray; }
  void emit(const std::string& e, const Json& p) override { events.emplace_back(e, p); }
  void exit(int code) override { exit_code = code; }
};

// A fresh host per case lets the size check count that entry's events alone. Ids are matched
// exactly: neither the capital in "Status_dnd" nor the bare "status" emits anything.
TEST(Tray, MenuEntries) {
  struct Case {
    const char* id;
    std::optional<std::string> status;
  } cases[] = {{"status_online", "online"},   {"status_idle", "idle"},      {"status_dnd", "dnd"},
               {"status_offline", "offline"}, {"Status_dnd", std::nullopt}, {"status", std::nullopt}};
  for (const auto& c : cases) {
    FakeHost host;
    lib::on_tray_menu_event(host, c.id);
    if (c.status) {
      ASSERT_EQ(host.events.size(), 1u) << c.id;
      EXPECT_EQ(host.events[0].first, "status-change");
      EXPECT_EQ(host.events[0].second, Json(*c.status));
    } else {
      EXPECT_TRUE(host.events.empty()) << c.id;
    }
    EXPECT_TRUE(host.visible);
    EXPECT_FALSE(host.exit_code);
  }
  // Quit must work with the window hidden. Comparing the optional with 0 also fails when exit()
  // was not called at all.
  FakeHost host;
  host.visible = false;
  lib::on_tray_menu_event(host, "quit");
  EXPECT_EQ(host.exit_code, 0);
}

// One host runs through both toggles: show_hide hides the visible window, then the released left
// click shows and focuses it. The loop below therefore starts from a visible window, and a wrongly
// handled event would hide it.
TEST(Tray, ShowHideAndLeftClickToggleTheWindow) {
  FakeHost host;
  lib::on_tray_menu_event(host, "show_hide");
  EXPECT_FALSE(host.visible);
  lib::on_tray_icon_event(host, {lib::TrayIconEventKind::Click, lib::TrayButton::Left, true});
  EXPECT_TRUE(host.visible);
  EXPECT_TRUE(host.focused);
  // Presses, other buttons and double clicks leave it alone.
  for (lib::TrayIconEvent e : {lib::TrayIconEvent{lib::TrayIconEventKind::Click, lib::TrayButton::Left, false},
                               lib::TrayIconEvent{lib::TrayIconEventKind::Click, lib::TrayButton::Right, true},
                               lib::TrayIconEvent{lib::TrayIconEventKind::Click, lib::TrayButton::Middle, true},
                               lib::TrayIconEvent{lib::TrayIconEventKind::DoubleClick, lib::TrayButton::Left, true}}) {
    lib::on_tray_icon_event(host, e);
    EXPECT_TRUE(host.visible);
  }
}

// A window hidden without a tray icon could not be brought back from there, so show_hide shows and
// focuses it instead.
TEST(Tray, WithoutANotificationAreaTheWindowIsNeverHidden) {
  FakeHost host;
  host.tray = false;
  lib::on_tray_menu_event(host, "show_hide");
  EXPECT_TRUE(host.visible);
  EXPECT_TRUE(host.focused);
}

}  // namespace
