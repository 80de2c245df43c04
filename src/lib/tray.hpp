#pragma once
// The tray's menu and what its entries and clicks do, apart from the widgets.
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"

namespace zorvane::lib {

struct TrayMenuItem {
  const char* id;
  const char* text;
};

inline constexpr const char* kTrayTooltip = "zorvane";
inline constexpr TrayMenuItem kShowHideItem{"show_hide", "Show/Hide"};
inline constexpr const char* kStatusMenuText = "Status";
inline constexpr TrayMenuItem kStatusItems[] = {{"status_online", "Online"},
                                                {"status_idle", "Idle"},
                                                {"status_dnd", "Do Not Disturb"},
                                                {"status_offline", "Offline"}};
inline constexpr TrayMenuItem kQuitItem{"quit", "Quit"};

// What the tray's handlers reach of the shell and the main window.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual bool has_main_window() const = 0;
  virtual bool main_window_visible() const = 0;
  virtual void hide_main_window() = 0;
  virtual void show_main_window() = 0;
  virtual void focus_main_window() = 0;
  // False when the desktop has no notification area to bring the window back from.
  virtual bool tray_available() const = 0;
  virtual void emit(const std::string& event, const Json& payload) = 0;
  virtual void exit(int code) = 0;
};

enum class TrayButton { Left, Right, Middle };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  TrayButton button = TrayButton::Left;
  bool button_up = true;
};

void toggle_main_window(TrayHost& host);
void on_tray_menu_event(TrayHost& host, std::string_view id);
void on_tray_icon_event(TrayHost& host, const TrayIconEvent& event);

}  // namespace zorvane::lib
