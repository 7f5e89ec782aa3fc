#pragma once
// The log box: an editable, word-wrapping text box whose cost of appending does not
// depend on how much it already holds.
//
// A stock text editor keeps each paragraph as one layout, and the log is one
// paragraph that never ends (entries carry no line break), so every append would
// lay the whole log out again. Cutting the text into pieces that break where the
// paragraph would wrap keeps a stock editor fast, but then every piece boundary is a
// character the editor believes exists: copying, caret moves, Backspace and Delete,
// and undo would all have to be taught to skip it. This view instead keeps exactly
// the characters appended and typed, and a table of where each visual line starts.
// Line breaking is greedy, so an edit can only move the breaks from the line before
// it onwards: an append lays out the last two lines, an edit lays out from the line
// before it until the breaks meet the old ones again, and painting lays out only the
// visible lines.
//
// Everything else a stock text box gives its user is kept: screen readers read it
// through its accessible text interface (ui/log_view_accessible.*), input methods
// compose in it, and an entry arriving never takes the user's caret, selection or
// scrolled-back place away.

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QList>
#include <QPoint>
#include <QString>
#include <QTextLayout>
#include <QTextOption>
#include <QTimer>
#include <utility>
#include <vector>

class QMenu;

namespace txtenc::ui {

class LogView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit LogView(QWidget* parent = nullptr);

  // Exactly the characters appended and typed; an Enter is "\n".
  const QString& text() const { return text_; }
  // Replaces everything; clears the undo history.
  void setText(const QString& text);
  // Adds `text` at the end. The user's caret and selection stay where they are (a
  // caret alone at the end stays at the end), and so does a composition in progress;
  // the view follows the end only while it shows the end. Not undoable, and it keeps
  // the undo history of what the user typed.
  void Append(const QString& text);

  qsizetype CursorPosition() const { return caret_; }
  qsizetype AnchorPosition() const { return anchor_; }
  void SetCursorPosition(qsizetype position);
  // Selects [anchor, caret); the caret ends at `caret`.
  void SetSelection(qsizetype anchor, qsizetype caret);
  QString SelectedText() const;
  void SelectAll();
  void Copy() const;
  void Cut();
  void Paste();
  void Undo();
  void Redo();
  // Replaces [from, to) with `with` as an edit the user can undo, caret after it.
  void ReplaceRange(qsizetype from, qsizetype to, const QString& with);
  // The menu the right button opens, with Qt's own (translated) texts and shortcuts.
  QMenu* CreateContextMenu();
  // What the input method is composing, not yet part of text().
  const QString& Preedit() const { return preedit_; }
  // What an input method asks about the text around the caret (public, as QWidget's).
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  bool IsUndoAvailable() const { return !undo_.empty(); }
  bool IsRedoAvailable() const { return !redo_.empty(); }

  // The visual lines: where each starts in text(). Exposed for tests and benchmarks.
  const std::vector<qsizetype>& LineStarts() const { return lines_; }
  int LineHeight() const { return lineHeight_; }
  int WrapWidth() const;
  // Where `position` is drawn, in viewport coordinates (its line's height).
  QRect CharacterRect(qsizetype position) const;
  // The character nearest a point of the viewport.
  qsizetype PositionAtPoint(const QPoint& point, bool* atLineEnd) const;
  qsizetype LineOf(qsizetype position) const;  // the line whose start is <= position
  qsizetype LineCount() const { return static_cast<qsizetype>(lines_.size()); }
  qsizetype LineStart(qsizetype line) const { return lines_[static_cast<std::size_t>(line)]; }
  // Where the line's visible text ends (before its "\n", if it has one).
  qsizetype LineTextEnd(qsizetype line) const;
  // Grapheme cluster and word boundaries near `from`, looked for in a window of the
  // text around it, never in the whole log.
  qsizetype NextCluster(qsizetype from) const;
  qsizetype PreviousCluster(qsizetype from) const;
  // The word around `position`: [first, second).
  std::pair<qsizetype, qsizetype> WordAround(qsizetype position) const;
  // Scrolls so that the line holding `position` is in view.
  void ScrollToPosition(qsizetype position);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct Edit {
    qsizetype position;
    QString removed;
    QString inserted;
  };
  enum class EditKind { kTyping, kOther, kUndoRedo };

  // Where the line starting at `start` ends: the start of the next line.
  qsizetype LineEndFrom(qsizetype start) const;
  // Lays out again after [position, position + removed) became `inserted` chars.
  void Relayout(qsizetype position, qsizetype removed, qsizetype inserted);
  void RelayoutAll();
  void Replace(qsizetype from, qsizetype to, const QString& with, EditKind kind);
  void StepHistory(std::vector<Edit>& from, std::vector<Edit>& to, bool undoing);
  void DeleteSelection();

  // The start of the next (or this or the previous) word, for Ctrl+Right and Ctrl+Left.
  qsizetype WordStart(qsizetype from, bool forward) const;
  qsizetype CaretLine() const;
  bool EndsSoftly(qsizetype line) const;
  int VisibleLines() const;
  qreal XOf(qsizetype line, qsizetype position) const;
  qsizetype PositionAt(qsizetype line, qreal x, bool* atLineEnd) const;
  QRect CaretRect() const;
  // Whether the layout of [start, windowEnd) saw the true break after `end`: a line
  // break opportunity of the whole text lies after `end` inside the window.
  bool SeesNextBreak(qsizetype end, qsizetype windowEnd) const;

  void MoveCaret(qsizetype position, bool keepAnchor, bool atLineEnd = false);
  void MoveVertically(qsizetype lines, bool keepAnchor);
  void EnsureCaretVisible();
  void UpdateScrollBar();
  void RestartBlink();
  void UpdateBlinkInterval();
  // After the caret or the selection changed: tells screen readers and the input
  // method, and offers the selection as the X11 primary selection (once a drag with
  // the mouse ends, not at every move).
  void CaretMoved(qsizetype oldCaret, qsizetype oldAnchor, bool offerPrimary = true);
  void OfferPrimarySelection() const;
  // Commits (or, with no input method to answer, drops) a composition before
  // anything moves the caret under it.
  void CommitPreedit();
  bool AcceptsTyped(const QKeyEvent* event) const;
  void PastePrimarySelection(const QPoint& point);

  QString text_;
  std::vector<qsizetype> lines_{0};
  qsizetype caret_ = 0;
  qsizetype anchor_ = 0;
  // A caret at a soft line break shows at the end of the upper line (after End, or
  // a click past a line's end) rather than at the start of the lower one.
  bool caretAtLineEnd_ = false;
  qreal goalX_ = -1;  // kept across Up and Down
  std::vector<Edit> undo_;
  std::vector<Edit> redo_;
  bool mergeTyping_ = false;
  QString preedit_;
  int preeditCursor_ = 0;
  QList<QTextLayout::FormatRange> preeditFormats_;
  // For a triple click: when and where the last double click was.
  QElapsedTimer doubleClicked_;
  QPoint doubleClickPoint_;
  QTextOption wrapOption_;
  int lineHeight_ = 1;
  int layoutWidth_ = -1;
  QTimer blink_;
  bool caretShown_ = false;
};

}  // namespace txtenc::ui
