// Baseline for the bridge benchmark: a bare Qt WebEngine window whose page calls
// one web channel object that answers at once, with nothing of the client. Its
// round trip is the floor our bridge stands on.
#include <QApplication>
#include <QFile>
#include <QQuickWindow>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

class Echo : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE QString echo(const QString& text) { return text; }
};

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  // As the client paints without a GPU.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QWebEngineView view;
  view.resize(1280, 720);
  Echo echo;
  QWebChannel channel;
  channel.registerObject(QStringLiteral("echo"), &echo);
  view.page()->setWebChannel(&channel, QWebEngineScript::MainWorld);
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  file.open(QIODevice::ReadOnly);
  QWebEngineScript script;
  script.setSourceCode(QString::fromUtf8(file.readAll()) +
                       "\nnew QWebChannel(qt.webChannelTransport, (c) => { window.echo = c.objects.echo; });");
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  view.page()->scripts().insert(script);
  view.setHtml("<!DOCTYPE html><html><body><p>empty</p></body></html>");
  view.show();
  return app.exec();
}

#include "bare_webchannel.moc"
