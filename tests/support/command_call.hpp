#pragma once
// Calls a row of a command table, or an operation of a plugin, as the bridge does,
// and waits for its one answer.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "shell/app_handle.hpp"
#include "shell/command_table.hpp"
#include "shell/plugin.hpp"
#include "wait_limit.hpp"

namespace testing {

struct CommandAnswer {
  bool ok = false;
  zorvane::Json value;
  bool operator==(const CommandAnswer&) const = default;
};

inline void PrintTo(const CommandAnswer& a, std::ostream* os) { *os << (a.ok ? "ok: " : "error: ") << a.value.dump(); }

// Dispatches the call and returns at once, as the bridge does; the answer arrives
// in the future. A row that is not in the table fails the test and gives no future.
inline std::optional<std::future<CommandAnswer>> start_command(zorvane::shell::AppHandle& app,
                                                               const zorvane::shell::CommandTable& table,
                                                               const std::string& name,
                                                               zorvane::Json args = zorvane::Json::object()) {
  auto answer = std::make_shared<std::promise<CommandAnswer>>();
  auto future = answer->get_future();
  zorvane::shell::Invocation inv;
  inv.command = name;
  inv.args = std::move(args);
  inv.responder = zorvane::shell::Responder([answer](bool ok, zorvane::Json v) {
    answer->set_value({ok, std::move(v)});
  });
  if (!zorvane::shell::dispatch_command(std::move(inv), app, table)) {
    ADD_FAILURE() << name << " is not in the table";
    return std::nullopt;
  }
  return future;
}

// A row that is not in the table, or that does not answer within `timeout`, fails
// the test and gives an error with no value.
inline CommandAnswer call_command(zorvane::shell::AppHandle& app, const zorvane::shell::CommandTable& table,
                                  const std::string& name, zorvane::Json args = zorvane::Json::object(),
                                  std::chrono::milliseconds timeout = kWaitLimit) {
  auto started = start_command(app, table, name, std::move(args));
  if (!started) return {};
  auto& future = *started;
  if (future.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << name << " gave no answer";
    return {};
  }
  return future.get();
}

// The answer arrives in the future, for tests that look at a call while it is pending.
inline std::future<CommandAnswer> start_plugin_call(zorvane::shell::Plugin& plugin, std::string operation,
                                                    zorvane::Json args, zorvane::shell::Scope scope = {}) {
  auto answer = std::make_shared<std::promise<CommandAnswer>>();
  auto future = answer->get_future();
  plugin.handle({std::move(operation), std::move(args), std::move(scope), nullptr,
                 zorvane::shell::Responder([answer](bool ok, zorvane::Json v) {
                   answer->set_value({ok, std::move(v)});
                 })});
  return future;
}

// An operation that does not answer within `timeout` fails the test and gives an error with no value.
inline CommandAnswer call_plugin(zorvane::shell::Plugin& plugin, std::string operation, zorvane::Json args,
                                 zorvane::shell::Scope scope = {}, std::chrono::milliseconds timeout = kWaitLimit) {
  auto future = start_plugin_call(plugin, operation, std::move(args), std::move(scope));
  if (future.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << operation << " gave no answer";
    return {};
  }
  return future.get();
}

}  // namespace testing
