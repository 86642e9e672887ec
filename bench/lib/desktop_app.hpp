// What a benchmark needs to call the desktop's commands as the page does: an
// application handle with no windows over a fresh database, and a reply that
// can be waited for.
#pragma once

#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "corvalent/desktop/commands/invoke.hpp"
#include "corvalent/desktop/state.hpp"

namespace bench {

class BenchApp : public corvalent::app::Handle {
 public:
  explicit BenchApp(std::shared_ptr<corvalent::state::AppState> s) : state_(std::move(s)) {}
  void emit_all(std::string_view, std::string_view) override {}
  std::shared_ptr<corvalent::state::AppState> state() const override { return state_; }
  std::string version() const override { return "1.0.1"; }
  bool window_open(std::string_view) const override { return false; }
  corvalent::Result<void> show_window(std::string_view, std::string_view) override { return {}; }
  void close_window(std::string_view) override {}
  void emit_to(std::string_view, std::string_view, std::string_view) override {}

 private:
  std::shared_ptr<corvalent::state::AppState> state_;
};

class WaitReply : public corvalent::commands::Reply {
 public:
  void resolve(std::string json) override { settle(true, std::move(json)); }
  void reject(std::string json) override { settle(false, std::move(json)); }
  std::pair<bool, std::string> wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
    return {ok_, json_};
  }

 private:
  void settle(bool ok, std::string json) {
    std::lock_guard lock(mu_);
    ok_ = ok;
    json_ = std::move(json);
    done_ = true;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool ok_ = false;
  std::string json_;
};

// A new application state over a database in a fresh temporary folder.
inline std::shared_ptr<BenchApp> new_app(corvalent::state::AppState::Clock clock = {}) {
  std::string tmpl = "/tmp/corvalent-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::exit(1);
  std::string db = tmpl + "/corvalent.db";
  auto recent = corvalent::recent::Recent::open(db);
  auto store = corvalent::store::Store::open(db);
  if (!recent || !store) std::exit(1);
  return std::make_shared<BenchApp>(std::make_shared<corvalent::state::AppState>(
      std::move(*recent), std::move(*store), std::move(clock)));
}

// Runs a command to its reply; the reply's JSON. A refused call ends the run.
inline std::string call(const std::shared_ptr<BenchApp>& app, const std::string& name,
                        corvalent::commands::Json args) {
  auto reply = std::make_shared<WaitReply>();
  corvalent::commands::Request req{
      .name = name, .args = std::move(args), .window = "main", .app = app, .reply = reply};
  if (!corvalent::commands::invoke_handler(req)) std::exit(1);
  auto [ok, json] = reply->wait();
  if (!ok) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), json.c_str());
    std::exit(1);
  }
  return json;
}

}  // namespace bench
