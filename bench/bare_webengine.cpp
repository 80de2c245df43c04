// Baseline for the start-up benchmark: a bare Qt WebEngine window showing an
// empty page, with nothing of the client.
#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  view.resize(1280, 720);
  view.setHtml("<!DOCTYPE html><html><body><p>empty</p></body></html>");
  view.show();
  return app.exec();
}
