// What reaches the desktop's notification service: a server that reads markup
// gets the title and body escaped, so that a message shows as the text it is.
#include <gtest/gtest.h>

#include "command_call.hpp"
#include "shell/plugins/notification_plugin.hpp"

using namespace zorvane;

namespace {

class RecordingNotifier : public shell::Notifier {
 public:
  explicit RecordingNotifier(bool markup) : markup_(markup) {}
  bool available() const override { return true; }
  bool reads_markup() const override { return markup_; }
  void show(const std::string& title, const std::string& body) override { shown.emplace_back(title, body); }
  std::vector<std::pair<std::string, std::string>> shown;

 private:
  bool markup_;
};

TEST(NotificationPlugin, TextReachesTheServiceAsPlainText) {
  struct Case {
    bool markup;
    const char* title;
    const char* body;
    const char* sent_title;
    const char* sent_body;
  };
  const Case cases[] = {
      {true, "<b>Ann</b>", "<a href=\"https://x\">see</a> & more", "&lt;b&gt;Ann&lt;/b&gt;",
       "&lt;a href=\"https://x\"&gt;see&lt;/a&gt; &amp; more"},
      {true, "Tom &amp; Jerry", "1 < 2 > 0", "Tom &amp;amp; Jerry", "1 &lt; 2 &gt; 0"},
      {true, "plain", "", "plain", ""},
      {false, "<b>Ann</b>", "a & b", "<b>Ann</b>", "a & b"},  // a service that shows text as text
  };
  for (const Case& c : cases) {
    auto notifier = std::make_shared<RecordingNotifier>(c.markup);
    shell::NotificationPlugin plugin(notifier);
    auto a = testing::call_plugin(plugin, "notify", Json{{"options", {{"title", c.title}, {"body", c.body}}}}, {});
    ASSERT_TRUE(a.ok) << c.title << ": " << a.value;
    ASSERT_EQ(notifier->shown.size(), 1u);
    EXPECT_EQ(notifier->shown[0].first, c.sent_title);
    EXPECT_EQ(notifier->shown[0].second, c.sent_body);
  }
}

}  // namespace
