#include "ui/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace txtenc::ui {
namespace {

constexpr int kSideMargin = 3;
constexpr int kTopMargin = 1;
// A line is laid out from a window of the text after its start, so that the cost
// does not depend on how long the paragraph is. The window grows until the line
// ends at least this many characters before the window's end, where the breaking
// rules no longer see the cut.
constexpr qsizetype kBreakContext = 8;
constexpr qsizetype kFirstWindow = 128;
constexpr qreal kUnlimitedWidth = 1e7;

bool IsHighSurrogate(QChar c) { return c.isHighSurrogate(); }
bool IsLowSurrogate(QChar c) { return c.isLowSurrogate(); }

}  // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // A two-pixel sunken border, as a classic edit box has. The style's one-pixel frame
  // shares its device pixel with the scroll bar's edge at fractional scales, and the
  // scroll bar, painted later, covers it.
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(2);
  setAttribute(Qt::WA_InputMethodEnabled);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewport()->setCursor(Qt::IBeamCursor);
  wrapOption_.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  blink_.setInterval(std::max(100, QGuiApplication::styleHints()->cursorFlashTime() / 2));
  connect(&blink_, &QTimer::timeout, this, [this] {
    caretShown_ = !caretShown_;
    viewport()->update(CaretRect().adjusted(-2, -2, 2, 2));
  });
  RelayoutAll();
}

int LogView::WrapWidth() const { return std::max(1, viewport()->width() - 2 * kSideMargin); }

void LogView::setText(const QString& text) {
  text_ = text;
  caret_ = anchor_ = text_.size();
  caretAtLineEnd_ = false;
  undo_.clear();
  redo_.clear();
  mergeTyping_ = false;
  RelayoutAll();
  EnsureCaretVisible();
}

void LogView::Append(const QString& text) {
  const qsizetype end = text_.size();
  text_ += text;
  Relayout(end, 0, text.size());
  caret_ = anchor_ = text_.size();
  caretAtLineEnd_ = false;
  goalX_ = -1;
  mergeTyping_ = false;  // typing after an entry is a new step to undo
  UpdateScrollBar();
  EnsureCaretVisible();
  RestartBlink();
  viewport()->update();
}

// ---- layout ----

qsizetype LogView::LineEndFrom(qsizetype start) const {
  const qsizetype length = text_.size();
  qsizetype window = kFirstWindow;
  for (;;) {
    const qsizetype limit = std::min(length, start + window);
    const qsizetype newline = QStringView(text_).mid(start, limit - start).indexOf(u'\n');
    const qsizetype paragraphEnd = newline >= 0 ? start + newline : limit;
    const bool paragraphComplete = newline >= 0 || limit == length;
    if (paragraphEnd == start) return start + 1;  // an empty paragraph: just its "\n"

    QTextLayout layout(text_.mid(start, paragraphEnd - start), font(), viewport());
    layout.setTextOption(wrapOption_);
    layout.setCacheEnabled(false);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(WrapWidth());
    layout.endLayout();
    const qsizetype used = std::max<qsizetype>(1, line.textLength());
    const qsizetype end = start + used;
    if (end >= paragraphEnd) {
      if (paragraphComplete) return newline >= 0 ? paragraphEnd + 1 : paragraphEnd;
    } else if (paragraphComplete || paragraphEnd - end >= kBreakContext) {
      return end;
    }
    window *= 2;
  }
}

void LogView::RelayoutAll() {
  layoutWidth_ = WrapWidth();
  lineHeight_ = std::max(1, fontMetrics().lineSpacing());
  lines_.assign(1, 0);
  Relayout(0, 0, text_.size());
}

void LogView::Relayout(qsizetype position, qsizetype removed, qsizetype inserted) {
  const qsizetype delta = inserted - removed;
  const qsizetype oldEditEnd = position + removed;
  const qsizetype newEditEnd = position + inserted;
  // Greedy breaking: lines wholly before the edit keep their breaks, except that the
  // end of the line before it may move (a shorter word can now fit up there); one
  // more line back covers breaks that look at more than one character.
  const auto at = std::upper_bound(lines_.begin(), lines_.end(), position);
  const auto edited = static_cast<std::size_t>(at - lines_.begin()) - 1;
  const std::size_t first = edited >= 2 ? edited - 2 : 0;
  // The old breaks after the edit, to meet again; none after an append.
  const std::vector<qsizetype> after(lines_.begin() + static_cast<std::ptrdiff_t>(edited) + 1,
                                     lines_.end());
  lines_.resize(first + 1);

  const qsizetype length = text_.size();
  qsizetype start = lines_.back();
  while (start < length) {
    const qsizetype next = LineEndFrom(start);
    if (next >= length && text_.back() != u'\n') break;
    if (next > newEditEnd && !after.empty()) {
      // Once a break falls where an old one did, every later break is the old one.
      const qsizetype before = next - delta;
      const auto same = std::lower_bound(after.begin(), after.end(), before);
      if (same != after.end() && *same == before && before > oldEditEnd) {
        for (auto it = same; it != after.end(); ++it) lines_.push_back(*it + delta);
        return;
      }
    }
    lines_.push_back(next);
    start = next;
  }
}

qsizetype LogView::LineOf(qsizetype position) const {
  const auto at = std::upper_bound(lines_.begin(), lines_.end(), position);
  return static_cast<qsizetype>(at - lines_.begin()) - 1;
}

bool LogView::EndsSoftly(qsizetype line) const {
  return line + 1 < LineCount() && text_[LineStart(line + 1) - 1] != u'\n';
}

qsizetype LogView::LineTextEnd(qsizetype line) const {
  if (line + 1 >= LineCount()) return text_.size();
  const qsizetype next = LineStart(line + 1);
  return text_[next - 1] == u'\n' ? next - 1 : next;
}

qsizetype LogView::CaretLine() const {
  qsizetype line = LineOf(caret_);
  if (caretAtLineEnd_ && line > 0 && caret_ == LineStart(line) && EndsSoftly(line - 1)) --line;
  return line;
}

int LogView::VisibleLines() const {
  return std::max(1, (viewport()->height() - kTopMargin) / lineHeight_);
}

qreal LogView::XOf(qsizetype line, qsizetype position) const {
  const qsizetype start = LineStart(line);
  QTextLayout layout(text_.mid(start, LineTextEnd(line) - start), font(), viewport());
  layout.beginLayout();
  QTextLine l = layout.createLine();
  l.setLineWidth(kUnlimitedWidth);
  layout.endLayout();
  return l.cursorToX(static_cast<int>(position - start));
}

qsizetype LogView::PositionAt(qsizetype line, qreal x, bool* atLineEnd) const {
  const qsizetype start = LineStart(line);
  const qsizetype end = LineTextEnd(line);
  QTextLayout layout(text_.mid(start, end - start), font(), viewport());
  layout.beginLayout();
  QTextLine l = layout.createLine();
  l.setLineWidth(kUnlimitedWidth);
  layout.endLayout();
  const qsizetype position = start + l.xToCursor(x);
  if (atLineEnd != nullptr) *atLineEnd = position == end && EndsSoftly(line);
  return position;
}

qsizetype LogView::PositionAtPoint(const QPoint& point, bool* atLineEnd) const {
  const qsizetype row =
      static_cast<qsizetype>(std::floor(static_cast<double>(point.y() - kTopMargin) / lineHeight_));
  const qsizetype line =
      std::clamp<qsizetype>(verticalScrollBar()->value() + row, 0, LineCount() - 1);
  return PositionAt(line, point.x() - kSideMargin, atLineEnd);
}

QRect LogView::CaretRect() const {
  const qsizetype line = CaretLine();
  const int row = static_cast<int>(line - verticalScrollBar()->value());
  const int x = kSideMargin + static_cast<int>(XOf(line, caret_));
  return QRect(x, kTopMargin + row * lineHeight_, 1, lineHeight_);
}

// ---- painting ----

void LogView::paintEvent(QPaintEvent*) {
  if (layoutWidth_ != WrapWidth()) RelayoutAll();
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Text));
  const bool showSelection = hasFocus() && caret_ != anchor_;
  const qsizetype selStart = std::min(caret_, anchor_);
  const qsizetype selEnd = std::max(caret_, anchor_);
  const qsizetype caretLine = CaretLine();
  QTextCharFormat selected;
  selected.setBackground(palette().brush(QPalette::Highlight));
  selected.setForeground(palette().brush(QPalette::HighlightedText));

  int y = kTopMargin;
  for (qsizetype line = verticalScrollBar()->value();
       line < LineCount() && y < viewport()->height(); ++line, y += lineHeight_) {
    const qsizetype start = LineStart(line);
    const qsizetype end = LineTextEnd(line);
    QTextLayout layout(text_.mid(start, end - start), font(), viewport());
    const bool caretHere = line == caretLine;
    if (caretHere && !preedit_.isEmpty()) {
      layout.setPreeditArea(static_cast<int>(caret_ - start), preedit_);
    }
    layout.beginLayout();
    QTextLine l = layout.createLine();
    l.setLineWidth(kUnlimitedWidth);
    layout.endLayout();
    QList<QTextLayout::FormatRange> formats;
    const qsizetype from = std::max(selStart, start);
    const qsizetype to = std::min(selEnd, end);
    if (showSelection && to > from) {
      formats.append({static_cast<int>(from - start), static_cast<int>(to - from), selected});
    }
    const QPointF origin(kSideMargin, y);
    layout.draw(&painter, origin, formats);
    if (caretHere && caretShown_ && hasFocus()) {
      const int at = static_cast<int>(caret_ - start) + (preedit_.isEmpty() ? 0 : preeditCursor_);
      layout.drawCursor(&painter, origin, at, 1);
    }
  }
}

void LogView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  if (layoutWidth_ != WrapWidth()) RelayoutAll();
  UpdateScrollBar();
}

void LogView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    RelayoutAll();
    UpdateScrollBar();
    viewport()->update();
  }
}

void LogView::scrollContentsBy(int, int) { viewport()->update(); }

void LogView::UpdateScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  const int visible = VisibleLines();
  bar->setPageStep(visible);
  bar->setSingleStep(1);
  bar->setRange(0, static_cast<int>(std::max<qsizetype>(0, LineCount() - visible)));
}

void LogView::EnsureCaretVisible() {
  UpdateScrollBar();
  QScrollBar* bar = verticalScrollBar();
  const qsizetype line = CaretLine();
  const int visible = VisibleLines();
  if (line < bar->value()) {
    bar->setValue(static_cast<int>(line));
  } else if (line >= bar->value() + visible) {
    bar->setValue(static_cast<int>(line - visible + 1));
  }
}

void LogView::RestartBlink() {
  caretShown_ = true;
  if (hasFocus()) blink_.start();
  viewport()->update();
}

// ---- editing ----

void LogView::Replace(qsizetype from, qsizetype to, const QString& with, EditKind kind) {
  const QString removed = text_.mid(from, to - from);
  if (removed.isEmpty() && with.isEmpty()) return;
  text_.replace(from, to - from, with);
  Relayout(from, to - from, with.size());
  if (kind != EditKind::kUndoRedo) {
    redo_.clear();
    const bool merge = kind == EditKind::kTyping && mergeTyping_ && removed.isEmpty() &&
                       !undo_.empty() && undo_.back().removed.isEmpty() &&
                       undo_.back().position + undo_.back().inserted.size() == from &&
                       with != QStringLiteral("\n");
    if (merge) {
      undo_.back().inserted += with;
    } else {
      undo_.push_back({from, removed, with});
    }
    mergeTyping_ = kind == EditKind::kTyping && with != QStringLiteral("\n");
  }
  caret_ = anchor_ = from + with.size();
  caretAtLineEnd_ = false;
  goalX_ = -1;
  EnsureCaretVisible();
  RestartBlink();
}

void LogView::DeleteSelection() {
  Replace(std::min(caret_, anchor_), std::max(caret_, anchor_), QString(), EditKind::kOther);
}

void LogView::SetCursorPosition(qsizetype position) {
  MoveCaret(std::clamp<qsizetype>(position, 0, text_.size()), false);
}

QString LogView::SelectedText() const {
  const qsizetype from = std::min(caret_, anchor_);
  return text_.mid(from, std::max(caret_, anchor_) - from);
}

void LogView::SelectAll() {
  anchor_ = 0;
  caret_ = text_.size();
  caretAtLineEnd_ = false;
  viewport()->update();
}

void LogView::Copy() const {
  if (caret_ != anchor_) QGuiApplication::clipboard()->setText(SelectedText());
}

void LogView::Cut() {
  if (caret_ == anchor_) return;
  Copy();
  DeleteSelection();
}

void LogView::Paste() {
  QString pasted = QGuiApplication::clipboard()->text();
  pasted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  pasted.replace(u'\r', u'\n');
  if (pasted.isEmpty()) return;
  Replace(std::min(caret_, anchor_), std::max(caret_, anchor_), pasted, EditKind::kOther);
}

qsizetype LogView::WordStart(qsizetype from, bool forward) const {
  // Words are found in a window around the caret, not in the whole log.
  constexpr qsizetype kReach = 256;
  const qsizetype windowStart = std::max<qsizetype>(0, from - kReach);
  const qsizetype windowEnd = std::min(text_.size(), from + kReach);
  QTextBoundaryFinder words(QTextBoundaryFinder::Word,
                            text_.mid(windowStart, windowEnd - windowStart));
  words.setPosition(from - windowStart);
  for (;;) {
    const qsizetype at = forward ? words.toNextBoundary() : words.toPreviousBoundary();
    if (at < 0) return forward ? windowEnd : windowStart;
    if (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem) return windowStart + at;
  }
}

void LogView::Undo() {
  if (undo_.empty()) return;
  Edit edit = std::move(undo_.back());
  undo_.pop_back();
  if (edit.position + edit.inserted.size() > text_.size()) {  // cannot happen; never crash
    undo_.clear();
    redo_.clear();
    return;
  }
  // Appends only ever go after everything, so a recorded position still holds.
  Replace(edit.position, edit.position + edit.inserted.size(), edit.removed, EditKind::kUndoRedo);
  redo_.push_back(std::move(edit));
  mergeTyping_ = false;
}

void LogView::Redo() {
  if (redo_.empty()) return;
  Edit edit = std::move(redo_.back());
  redo_.pop_back();
  if (edit.position + edit.removed.size() > text_.size()) {
    undo_.clear();
    redo_.clear();
    return;
  }
  Replace(edit.position, edit.position + edit.removed.size(), edit.inserted, EditKind::kUndoRedo);
  undo_.push_back(std::move(edit));
  mergeTyping_ = false;
}

// ---- caret and keys ----

void LogView::MoveCaret(qsizetype position, bool keepAnchor, bool atLineEnd) {
  caret_ = position;
  if (!keepAnchor) anchor_ = position;
  caretAtLineEnd_ = atLineEnd;
  mergeTyping_ = false;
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

void LogView::keyPressEvent(QKeyEvent* event) {
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const bool control = event->modifiers() & Qt::ControlModifier;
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
    case Qt::Key_Left: {
      if (!shift && caret_ != anchor_) return MoveCaret(std::min(caret_, anchor_), false);
      qsizetype to = std::max<qsizetype>(0, caret_ - 1);
      if (to > 0 && IsLowSurrogate(text_[to]) && IsHighSurrogate(text_[to - 1])) --to;
      return MoveCaret(control ? WordStart(caret_, false) : to, shift);
    }
    case Qt::Key_Right: {
      if (!shift && caret_ != anchor_) return MoveCaret(std::max(caret_, anchor_), false);
      qsizetype to = std::min(length, caret_ + 1);
      if (to < length && IsLowSurrogate(text_[to]) && IsHighSurrogate(text_[to - 1])) ++to;
      return MoveCaret(control ? WordStart(caret_, true) : to, shift);
    }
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
      if (from > 0 && IsLowSurrogate(text_[from]) && IsHighSurrogate(text_[from - 1])) --from;
      return Replace(from, caret_, QString(), EditKind::kOther);
    }
    case Qt::Key_Delete: {
      if (caret_ != anchor_) return DeleteSelection();
      if (caret_ == length) return;
      qsizetype to = caret_ + 1;
      if (to < length && IsLowSurrogate(text_[to]) && IsHighSurrogate(text_[to - 1])) ++to;
      return Replace(caret_, to, QString(), EditKind::kOther);
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return Replace(std::min(caret_, anchor_), std::max(caret_, anchor_), QStringLiteral("\n"),
                     EditKind::kTyping);
    default:
      break;
  }
  const QString typed = event->text();
  if (!typed.isEmpty() && !control && typed.at(0).isPrint()) {
    return Replace(std::min(caret_, anchor_), std::max(caret_, anchor_), typed, EditKind::kTyping);
  }
  event->ignore();
}

// ---- mouse, focus, menu, input method ----

void LogView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  bool atEnd = false;
  const qsizetype position = PositionAtPoint(event->position().toPoint(), &atEnd);
  MoveCaret(position, event->modifiers() & Qt::ShiftModifier, atEnd);
  goalX_ = -1;
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  QPoint point = event->position().toPoint();
  QScrollBar* bar = verticalScrollBar();
  if (point.y() < 0) bar->setValue(bar->value() - 1);
  if (point.y() > viewport()->height()) bar->setValue(bar->value() + 1);
  point.setY(std::clamp(point.y(), 0, viewport()->height() - 1));
  bool atEnd = false;
  caret_ = PositionAtPoint(point, &atEnd);
  caretAtLineEnd_ = atEnd;
  RestartBlink();
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const qsizetype position = PositionAtPoint(event->position().toPoint(), nullptr);
  const qsizetype line = LineOf(position);
  const qsizetype start = LineStart(line);
  const QString lineText = text_.mid(start, LineTextEnd(line) - start);
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, lineText);
  words.setPosition(position - start);
  qsizetype from = words.isAtBoundary() ? words.position() : words.toPreviousBoundary();
  words.setPosition(position - start);
  qsizetype to = words.toNextBoundary();
  if (from < 0) from = 0;
  if (to < 0) to = lineText.size();
  anchor_ = start + from;
  caret_ = start + to;
  caretAtLineEnd_ = caret_ == LineTextEnd(line) && EndsSoftly(line);
  RestartBlink();
}

void LogView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  RestartBlink();
}

void LogView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blink_.stop();
  caretShown_ = false;
  viewport()->update();  // the selection hides while the box has no focus
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
  // Qt's own texts for these actions, so that its translations apply.
  const auto tr = [](const char* text) {
    return QCoreApplication::translate("QWidgetTextControl", text);
  };
  QMenu menu(this);
  const bool selection = caret_ != anchor_;
  const auto add = [&](const char* text, bool enabled, auto action) {
    QAction* item = menu.addAction(tr(text));
    item->setEnabled(enabled);
    connect(item, &QAction::triggered, this, action);
  };
  add("&Undo", IsUndoAvailable(), [this] { Undo(); });
  add("&Redo", IsRedoAvailable(), [this] { Redo(); });
  menu.addSeparator();
  add("Cu&t", selection, [this] { Cut(); });
  add("&Copy", selection, [this] { Copy(); });
  add("&Paste", !QGuiApplication::clipboard()->text().isEmpty(), [this] { Paste(); });
  add("Delete", selection, [this] { DeleteSelection(); });
  menu.addSeparator();
  add("Select All", !text_.isEmpty(), [this] { SelectAll(); });
  menu.exec(event->globalPos());
}

void LogView::inputMethodEvent(QInputMethodEvent* event) {
  if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
    qsizetype from = std::min(caret_, anchor_);
    qsizetype to = std::max(caret_, anchor_);
    if (event->replacementLength() > 0 && from == to) {
      from = std::clamp<qsizetype>(caret_ + event->replacementStart(), 0, text_.size());
      to = std::clamp<qsizetype>(from + event->replacementLength(), from, text_.size());
    }
    Replace(from, to, event->commitString(), EditKind::kTyping);
  }
  preedit_ = event->preeditString();
  preeditCursor_ = static_cast<int>(preedit_.size());
  for (const QInputMethodEvent::Attribute& a : event->attributes()) {
    if (a.type == QInputMethodEvent::Cursor) preeditCursor_ = a.start;
  }
  viewport()->update();
  event->accept();
}

QVariant LogView::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
      return CaretRect().translated(viewport()->pos());
    case Qt::ImFont:
      return font();
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
    case Qt::ImSurroundingText: {
      // The surrounding text is the caret's visual line.
      const qsizetype line = LineOf(caret_);
      const qsizetype start = LineStart(line);
      const qsizetype end = LineTextEnd(line);
      if (query == Qt::ImSurroundingText) return text_.mid(start, end - start);
      const qsizetype at = query == Qt::ImCursorPosition ? caret_ : anchor_;
      return static_cast<int>(std::clamp<qsizetype>(at, start, end) - start);
    }
    case Qt::ImCurrentSelection:
      return SelectedText();
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

}  // namespace txtenc::ui
