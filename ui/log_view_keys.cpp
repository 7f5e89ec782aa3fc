// The log box's caret and keyboard: movement by grapheme cluster, word and line,
// editing keys, and which typed text it takes.
#include <QKeyEvent>
#include <QKeySequence>
#include <algorithm>

#include "ui/log_view.h"

namespace txtenc::ui {

void LogView::MoveCaret(qsizetype position, bool keepAnchor, bool atLineEnd) {
  CommitPreedit();
  const qsizetype oldCaret = caret_;
  const qsizetype oldAnchor = anchor_;
  caret_ = position;
  if (!keepAnchor) anchor_ = position;
  caretAtLineEnd_ = atLineEnd;
  mergeTyping_ = false;
  CaretMoved(oldCaret, oldAnchor);
  EnsureCaretVisible();
  RestartBlink();
}

void LogView::MoveVertically(qsizetype lines, bool keepAnchor) {
  const qsizetype line = CaretLine();
  if (goalX_ < 0) goalX_ = XOf(line, caret_);
  const qsizetype target = std::clamp<qsizetype>(line + lines, 0, LineCount() - 1);
  const qreal goal = goalX_;
  bool atEnd = false;
  const qsizetype position = target == line ? (lines < 0 ? LineStart(line) : LineTextEnd(line))
                                            : PositionAt(target, goal, &atEnd);
  MoveCaret(position, keepAnchor, atEnd);
  goalX_ = goal;
}

// Which typed text a stock text box takes: anything printable, and also format
// characters (ZWJ, ZWNJ, direction marks, typed with Control and Shift on some
// desktops), private-use characters, and characters beyond the first plane (emoji)
// whose first code unit alone is not printable. Control with a letter is a shortcut.
bool LogView::AcceptsTyped(const QKeyEvent* event) const {
  const QString text = event->text();
  if (text.isEmpty()) return false;
  const QChar c = text.at(0);
  if (c.category() == QChar::Other_Format) return true;
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  if (modifiers == Qt::ControlModifier || modifiers == (Qt::ShiftModifier | Qt::ControlModifier)) {
    return false;
  }
  if (c.isPrint() || c.category() == QChar::Other_PrivateUse) return true;
  return c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate();
}

void LogView::keyPressEvent(QKeyEvent* event) {
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const bool control = event->modifiers() & Qt::ControlModifier;
  // A key that reaches the box during a composition ends it first, so that the
  // positions below are those of the text as it then is.
  CommitPreedit();
  const qsizetype length = text_.size();

  if (event->matches(QKeySequence::Copy)) return Copy();
  if (event->matches(QKeySequence::Cut)) return Cut();
  if (event->matches(QKeySequence::Paste)) return Paste();
  if (event->matches(QKeySequence::Undo)) return Undo();
  if (event->matches(QKeySequence::Redo) || (control && !shift && event->key() == Qt::Key_Y)) {
    return Redo();
  }
  if (event->matches(QKeySequence::SelectAll)) return SelectAll();

  switch (event->key()) {
    // Left, Right and Delete take a whole grapheme cluster (an accented letter, a
    // flag, a family emoji); Backspace takes one code point, so that a mistyped
    // accent can be taken off its letter, as in a stock text box.
    case Qt::Key_Left:
      if (!shift && caret_ != anchor_) return MoveCaret(std::min(caret_, anchor_), false);
      return MoveCaret(control ? WordStart(caret_, false) : PreviousCluster(caret_), shift);
    case Qt::Key_Right:
      if (!shift && caret_ != anchor_) return MoveCaret(std::max(caret_, anchor_), false);
      return MoveCaret(control ? WordStart(caret_, true) : NextCluster(caret_), shift);
    case Qt::Key_Up:
      return MoveVertically(-1, shift);
    case Qt::Key_Down:
      return MoveVertically(1, shift);
    case Qt::Key_PageUp:
      return MoveVertically(-VisibleLines(), shift);
    case Qt::Key_PageDown:
      return MoveVertically(VisibleLines(), shift);
    case Qt::Key_Home:
      return MoveCaret(control ? 0 : LineStart(CaretLine()), shift);
    case Qt::Key_End: {
      if (control) return MoveCaret(length, shift);
      const qsizetype line = CaretLine();
      return MoveCaret(LineTextEnd(line), shift, EndsSoftly(line));
    }
    case Qt::Key_Backspace: {
      if (caret_ != anchor_) return DeleteSelection();
      if (caret_ == 0) return;
      qsizetype from = caret_ - 1;
      if (from > 0 && text_[from].isLowSurrogate() && text_[from - 1].isHighSurrogate()) --from;
      return Replace(from, caret_, QString(), EditKind::kOther);
    }
    case Qt::Key_Delete:
      if (caret_ != anchor_) return DeleteSelection();
      if (caret_ == length) return;
      return Replace(caret_, NextCluster(caret_), QString(), EditKind::kOther);
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return Replace(std::min(caret_, anchor_), std::max(caret_, anchor_), QStringLiteral("\n"),
                     EditKind::kTyping);
    default:
      break;
  }
  if (AcceptsTyped(event) && event->text() != QStringLiteral("\t")) {
    return Replace(std::min(caret_, anchor_), std::max(caret_, anchor_), event->text(),
                   EditKind::kTyping);
  }
  event->ignore();
}

}  // namespace txtenc::ui
