// The window under load: what one append to the log costs as the log grows, what the
// log holds in memory, how fast a click on 停止 is served, and the pace of a whole run
// started from the window.
//   window_bench append               cost of one append at 1,000 and at 50,000 entries
//   window_bench append-stock         the same with a stock text editor as the log box
//   window_bench pace                 pace of the last 1,000 of 20,000 appends / the first
//   window_bench memory               memory for 100,000 entries, and per 10,000
//   window_bench stop FOLDER          caption change after a click, 50,000 entries logged
//   window_bench generate FOLDER N    N small GBK files in folders of 100
//   window_bench run FOLDER N         a run from the window; pace of first and last 1,000
//   window_bench floor FOLDER N       the same run with no window at all
// Runs on whatever platform QT_QPA_PLATFORM names (offscreen, or xcb under Xvfb).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QtTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch/run_batch.h"
#include "ui/log_view.h"
#include "ui/main_window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// An entry as a run writes it, about 60 characters.
std::string Entry(int i) {
  static const char* const folders[] = {"/home/用户/笔记/2019", "/data/novels/三体 全集",
                                        "/mnt/archive/subtitles_season_01", "/srv/共享/文档"};
  const std::string path = std::string(folders[i % 4]) + "/第" + std::to_string(i) + "章 notes.txt";
  return (i % 3 == 0 ? "无需修改编码【UTF-8 = UTF-8】：" : "已修改编码【GB18030 >> UTF-8】：") +
         path;
}

// Serves the window's events as the program's own loop does until `done` holds.
// (QTest::qWaitFor sleeps 10 ms between rounds of events, during which a run's call
// into the window would wait.)
template <typename Predicate>
void ServeUntil(Predicate done) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(20);
  if (!done()) loop.exec();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// One append as the run makes it, and the painting it causes.
double TimedAppend(txtenc::ui::MainWindow& window, const std::string& entry) {
  const auto start = Clock::now();
  window.AppendToLog(entry);
  QApplication::processEvents();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void Fill(txtenc::ui::MainWindow& window, int entries) {
  for (int i = 0; i < entries; ++i) {
    window.AppendToLog(Entry(i));
    if (i % 1000 == 0) QApplication::processEvents();
  }
  QApplication::processEvents();
}

// Two windows, one holding 1,000 entries and one 50,000; appends alternate between
// them so that the machine's noise falls on both alike.
int Append() {
  constexpr int kRounds = 500;
  txtenc::ui::MainWindow small;
  txtenc::ui::MainWindow large;
  small.show();
  large.show();
  Fill(small, 1000);
  Fill(large, 50000);
  std::vector<double> atSmall;
  std::vector<double> atLarge;
  for (int i = 0; i < kRounds; ++i) {
    atSmall.push_back(TimedAppend(small, Entry(1000 + i)));
    atLarge.push_back(TimedAppend(large, Entry(50000 + i)));
  }
  const double a = Median(atSmall);
  const double b = Median(atLarge);
  std::printf("append, median of %d: %.1f us at 1,000 entries, %.1f us at 50,000, ratio %.2f\n",
              kRounds, a, b, b / a);
  return 0;
}

// The same, with a stock text editor as the log box, appending the way an edit box
// does (caret to the end, insert without undo); the log is filled in one go, as its
// appends would take too long.
int AppendStock() {
  constexpr int kRounds = 15;
  const auto make = [](int entries) {
    auto* box = new QPlainTextEdit;
    box->resize(344, 152);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    std::string text = txtenc::ui::kLogInitialText;
    for (int i = 0; i < entries; ++i) text += Entry(i);
    box->setPlainText(QString::fromStdString(text));
    box->show();
    QApplication::processEvents();
    return box;
  };
  const auto append = [](QPlainTextEdit* box, const std::string& entry) {
    const auto start = Clock::now();
    QTextCursor cursor = box->textCursor();
    cursor.movePosition(QTextCursor::End);
    box->setTextCursor(cursor);
    box->setUndoRedoEnabled(false);
    box->insertPlainText(QString::fromStdString(entry));
    box->setUndoRedoEnabled(true);
    box->ensureCursorVisible();
    QApplication::processEvents();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  std::unique_ptr<QPlainTextEdit> small(make(1000));
  std::unique_ptr<QPlainTextEdit> large(make(50000));
  std::vector<double> atSmall;
  std::vector<double> atLarge;
  for (int i = 0; i < kRounds; ++i) {
    atSmall.push_back(append(small.get(), Entry(1000 + i)));
    atLarge.push_back(append(large.get(), Entry(50000 + i)));
  }
  const double a = Median(atSmall);
  const double b = Median(atLarge);
  std::printf("stock editor as the log, median of %d: %.1f us at 1,000 entries, %.1f us at "
              "50,000, ratio %.2f\n",
              kRounds, a, b, b / a);
  return 0;
}

// The pace of appending as a run appends, one entry after another with the window
// painting between them: the first 1,000 entries of a log against the last 1,000 of
// 20,000. The two are appended alternately, to a fresh window and to one already
// holding 19,000 entries, so that load from other work on the machine falls on both
// alike; each pace is taken from the median append of its 1,000.
int Pace() {
  constexpr int kEntries = 20000;
  constexpr int kSpan = 1000;
  txtenc::ui::MainWindow fresh;
  txtenc::ui::MainWindow full;
  fresh.show();
  full.show();
  Fill(full, kEntries - kSpan);
  std::vector<double> first;
  std::vector<double> last;
  for (int i = 0; i < kSpan; ++i) {
    first.push_back(TimedAppend(fresh, Entry(i)));
    last.push_back(TimedAppend(full, Entry(kEntries - kSpan + i)));
  }
  const double firstPace = 1e6 / Median(first);
  const double lastPace = 1e6 / Median(last);
  std::printf(
      "pace over %d appends: first 1,000 at %.0f entries/s, last 1,000 at %.0f "
      "entries/s, ratio %.2f\n",
      kEntries, firstPace, lastPace, lastPace / firstPace);
  return 0;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string name = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
  }
  return 0;
}

int Memory() {
  txtenc::ui::MainWindow window;
  window.show();
  QApplication::processEvents();
  const long before = StatusKiB("VmRSS");
  Fill(window, 100000);
  const long after = StatusKiB("VmRSS");
  const auto* log = window.findChild<txtenc::ui::LogView*>(Q("logBox"));
  const double chars = static_cast<double>(log->text().size());
  std::printf(
      "memory: 100,000 entries, %.1f M characters (%.1f MB as UTF-16), %zu lines: "
      "resident grew by %.1f MB, %.2f MB per 10,000 entries\n",
      chars / 1e6, chars * 2 / 1e6, log->LineStarts().size(),
      static_cast<double>(after - before) / 1024, static_cast<double>(after - before) / 10240);
  return 0;
}

int Generate(const std::string& root, int count) {
  // printf '%s' '我们今天去公园散步，天气很好。' | iconv -f UTF-8 -t GBK | xxd -p
  const std::string gbk =
      "\xce\xd2\xc3\xc7\xbd\xf1\xcc\xec\xc8\xa5\xb9\xab\xd4\xb0\xc9\xa2\xb2\xbd\xa3\xac\xcc\xec"
      "\xc6\xf8\xba\xdc\xba\xc3\xa1\xa3";
  for (int i = 0; i < count; ++i) {
    const fs::path folder = fs::path(root) / ("笔记" + std::to_string(i / 100));
    fs::create_directories(folder);
    std::ofstream(folder / ("日记" + std::to_string(i) + ".txt"), std::ios::binary) << gbk;
  }
  return 0;
}

// One GBK file of at least `megabytes` MB, whole lines of the same sentences.
int GenerateLarge(const std::string& root, int megabytes) {
  // printf '%s\n' '我们今天去公园散步，天气很好。' | iconv -f UTF-8 -t GBK | xxd -p
  const std::string line =
      "\xce\xd2\xc3\xc7\xbd\xf1\xcc\xec\xc8\xa5\xb9\xab\xd4\xb0\xc9\xa2\xb2\xbd\xa3\xac\xcc\xec"
      "\xc6\xf8\xba\xdc\xba\xc3\xa1\xa3\n";
  std::string block;
  while (block.size() < (1 << 20)) block += line;
  fs::create_directories(root);
  std::ofstream out(fs::path(root) / "large.txt", std::ios::binary);
  for (int i = 0; i < megabytes; ++i) out << block;
  return out ? 0 : 1;
}

// The window's run over a folder holding large files: the process's peak resident
// memory, and what the run added to what the window held before it, as multiples
// of the largest file.
int Peak(const std::string& root) {
  std::uintmax_t largest = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) largest = std::max(largest, entry.file_size());
  }
  if (largest == 0) return 1;
  txtenc::ui::MainWindow window;
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  window.findChild<QLineEdit*>(Q("folderBox"))->setText(QString::fromStdString(root));
  QApplication::processEvents();
  const long before = StatusKiB("VmRSS");
  QTest::mouseClick(window.findChild<QPushButton*>(Q("startStopButton")), Qt::LeftButton);
  ServeUntil([&] { return !window.IsRunning(); });
  auto* log = window.findChild<txtenc::ui::LogView*>(Q("logBox"));
  if (!log->text().endsWith(Q("修改完毕")) || !log->text().contains(Q("已修改编码"))) return 1;
  const long peak = StatusKiB("VmHWM");
  const double file = static_cast<double>(largest);
  std::printf(
      "peak memory over a %.0f MB GBK file: %.2f times the file for the whole process "
      "(%ld MB); the run added %.2f times the file to the %ld MB the window held\n",
      file / 1048576, static_cast<double>(peak) * 1024 / file, peak / 1024,
      static_cast<double>(peak - before) * 1024 / file, before / 1024);
  return 0;
}

double Seconds(fs::file_time_type t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

int Run(const std::string& root, int count) {
  txtenc::ui::MainWindow window;
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  window.findChild<QLineEdit*>(Q("folderBox"))->setText(QString::fromStdString(root));
  auto* log = window.findChild<txtenc::ui::LogView*>(Q("logBox"));
  QElapsedTimer wall;
  wall.start();
  QTest::mouseClick(window.findChild<QPushButton*>(Q("startStopButton")), Qt::LeftButton);
  ServeUntil([&] { return !window.IsRunning(); });
  const double total = static_cast<double>(wall.elapsed()) / 1000;
  if (!log->text().endsWith(Q("修改完毕"))) return 1;

  std::vector<double> written;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) written.push_back(Seconds(entry.last_write_time()));
  }
  std::sort(written.begin(), written.end());
  if (static_cast<int>(written.size()) != count || count < 2000) return 1;
  const auto pace = [&](std::size_t from) { return 999 / (written[from + 999] - written[from]); };
  const double first = pace(0);
  const double last = pace(written.size() - 1000);
  std::printf(
      "run over %d files: %.1f s, %.1f files/s; first 1,000 at %.1f files/s, "
      "last 1,000 at %.1f files/s (%.2f of the first)\n",
      count, total, count / total, first, last, last / first);
  return 0;
}

// The floor for a run's pace on this machine: the same run with its pauses, on a
// thread of its own, appending to a window that does nothing.
int Floor(const std::string& root, int count) {
  class NoWindow : public txtenc::RunWindow {
   public:
    explicit NoWindow(std::string folder) : folder_(std::move(folder)) {}
    txtenc::RunRequest Request() const {
      return txtenc::RunRequest{folder_, txtenc::Target::kUtf8};
    }
    void AppendLog(const std::string& text) override { last_ = text; }

   private:
    std::string folder_;
    std::string last_;
  };
  NoWindow window(root);
  const auto start = Clock::now();
  std::thread worker([&] { txtenc::RunBatch(window.Request(), window, std::stop_token()); });
  worker.join();
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("floor, the same run with no window: %.1f s, %.1f files/s\n", total, count / total);
  return 0;
}

// Posts a real click to 停止 while a run appends to a log of 50,000 entries, and
// measures how long until the caption has changed.
int Stop(const std::string& root) {
  txtenc::ui::MainWindow window;
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  Fill(window, 50000);
  window.findChild<QLineEdit*>(Q("folderBox"))->setText(QString::fromStdString(root));
  QPushButton* button = window.findChild<QPushButton*>(Q("startStopButton"));
  std::vector<double> latencies;
  for (int round = 0; round < 5; ++round) {
    QTest::mouseClick(button, Qt::LeftButton);  // start
    const auto* log = window.findChild<txtenc::ui::LogView*>(Q("logBox"));
    const qsizetype before = log->text().size();
    ServeUntil([&] { return log->text().size() > before + 2000; });
    const QPoint centre = button->rect().center();
    const auto start = Clock::now();
    QCoreApplication::postEvent(
        button, new QMouseEvent(QEvent::MouseButtonPress, centre, button->mapToGlobal(centre),
                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        button, new QMouseEvent(QEvent::MouseButtonRelease, centre, button->mapToGlobal(centre),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    while (button->text() != Q(txtenc::kStartCaption)) QApplication::processEvents();
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ServeUntil([&] { return !window.IsRunning(); });
  }
  std::printf(
      "stop with 50,000 entries logged: caption changed after %.1f ms (median of 5), "
      "%.1f ms at most\n",
      Median(latencies), *std::max_element(latencies.begin(), latencies.end()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (mode == "generate" && argc >= 4) return Generate(argv[2], std::atoi(argv[3]));
  if (mode == "floor" && argc >= 4) return Floor(argv[2], std::atoi(argv[3]));
  if (mode == "generate-large" && argc >= 4) return GenerateLarge(argv[2], std::atoi(argv[3]));
  QApplication app(argc, argv);
  if (mode == "append") return Append();
  if (mode == "append-stock") return AppendStock();
  if (mode == "memory") return Memory();
  if (mode == "pace") return Pace();
  if (mode == "run" && argc >= 4) return Run(argv[2], std::atoi(argv[3]));
  if (mode == "stop" && argc >= 3) return Stop(argv[2]);
  if (mode == "peak" && argc >= 3) return Peak(argv[2]);
  std::fprintf(stderr,
               "usage: window_bench append | append-stock | pace | memory | stop FOLDER |\n"
               "       generate FOLDER N | run FOLDER N | floor FOLDER N |\n"
               "       generate-large FOLDER MB | peak FOLDER\n");
  return 2;
}
