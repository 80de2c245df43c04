#pragma once
// The page's notification service over the desktop's notification area.
#include <memory>
#include <string>

#include "shell/plugin.hpp"

namespace zorvane::shell {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // False when the desktop offers no way to show a notification.
  virtual bool available() const = 0;
  // True when title and body go to a notification server that may read them as
  // markup: they are then sent escaped, so that they show as the plain text they are.
  virtual bool reads_markup() const { return false; }
  virtual void show(const std::string& title, const std::string& body) = 0;
};

// `<`, `>` and `&` as entities.
std::string escape_markup(const std::string& text);

class NotificationPlugin : public Plugin {
 public:
  explicit NotificationPlugin(std::shared_ptr<Notifier> notifier) : notifier_(std::move(notifier)) {}
  std::string name() const override { return "notification"; }
  void handle(PluginCall call) override;

 private:
  std::shared_ptr<Notifier> notifier_;
};

}  // namespace zorvane::shell
