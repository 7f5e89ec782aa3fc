// The log box beside a stock text box: what a user does in one (typing, moving,
// selecting, clicking, composing with an input method, scrolling back during a run)
// must give what the other gives. On Qt's offscreen platform; the X11 primary
// selection needs a real X server, and ctest runs that case again under Xvfb.
#include "ui/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextCharFormat>
#include <QVBoxLayout>
#include <QtTest/QtTest>
#include <vector>

#include "tests/ui/whole_paragraph.h"
#include "ui/main_window.h"
#include "ui/translations.h"

using txtenc::testing::WholeParagraphLineStarts;
using txtenc::ui::LogView;

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// One key press carrying `text`, as a keyboard or the desktop delivers it.
void Press(QWidget* widget, const QString& text, Qt::Key key = Qt::Key_unknown,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(widget, &release);
}

// A box of the window's size, shown and focused in an active window.
struct Shown {
  QWidget window;
  LogView* log;
  QLineEdit* other;  // somewhere for the focus to go
  Shown() {
    auto* layout = new QVBoxLayout(&window);
    log = new LogView;
    log->setFixedSize(344, 152);
    other = new QLineEdit;
    layout->addWidget(log);
    layout->addWidget(other);
    window.show();
    QApplication::setActiveWindow(&window);
    if (!QTest::qWaitForWindowActive(&window)) qWarning("window not active");
    log->setFocus();
  }
};

QImage Grab(LogView* log) { return log->viewport()->grab().toImage(); }

// Entries as a run writes them.
QString Entry(int i) {
  return Q("已修改编码【GB18030 >> UTF-8】：/home/用户/笔记/第%1章 notes.txt").arg(i);
}

}  // namespace

class LogViewTest : public QObject {
  Q_OBJECT

 private slots:
  void entriesKeepTheUsersCaretSelectionAndPlace();
  void compositionIsDrawnAsTheInputMethodAsksAndStaysPutDuringAnAppend();
  void inputMethodQueriesDescribeTheCaretsSurroundings();
  void caretIsSteadyWhenTheDesktopTurnsBlinkingOff();
  void selectionShowsInTheInactiveColourWhenFocusLeaves();
  void typedTextIsAcceptedAsByAStockBox_data();
  void typedTextIsAcceptedAsByAStockBox();
  void caretAndDeleteTakeWholeClustersAsAStockBox_data();
  void caretAndDeleteTakeWholeClustersAsAStockBox();
  void tripleClickSelectsTheParagraphAndDoubleClickTheWholeWrappedWord();
  void contextMenuShowsTheStockTextsAndShortcuts();
  void longClustersWrapAsTheWholeParagraph();
  void primarySelectionIsSetBySelectingAndPastedByMiddleClick();
};

void LogViewTest::entriesKeepTheUsersCaretSelectionAndPlace() {
  Shown shown;
  LogView* log = shown.log;
  QScrollBar* bar = log->verticalScrollBar();
  for (int i = 0; i < 200; ++i) log->Append(Entry(i));
  // Untouched, the view follows the end and the caret stays at the end.
  QCOMPARE(bar->value(), bar->maximum());
  QCOMPARE(log->CursorPosition(), log->text().size());

  // Scrolled back: the view stays there as entries arrive.
  bar->setValue(10);
  for (int i = 200; i < 220; ++i) log->Append(Entry(i));
  QCOMPARE(bar->value(), 10);
  QVERIFY(bar->maximum() > 10);

  // A selection stays as it was, and so does the view, even when it showed the end.
  bar->setValue(bar->maximum());
  log->SetSelection(100, 140);
  const QString selected = log->SelectedText();
  const int atSelection = bar->value();
  for (int i = 220; i < 260; ++i) log->Append(Entry(i));
  QCOMPARE(log->AnchorPosition(), qsizetype{100});
  QCOMPARE(log->CursorPosition(), qsizetype{140});
  QCOMPARE(log->SelectedText(), selected);
  QCOMPARE(bar->value(), atSelection);
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), selected);

  // A caret in the middle stays; the view, back at the end, follows the end again.
  log->SetCursorPosition(50);
  bar->setValue(bar->maximum());
  for (int i = 260; i < 280; ++i) log->Append(Entry(i));
  QCOMPARE(log->CursorPosition(), qsizetype{50});
  QCOMPARE(bar->value(), bar->maximum());
  QVERIFY(log->text().endsWith(Entry(279)));
}

void LogViewTest::compositionIsDrawnAsTheInputMethodAsksAndStaysPutDuringAnAppend() {
  Shown shown;
  LogView* log = shown.log;
  log->setText(Q("批量把txt文件的格式修改为UTF-8或gbk中文编码"));
  const QString before = log->text();

  // "zhong wen" as composed text, once without formats and once underlined as the
  // input method asks: the two must not look the same.
  QInputMethodEvent plain(Q("zhong wen"), {});
  QApplication::sendEvent(log, &plain);
  QCOMPARE(log->Preedit(), Q("zhong wen"));
  QCOMPARE(log->text(), before);  // not part of the text until committed
  const QImage unformatted = Grab(log);
  QTextCharFormat underlined;
  underlined.setUnderlineStyle(QTextCharFormat::SingleUnderline);
  underlined.setBackground(Qt::yellow);
  QInputMethodEvent formatted(Q("zhong wen"), {{QInputMethodEvent::TextFormat, 0, 9, underlined},
                                               {QInputMethodEvent::Cursor, 9, 1, {}}});
  QApplication::sendEvent(log, &formatted);
  QVERIFY(Grab(log) != unformatted);

  // An entry arrives during the composition: the composition stays where it was,
  // and what is committed lands there, not after the entry.
  log->Append(Entry(1));
  QCOMPARE(log->Preedit(), Q("zhong wen"));
  QCOMPARE(log->CursorPosition(), before.size());
  QInputMethodEvent commit;
  commit.setCommitString(Q("中文"));
  QApplication::sendEvent(log, &commit);
  QCOMPARE(log->text(), before + Q("中文") + Entry(1));
  QVERIFY(log->Preedit().isEmpty());

  // A click elsewhere during a composition does not carry it along: with no input
  // method to commit it, it is dropped, and nothing of it lands in the text.
  QInputMethodEvent again(Q("pin"), {});
  QApplication::sendEvent(log, &again);
  QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
  QVERIFY(log->Preedit().isEmpty());
  QCOMPARE(log->text(), before + Q("中文") + Entry(1));
}

void LogViewTest::inputMethodQueriesDescribeTheCaretsSurroundings() {
  Shown shown;
  LogView* log = shown.log;
  log->setText(Q("first line\n") + Entry(1) + Entry(2));
  const qsizetype caret = 11 + 20;
  log->SetCursorPosition(caret);
  const QString surrounding = log->inputMethodQuery(Qt::ImSurroundingText).toString();
  const int at = log->inputMethodQuery(Qt::ImCursorPosition).toInt();
  // The caret's paragraph, which the box wraps over several lines.
  QCOMPARE(surrounding, Entry(1) + Entry(2));
  QCOMPARE(at, 20);
  QCOMPARE(log->inputMethodQuery(Qt::ImTextBeforeCursor).toString(), Entry(1).left(20));
  QCOMPARE(log->inputMethodQuery(Qt::ImTextAfterCursor).toString(), (Entry(1) + Entry(2)).mid(20));
  QCOMPARE(log->inputMethodQuery(Qt::ImAbsolutePosition).toLongLong(), qlonglong{caret});

  // The candidate window follows the caret inside a composition.
  const QRect start = log->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  QInputMethodEvent composing(Q("zhongwen"), {{QInputMethodEvent::Cursor, 8, 1, {}}});
  QApplication::sendEvent(log, &composing);
  QVERIFY(log->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() > start.left());
}

void LogViewTest::caretIsSteadyWhenTheDesktopTurnsBlinkingOff() {
  QStyleHints* hints = QGuiApplication::styleHints();
  const int flash = hints->cursorFlashTime();
  Shown shown;
  LogView* log = shown.log;
  log->setText(Q("steady"));
  const auto frames = [&] {
    std::vector<QImage> images;
    for (int i = 0; i < 12; ++i) {
      QTest::qWait(50);
      images.push_back(Grab(log));
    }
    return images;
  };
  shown.other->setFocus();
  const QImage noCaret = Grab(log);
  log->setFocus();

  hints->setCursorFlashTime(0);
  for (const QImage& frame : frames()) QVERIFY(frame != noCaret);  // always shown

  hints->setCursorFlashTime(200);  // blinking again, at 10 Hz
  const std::vector<QImage> blinking = frames();
  hints->setCursorFlashTime(flash);
  QVERIFY(std::count(blinking.begin(), blinking.end(), noCaret) > 0);
  QVERIFY(std::count(blinking.begin(), blinking.end(), noCaret) < 12);
}

void LogViewTest::selectionShowsInTheInactiveColourWhenFocusLeaves() {
  Shown shown;
  LogView* log = shown.log;
  QPalette palette = log->palette();
  const QColor inactive(255, 0, 0);
  palette.setColor(QPalette::Active, QPalette::Highlight, Qt::blue);
  palette.setColor(QPalette::Inactive, QPalette::Highlight, inactive);
  log->setPalette(palette);
  log->setText(Q("选中的文字 selected text"));
  log->SelectAll();
  shown.other->setFocus();
  QVERIFY(!log->hasFocus());
  const QImage image = Grab(log);
  int red = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) red += QColor(image.pixel(x, y)) == inactive;
  }
  QVERIFY2(red > 100, qPrintable(QStringLiteral("%1 pixels in the inactive colour").arg(red)));
}

void LogViewTest::typedTextIsAcceptedAsByAStockBox_data() {
  QTest::addColumn<QStringList>("keys");
  QTest::addColumn<int>("modifiers");
  QTest::newRow("emoji between letters") << QStringList{"A", Q("😀"), "B", Q("中"), Q("é")} << 0;
  QTest::newRow("family typed as its parts")
      << QStringList{Q("👨"), Q("\u200d"), Q("👩"), Q("\u200d"), Q("👧")} << 0;
  QTest::newRow("zero-width joiner with control and shift")
      << QStringList{"a", Q("\u200d"), "b"} << int(Qt::ControlModifier | Qt::ShiftModifier);
  QTest::newRow("private use") << QStringList{Q("\ue000"), Q("\U000f0001")} << 0;
  QTest::newRow("control characters") << QStringList{"\x01", "\x1b", "\x7f"} << 0;
  QTest::newRow("control with a letter") << QStringList{"a", "x"} << int(Qt::ControlModifier);
  QTest::newRow("AltGr") << QStringList{Q("€"), Q("@")}
                         << int(Qt::ControlModifier | Qt::AltModifier);
}

void LogViewTest::typedTextIsAcceptedAsByAStockBox() {
  QFETCH(QStringList, keys);
  QFETCH(int, modifiers);
  LogView log;
  log.setText(QString());
  QPlainTextEdit stock;
  for (const QString& key : keys) {
    Press(&log, key, Qt::Key_unknown, Qt::KeyboardModifiers(modifiers));
    Press(&stock, key, Qt::Key_unknown, Qt::KeyboardModifiers(modifiers));
  }
  QCOMPARE(log.text(), stock.toPlainText());
}

void LogViewTest::caretAndDeleteTakeWholeClustersAsAStockBox_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("combining accent") << Q("ae\u0301b");
  QTest::newRow("family") << Q("a👨\u200d👩\u200d👧b");
  QTest::newRow("flags") << Q("a🇨🇳🇯🇵b");
  QTest::newRow("hangul jamo and a variation selector") << Q("\u1100\u1161\u11a8 \u2764\ufe0f.");
}

void LogViewTest::caretAndDeleteTakeWholeClustersAsAStockBox() {
  QFETCH(QString, text);
  LogView log;
  log.setText(text);
  QPlainTextEdit stock(text);
  const auto stockPosition = [&] { return qsizetype{stock.textCursor().position()}; };
  // Right from the start, then Left back from the end: the same stops.
  log.SetCursorPosition(0);
  stock.moveCursor(QTextCursor::Start);
  for (int i = 0; i <= text.size(); ++i) {
    QTest::keyClick(&log, Qt::Key_Right);
    QTest::keyClick(&stock, Qt::Key_Right);
    QCOMPARE(log.CursorPosition(), stockPosition());
  }
  for (int i = 0; i <= text.size(); ++i) {
    QTest::keyClick(&log, Qt::Key_Left);
    QTest::keyClick(&stock, Qt::Key_Left);
    QCOMPARE(log.CursorPosition(), stockPosition());
  }
  // Delete from the start, one key at a time, and Backspace from the end.
  for (int i = 0; i <= text.size(); ++i) {
    QTest::keyClick(&log, Qt::Key_Delete);
    QTest::keyClick(&stock, Qt::Key_Delete);
    QCOMPARE(log.text(), stock.toPlainText());
  }
  log.setText(text);
  stock.setPlainText(text);
  stock.moveCursor(QTextCursor::End);
  for (int i = 0; i <= text.size(); ++i) {
    QTest::keyClick(&log, Qt::Key_Backspace);
    QTest::keyClick(&stock, Qt::Key_Backspace);
    QCOMPARE(log.text(), stock.toPlainText());
  }
}

void LogViewTest::tripleClickSelectsTheParagraphAndDoubleClickTheWholeWrappedWord() {
  Shown shown;
  LogView* log = shown.log;
  log->setText(Q("first paragraph\nsecond paragraph, more words\nthird"));
  const QPoint onSecond(30, log->LineHeight() * 3 / 2);
  QTest::mouseDClick(log->viewport(), Qt::LeftButton, {}, onSecond);
  QCOMPARE(log->SelectedText(), Q("second"));
  QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, onSecond);
  QCOMPARE(log->SelectedText(), Q("second paragraph, more words"));
  // The click after that is a new click, not a fourth.
  QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
  QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, onSecond);
  QCOMPARE(log->SelectedText(), QString());

  // A word longer than the box wraps across lines: a double click on its second line
  // selects all of it.
  const QString word = QString(80, u'w');
  log->setText(Q("before ") + word + Q(" after"));
  QVERIFY(log->LineStarts().size() >= 3);
  const QPoint onSecondLine(20, log->LineHeight() * 3 / 2);
  QTest::mouseDClick(log->viewport(), Qt::LeftButton, {}, onSecondLine);
  QCOMPARE(log->SelectedText(), word);
}

void LogViewTest::contextMenuShowsTheStockTextsAndShortcuts() {
  QVERIFY(txtenc::ui::InstallTranslations(*QCoreApplication::instance()));
  Shown shown;
  LogView* log = shown.log;
  log->setText(Q("text"));
  QPlainTextEdit stockBox(Q("text"));
  std::unique_ptr<QMenu> stockMenu(stockBox.createStandardContextMenu());
  QStringList stock;
  for (const QAction* action : stockMenu->actions()) {
    if (!action->isSeparator() && action->menu() == nullptr) stock << action->text();
  }
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                          log->viewport()->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(log->viewport(), &event);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  QVERIFY(menu != nullptr);
  QStringList ours;
  for (const QAction* action : menu->actions()) {
    if (!action->isSeparator()) ours << action->text();
  }
  menu->close();
  QVERIFY(!ours.isEmpty());
  for (const QString& text : ours) QVERIFY2(stock.contains(text), qPrintable(text));
  const QString copy = QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText);
  QVERIFY(std::any_of(ours.begin(), ours.end(),
                      [&](const QString& t) { return t.endsWith(u'\t' + copy); }));
  QVERIFY2(ours.join(u'|').contains(QChar(0x590D)), qPrintable(ours.join(u'|')));  // 复制
}

void LogViewTest::longClustersWrapAsTheWholeParagraph() {
  // Clusters of many code units (families of 8 and 11, flags of 4, a letter with
  // three accents) among spaces, Chinese, words and slashes, in an order no one
  // chose (a fixed pseudo-random sequence), laid out whole at many widths as a
  // resize does. With a colour emoji font a family is one glyph, but the pieces of
  // one cut short are several: a layout that sees too little past a break measures
  // the wrong width there.
  const QString pieces[] = {Q("👨\u200d👩\u200d👧"),
                            Q("👩\u200d👩\u200d👦\u200d👦"),
                            Q("🇨🇳"),
                            Q("e\u0301\u0323\u0302"),
                            Q(" "),
                            Q("中"),
                            Q("word"),
                            Q("/")};
  QString text;
  quint32 seed = 1;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    text += pieces[(seed >> 16) % 8];
  }
  LogView log;
  log.show();
  QStringList differing;
  for (int width = 310; width < 420; width += 7) {
    log.resize(width, 200);
    log.setText(text);
    if (log.LineStarts() != WholeParagraphLineStarts(log)) differing << QString::number(width);
  }
  QVERIFY2(differing.isEmpty(), qPrintable(QStringLiteral("widths ") + differing.join(u' ')));
}

void LogViewTest::primarySelectionIsSetBySelectingAndPastedByMiddleClick() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard->supportsSelection()) {
    QSKIP("this platform has no primary selection; the Xvfb run of this test checks it");
  }
  Shown shown;
  LogView* log = shown.log;
  log->setText(Q("alpha beta gamma"));
  log->SetCursorPosition(6);
  for (int i = 0; i < 4; ++i) QTest::keyClick(log, Qt::Key_Right, Qt::ShiftModifier);
  QTRY_COMPARE(clipboard->text(QClipboard::Selection), Q("beta"));

  QTest::mouseDClick(log->viewport(), Qt::LeftButton, {}, QPoint(5, log->LineHeight() / 2));
  QTRY_COMPARE(clipboard->text(QClipboard::Selection), Q("alpha"));

  clipboard->setText(Q("粘贴"), QClipboard::Selection);
  QTRY_COMPARE(clipboard->text(QClipboard::Selection), Q("粘贴"));
  log->SetCursorPosition(log->text().size());
  QTest::mouseClick(log->viewport(), Qt::MiddleButton, {}, QPoint(2, log->LineHeight() / 2));
  QCOMPARE(log->text(), Q("粘贴alpha beta gamma"));
}

QTEST_MAIN(LogViewTest)
#include "log_view_test.moc"
