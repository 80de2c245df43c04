/*
 * Answers the page's questions and orders about monitors and the main window, and reports the
 * window's moves and resizes. Qt measures in logical units, so values going out are multiplied by
 * the device pixel ratio and physical values coming in are divided by it. run handles the monitor
 * lists first, then finds the window that the remaining operations need. The events use the same
 * JSON builders as the position and size queries, so both agree.
 */
#include "shell/plugins/window_plugin_qt.hpp"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QScreen>

#include <cmath>

#include "shell/plugins/plugin_args.hpp"
#include "shell/shell_qt.hpp"

namespace zorvane::shell {
namespace {

// Both directions round to the nearest integer. At scale 1.25, logical 101 becomes 126, and 126
// turns back into 101.
int physical(int logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }
int logical(double physical, double scale) { return static_cast<int>(std::lround(physical / scale)); }

Json monitor_json(const QScreen* screen) {
  // A missing screen becomes JSON null, which the page receives as a normal answer.
  if (!screen) return nullptr;
  double scale = screen->devicePixelRatio();
  QRect g = screen->geometry();
  return Json{{"name", screen->name().toStdString()},
              {"position", {{"x", physical(g.x(), scale)}, {"y", physical(g.y(), scale)}}},
              {"size", {{"width", physical(g.width(), scale)}, {"height", physical(g.height(), scale)}}},
              {"scaleFactor", scale}};
}

// Qt's x and y include the window frame while width and height leave it out, which is why this
// serves outer_position and size_json serves inner_size.
Json position_json(const QMainWindow* w) {
  double scale = w->devicePixelRatioF();
  return Json{{"x", physical(w->x(), scale)}, {"y", physical(w->y(), scale)}};
}

Json size_json(const QMainWindow* w) {
  double scale = w->devicePixelRatioF();
  return Json{{"width", physical(w->width(), scale)}, {"height", physical(w->height(), scale)}};
}

// {type: "Physical" | "Logical", <a>: number, <b>: number} in the call's `value`.
Result<std::pair<int, int>> logical_pair(const PluginCall& call, const char* a, const char* b, double scale) {
  const Json* value = call.args.is_object() && call.args.contains("value") ? &call.args["value"] : nullptr;
  // Dereferences value, so it may run only after the null and object tests that precede it in the
  // condition below.
  auto number = [&](const char* key) { return value->contains(key) && (*value)[key].is_number(); };
  if (!value || !value->is_object() || !number(a) || !number(b)) {
    return invalid_plugin_args(call, "value", std::string("expected {type, ") + a + ", " + b + "}");
  }
  // A pair without a type is physical, and any other text means logical. At scale 2, a physical
  // 300 becomes 150 while a logical 300 stays 300.
  bool is_physical = value->value("type", "Physical") == "Physical";
  double x = (*value)[a].get<double>(), y = (*value)[b].get<double>();
  if (!is_physical) return std::pair{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
  return std::pair{logical(x, scale), logical(y, scale)};
}

class WindowEvents : public QObject {
 public:
  // The window is the parent, so the filter is deleted along with it.
  WindowEvents(QtShell& shell, QMainWindow* window) : QObject(window), shell_(shell), window_(window) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_) {
      // Qt delivers Move and Resize after the geometry has changed, so reading the window gives
      // the new values.
      if (event->type() == QEvent::Move) shell_.emit("window-moved", position_json(window_));
      if (event->type() == QEvent::Resize) shell_.emit("window-resized", size_json(window_));
    }
    // Returning false lets the window handle the event as usual.
    return false;
  }

 private:
  QtShell& shell_;
  QMainWindow* window_;
};

}  // namespace

void install_window_events(QtShell& shell) {
  // Does nothing before the main window exists. Each call adds another filter, so a second call
  // would send every event twice.
  if (QMainWindow* w = shell.main_window()) w->installEventFilter(new WindowEvents(shell, w));
}

void WindowPlugin::handle(PluginCall call) { answer(call, run(call)); }

Result<Json> WindowPlugin::run(const PluginCall& call) {
  const std::string& op = call.operation;
  if (op == "available_monitors") {
    Json list = Json::array();
    for (const QScreen* s : QGuiApplication::screens()) list.push_back(monitor_json(s));
    return list;
  }
  if (op == "primary_monitor") return monitor_json(QGuiApplication::primaryScreen());

  QMainWindow* w = shell_.main_window();
  std::string label = call.args.is_object() ? call.args.value("label", "main") : "main";
  // The window is tested first, so the handle is not touched when there is none.
  if (!w || label != shell_.main_window_handle()->label()) return fail("window not found");
  double scale = w->devicePixelRatioF();

  if (op == "current_monitor") return monitor_json(w->screen());
  if (op == "outer_position") return position_json(w);
  if (op == "inner_size") return size_json(w);
  if (op == "scale_factor") return Json(scale);
  if (op == "is_maximized") return Json(w->isMaximized());
  if (op == "is_minimized") return Json(w->isMinimized());
  if (op == "maximize") {
    // showMaximized would reveal a hidden window; setting the state alone makes it open maximized
    // once it is shown.
    if (w->isVisible()) {
      w->showMaximized();
    } else {
      w->setWindowState(w->windowState() | Qt::WindowMaximized);
    }
    return Json(nullptr);
  }
  if (op == "center") {
    if (QScreen* screen = w->screen()) {
      // The frame is centred in the area left free by taskbars, and move places the frame's
      // corner. An 800x600 frame in a 1920x1040 area at the origin goes to (560, 220).
      QRect frame = w->frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      w->move(frame.topLeft());
    }
    return Json(nullptr);
  }
  if (op == "set_position") {
    auto p = logical_pair(call, "x", "y", scale);
    if (!p) return Error{p.error()};
    w->move(p->first, p->second);
    return Json(nullptr);
  }
  if (op == "set_size") {
    auto s = logical_pair(call, "width", "height", scale);
    if (!s) return Error{s.error()};
    w->resize(s->first, s->second);
    return Json(nullptr);
  }
  if (op == "request_user_attention") {
    // Any kind asks the taskbar for attention; null cancels, which needs nothing here.
    if (call.args.is_object() && call.args.contains("value") && call.args["value"].is_string()) QApplication::alert(w);
    return Json(nullptr);
  }
  return fail("window." + op + " is not supported");
}

}  // namespace zorvane::shell
