// txtenc-gui: start-up. Settings first, then the window, centred, then its loop.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QScreen>

#include "ui/main_window.h"
#include "ui/process_settings.h"
#include "ui/translations.h"

namespace {

// The hicolor icons shipped with the program, relative to the executable's folder;
// the build tree has them at the same place as an installed system.
constexpr const char* kIconFolder = "../share/icons/hicolor";

// The icon theme's icon when the theme has one, else the shipped PNG files.
QIcon ProgramIcon() {
  QIcon icon = QIcon::fromTheme(QStringLiteral("txtenc"));
  if (!icon.isNull()) return icon;
  const QDir folder(QDir(QCoreApplication::applicationDirPath()).filePath(kIconFolder));
  for (const QString& size : folder.entryList({QStringLiteral("*x*")}, QDir::Dirs)) {
    const QString png = folder.filePath(size + QStringLiteral("/apps/txtenc.png"));
    if (QFileInfo::exists(png)) icon.addFile(png);
  }
  return icon;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Ties the window to its desktop entry (taskbar grouping, the icon on Wayland).
  QGuiApplication::setDesktopFileName(QStringLiteral("txtenc"));
  QApplication::setWindowIcon(ProgramIcon());
  txtenc::ui::InitProcessSettings();
  txtenc::ui::InstallTranslations(app);
  txtenc::ui::MainWindow window;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  window.move(screen.center() - window.rect().center());
  window.show();
  return app.exec();
}
