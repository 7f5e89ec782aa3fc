// The window as a screen reader sees it, read through Qt's accessibility interfaces
// in this process (the same interfaces the desktop's accessibility bridge reads):
// every control named, the window a frame, the log box an editable multi-line text
// whose characters, caret, lines and new entries can be read and heard.
#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QtTest/QtTest>
#include <vector>

#include "ui/log_view.h"
#include "ui/main_window.h"

using txtenc::ui::LogView;

namespace {

// Expected captions here are Chinese literals in UTF-8, so each one goes through fromUtf8 rather
// than the locale's 8-bit codec.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// The same text serves as the info line when the wait in initTestCase times out, and as the skip
// reason for every check that needs events.
constexpr const char* kNoBridge =
    "no screen reader bridge is listening, so Qt sends no events; tests/ui/accessibility.sh "
    "runs this test with one";

// For text events, position and text come from the event. For selection changes, position holds
// the start and text holds the end as a decimal string. For any other event, position stays -1 and
// text stays empty.
struct Heard {
  QAccessible::Event type;
  QObject* object;
  int position;
  QString text;
};
// While this is null, events are dropped. Tests point it at a local vector only around the steps
// they check, and reset it before that vector goes out of scope.
std::vector<Heard>* heard = nullptr;

void Listen(QAccessibleEvent* event) {
  if (heard == nullptr) return;
  Heard h{event->type(), event->object(), -1, {}};
  // Each static_cast relies on type(): Qt sends these four event types as the matching event
  // subclass.
  if (event->type() == QAccessible::TextInserted) {
    const auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
    h.position = inserted->changePosition();
    h.text = inserted->textInserted();
  } else if (event->type() == QAccessible::TextRemoved) {
    const auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
    h.position = removed->changePosition();
    h.text = removed->textRemoved();
  } else if (event->type() == QAccessible::TextCaretMoved) {
    h.position = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
  } else if (event->type() == QAccessible::TextSelectionChanged) {
    const auto* selection = static_cast<QAccessibleTextSelectionEvent*>(event);
    h.position = selection->selectionStart();
    h.text = QString::number(selection->selectionEnd());
  }
  heard->push_back(h);
}

// Only events from `object` are counted, so events raised by the window or other widgets do not
// disturb the totals.
int Count(const std::vector<Heard>& events, QAccessible::Event type, QObject* object) {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const Heard& h) {
    return h.type == type && h.object == object;
  }));
}

// Walks the tree depth-first, parent before its children. A child index that yields no interface
// is skipped rather than stopping the walk.
void Collect(QAccessibleInterface* node, std::vector<QAccessibleInterface*>& all) {
  all.push_back(node);
  for (int i = 0; i < node->childCount(); ++i) {
    if (QAccessibleInterface* child = node->child(i)) Collect(child, all);
  }
}

}  // namespace

class WindowAccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  // The handler is installed before the wait. If no bridge appears within 5 seconds, the
  // structural checks still run and the event checks skip themselves.
  void initTestCase() {
    // Qt sends accessibility events only while a bridge to the screen readers is
    // active; on a desktop with accessibility turned on it becomes so shortly after
    // the start.
    QAccessible::installUpdateHandler(&Listen);
    if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000)) qInfo("%s", kNoBridge);
  }
  void everyControlHasANameAndTheWindowIsAFrame();
  void theLogIsReadableTextWithCaretLinesAndEntries();
  void typingAndSelectingAreHeard();
};

void WindowAccessibilityTest::everyControlHasANameAndTheWindowIsAFrame() {
  txtenc::ui::MainWindow w;
  w.show();
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&w);
  QVERIFY(root != nullptr);
  QCOMPARE(root->role(), QAccessible::Window);
  QCOMPARE(root->text(QAccessible::Name), Q(txtenc::ui::kWindowTitle));
  struct Named {
    const char* objectName;
    QString name;
  };
  const Named controls[] = {
      {"folderBox", Q("文件目录：")},
      {"browseButton", Q("浏览")},
      {"utf8Option", Q("UTF-8")},
      {"gbkOption", Q("GBK（gb2312）")},
      {"startStopButton", Q("批量修改")},
      {"logBox", Q(txtenc::ui::kLogAccessibleName)},
      {"makerLink", Q(txtenc::ui::kMakerCaption)},
  };
  for (const Named& control : controls) {
    QWidget* widget = w.findChild<QWidget*>(Q(control.objectName));
    QVERIFY(widget != nullptr);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(node != nullptr);
    QCOMPARE(node->text(QAccessible::Name), control.name);
    // A non-null parent means the control is joined to the window's tree, not a lone interface.
    QVERIFY(node->parent() != nullptr);
  }
  // And from the root down, every control that takes the focus is reached and named.
  std::vector<QAccessibleInterface*> all;
  Collect(root, all);
  int focusable = 0;
  for (QAccessibleInterface* node : all) {
    // The root is left out because its name was already compared above. Requiring at least six
    // focusable nodes keeps the loop from passing with hardly any nodes reached.
    if (!node->state().focusable || node == root) continue;
    ++focusable;
    QVERIFY2(!node->text(QAccessible::Name).isEmpty(), qPrintable(node->object()->objectName()));
  }
  QVERIFY(focusable >= 6);
}

void WindowAccessibilityTest::theLogIsReadableTextWithCaretLinesAndEntries() {
  txtenc::ui::MainWindow w;
  w.show();
  auto* log = w.findChild<LogView*>(Q("logBox"));
  std::vector<QAccessibleInterface*> all;
  Collect(QAccessible::queryAccessibleInterface(&w), all);
  // The log box is found by walking down from the window, not queried directly, so it must be
  // reachable the way a screen reader reaches it.
  const auto found = std::find_if(
      all.begin(), all.end(), [&](QAccessibleInterface* node) { return node->object() == log; });
  QVERIFY(found != all.end());  // reached from the window
  QAccessibleInterface* node = *found;
  QCOMPARE(node->role(), QAccessible::EditableText);
  QVERIFY(node->state().multiLine);
  QVERIFY(node->state().editable);
  QAccessibleTextInterface* text = node->textInterface();
  QVERIFY(text != nullptr);
  QVERIFY(node->editableTextInterface() != nullptr);
  QCOMPARE(text->text(0, text->characterCount()), Q(txtenc::ui::kLogInitialText));

  // The checks above need no bridge; everything below depends on events being sent.
  if (!QAccessible::isActive()) QSKIP(kNoBridge);
  std::vector<Heard> events;
  heard = &events;
  QStringList entries;
  // Twenty entries give the box enough wrapped lines for the line checks below, which need at
  // least six line starts.
  for (int i = 0; i < 20; ++i) {
    entries << Q("已修改编码【GBK >> UTF-8】：/数据/笔记/第%1章.txt").arg(i);
    w.AppendToLog(entries.last().toStdString());
  }
  heard = nullptr;
  // Each entry is heard as inserted text at the end, and the caret, which was at the
  // end, moves with it.
  QCOMPARE(Count(events, QAccessible::TextInserted, log), 20);
  QCOMPARE(Count(events, QAccessible::TextCaretMoved, log), 20);
  // Offsets count UTF-16 units. If the initial text is n units long, the first entry must be heard
  // at n, the second at n plus the first entry's length, and so on.
  int end = static_cast<int>(QString(Q(txtenc::ui::kLogInitialText)).size());
  int nth = 0;
  for (const Heard& h : events) {
    if (h.type != QAccessible::TextInserted) continue;
    QCOMPARE(h.position, end);
    // The inserted text must equal the entry exactly. The characterCount check below then shows
    // that nothing else was inserted between entries.
    QCOMPARE(h.text, entries[nth++]);
    end += static_cast<int>(h.text.size());
  }
  QCOMPARE(text->characterCount(), end);
  QCOMPARE(text->cursorPosition(), end);
  QCOMPARE(text->text(0, end), log->text());

  // Lines are the box's own, as drawn; characters have a place on the screen.
  const std::vector<qsizetype>& starts = log->LineStarts();
  QVERIFY(starts.size() > 5);
  int from = -1;
  int to = -1;
  const QString third =
      text->textAtOffset(static_cast<int>(starts[2]) + 1, QAccessible::LineBoundary, &from, &to);
  QCOMPARE(from, static_cast<int>(starts[2]));
  QCOMPARE(to, static_cast<int>(starts[3]));
  QCOMPARE(third, log->text().mid(starts[2], starts[3] - starts[2]));
  // Asking for the line before the third line's first offset must give the second line.
  text->textBeforeOffset(static_cast<int>(starts[2]), QAccessible::LineBoundary, &from, &to);
  QCOMPARE(from, static_cast<int>(starts[1]));
  const QString character = text->textAtOffset(end - 1, QAccessible::CharBoundary, &from, &to);
  QCOMPARE(character, log->text().right(1));
  QCOMPARE(from, end - 1);
  // characterRect and offsetAtPoint work in screen coordinates, so the viewport is mapped to
  // global coordinates before the comparison.
  const QRect box(log->viewport()->mapToGlobal(QPoint(0, 0)), log->viewport()->size());
  const QRect last = text->characterRect(end - 1);
  QVERIFY(box.intersects(last));
  QCOMPARE(text->offsetAtPoint(last.center()), end - 1);
}

void WindowAccessibilityTest::typingAndSelectingAreHeard() {
  LogView log;
  log.setText(Q("abc"));
  log.show();
  QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&log)->textInterface();
  if (!QAccessible::isActive()) QSKIP(kNoBridge);
  std::vector<Heard> events;
  heard = &events;
  // On "abc": typing x at 1 gives "axbc" (one insertion), and Backspace removes it (one removal).
  // Shift+Right then selects "b". The caret moves at least once for each of these three steps.
  log.SetCursorPosition(1);
  QTest::keyClicks(&log, Q("x"));
  QTest::keyClick(&log, Qt::Key_Backspace);
  QTest::keyClick(&log, Qt::Key_Right, Qt::ShiftModifier);
  heard = nullptr;
  QCOMPARE(Count(events, QAccessible::TextInserted, &log), 1);
  QCOMPARE(Count(events, QAccessible::TextRemoved, &log), 1);
  QVERIFY(Count(events, QAccessible::TextCaretMoved, &log) >= 3);
  QCOMPARE(Count(events, QAccessible::TextSelectionChanged, &log), 1);
  int from = -1;
  int to = -1;
  // Selection 0 must span offsets 1 to 2, which is the single character "b".
  text->selection(0, &from, &to);
  QCOMPARE(from, 1);
  QCOMPARE(to, 2);

  // A screen reader may edit the text too, as a user's edit that can be undone.
  QAccessibleEditableTextInterface* editable =
      QAccessible::queryAccessibleInterface(&log)->editableTextInterface();
  // Offset 3 is the end of "abc". Undo restoring "abc" shows that the edit entered the box's own
  // undo history.
  editable->insertText(3, Q("中"));
  QCOMPARE(log.text(), Q("abc中"));
  log.Undo();
  QCOMPARE(log.text(), Q("abc"));
}

QTEST_MAIN(WindowAccessibilityTest)
#include "window_accessibility_test.moc"
