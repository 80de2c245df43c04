// Baseline for the busy-server benchmark: a bare Qt WebEngine window painted as
// the client paints without a GPU (the software scene graph), with nothing of the
// client. The benchmark puts a plain page into it that opens the service's
// WebSocket itself; the stand-in's self-signed certificate is accepted for
// loopback hosts only.
#include <QApplication>
#include <QQuickWindow>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QWebEngineView view;
  view.resize(1280, 800);
  QObject::connect(view.page(), &QWebEnginePage::certificateError, [](const QWebEngineCertificateError& error) {
    const QString host = error.url().host();
    QWebEngineCertificateError decision = error;
    if (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1"))
      decision.acceptCertificate();
    else
      decision.rejectCertificate();
  });
  view.setHtml("<!DOCTYPE html><html><body></body></html>");
  view.show();
  // The client's window takes the focus once signed in; so does this one, so the
  // page's focused field blinks its caret as the client's composer does.
  QTimer::singleShot(0, &view, [&view] { view.activateWindow(); });
  return app.exec();
}
