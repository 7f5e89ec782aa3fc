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

#include <QAbstractScrollArea>
#include <QString>
#include <QTextOption>
#include <QTimer>
#include <vector>

namespace txtenc::ui {

class LogView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit LogView(QWidget* parent = nullptr);

  // Exactly the characters appended and typed; an Enter is "\n".
  const QString& text() const { return text_; }
  // Replaces everything; clears the undo history.
  void setText(const QString& text);
  // Puts the caret at the end, adds `text` there, and scrolls the end into view.
  // Not undoable, and it keeps the undo history of what the user typed.
  void Append(const QString& text);

  qsizetype CursorPosition() const { return caret_; }
  void SetCursorPosition(qsizetype position);
  QString SelectedText() const;
  void SelectAll();
  void Copy() const;
  void Cut();
  void Paste();
  void Undo();
  void Redo();
  bool IsUndoAvailable() const { return !undo_.empty(); }
  bool IsRedoAvailable() const { return !redo_.empty(); }

  // The visual lines: where each starts in text(). Exposed for tests and benchmarks.
  const std::vector<qsizetype>& LineStarts() const { return lines_; }
  int LineHeight() const { return lineHeight_; }
  int WrapWidth() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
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
  void DeleteSelection();

  // The start of the next (or this or the previous) word, for Ctrl+Right and Ctrl+Left.
  qsizetype WordStart(qsizetype from, bool forward) const;
  qsizetype LineOf(qsizetype position) const;  // the line whose start is <= position
  qsizetype CaretLine() const;
  qsizetype LineCount() const { return static_cast<qsizetype>(lines_.size()); }
  qsizetype LineStart(qsizetype line) const { return lines_[static_cast<std::size_t>(line)]; }
  // Where the line's visible text ends (before its "\n", if it has one).
  qsizetype LineTextEnd(qsizetype line) const;
  bool EndsSoftly(qsizetype line) const;
  int VisibleLines() const;
  qreal XOf(qsizetype line, qsizetype position) const;
  qsizetype PositionAt(qsizetype line, qreal x, bool* atLineEnd) const;
  qsizetype PositionAtPoint(const QPoint& point, bool* atLineEnd) const;
  QRect CaretRect() const;

  void MoveCaret(qsizetype position, bool keepAnchor, bool atLineEnd = false);
  void MoveVertically(qsizetype lines, bool keepAnchor);
  void EnsureCaretVisible();
  void UpdateScrollBar();
  void RestartBlink();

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
  QTextOption wrapOption_;
  int lineHeight_ = 1;
  int layoutWidth_ = -1;
  QTimer blink_;
  bool caretShown_ = false;
};

}  // namespace txtenc::ui
