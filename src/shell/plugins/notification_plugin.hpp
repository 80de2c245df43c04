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
  virtual void show(const std::string& title, const std::string& body) = 0;
};

class NotificationPlugin : public Plugin {
 public:
  explicit NotificationPlugin(std::shared_ptr<Notifier> notifier) : notifier_(std::move(notifier)) {}
  std::string name() const override { return "notification"; }
  void handle(PluginCall call) override;

 private:
  std::shared_ptr<Notifier> notifier_;
};

}  // namespace zorvane::shell
