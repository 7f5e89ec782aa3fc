#include "ui/folder_picker.h"

#include <QFileDialog>
#include <QString>

namespace txtenc::ui {

std::string PickFolder(QWidget* owner) {
  // One folder, no start folder, no file types; the desktop chooses where it opens.
  const QString chosen = QFileDialog::getExistingDirectory(owner, QString(), QString());
  return chosen.isEmpty() ? std::string() : chosen.toStdString();
}

}  // namespace txtenc::ui
