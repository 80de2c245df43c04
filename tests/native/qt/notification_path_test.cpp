// What reaches the desktop's notification service through the real tray icon, per
// path, on a display and a session bus of the test's own: stand-ins of the status
// notifier watcher and of the notification service answer on the bus as the
// desktop's would, and the service records what it is asked to show.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QThread>

#include <mutex>

#include <gtest/gtest.h>

#include "shell/plugins/notification_plugin.hpp"
#include "shell/plugins/service_plugins_qt.hpp"
#include "xvfb.hpp"

namespace zorvane::shell {
namespace {

// The fixture claims this name for each test, while the watcher's name below is claimed only
// inside the test that wants a tray host. That difference is what separates the two paths under
// test.
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// Answers the notification service's calls; keeps the summary and body of each
// Notify. Lives on a thread of its own, as a desktop's service is another process:
// the client's blocking calls must find it answering.
class NotificationService : public QDBusVirtualObject {
 public:
  // Sets what GetCapabilities answers from now on. The test thread calls this while the desktop
  // thread answers, hence the lock, and it has to come before make_tray_icon for the new list to
  // show in that icon's path.
  void offer(QStringList capabilities) {
    std::lock_guard lock(mutex_);
    capabilities_ = std::move(capabilities);
  }
  // Returns a copy taken under the lock, so the caller can count and compare while the desktop
  // thread appends.
  std::vector<std::pair<std::string, std::string>> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
    std::lock_guard lock(mutex_);
    const QString member = message.member();
    if (member == QStringLiteral("GetCapabilities")) return bus.send(message.createReply(QVariant(capabilities_)));
    // Notify carries the application name, replaced id, icon, summary and body in that order, so
    // indices 3 and 4 are the two texts. The size check protects those indices; a shorter Notify
    // falls through to the error reply.
    if (member == QStringLiteral("Notify") && message.arguments().size() >= 5) {
      shown_.emplace_back(message.arguments()[3].toString().toStdString(),
                          message.arguments()[4].toString().toStdString());
      // The id is the count after the append, so the first notification gets 1 and none gets 0.
      return bus.send(message.createReply(QVariant::fromValue(uint(shown_.size()))));
    }
    if (member == QStringLiteral("GetServerInformation")) {
      QDBusMessage reply = message.createReply();
      reply << QStringLiteral("stand-in") << QStringLiteral("test") << QStringLiteral("1") << QStringLiteral("1.2");
      return bus.send(reply);
    }
    // Even an unsupported call is answered, so a blocking client gets an error at once instead of
    // waiting for its timeout.
    return bus.send(message.createErrorReply(QDBusError::UnknownMethod, member));
  }

 private:
  mutable std::mutex mutex_;
  QStringList capabilities_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

// A watcher with a host: takes every item, answers every property with true.
class Watcher : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierWatcher\">"
        "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
        "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
        "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
        "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
        "</interface>");
  }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
    if (message.member() == QStringLiteral("Introspect"))
      return bus.send(message.createReply(QStringLiteral("<node>") + introspect({}) + QStringLiteral("</node>")));
    if (message.member() == QStringLiteral("Get"))
      return bus.send(message.createReply(QVariant::fromValue(QDBusVariant(true))));
    // Registrations get an empty reply and nothing is recorded; the client only needs to see the
    // call succeed.
    return bus.send(message.createReply());
  }
};

class NotificationPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before the application or the thread is started.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus of its own";
    // Qt reads the platform when the application object is constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "xcb");
    app = std::make_unique<QApplication>(argc, argv);
    desktop_thread.start();
    // Both objects move before they are registered, so that bus calls are delivered on the desktop
    // thread and are answered even while the test thread blocks.
    service.moveToThread(&desktop_thread);
    watcher.moveToThread(&desktop_thread);
    desktop = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("desktop"));
    ASSERT_TRUE(desktop.isConnected());
    ASSERT_TRUE(desktop.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &service));
    ASSERT_TRUE(desktop.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher));
    // The name is claimed after its object is registered, so whoever finds the name also finds
    // something to answer.
    ASSERT_TRUE(desktop.registerService(kNotifications));
  }
  void TearDown() override {
    desktop.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    desktop.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
    desktop_thread.quit();
    desktop_thread.wait();
    app.reset();
  }

  // Shows the notification as the notification service's plugin does on this path.
  void notify(const TrayIcon& tray, const std::string& title, const std::string& body) {
    NotificationText text = notification_text(tray.path, title, body);
    tray.icon->showMessage(QString::fromStdString(text.summary), QString::fromStdString(text.body));
  }
  // Waits until the service has recorded `count` notifications in total, not `count` new ones. It
  // keeps the test thread's event loop turning, in rounds of at most about 20 ms, and gives up
  // after 5 seconds; the final check still accepts one that arrived in the last round.
  bool wait_shown(std::size_t count) {
    QElapsedTimer timer;
    timer.start();
    while (service.shown().size() < count && timer.elapsed() < 5000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    return service.shown().size() >= count;
  }

  ::testing::Xvfb display;
  // QApplication keeps references to argc and argv, so they are members that outlive it.
  int argc = 1;
  char name[5] = "test";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> app;
  // A placeholder with no bus behind it, as the type has no default constructor; SetUp assigns the
  // real connection.
  QDBusConnection desktop{QString()};
  QThread desktop_thread;
  NotificationService service;
  Watcher watcher;
};

// The same title and body go down both service paths. The summary must arrive unchanged each time,
// while the body is escaped only if the service offers "body-markup", because only then would
// "<b>" be read as a tag.
TEST_F(NotificationPathTest, TheServiceGetsTheSummaryAsTextAndTheBodyAsItReadsIt) {
  ASSERT_TRUE(desktop.registerService(kWatcher));
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::blue);
  const struct {
    QStringList capabilities;
    NotificationPath path;
    const char* body;
  } cases[] = {
      {{"body", "body-markup"}, NotificationPath::service_markup, "&lt;b&gt;Ann&lt;/b&gt; &amp; co"},
      {{"body"}, NotificationPath::service_plain, "<b>Ann</b> & co"},
  };
  for (const auto& c : cases) {
    service.offer(c.capabilities);
    TrayIcon tray = make_tray_icon();
    EXPECT_EQ(tray.path, c.path);
    tray.icon->setIcon(QIcon(pixmap));
    tray.icon->show();
    // The record grows across the cases, so the second case starts at 1 and waits for 2.
    std::size_t before = service.shown().size();
    notify(tray, "R&D <team>", "<b>Ann</b> & co");
    ASSERT_TRUE(wait_shown(before + 1)) << c.body;
    EXPECT_EQ(service.shown().back().first, "R&D <team>");
    EXPECT_EQ(service.shown().back().second, c.body);
    // The icon is a raw pointer that the test deletes, while the application still exists; the
    // next case makes a new one for its own capabilities.
    delete tray.icon;
  }
}

// The capabilities equal those of the markup case above, so the missing watcher name alone must
// lead to the balloon.
TEST_F(NotificationPathTest, WithoutAWatcherTheIconsOwnBalloonIsThePath) {
  service.offer({"body", "body-markup"});
  TrayIcon tray = make_tray_icon();
  EXPECT_EQ(tray.path, NotificationPath::balloon);
  delete tray.icon;
}

}  // namespace
}  // namespace zorvane::shell
