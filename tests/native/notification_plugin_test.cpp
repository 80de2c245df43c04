// What reaches the desktop per path: a summary is plain text everywhere, and the
// body is escaped exactly where the path reads it as markup, so that a message
// shows as the text it is.
#include <gtest/gtest.h>

#include "command_call.hpp"
#include "shell/plugins/notification_plugin.hpp"

using namespace zorvane;

namespace {

using shell::NotificationPath;

class RecordingNotifier : public shell::Notifier {
 public:
  explicit RecordingNotifier(NotificationPath path) : path_(path) {}
  bool available() const override { return true; }
  NotificationPath path() const override { return path_; }
  void show(const std::string& summary, const std::string& body) override { shown.emplace_back(summary, body); }
  std::vector<std::pair<std::string, std::string>> shown;

 private:
  NotificationPath path_;
};

TEST(NotificationPlugin, TextReachesEachPathAsPlainText) {
  struct Case {
    NotificationPath path;
    const char* title;
    const char* body;
    const char* sent_body;
  };
  const Case cases[] = {
      {NotificationPath::service_markup, "R&D <team>", "<a href=\"https://x\">see</a> & more",
       "&lt;a href=\"https://x\"&gt;see&lt;/a&gt; &amp; more"},
      {NotificationPath::service_markup, "Tom &amp; Jerry", "1 < 2 > 0 &amp;", "1 &lt; 2 &gt; 0 &amp;amp;"},
      {NotificationPath::service_markup, "plain", "", ""},
      {NotificationPath::service_plain, "R&D <team>", "<b>a</b> & b", "<b>a</b> & b"},
      {NotificationPath::balloon, "R&D <team>", "<b>a</b> & b", "<b>a</b> & b"},
  };
  for (const Case& c : cases) {
    auto notifier = std::make_shared<RecordingNotifier>(c.path);
    shell::NotificationPlugin plugin(notifier);
    auto a = testing::call_plugin(plugin, "notify", Json{{"options", {{"title", c.title}, {"body", c.body}}}}, {});
    ASSERT_TRUE(a.ok) << c.title << ": " << a.value;
    ASSERT_EQ(notifier->shown.size(), 1u);
    EXPECT_EQ(notifier->shown[0].first, c.title);  // a summary is never markup
    EXPECT_EQ(notifier->shown[0].second, c.sent_body) << static_cast<int>(c.path);
  }
}

}  // namespace
