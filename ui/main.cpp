// txtenc-gui: start-up. The terminal's questions (--help, --version) first, then
// the translations, the window, centred, and its loop.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QScreen>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "ui/main_window.h"
#include "ui/translations.h"

namespace {

constexpr const char* kUsage =
    "usage: txtenc-gui [--help | --version]\n"
    "\n"
    "Opens the window that converts every *.txt file below a folder to UTF-8 or GBK.\n"
    "The same conversion on the command line: txtenc --help\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "\n"
    "Qt's own options, such as -platform offscreen, are passed on to Qt.\n"
    "Exit status: 0 when the window was closed, 1 when no display could be opened.\n";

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

// --help and --version are answered on the terminal, before any display is needed.
// Returns the exit status, or -1 when the window is to be opened.
int AnswerOnTerminal(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
    } else if (arg == "--version" || arg == "-V") {
      std::printf("txtenc-gui %s\n", TXTENC_VERSION);
    } else {
      continue;
    }
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    // A help that cannot be shown is said once, not lost (a closed pipe is no news).
    if (const int error = errno; error != EPIPE) {
      std::fprintf(stderr, "txtenc-gui: cannot write to standard output: %s\n",
                   std::strerror(error));
    }
    return 1;
  }
  return -1;
}

// While Qt reaches for the window system, its messages are held back. Without a
// display Qt would explain at length over several lines and then abort with a core
// dump; instead the user gets one line and exit status 1. Once the window system is
// reached, the held messages go on to Qt's own handler as they were.
struct HeldMessage {
  QtMsgType type;
  const char* category;
  QString text;
};
std::vector<HeldMessage>* heldMessages = nullptr;
constexpr const char* kTryCli = "; the command line is txtenc";

void HoldStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    heldMessages->push_back({type, context.category, text});
    return;
  }
  const auto set = [](const char* name) -> const char* {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
  };
  if (const char* platform = set("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "txtenc-gui: cannot open the window on Qt's platform '%s'%s\n", platform,
                 kTryCli);
  } else if (const char* display = set("DISPLAY") ? set("DISPLAY") : set("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "txtenc-gui: cannot open the window on the display '%s'%s\n", display,
                 kTryCli);
  } else {
    std::fprintf(
        stderr,
        "txtenc-gui: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)%s\n",
        kTryCli);
  }
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = AnswerOnTerminal(argc, argv); status >= 0) return status;
  // Started without a standard stream (from a launcher that closed it), the window
  // must not let a file it opens take that number: the library's warnings to
  // standard error would be written into it.
  txtenc::platform::FillClosedStandardStreams();

  std::vector<HeldMessage> held;
  heldMessages = &held;
  const QtMessageHandler qtHandler = qInstallMessageHandler(HoldStartupMessage);
  QApplication app(argc, argv);
  qInstallMessageHandler(qtHandler);
  for (const HeldMessage& m : held) {
    qtHandler(m.type, QMessageLogContext(nullptr, 0, nullptr, m.category), m.text);
  }
  heldMessages = nullptr;

  // Ties the window to its desktop entry (taskbar grouping, the icon on Wayland).
  QGuiApplication::setDesktopFileName(QStringLiteral("txtenc"));
  QApplication::setWindowIcon(ProgramIcon());
  txtenc::ui::InstallTranslations(app);
  txtenc::ui::MainWindow window;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  window.move(screen.center() - window.rect().center());
  window.show();
  return app.exec();
}
