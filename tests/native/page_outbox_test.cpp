// The order of what the shell sends the page: an answer rides on its call's reply
// only while the call is being handled on the window thread with nothing queued;
// events next to each other reach the page as one batch.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/page_outbox.hpp"

namespace zorvane::shell {
namespace {

struct Window {
  std::vector<std::function<void()>> queue;
  std::vector<std::string> page;     // what reached the page, in order
  std::vector<std::size_t> batches;  // the size of each batch of events
  PageOutbox outbox{[this](std::function<void()> fn) { queue.push_back(std::move(fn)); },
                    [this](std::vector<PageOutbox::Event> events) {
                      batches.push_back(events.size());
                      for (auto& e : events) page.push_back(e.name);
                    }};
  Window() { outbox.set_window_thread(std::this_thread::get_id()); }
  void run_queue() {
    for (std::size_t i = 0; i < queue.size(); ++i) queue[i]();
    queue.clear();
  }
  void event(const std::string& name) { outbox.send_event({name, "null", false}); }
  void answer(const std::shared_ptr<PageOutbox::Call>& call, bool ok, const std::string& json) {
    outbox.answer(call, ok, json, [this](bool ok, std::string json) {
      page.push_back(std::string("answered ") + (ok ? "ok " : "err ") + json);
    });
  }
};

TEST(PageOutbox, AnswerDuringTheCallWithNothingQueuedGoesWithTheReply) {
  Window w;
  auto call = std::make_shared<PageOutbox::Call>();
  w.answer(call, false, "\"no\"");
  auto reply = call->close();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->json, "\"no\"");
  EXPECT_TRUE(w.queue.empty());
}

TEST(PageOutbox, AnEventQueuedBeforeTheAnswerReachesThePageFirst) {
  Window w;
  w.event("earlier");
  auto call = std::make_shared<PageOutbox::Call>();
  w.event("during the call");
  w.answer(call, true, "null");
  EXPECT_FALSE(call->close());
  w.run_queue();
  EXPECT_EQ(w.page, (std::vector<std::string>{"earlier", "during the call", "answered ok null"}));
  // Once the queue has run, the next call's answer may go with its reply again.
  auto next = std::make_shared<PageOutbox::Call>();
  w.answer(next, true, "2");
  EXPECT_TRUE(next->close());
}

TEST(PageOutbox, AnswersAfterTheCallOrFromOtherThreadsAreQueued) {
  Window w;
  auto after = std::make_shared<PageOutbox::Call>();
  EXPECT_FALSE(after->close());
  w.answer(after, true, "\"late\"");

  auto elsewhere = std::make_shared<PageOutbox::Call>();
  std::thread([&] { w.answer(elsewhere, true, "\"task\""); }).join();
  EXPECT_FALSE(elsewhere->close());
  w.run_queue();
  EXPECT_EQ(w.page, (std::vector<std::string>{"answered ok \"late\"", "answered ok \"task\""}));
}

// Events from several threads in one burst take one post and keep the order in which they were sent.
TEST(PageOutbox, ABurstIsOnePostInSendingOrder) {
  Window w;
  w.event("a");
  std::thread([&] {
    for (const char* name : {"b", "c"}) w.event(name);
  }).join();
  EXPECT_EQ(w.queue.size(), 1u);
  w.run_queue();
  w.event("d");
  EXPECT_EQ(w.queue.size(), 1u);
  w.run_queue();
  EXPECT_EQ(w.page, (std::vector<std::string>{"a", "b", "c", "d"}));
}

// Events next to each other are one batch; an answer between them keeps its place
// and splits the batch there.
TEST(PageOutbox, EventsBetweenAnswersAreOneBatchEach) {
  Window w;
  w.event("a");
  w.event("b");
  auto call = std::make_shared<PageOutbox::Call>();
  EXPECT_FALSE(call->close());
  w.answer(call, true, "1");
  std::thread([&] {
    for (const char* name : {"c", "d", "e"}) w.event(name);
  }).join();
  EXPECT_EQ(w.queue.size(), 1u);
  w.run_queue();
  EXPECT_EQ(w.page, (std::vector<std::string>{"a", "b", "answered ok 1", "c", "d", "e"}));
  EXPECT_EQ(w.batches, (std::vector<std::size_t>{2, 3}));
}

}  // namespace
}  // namespace zorvane::shell
