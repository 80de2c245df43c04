#pragma once
// Shell services that need no display: application information and events.
#include <atomic>
#include <memory>

#include "shell/plugin.hpp"

namespace zorvane::shell {

struct AppConfig;

class AppInfoPlugin : public Plugin {
 public:
  explicit AppInfoPlugin(const AppConfig& config) : config_(config) {}
  std::string name() const override { return "app"; }
  void handle(PluginCall call) override;

 private:
  const AppConfig& config_;
};

class AppHandle;

// The native side of the page's listen/unlisten: hands out listener ids. Every
// event goes to the page, which delivers it to its own listeners. emit sends an
// event of the page's to every window, as native events go.
class EventPlugin : public Plugin {
 public:
  explicit EventPlugin(AppHandle& app) : app_(app) {}
  std::string name() const override { return "event"; }
  void handle(PluginCall call) override;

 private:
  AppHandle& app_;
  std::atomic<long long> next_id_{1};
};

// Stands in for a service this build does not have yet.
class UnavailablePlugin : public Plugin {
 public:
  explicit UnavailablePlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  void handle(PluginCall call) override {
    call.responder.reject("the " + name_ + " service is not available in this build");
  }

 private:
  std::string name_;
};

}  // namespace zorvane::shell
