// The window for tests/ui/screen_reader.py: shown as the program shows it; each
// line read from standard input is appended to the log as an entry, and end of
// input closes the window.
#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "ui/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  txtenc::ui::MainWindow window;
  window.show();
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[4096];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      input.setEnabled(false);
      app.quit();
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      window.AppendToLog(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  });
  return app.exec();
}
