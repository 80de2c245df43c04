// The events' batch for the page: every event's name, id and marked payload, in
// order, the payload decoded from UTF-8 exactly as QString::fromUtf8 decodes it
// (replacement characters for what is not UTF-8 included).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/event_batch_qt.hpp"

namespace zorvane::shell {
namespace {

QString expected_payload(const PageOutbox::Event& e) {
  return QString(e.text ? u't' : u'j') + QString::fromUtf8(e.payload.data(), static_cast<qsizetype>(e.payload.size()));
}

TEST(EventBatch, EachEventsNameIdAndPayloadAsTheyCame) {
  const std::vector<std::string> payloads = {
      R"({"type":"presence","payload":{"user_id":7,"status":"idle"}})",
      "",
      "caf\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80 end",  // two-, three- and four-byte sequences
      "\xff lone byte, \xc3 cut sequence",
      "overlong \xc0\xaf and surrogate \xed\xa0\x80 halves",
      "truncated at the end \xf0\x9f\x98",
      std::string("a\0b", 3),
      std::string(70'000, 'x') + "\xe2\x82\xac",
  };
  const std::vector<std::string> names = {"ws-message", "ws-message", "ws-state", "ws-message", "cert-tofu"};
  std::vector<PageOutbox::Event> events;
  for (std::size_t i = 0; i < payloads.size() * names.size(); i++)
    events.push_back({names[i % names.size()], payloads[i % payloads.size()], i % 3 != 0});

  int next_id = 41;
  QStringList batch = event_batch(events, next_id);

  ASSERT_EQ(batch.size(), static_cast<qsizetype>(events.size() * 3));
  for (std::size_t i = 0; i < events.size(); i++) {
    auto at = static_cast<qsizetype>(i * 3);
    SCOPED_TRACE(i);
    EXPECT_EQ(batch[at], QString::fromStdString(events[i].name));
    EXPECT_EQ(batch[at + 1], QString::number(41 + static_cast<int>(i)));
    EXPECT_EQ(batch[at + 2], expected_payload(events[i]));
  }
  EXPECT_EQ(next_id, 41 + static_cast<int>(events.size()));
  EXPECT_TRUE(event_batch({}, next_id).isEmpty());
}

}  // namespace
}  // namespace zorvane::shell
