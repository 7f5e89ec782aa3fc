// The window, driven as a user drives it, on Qt's offscreen platform.
#include "ui/main_window.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextLayout>
#include <QtTest/QtTest>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/gtest_in_qt.h"
#include "tests/support/mixed_encodings.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/whole_paragraph.h"
#include "ui/display_text.h"
#include "ui/log_view.h"
#include "ui/translations.h"

using txtenc::testing::TempTree;
using txtenc::testing::WholeParagraphLineStarts;
using txtenc::ui::LogView;

namespace {

// Builds a QString from UTF-8 bytes, so the Chinese literals in these tests compare as the
// characters they spell.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Finds a child of type W by object name anywhere under the window. A missing control ends the
// whole test program through qFatal instead of returning null, so every caller can use the pointer
// straight away and no later slot runs against a broken form.
template <typename W>
W* Find(QWidget& window, const char* name) {
  W* widget = window.findChild<W*>(Q(name));
  if (widget == nullptr) qFatal("no control %s", name);
  return widget;
}

// Fills a tree with `count` GBK files for a run to convert.
void WriteGbkFiles(const TempTree& tree, int count) {
  // The names run f1000.txt, f1001.txt and on; CountConverted rebuilds the same names from the
  // same index, so the two loops must stay in step.
  for (int i = 0; i < count; ++i) {
    tree.Write("f" + std::to_string(1000 + i) + ".txt", txtenc::testing::kProseGbk);
  }
}

// How many of those files are completely converted to UTF-8; -1 if any file is
// neither converted nor exactly as it was.
int CountConverted(const TempTree& tree, int count) {
  // Each file must be in one of two exact states: the UTF-8 prose as Bom8 wraps it, or the
  // original GBK bytes untouched.
  int converted = 0;
  for (int i = 0; i < count; ++i) {
    const std::string bytes =
        txtenc::testing::ReadAll(tree.Path("f" + std::to_string(1000 + i) + ".txt"));
    // A partly written file matches neither this nor the original, so it falls through to the -1
    // branch.
    if (bytes == txtenc::testing::Bom8(txtenc::testing::kProseUtf8)) {
      ++converted;
    } else if (bytes != txtenc::testing::kProseGbk) {
      // Returning -1 at once makes the callers' range checks fail (converted >= logged, converted
      // >= 3), so a torn file can never pass as merely unconverted.
      return -1;
    }
  }
  return converted;
}

// Types `text` into `widget` as key presses carrying each character (QTest's own
// typing knows only ASCII).
void TypeText(QWidget* widget, const QString& text) {
  // Walks UTF-16 code units, so a character outside the BMP would go out as two events of one
  // surrogate each. Key code 0 leaves the widget to act on the event's text alone.
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

// Commits `text` the way an input method does when the user picks the characters.
void CommitFromInputMethod(QWidget* widget, const QString& text) {
  // A one-character preedit first, so the box is mid-composition when the commit arrives; the
  // commit event carries an empty preedit, which replaces that one, and the full text is inserted.
  QInputMethodEvent preedit(text.left(1), {});
  QApplication::sendEvent(widget, &preedit);
  QInputMethodEvent commit;
  commit.setCommitString(text);
  QApplication::sendEvent(widget, &commit);
}

// Entries as a run writes them, with paths of every shape our users have: Chinese,
// spaces, long names with nowhere to break.
std::string RealisticEntry(int i) {
  // Folder picked by i % 4, entry kind by i % 3. Example: i = 3 gives "/srv/共享/文档/第3章 notes.txt"
  // with the unchanged prefix, since 3 % 3 == 0; i = 2 gives the underscore folder, a long run
  // with no break opportunity, with the converted prefix.
  static const char* const folders[] = {"/home/用户/笔记/2019", "/data/novels/三体 全集",
                                        "/mnt/archive/subtitles_season_01_episode_complete",
                                        "/srv/共享/文档"};
  const std::string path = std::string(folders[i % 4]) + "/第" + std::to_string(i) + "章 notes.txt";
  return i % 3 == 0 ? "无需修改编码【UTF-8 = UTF-8】：" + path
                    : "已修改编码【GB18030 >> UTF-8】：" + path;
}

}  // namespace

// Each slot builds its own window and usually its own TempTree, so slots share only the
// application object, its clipboard and whatever translations are installed on it.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before the other slots. fixtureFailuresFailTheTest relies on it: it expects the
  // EXPECT_EQ failing inside TempTree::Link to fail the running Qt test.
  void initTestCase();
  void freshWindowShowsTheFormAsDescribed();
  void logWrapsAsOneParagraphWhateverIsEdited();
  void logCopiesExactlyTheCharactersShown();
  void typingBetweenRunsStaysAndCanBeUndoneAfterAppends();
  void tabMovesThroughEveryControlAndEnterStaysInTheLog();
  void gbkFileNamesShowReadablyAndTheFileIsConvertedInPlace();
  void displayTextDecodesEachNamePieceOnItsOwn_data();
  void displayTextDecodesEachNamePieceOnItsOwn();
  void qtsOwnFolderDialogSpeaksChinese();
  void fixtureFailuresFailTheTest();
  void optionsAreOneGroupAndChooseTheNextRunsTarget();
  void browsingReplacesTheFolderOnlyWhenAFolderIsChosen();
  void aRunAppendsAfterTheInitialTextAndKeepsStop();
  void aRunKeepsTheFolderAndTargetShownAtItsClick();
  void aStopInTheMiddleAppendsNothingMoreAndKeepsFilesWhole();
  void twoRunsAppendOneAfterTheOther();
  void theWindowAndTheCommandLineWithAnyJobsLogTheSameEntries();
  void closingDuringARunWaitsForItsSafePoint();

 private:
  // Clears first, so the box holds exactly `folder`, then goes through key clicks rather than
  // setText, so the window gets the edit the way a user makes it.
  static void TypeFolder(txtenc::ui::MainWindow& w, const std::string& folder) {
    QLineEdit* box = Find<QLineEdit>(w, "folderBox");
    box->clear();
    QTest::keyClicks(box, QString::fromStdString(folder));
  }
  // One button both starts and stops. Its label shows the state: 批量修改 when idle, 停止 from the click
  // through a run, and still 停止 after a run that ended by itself, when the next click only resets.
  static void Click(txtenc::ui::MainWindow& w) {
    QTest::mouseClick(Find<QPushButton>(w, "startStopButton"), Qt::LeftButton);
  }
  // The whole log text, initial text included; entries follow it with no separator.
  static QString Log(txtenc::ui::MainWindow& w) { return Find<LogView>(w, "logBox")->text(); }
};

void MainWindowTest::initTestCase() { txtenc::testing::ForwardGoogleTestFailuresToQt(); }

void MainWindowTest::freshWindowShowsTheFormAsDescribed() {
  // The window is built and shown but never activated; only the geometry, texts and states are
  // checked.
  txtenc::ui::MainWindow w;
  w.show();
  // Equal minimum and maximum sizes are what fix the window's size.
  QCOMPARE(w.minimumSize(), w.maximumSize());  // no resizing
  QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
  QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  QVERIFY(!w.windowTitle().isEmpty());

  struct Control {
    const char* name;
    QRect geometry;
  };
  // Exact geometries in window coordinates. Each control must match its rectangle, be visible and
  // enabled, and lie inside w.rect().
  const Control controls[] = {
      {"folderLabel", {16, 16, 56, 32}},          {"folderBox", {80, 8, 296, 40}},
      {"browseButton", {384, 8, 72, 48}},          {"targetLabel", {8, 72, 136, 32}},
      {"utf8Option", {155, 73, 64, 24}},   {"gbkOption", {231, 72, 104, 24}},
      {"startStopButton", {368, 72, 104, 40}},        {"logBox", {8, 112, 344, 152}},
      {"makerLink", {360, 152, 128, 32}},
  };
  for (const Control& c : controls) {
    QWidget* widget = Find<QWidget>(w, c.name);
    QCOMPARE(widget->geometry(), c.geometry);
    QVERIFY(widget->isVisible());
    QVERIFY(widget->isEnabled());
    QVERIFY(w.rect().contains(widget->geometry()));
  }
  QCOMPARE(Find<QLabel>(w, "folderLabel")->text(), Q("文件目录："));
  QCOMPARE(Find<QLineEdit>(w, "folderBox")->text(), QString());
  QCOMPARE(Find<QPushButton>(w, "browseButton")->text(), Q("浏览"));
  QCOMPARE(Find<QLabel>(w, "targetLabel")->text(), Q("需要改成什么编码格式："));
  QCOMPARE(Find<QRadioButton>(w, "utf8Option")->text(), Q("UTF-8"));
  QVERIFY(Find<QRadioButton>(w, "utf8Option")->isChecked());
  QCOMPARE(Find<QRadioButton>(w, "gbkOption")->text(), Q("GBK（gb2312）"));
  QVERIFY(!Find<QRadioButton>(w, "gbkOption")->isChecked());
  QCOMPARE(Find<QPushButton>(w, "startStopButton")->text(), Q("批量修改"));
  LogView* log = Find<LogView>(w, "logBox");
  QCOMPARE(log->text(), Q("批量把txt文件的格式修改为UTF-8或gbk中文编码"));
  // The vertical bar is always shown and the horizontal one never, so text wraps at one fixed
  // width whether or not the log overflows.
  QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QCOMPARE(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QVERIFY(Find<QLabel>(w, "makerLink")->text().contains(Q("<a ")));
}

void MainWindowTest::optionsAreOneGroupAndChooseTheNextRunsTarget() {
  TempTree tree;
  tree.Write("a.txt", "ascii");
  txtenc::ui::MainWindow w;
  w.show();
  QRadioButton* utf8 = Find<QRadioButton>(w, "utf8Option");
  QRadioButton* gbk = Find<QRadioButton>(w, "gbkOption");
  // A click inside the button's left end at half its height, so it lands on the button itself
  // rather than its centre, which for a short label may lie past the text.
  QTest::mouseClick(gbk, Qt::LeftButton, {}, QPoint(5, gbk->height() / 2));
  QVERIFY(gbk->isChecked());
  QVERIFY(!utf8->isChecked());
  TypeFolder(w, tree.root());
  Click(w);
  // Waits up to 30 seconds for the completion line; the run happens on its own while the event
  // loop spins.
  QTRY_VERIFY_WITH_TIMEOUT(Log(w).endsWith(Q("修改完毕")), 30000);
  // Plain ASCII is already valid GBK, so the file is logged as unchanged with GBK on both sides.
  QVERIFY(Log(w).contains(Q("无需修改编码【GBK = GBK】：")));
  // Picking UTF-8 after the run unchecks GBK: the two options behave as one exclusive group.
  QTest::mouseClick(utf8, Qt::LeftButton, {}, QPoint(5, utf8->height() / 2));
  QVERIFY(utf8->isChecked());
  QVERIFY(!gbk->isChecked());
}

void MainWindowTest::browsingReplacesTheFolderOnlyWhenAFolderIsChosen() {
  txtenc::ui::MainWindow w;
  w.show();
  std::string answer;
  // Replaces the folder dialog with a function that returns `answer`; the window must pass itself
  // as the dialog's owner.
  w.SetFolderPicker([&](QWidget* owner) {
    // QCOMPARE returns from the function it is in when it fails, and the picker returns a
    // std::string, so the check sits in an immediately called void lambda.
    [&] { QCOMPARE(owner, static_cast<QWidget*>(&w)); }();
    // `answer` is captured by reference, so setting it below takes effect at the next click.
    return answer;
  });
  TypeFolder(w, "typed/by hand");
  QPushButton* browse = Find<QPushButton>(w, "browseButton");
  // An empty answer must leave the hand-typed folder as it was.
  QTest::mouseClick(browse, Qt::LeftButton);  // cancelled: empty answer
  QCOMPARE(Find<QLineEdit>(w, "folderBox")->text(), Q("typed/by hand"));
  answer = "/data/笔记";
  QTest::mouseClick(browse, Qt::LeftButton);
  QCOMPARE(Find<QLineEdit>(w, "folderBox")->text(), Q("/data/笔记"));
}

void MainWindowTest::aRunAppendsAfterTheInitialTextAndKeepsStop() {
  TempTree tree;
  tree.Write("a.txt", txtenc::testing::kProseGbk);
  // An already marked UTF-8 file in a subfolder with a Chinese name: it must be found by the
  // recursive search and logged as unchanged.
  tree.Write("中文/b.txt", txtenc::testing::Bom8("x"));
  txtenc::ui::MainWindow w;
  w.show();
  TypeFolder(w, tree.root());
  Click(w);
  // The label switches at the click, before any file is handled.
  QCOMPARE(Find<QPushButton>(w, "startStopButton")->text(), Q("停止"));
  QTRY_VERIFY_WITH_TIMEOUT(!w.IsRunning(), 30000);
  // The exact log: initial text, the GBK file's entry, the UTF-8 file's entry, then the completion
  // line, all joined with nothing between them.
  const QString expected =
      Q("批量把txt文件的格式修改为UTF-8或gbk中文编码") + Q("已修改编码【GB18030 >> UTF-8】：") +
      QString::fromStdString(tree.root() + "/a.txt") + Q("无需修改编码【UTF-8 = UTF-8】：") +
      QString::fromStdString(tree.root() + "/中文/b.txt") + Q("修改完毕");
  QCOMPARE(Log(w), expected);
  QCOMPARE(Find<QPushButton>(w, "startStopButton")->text(), Q("停止"));  // ended by itself
  QCOMPARE(txtenc::testing::ReadAll(tree.Path("a.txt")),
           txtenc::testing::Bom8(txtenc::testing::kProseUtf8));

  // After a run that ended by itself, this click must only reset the label; the 100 ms wait shows
  // that it did not start another run and added nothing to the log.
  Click(w);  // only resets
  QCOMPARE(Find<QPushButton>(w, "startStopButton")->text(), Q("批量修改"));
  QTest::qWait(100);
  QVERIFY(!w.IsRunning());
  QCOMPARE(Log(w), expected);
}

void MainWindowTest::aRunKeepsTheFolderAndTargetShownAtItsClick() {
  TempTree tree;
  constexpr int kFiles = 20;
  WriteGbkFiles(tree, kFiles);
  TempTree other;
  other.Write("o.txt", txtenc::testing::kProseGbk);
  txtenc::ui::MainWindow w;
  w.show();
  QRadioButton* gbk = Find<QRadioButton>(w, "gbkOption");
  QTest::mouseClick(gbk, Qt::LeftButton, {}, QPoint(5, gbk->height() / 2));
  TypeFolder(w, tree.root());
  // The folder box and option are changed straight after the click, while the run lists and
  // converts; the run must keep the values read at its click.
  Click(w);
  // Changed the moment the run has started, while it lists and converts.
  TypeFolder(w, other.root());
  QRadioButton* utf8 = Find<QRadioButton>(w, "utf8Option");
  QTest::mouseClick(utf8, Qt::LeftButton, {}, QPoint(5, utf8->height() / 2));
  QVERIFY(utf8->isChecked());
  QTRY_VERIFY_WITH_TIMEOUT(!w.IsRunning(), 30000);
  const QString log = Log(w);
  QVERIFY(log.endsWith(Q("修改完毕")));
  // Every file of the first folder, each to GBK (its target: GB18030 >> GBK).
  QCOMPARE(log.count(Q("GBK】：") + QString::fromStdString(tree.root())), kFiles);
  QVERIFY(!log.contains(QString::fromStdString(other.root())));
  QVERIFY(!log.contains(Q("UTF-8】")));
  QCOMPARE(txtenc::testing::ReadAll(other.Path("o.txt")), txtenc::testing::kProseGbk);
}

void MainWindowTest::aStopInTheMiddleAppendsNothingMoreAndKeepsFilesWhole() {
  TempTree tree;
  constexpr int kFiles = 300;
  WriteGbkFiles(tree, kFiles);
  txtenc::ui::MainWindow w;
  w.show();
  TypeFolder(w, tree.root());
  Click(w);
  // Lets the run get at least 5 conversions in before stopping it, so the stop lands in the middle
  // of 300 files.
  QTRY_VERIFY_WITH_TIMEOUT(Log(w).count(Q("已修改编码")) >= 5, 30000);
  Click(w);
  // A snapshot taken right after the stop click; the label must already show 批量修改 again.
  const QString atClick = Log(w);
  QCOMPARE(Find<QPushButton>(w, "startStopButton")->text(), Q("批量修改"));
  // Waits for the run to end, then 50 ms more of event processing, so any late entry would have
  // reached the log before the comparison.
  QTRY_VERIFY_WITH_TIMEOUT(!w.IsRunning(), 30000);
  QTest::qWait(50);
  QCOMPARE(Log(w), atClick);  // nothing after the click, no completion line
  QVERIFY(!atClick.contains(Q("修改完毕")));
  const int logged = static_cast<int>(atClick.count(Q("已修改编码")));
  QVERIFY(logged < kFiles);
  const int converted = CountConverted(tree, kFiles);
  // The run may finish one file after its last logged entry before it stops. Example: 12 logged
  // entries allow 12 or 13 converted files; -1 from CountConverted fails the first bound.
  QVERIFY(converted >= logged && converted <= logged + 1);  // -1: a file is not whole
  // No entry whose name starts with .txtenc- is left anywhere in the tree after the stop.
  QVERIFY(tree.Find(".txtenc-").empty());
}

void MainWindowTest::twoRunsAppendOneAfterTheOther() {
  TempTree tree;
  // The first run converts the ASCII file to UTF-8, so the second finds it already in the target
  // and logs it as unchanged.
  tree.Write("a.txt", "ascii");
  txtenc::ui::MainWindow w;
  w.show();
  TypeFolder(w, tree.root());
  const QString path = QString::fromStdString(tree.root() + "/a.txt");
  Click(w);
  QTRY_VERIFY_WITH_TIMEOUT(!w.IsRunning(), 30000);
  // After the first run has ended, the first click only resets and the second starts the next run.
  Click(w);  // reset
  Click(w);  // second run
  // Waits for both the second completion line and the end of the run before comparing.
  QTRY_VERIFY_WITH_TIMEOUT(Log(w).count(Q("修改完毕")) == 2 && !w.IsRunning(), 30000);
  QCOMPARE(Log(w), Q("批量把txt文件的格式修改为UTF-8或gbk中文编码") +
                       Q("已修改编码【GBK >> UTF-8】：") + path + Q("修改完毕") +
                       Q("无需修改编码【UTF-8 = UTF-8】：") + path + Q("修改完毕"));
}

// A tree with every kind of entry a run logs: files converted, already in the
// target and left alone (with their reasons), in subfolders, and what the search
// leaves out. Its names are UTF-8, which every face shows as they are.
void WriteEveryKindOfEntry(const TempTree& tree) {
  // Each mixed case is written under mixed/ with the bytes MixedCaseBytes gives it.
  for (const txtenc::testing::MixedCase& c : txtenc::testing::MixedCases()) {
    tree.Write(std::string("mixed/") + c.file, txtenc::testing::MixedCaseBytes(c));
  }
  // Thirty GBK files in one folder, so with four jobs several files are in flight at once.
  for (int i = 0; i < 30; ++i) {
    tree.Write("many/f" + std::to_string(100 + i) + ".txt", txtenc::testing::kProseGbk);
  }
  // An already marked UTF-8 file, an empty file, a link to a missing target and a FIFO: entries
  // that are not converted and are logged as such.
  tree.Write("b/marked.txt", txtenc::testing::Bom8(txtenc::testing::kProseUtf8));
  tree.Write("b/empty.txt", "");
  tree.Link("b/dangling.txt", "nowhere.txt");
  tree.Fifo("b/pipe.txt");
}

void MainWindowTest::theWindowAndTheCommandLineWithAnyJobsLogTheSameEntries() {
  // Each run gets a fresh copy of the tree; the entries are compared without its root.
  auto withoutRoot = [](QString log, const TempTree& tree) {
    return log.remove(QString::fromStdString(tree.root()));
  };
  TempTree windowTree;
  WriteEveryKindOfEntry(windowTree);
  txtenc::ui::MainWindow w;
  w.show();
  TypeFolder(w, windowTree.root());
  Click(w);
  QTRY_VERIFY_WITH_TIMEOUT(!w.IsRunning(), 60000);
  // The window's log must begin with kLogInitialText; only what follows it is compared.
  const QString initial = Q(txtenc::ui::kLogInitialText);
  QVERIFY(Log(w).startsWith(initial));
  const QString windowEntries = withoutRoot(Log(w).mid(initial.size()), windowTree);
  // Not a trivial log: every kind of entry is there.
  for (const char* kind : {"已修改编码【", "无需修改编码【", " >> UTF-8】（可能是",
                           "链接目标不存在", "不是普通文件", "修改完毕"}) {
    QVERIFY2(windowEntries.contains(Q(kind)), kind);
  }
  // The command line runs once with one job and once with four; both must give the window's
  // entries in the same order.
  for (const char* jobs : {"1", "4"}) {
    TempTree tree;
    WriteEveryKindOfEntry(tree);
    const txtenc::testing::CommandResult run = txtenc::testing::RunTool(
        "txtenc", {"convert", "--to", "utf-8", "--jobs", jobs, "--quiet", tree.root()});
    // Exit code 0 or 1 is accepted here; on anything else the tool's error output is shown.
    QVERIFY2(run.exitCode == 0 || run.exitCode == 1, run.err.c_str());
    // One entry per line there; one after another, with nothing between, here.
    QString lines = QString::fromStdString(run.out);
    // Dropping the newlines of the command line's output and each tree's root must give the
    // window's entries exactly, so the window writes no separators between them.
    QCOMPARE(withoutRoot(lines.remove(QChar('\n')), tree), windowEntries);
  }
}

void MainWindowTest::closingDuringARunWaitsForItsSafePoint() {
  TempTree tree;
  constexpr int kFiles = 200;
  // 200 files, so the close lands while many are still to do.
  WriteGbkFiles(tree, kFiles);
  {
    txtenc::ui::MainWindow w;
    w.show();
    TypeFolder(w, tree.root());
    Click(w);
    // Waits for at least 3 conversions, so the close comes in the middle of the run.
    QTRY_VERIFY_WITH_TIMEOUT(Log(w).count(Q("已修改编码")) >= 3, 30000);
    QVERIFY(w.close());  // returns only once the run has stopped
    QVERIFY(!w.IsRunning());
  }
  // Counted after the window is destroyed at the end of the scope, so nothing of the run is still
  // writing.
  const int converted = CountConverted(tree, kFiles);
  // Between 3 and 199 converted, every file whole, and no .txtenc- entries left behind.
  QVERIFY(converted >= 3 && converted < kFiles);  // -1: a file is not whole
  QVERIFY(tree.Find(".txtenc-").empty());
}

void MainWindowTest::logWrapsAsOneParagraphWhateverIsEdited() {
  txtenc::ui::MainWindow w;
  w.show();
  LogView* log = Find<LogView>(w, "logBox");
  // 300 entries appended through the window; the box must keep its line starts equal to a layout
  // of the whole paragraph.
  for (int i = 0; i < 300; ++i) w.AppendToLog(RealisticEntry(i));
  QCOMPARE(log->LineStarts(), WholeParagraphLineStarts(*log));
  QVERIFY(log->LineStarts().size() > 300);  // it did wrap, many times
  // Untouched, the view follows the end after appends.
  QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());

  // Edits anywhere move the breaks after them exactly as a whole layout would.
  log->setFocus();
  // Edits in the middle of the text, where later breaks must move just as a full relayout would
  // place them.
  log->SetCursorPosition(log->text().size() / 2);
  TypeText(log, Q("插入一段文字 with words"));
  QCOMPARE(log->LineStarts(), WholeParagraphLineStarts(*log));
  QTest::keyClick(log, Qt::Key_Return);
  QCOMPARE(log->LineStarts(), WholeParagraphLineStarts(*log));
  // A second Return right after the first leaves an empty line.
  QTest::keyClick(log, Qt::Key_Return);  // an empty line
  QCOMPARE(log->LineStarts(), WholeParagraphLineStarts(*log));
  for (int i = 0; i < 5; ++i) QTest::keyClick(log, Qt::Key_Backspace);
  QCOMPARE(log->LineStarts(), WholeParagraphLineStarts(*log));
  log->SetCursorPosition(100);
  // 700 Shift+Right presses from position 100 select a span across many wrapped lines; Delete
  // removes it in one step.
  for (int i = 0; i < 700; ++i) QTest::keyClick(log, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(log, Qt::Key_Delete);
  QCOMPARE(log->LineStarts(), WholeParagraphLineStarts(*log));
  for (int i = 300; i < 400; ++i) w.AppendToLog(RealisticEntry(i));
  QCOMPARE(log->LineStarts(), WholeParagraphLineStarts(*log));
  log->SetCursorPosition(log->text().size());
  QTest::keyClick(log, Qt::Key_Return);
  // The text now ends with a newline, so the last line is empty.
  QCOMPARE(log->LineStarts(), WholeParagraphLineStarts(*log));  // ends with an empty line
  w.AppendToLog("修改完毕");
  QCOMPARE(log->LineStarts(), WholeParagraphLineStarts(*log));
}

void MainWindowTest::logCopiesExactlyTheCharactersShown() {
  txtenc::ui::MainWindow w;
  w.show();
  LogView* log = Find<LogView>(w, "logBox");
  QString expected = Q("批量把txt文件的格式修改为UTF-8或gbk中文编码");
  for (int i = 0; i < 50; ++i) {
    w.AppendToLog(RealisticEntry(i));
    expected += QString::fromStdString(RealisticEntry(i));
  }
  QCOMPARE(log->text(), expected);
  log->setFocus();
  QTest::keyClick(log, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), expected);

  // Across a place where the box wraps, nothing is added.
  const qsizetype wrap = log->LineStarts()[3];
  QVERIFY(log->text()[wrap - 1] != u'\n');
  // Selects two characters either side of the wrap. Example: wrap = 60 selects positions 58 to 61,
  // and the clipboard must hold exactly expected.mid(58, 4).
  log->SetCursorPosition(wrap - 2);
  for (int i = 0; i < 4; ++i) QTest::keyClick(log, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), expected.mid(wrap - 2, 4));

  // End on a wrapped line goes to its end; typing there goes between the two lines'
  // characters; Home goes back to the line's start.
  log->SetCursorPosition(wrap - 5);
  // End on a wrapped line stops at its end, which is the same position as the next line's start.
  QTest::keyClick(log, Qt::Key_End);
  QCOMPARE(log->CursorPosition(), wrap);
  QTest::keyClicks(log, Q("#"));
  // The # lands at index `wrap`, between the last character of one line and the first of the next.
  QCOMPARE(log->text(), expected.left(wrap) + Q("#") + expected.mid(wrap));
  const qsizetype typedAt = log->CursorPosition();
  QTest::keyClick(log, Qt::Key_Home);
  const std::vector<qsizetype>& starts = log->LineStarts();
  // Home must go to the start of the line holding typedAt: upper_bound finds the first start after
  // it, and prev steps back one. Example: starts {0, 40, 80, 120} and typedAt 81 give 80.
  QCOMPARE(log->CursorPosition(),
           *std::prev(std::upper_bound(starts.begin(), starts.end(), typedAt)));
  QVERIFY(log->CursorPosition() < typedAt);

  // Ctrl+Right and Ctrl+Left go from word to word.
  LogView words;
  // Word stops: Ctrl+Right from 0 stops at 6, where "beta" starts; with Shift it selects "beta, "
  // up to 12, where "gamma" starts; Ctrl+Left from the end (17) goes back to 12.
  words.setText(Q("alpha beta, gamma"));
  words.SetCursorPosition(0);
  QTest::keyClick(&words, Qt::Key_Right, Qt::ControlModifier);
  QCOMPARE(words.CursorPosition(), qsizetype{6});
  QTest::keyClick(&words, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
  QCOMPARE(words.SelectedText(), Q("beta, "));
  words.SetCursorPosition(words.text().size());
  QTest::keyClick(&words, Qt::Key_Left, Qt::ControlModifier);
  QCOMPARE(words.CursorPosition(), qsizetype{12});
}

void MainWindowTest::typingBetweenRunsStaysAndCanBeUndoneAfterAppends() {
  TempTree tree;
  tree.Write("a.txt", "ascii");
  txtenc::ui::MainWindow w;
  w.show();
  TypeFolder(w, tree.root());
  const QString path = QString::fromStdString(tree.root() + "/a.txt");
  QApplication::setActiveWindow(&w);
  QVERIFY(QTest::qWaitForWindowActive(&w));
  LogView* log = Find<LogView>(w, "logBox");
  // A click near the right edge, low in the viewport, with the box holding only its initial text:
  // it focuses the log and puts the caret at the end.
  QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, QPoint(log->viewport()->width() - 4, 140));
  QVERIFY(log->hasFocus());
  QCOMPARE(log->CursorPosition(), log->text().size());  // below the text: its end
  // Three user edits follow: the committed composition, an Enter and the typed "note". The run's
  // entries are appended after them.
  CommitFromInputMethod(log, Q("第一次"));
  QTest::keyClick(log, Qt::Key_Return);
  QTest::keyClicks(log, Q("note"));
  Click(w);
  QTRY_VERIFY_WITH_TIMEOUT(!w.IsRunning(), 30000);
  const QString afterRun = Q("批量把txt文件的格式修改为UTF-8或gbk中文编码第一次\nnote") +
                           Q("已修改编码【GBK >> UTF-8】：") + path + Q("修改完毕");
  QCOMPARE(Log(w), afterRun);

  // The entries are not the user's to undo; the user's own typing still is.
  log->setFocus();
  // The first undo removes "note", although the entries were appended after it; they stay.
  QTest::keyClick(log, Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(Log(w), Q("批量把txt文件的格式修改为UTF-8或gbk中文编码第一次\n") +
                       Q("已修改编码【GBK >> UTF-8】：") + path + Q("修改完毕"));
  QTest::keyClick(log, Qt::Key_Z, Qt::ControlModifier);  // the Enter
  QTest::keyClick(log, Qt::Key_Z, Qt::ControlModifier);  // the first words
  QCOMPARE(Log(w), Q("批量把txt文件的格式修改为UTF-8或gbk中文编码") +
                       Q("已修改编码【GBK >> UTF-8】：") + path + Q("修改完毕"));
  // Once the three user edits are undone, nothing is left to undo: the appended entries are not on
  // the undo stack.
  QVERIFY(!log->IsUndoAvailable());
  // One Ctrl+Shift+Z and two Ctrl+Y redo the three edits, so both redo shortcuts are checked.
  QTest::keyClick(log, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(log, Qt::Key_Y, Qt::ControlModifier);
  QTest::keyClick(log, Qt::Key_Y, Qt::ControlModifier);
  QCOMPARE(Log(w), afterRun);

  // Typed after the first run, before the second: the second run's entries follow it.
  Click(w);  // reset
  log->setFocus();
  // Ctrl+End moves the caret past the first run's completion line, so the typed text lands before
  // the second run's entries.
  QTest::keyClick(log, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(log, Q(" | "));
  Click(w);
  QTRY_VERIFY_WITH_TIMEOUT(Log(w).count(Q("修改完毕")) == 2 && !w.IsRunning(), 30000);
  QCOMPARE(Log(w),
           afterRun + Q(" | ") + Q("无需修改编码【UTF-8 = UTF-8】：") + path + Q("修改完毕"));
}

void MainWindowTest::tabMovesThroughEveryControlAndEnterStaysInTheLog() {
  txtenc::ui::MainWindow w;
  w.show();
  QApplication::setActiveWindow(&w);
  QVERIFY(QTest::qWaitForWindowActive(&w));
  QLineEdit* folder = Find<QLineEdit>(w, "folderBox");
  folder->setFocus();
  // gbkOption is not in the chain: the exclusive pair gets one Tab stop, the checked UTF-8 option.
  const QStringList forward = {"browseButton",   "utf8Option", "startStopButton",
                               "logBox", "makerLink", "folderBox"};
  for (const QString& next : forward) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), next);
  }
  const QStringList backward = {"makerLink", "logBox", "startStopButton",
                                "utf8Option", "browseButton",   "folderBox"};
  for (const QString& next : backward) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget()->objectName(), next);
  }
  LogView* log = Find<LogView>(w, "logBox");
  log->setFocus();
  const QString before = log->text();
  // Return in the log inserts a newline and keeps the focus there.
  QTest::keyClick(log, Qt::Key_Return);
  QCOMPARE(log->text(), before + Q("\n"));
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(log));
  // Tab in the log moves the focus on instead of inserting a tab character.
  QTest::keyClick(log, Qt::Key_Tab);
  QCOMPARE(log->text(), before + Q("\n"));  // no tab character
  QCOMPARE(QApplication::focusWidget()->objectName(), Q("makerLink"));
  QUrl opened;
  // Replaces the page opener with one that records the URL; Space on the focused link must open a
  // local README.md.
  w.SetPageOpener([&](const QUrl& url) { opened = url; });
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QVERIFY(opened.toLocalFile().endsWith(Q("README.md")));
}

void MainWindowTest::gbkFileNamesShowReadablyAndTheFileIsConvertedInPlace() {
  TempTree tree;
  // printf '旧档/日记.txt' | iconv -f UTF-8 -t GBK | xxd -p
  const std::string gbkName = "\xbe\xc9\xb5\xb5/\xc8\xd5\xbc\xc7.txt";
  // Written from the raw bytes of `gbkName`, so the name on disk is not UTF-8.
  tree.Write(gbkName, txtenc::testing::kProseGbk);
  txtenc::ui::MainWindow w;
  w.show();
  TypeFolder(w, tree.root());
  Click(w);
  QTRY_VERIFY_WITH_TIMEOUT(!w.IsRunning(), 30000);
  // The log shows the decoded name while the file is converted under its original bytes.
  QCOMPARE(Log(w),
           Q("批量把txt文件的格式修改为UTF-8或gbk中文编码已修改编码【GB18030 >> UTF-8】：") +
               QString::fromStdString(tree.root()) + Q("/旧档/日记.txt修改完毕"));
  // On disk the name is the same bytes, and the content is converted.
  QCOMPARE(txtenc::testing::ReadAll(tree.Path(gbkName)),
           txtenc::testing::Bom8(txtenc::testing::kProseUtf8));
  // Find matches name prefixes on the raw bytes: one entry starts with the GBK bytes of the file
  // name and none with the UTF-8 form, so the file was not renamed.
  QCOMPARE(tree.Find("\xc8\xd5").size(), std::size_t{1});
  QVERIFY(tree.Find("日").empty());
}

void MainWindowTest::displayTextDecodesEachNamePieceOnItsOwn_data() {
  // Each row pairs a log line's raw bytes with the text the window must show for it, with each
  // part of a path decoded on its own.
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("shown");
  QTest::newRow("utf-8 throughout") << QByteArray("已修改编码【GBK >> UTF-8】：/数据/笔记.txt")
                                    << Q("已修改编码【GBK >> UTF-8】：/数据/笔记.txt");
  // printf '日记' | iconv -t GBK: C8 D5 BC C7
  QTest::newRow("gbk name under a utf-8 folder")
      << QByteArray("无需修改编码【UTF-8 = UTF-8】：/数据/\xc8\xd5\xbc\xc7.txt")
      << Q("无需修改编码【UTF-8 = UTF-8】：/数据/日记.txt");
  // 说明 in GBK is CB B5 C3 F7, and CB B5 alone is valid UTF-8 (U+02F5).
  QTest::newRow("gbk name that starts like utf-8")
      << QByteArray("x：a/\xcb\xb5\xc3\xf7.txt") << Q("x：a/说明.txt");
  // A GBK folder name followed by a UTF-8 file name, each decoded by its own rule.
  QTest::newRow("gbk folder and utf-8 name")
      << QByteArray("/\xbe\xc9\xb5\xb5/日记.txt") << Q("/旧档/日记.txt");
  // A byte valid in neither encoding is shown as the replacement character, and only there.
  QTest::newRow("neither utf-8 nor gbk")
      << QByteArray("/a/caf\xe9.txt") << Q("/a/caf\xef\xbf\xbd.txt");
  // Empty bytes give an empty string.
  QTest::newRow("empty") << QByteArray() << QString();
}

void MainWindowTest::displayTextDecodesEachNamePieceOnItsOwn() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, shown);
  // The view is built from the data pointer and the byte count, so the length comes from the array
  // and not from a terminating null.
  QCOMPARE(txtenc::ui::DisplayText(std::string_view(bytes.constData(), bytes.size())), shown);
}

void MainWindowTest::qtsOwnFolderDialogSpeaksChinese() {
  QVERIFY(txtenc::ui::InstallTranslations(*QCoreApplication::instance()));
  // Where the desktop offers no folder dialog of its own, Qt draws this one.
  QFileDialog dialog(nullptr);
  // Forces Qt's own widget dialog, so its labels come from the installed translations and not from
  // the desktop's dialog.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.show();
  // lookInLabel is the object name of a label inside Qt's widget file dialog; the test fails
  // rather than crashes if it is not there.
  QLabel* lookIn = dialog.findChild<QLabel*>(Q("lookInLabel"));
  QVERIFY(lookIn != nullptr);
  QCOMPARE(lookIn->text(), Q("查找范围："));
  dialog.close();
}

void MainWindowTest::fixtureFailuresFailTheTest() {
  TempTree tree;
  // The first link succeeds; the second below fails in symlink because the path now exists.
  tree.Link("link", "target");
  // An empty data tag applies to this slot; Continue lets it go on after the expected failure.
  QEXPECT_FAIL("", "a check that fails inside the shared fixture fails this test", Continue);
  tree.Link("link", "target");  // exists already: the fixture's own check fails
  // Had that failure not reached this test, the expected failure would still be
  // pending here and this check would count as an unexpected pass.
  QVERIFY(true);
}

// Creates the application and runs the slots in declaration order, initTestCase first.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
