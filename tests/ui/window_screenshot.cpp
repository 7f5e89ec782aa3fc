// Shows the window on a real display (the test script starts Xvfb, and sets the
// scale factor or font DPI of the case), runs it over a small sample tree the way a
// user would, saves what the display shows, and checks that every control is whole:
// placed where the form says in device-independent pixels, inside the window, with
// its caption fitting, and with its border actually on the screen.
//   window_screenshot OUTPUT_FILE   (run from an empty working folder)
// Prints each fault found and exits 1 if there is any.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest/QtTest>
#include <cstdio>
#include <fstream>
#include <string>

#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui/translations.h"

namespace {

int g_faults = 0;

void Fault(const QString& what) {
  std::fprintf(stderr, "FAULT: %s\n", what.toUtf8().constData());
  ++g_faults;
}

void Write(const std::string& path, const std::string& bytes) {
  QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
  std::ofstream(path, std::ios::binary) << bytes;
}

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

struct Control {
  const char* name;
  QRect geometry;
};

// The form, in device-independent pixels of the client area.
const Control kControls[] = {
    {"folderLabel", {16, 16, 56, 32}},          {"folderBox", {80, 8, 296, 40}},
    {"browseButton", {384, 8, 72, 48}},          {"targetLabel", {8, 72, 136, 32}},
    {"utf8Option", {155, 73, 64, 24}},   {"gbkOption", {231, 72, 104, 24}},
    {"startStopButton", {368, 72, 104, 40}},        {"logBox", {8, 112, 344, 152}},
    {"makerLink", {360, 152, 128, 32}},
};

// Whether the caption of `widget` fits inside it, as its style would draw it.
bool CaptionFits(QWidget* widget, QString* why) {
  const QSize size = widget->size();
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    const int needed =
        label->wordWrap() ? label->heightForWidth(size.width()) : label->sizeHint().height();
    const int width = label->wordWrap() ? 0 : label->sizeHint().width();
    *why = QStringLiteral("needs %1 x %2").arg(width).arg(needed);
    return needed <= size.height() && width <= size.width();
  }
  if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
    const QSize hint = radio->sizeHint();
    *why = QStringLiteral("needs %1 x %2").arg(hint.width()).arg(hint.height());
    return hint.width() <= size.width() && hint.height() <= size.height();
  }
  if (auto* button = qobject_cast<QPushButton*>(widget)) {
    QStyleOptionButton option;
    option.initFrom(button);
    const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
    const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
    const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    const QSize needed(text.width() + margin + 2 * frame, text.height() + 2 * frame);
    *why = QStringLiteral("needs %1 x %2").arg(needed.width()).arg(needed.height());
    return needed.width() <= size.width() && needed.height() <= size.height();
  }
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    const QSize hint = edit->minimumSizeHint();
    *why = QStringLiteral("needs height %1").arg(hint.height());
    return hint.height() <= size.height();
  }
  return true;
}

// Whether a pixel stands out from the window's background (a drawn border does).
bool Drawn(const QImage& image, int x, int y, QColor background) {
  if (!image.rect().contains(x, y)) return false;
  const QColor c = image.pixelColor(x, y);
  return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
             std::abs(c.blue() - background.blue()) >
         24;
}

// Every edge of `rect` (device pixels) shows as a drawn line within its outermost two
// pixels, on at least 90% of its length. A border that the window cuts off, or that
// rounding leaves undrawn, fails here.
void CheckBorder(const QImage& image, const QRect& rect, QColor background, const char* name) {
  struct Edge {
    const char* side;
    bool vertical;
    int fixed, inward;
  };
  const Edge edges[] = {{"left", true, rect.left(), 1},
                        {"right", true, rect.right(), -1},
                        {"top", false, rect.top(), 1},
                        {"bottom", false, rect.bottom(), -1}};
  for (const Edge& e : edges) {
    const int from = (e.vertical ? rect.top() : rect.left()) + 3;
    const int to = (e.vertical ? rect.bottom() : rect.right()) - 3;
    int drawn = 0;
    for (int i = from; i <= to; ++i) {
      bool any = false;
      for (int d = 0; d < 2 && !any; ++d) {
        const int x = e.vertical ? e.fixed + d * e.inward : i;
        const int y = e.vertical ? i : e.fixed + d * e.inward;
        any = Drawn(image, x, y, background);
      }
      drawn += any ? 1 : 0;
    }
    if (drawn * 10 < (to - from + 1) * 9) {
      Fault(QStringLiteral("%1: %2 border drawn on %3 of %4 pixels")
                .arg(Q(name), Q(e.side))
                .arg(drawn)
                .arg(to - from + 1));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_screenshot OUTPUT_FILE\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  // A folder as our users keep them: notes in GBK, a novel in UTF-8, subtitles, and
  // a diary from an old archive whose name is in GBK (日记.txt).
  // printf '今天天气很好。' | iconv -f UTF-8 -t GBK
  Write("示例/笔记/日记.txt", "\xbd\xf1\xcc\xec\xcc\xec\xc6\xf8\xba\xdc\xba\xc3\xa1\xa3");
  Write("示例/小说/第一章.txt", "\xEF\xBB\xBF第一章 开端");
  Write("示例/字幕/电影.txt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
  Write("示例/旧档/\xc8\xd5\xbc\xc7.txt", "\xbd\xf1\xcc\xec");

  txtenc::ui::InstallTranslations(app);
  txtenc::ui::MainWindow window;
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  window.findChild<QLineEdit*>(Q("folderBox"))->setText(Q("示例"));
  QTest::mouseClick(window.findChild<QPushButton*>(Q("startStopButton")), Qt::LeftButton);
  auto* log = window.findChild<txtenc::ui::LogView*>(Q("logBox"));
  if (!QTest::qWaitFor([&] { return !window.IsRunning(); }, 30000)) return 1;
  if (!log->text().endsWith(Q("修改完毕"))) Fault(Q("the run did not finish"));
  if (!log->text().contains(Q("旧档/日记.txt"))) Fault(Q("the GBK file name is not shown"));
  QTest::qWait(300);
  QApplication::processEvents();

  const qreal ratio = window.devicePixelRatioF();
  const QPixmap shot = window.screen()->grabWindow(window.winId());
  if (shot.isNull() || !shot.save(out)) return 1;
  const QImage image = shot.toImage();
  const QColor background = window.palette().color(QPalette::Button);
  std::printf("%s: device pixel ratio %.2f, font %d px, logical DPI %d, window %d x %d\n",
              qPrintable(QFileInfo(out).fileName()), ratio, window.fontInfo().pixelSize(),
              window.logicalDpiY(), image.width(), image.height());

  const QRect client = window.rect();
  for (const Control& c : kControls) {
    QWidget* widget = window.findChild<QWidget*>(Q(c.name));
    if (widget == nullptr) {
      Fault(QStringLiteral("%1 is missing").arg(Q(c.name)));
      continue;
    }
    if (widget->geometry() != c.geometry) {
      Fault(QStringLiteral("%1 is at %2,%3 %4 x %5")
                .arg(Q(c.name))
                .arg(widget->x())
                .arg(widget->y())
                .arg(widget->width())
                .arg(widget->height()));
    }
    if (!client.contains(widget->geometry()) || !widget->isVisible()) {
      Fault(QStringLiteral("%1 is not whole inside the window").arg(Q(c.name)));
    }
    QString why;
    if (!CaptionFits(widget, &why)) {
      Fault(QStringLiteral("%1: caption does not fit in %2 x %3, %4")
                .arg(Q(c.name))
                .arg(widget->width())
                .arg(widget->height())
                .arg(why));
    }
  }
  // The log box's viewport and scroll bar lie inside its frame.
  const QRect logRect = log->rect();
  if (!logRect.contains(log->viewport()->geometry()) ||
      !logRect.contains(log->verticalScrollBar()->geometry()) ||
      !log->verticalScrollBar()->isVisible()) {
    Fault(Q("the log box's scroll bar or text area leaves its frame"));
  }
  if (image.size() != (QSizeF(client.size()) * ratio).toSize()) {
    Fault(QStringLiteral("the screenshot is %1 x %2").arg(image.width()).arg(image.height()));
  }
  // The bordered controls show all four borders on the screen.
  for (const char* name : {"folderBox", "logBox", "browseButton", "startStopButton"}) {
    const QRect logical = window.findChild<QWidget*>(Q(name))->geometry();
    const QRect device(QPoint(qRound(logical.left() * ratio), qRound(logical.top() * ratio)),
                       QPoint(qRound((logical.right() + 1) * ratio) - 1,
                              qRound((logical.bottom() + 1) * ratio) - 1));
    CheckBorder(image, device, background, name);
  }
  return g_faults == 0 ? 0 : 1;
}
