#pragma once
// One call of the page: a command name, its arguments and the channel that takes
// exactly one answer.
#include <functional>
#include <memory>
#include <string>

#include "shell/json.hpp"

namespace zorvane::shell {

// The window of the calling view, as commands that take `window` see it.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual std::string label() const = 0;
  // False when the calling view is not the only view of its window.
  virtual bool is_sole_view() const { return true; }
  virtual void open_devtools() = 0;
};

class Responder {
 public:
  using Fn = std::function<void(bool ok, Json value)>;
  explicit Responder(Fn fn) : fn_(std::make_shared<Fn>(std::move(fn))) {}
  // Only the first answer counts; later ones are dropped.
  void resolve(Json value) const { answer(true, std::move(value)); }
  void reject(std::string error) const { answer(false, Json(std::move(error))); }
  void answer(bool ok, Json value) const {
    if (auto fn = std::atomic_exchange(&fn_, std::shared_ptr<Fn>())) (*fn)(ok, std::move(value));
  }

 private:
  mutable std::shared_ptr<Fn> fn_;
};

struct Invocation {
  std::string command;
  Json args = Json::object();
  bool bytes_payload = false;  // the call carried raw bytes instead of JSON arguments
  std::shared_ptr<WindowHandle> window;
  Responder responder{[](bool, Json) {}};
};

}  // namespace zorvane::shell
