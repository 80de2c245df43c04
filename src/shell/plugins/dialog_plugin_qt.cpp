/*
 * Answers the "save" operation by opening a Qt file dialog and returning at once; when the dialog
 * finishes, its handler records the chosen path in chosen_ and answers with it, or with null on
 * cancel.
 */
#include "shell/plugins/dialog_plugin_qt.hpp"

#include <QFileDialog>
#include <QStandardPaths>

#include "shell/plugins/plugin_args.hpp"
#include "shell/shell_qt.hpp"

namespace zorvane::shell {

void DialogPlugin::handle(PluginCall call) {
  if (call.operation != "save") return call.responder.reject("dialog." + call.operation + " is not supported");

  auto* dialog = new QFileDialog(shell_.main_window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  if (auto title = string_option(call, "title")) dialog->setWindowTitle(QString::fromStdString(*title));
  QString suggested = QString::fromStdString(string_option(call, "defaultPath").value_or(""));
  // "/home/u/a.txt" opens /home/u with a.txt filled in; "a.txt" is offered in the download folder;
  // a missing path counts as relative and offers no name.
  if (QFileInfo(suggested).isAbsolute()) {
    dialog->setDirectory(QFileInfo(suggested).absolutePath());
    dialog->selectFile(QFileInfo(suggested).fileName());
  } else {
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    if (!suggested.isEmpty()) dialog->selectFile(suggested);
  }
  // Not modal to the event loop: the answer comes when the user is done.
  QObject::connect(dialog, &QFileDialog::finished, dialog,
                   [dialog, chosen = chosen_, responder = call.responder](int result) {
                     QStringList files = dialog->selectedFiles();
                     if (result != QDialog::Accepted || files.isEmpty()) return responder.resolve(nullptr);
                     std::string path = files.front().toStdString();
                     // Recorded before the answer, so the path is already there when the page acts
                     // on it.
                     chosen->add(path);
                     responder.resolve(path);
                   });
  dialog->open();
}

}  // namespace zorvane::shell
