#pragma once
// The page's notification service over the desktop's notification area.
#include <memory>
#include <string>

#include "shell/plugin.hpp"

namespace zorvane::shell {

// The way the client's notifications reach the desktop, chosen once, with the
// tray icon that shows them.
enum class NotificationPath {
  balloon,         // the toolkit's own balloon by the tray icon: text as text
  service_plain,   // the desktop's notification service, which shows the body as text
  service_markup,  // the desktop's notification service, which reads the body as markup
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // False when the desktop offers no way to show a notification.
  virtual bool available() const = 0;
  virtual NotificationPath path() const = 0;
  // The summary and body as the path takes them.
  virtual void show(const std::string& summary, const std::string& body) = 0;
};

// `<`, `>` and `&` as entities.
std::string escape_markup(const std::string& text);

struct NotificationText {
  std::string summary;
  std::string body;
};
// What the path is given so that it shows `title` and `body` as the plain texts
// they are: a summary is plain text on every path; the body is escaped exactly
// when the path reads it as markup.
NotificationText notification_text(NotificationPath path, const std::string& title, const std::string& body);

class NotificationPlugin : public Plugin {
 public:
  explicit NotificationPlugin(std::shared_ptr<Notifier> notifier) : notifier_(std::move(notifier)) {}
  std::string name() const override { return "notification"; }
  void handle(PluginCall call) override;

 private:
  std::shared_ptr<Notifier> notifier_;
};

}  // namespace zorvane::shell
