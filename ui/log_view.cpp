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

#include "ui/log_view_accessible.h"
#include "ui/log_view_geometry.h"

namespace txtenc::ui {
namespace {

using log_view::kSideMargin;
using log_view::kTopMargin;
using log_view::kUnlimitedWidth;

// A line is laid out from a window of the text after its start, so that the cost
// does not depend on how long the paragraph is. The window grows until the next
// place the paragraph may break after the line's end is inside it, with this many
// characters of context after it: only then did the layout see the segment that
// did not fit, whole, as a layout of the whole paragraph sees it. Grapheme clusters
// (a family emoji is 8 code units, a flag 4) may be longer than any fixed margin.
constexpr qsizetype kBreakContext = 8;
constexpr qsizetype kFirstWindow = 128;
// A run with nowhere to break (a pasted blob with no spaces) is laid out from at most
// this many characters per line, so that such a run costs time in proportion to its
// length; its lines break at the width anyway.
constexpr qsizetype kLongestWindow = 16384;
// Clusters and words are looked for this far around a position.
constexpr qsizetype kClusterReach = 64;
constexpr qsizetype kWordReach = 256;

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
  accessible::InstallFactory();
  UpdateBlinkInterval();
  connect(QGuiApplication::styleHints(), &QStyleHints::cursorFlashTimeChanged, this,
          [this] { UpdateBlinkInterval(); });
  connect(&blink_, &QTimer::timeout, this, [this] {
    caretShown_ = !caretShown_;
    viewport()->update(CaretRect().adjusted(-2, -2, 2, 2));
  });
  RelayoutAll();
}

int LogView::WrapWidth() const { return std::max(1, viewport()->width() - 2 * kSideMargin); }

void LogView::setText(const QString& text) {
  const QString old = std::exchange(text_, text);
  accessible::TextReplaced(this, old, text_);
  caret_ = anchor_ = text_.size();
  caretAtLineEnd_ = false;
  undo_.clear();
  redo_.clear();
  mergeTyping_ = false;
  RelayoutAll();
  EnsureCaretVisible();
}

void LogView::Append(const QString& text) {
  if (text.isEmpty()) return;
  QScrollBar* bar = verticalScrollBar();
  // The view follows the end only while it shows the end and the user is not
  // selecting; otherwise it stays where the user put it.
  const bool followEnd = bar->value() >= bar->maximum() && caret_ == anchor_;
  const qsizetype end = text_.size();
  const bool caretFollows = caret_ == end && anchor_ == end && preedit_.isEmpty();
  text_ += text;
  Relayout(end, 0, text.size());
  accessible::TextInserted(this, end, text);
  mergeTyping_ = false;  // typing after an entry is a new step to undo
  if (caretFollows) {
    caret_ = anchor_ = text_.size();
    caretAtLineEnd_ = false;
    goalX_ = -1;
    CaretMoved(end, end);
  }
  UpdateScrollBar();
  if (followEnd) bar->setValue(bar->maximum());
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
    } else if (paragraphComplete || window >= kLongestWindow || SeesNextBreak(end, paragraphEnd)) {
      return end;
    }
    window *= 2;
  }
}

bool LogView::SeesNextBreak(qsizetype end, qsizetype windowEnd) const {
  // Looked for from a little before `end`, so that the rules that look back (pairs
  // of flags, spaces before a break) see what they need.
  const qsizetype from = std::max<qsizetype>(0, end - kBreakContext);
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line,
                             QStringView(text_).mid(from, windowEnd - from).toString());
  breaks.setPosition(end - from);
  const qsizetype next = breaks.toNextBoundary();
  return next >= 0 && from + next + kBreakContext <= windowEnd;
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

QRect LogView::CharacterRect(qsizetype position) const {
  position = std::clamp<qsizetype>(position, 0, text_.size());
  const qsizetype line = LineOf(position);
  const int row = static_cast<int>(line - verticalScrollBar()->value());
  const qreal x = XOf(line, position);
  const qsizetype next = std::min(NextCluster(position), LineTextEnd(line));
  const qreal width = next > position ? XOf(line, next) - x : 0;
  return QRect(kSideMargin + static_cast<int>(x), kTopMargin + row * lineHeight_,
               std::max(1, static_cast<int>(std::ceil(width))), lineHeight_);
}

void LogView::ScrollToPosition(qsizetype position) {
  UpdateScrollBar();
  QScrollBar* bar = verticalScrollBar();
  const qsizetype line = LineOf(std::clamp<qsizetype>(position, 0, text_.size()));
  if (line < bar->value()) {
    bar->setValue(static_cast<int>(line));
  } else if (line >= bar->value() + VisibleLines()) {
    bar->setValue(static_cast<int>(line - VisibleLines() + 1));
  }
}

QRect LogView::CaretRect() const {
  const qsizetype line = CaretLine();
  const int row = static_cast<int>(line - verticalScrollBar()->value());
  const qsizetype start = LineStart(line);
  // Inside a composition the caret is where the input method put it in the preedit,
  // so that its candidate window follows it.
  QTextLayout layout(text_.mid(start, LineTextEnd(line) - start), font(), viewport());
  int at = static_cast<int>(caret_ - start);
  if (!preedit_.isEmpty()) {
    layout.setPreeditArea(at, preedit_);
    at += preeditCursor_;
  }
  layout.beginLayout();
  QTextLine l = layout.createLine();
  l.setLineWidth(kUnlimitedWidth);
  layout.endLayout();
  const int x = kSideMargin + static_cast<int>(l.cursorToX(at));
  return QRect(x, kTopMargin + row * lineHeight_, 1, lineHeight_);
}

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

// ---- editing ----

void LogView::Replace(qsizetype from, qsizetype to, const QString& with, EditKind kind) {
  const QString removed = text_.mid(from, to - from);
  if (removed.isEmpty() && with.isEmpty()) return;
  const qsizetype oldCaret = caret_;
  const qsizetype oldAnchor = anchor_;
  text_.replace(from, to - from, with);
  Relayout(from, to - from, with.size());
  if (!removed.isEmpty()) accessible::TextRemoved(this, from, removed);
  if (!with.isEmpty()) accessible::TextInserted(this, from, with);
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
  CaretMoved(oldCaret, oldAnchor);
  EnsureCaretVisible();
  RestartBlink();
}

void LogView::ReplaceRange(qsizetype from, qsizetype to, const QString& with) {
  from = std::clamp<qsizetype>(from, 0, text_.size());
  to = std::clamp<qsizetype>(to, from, text_.size());
  CommitPreedit();
  Replace(from, to, with, EditKind::kOther);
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

void LogView::SelectAll() { SetSelection(0, text_.size()); }

void LogView::SetSelection(qsizetype anchor, qsizetype caret) {
  CommitPreedit();
  const qsizetype oldCaret = caret_;
  const qsizetype oldAnchor = anchor_;
  anchor_ = std::clamp<qsizetype>(anchor, 0, text_.size());
  caret_ = std::clamp<qsizetype>(caret, 0, text_.size());
  caretAtLineEnd_ = false;
  goalX_ = -1;
  mergeTyping_ = false;
  CaretMoved(oldCaret, oldAnchor);
  RestartBlink();
}

void LogView::Copy() const {
  if (caret_ != anchor_) QGuiApplication::clipboard()->setText(SelectedText());
}

void LogView::PastePrimarySelection(const QPoint& point) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard->supportsSelection()) return;
  QString pasted = clipboard->text(QClipboard::Selection);
  pasted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  pasted.replace(u'\r', u'\n');
  CommitPreedit();
  const qsizetype at = PositionAtPoint(point, nullptr);
  if (pasted.isEmpty()) return;
  Replace(at, at, pasted, EditKind::kOther);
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
  const qsizetype windowStart = std::max<qsizetype>(0, from - kWordReach);
  const qsizetype windowEnd = std::min(text_.size(), from + kWordReach);
  QTextBoundaryFinder words(QTextBoundaryFinder::Word,
                            text_.mid(windowStart, windowEnd - windowStart));
  words.setPosition(from - windowStart);
  for (;;) {
    const qsizetype at = forward ? words.toNextBoundary() : words.toPreviousBoundary();
    if (at < 0) return forward ? windowEnd : windowStart;
    if (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem) return windowStart + at;
  }
}

std::pair<qsizetype, qsizetype> LogView::WordAround(qsizetype position) const {
  const qsizetype windowStart = std::max<qsizetype>(0, position - kWordReach);
  const qsizetype windowEnd = std::min(text_.size(), position + kWordReach);
  QTextBoundaryFinder words(QTextBoundaryFinder::Word,
                            text_.mid(windowStart, windowEnd - windowStart));
  words.setPosition(position - windowStart);
  // At a boundary, the item that starts there; past the text's end, the last word.
  qsizetype from = words.isAtBoundary() ? words.position() : words.toPreviousBoundary();
  words.setPosition(position - windowStart);
  qsizetype to = words.toNextBoundary();
  if (from < 0) from = 0;
  if (to < 0) to = windowEnd - windowStart;
  if (from == to && from > 0) {  // at the very end: the word before
    words.setPosition(from);
    from = std::max<qsizetype>(0, words.toPreviousBoundary());
  }
  return {windowStart + from, windowStart + to};
}

qsizetype LogView::NextCluster(qsizetype from) const {
  if (from >= text_.size()) return text_.size();
  const qsizetype windowStart = std::max<qsizetype>(0, from - kClusterReach);
  const qsizetype windowEnd = std::min(text_.size(), from + kClusterReach);
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme,
                               text_.mid(windowStart, windowEnd - windowStart));
  clusters.setPosition(from - windowStart);
  const qsizetype next = clusters.toNextBoundary();
  return next < 0 ? windowEnd : windowStart + next;
}

qsizetype LogView::PreviousCluster(qsizetype from) const {
  if (from <= 0) return 0;
  const qsizetype windowStart = std::max<qsizetype>(0, from - kClusterReach);
  const qsizetype windowEnd = std::min(text_.size(), from + kClusterReach);
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme,
                               text_.mid(windowStart, windowEnd - windowStart));
  clusters.setPosition(from - windowStart);
  const qsizetype previous = clusters.toPreviousBoundary();
  return previous < 0 ? windowStart : windowStart + previous;
}

void LogView::Undo() { StepHistory(undo_, redo_, /*undoing=*/true); }

void LogView::Redo() { StepHistory(redo_, undo_, /*undoing=*/false); }

// Takes the last edit of `from` back (undoing) or again (redoing) and keeps it in `to`.
void LogView::StepHistory(std::vector<Edit>& from, std::vector<Edit>& to, bool undoing) {
  if (from.empty()) return;
  Edit edit = std::move(from.back());
  from.pop_back();
  const QString& now = undoing ? edit.inserted : edit.removed;
  const QString& then = undoing ? edit.removed : edit.inserted;
  if (edit.position + now.size() > text_.size()) {  // cannot happen; never crash
    undo_.clear();
    redo_.clear();
    return;
  }
  // Appends only ever go after everything, so a recorded position still holds.
  Replace(edit.position, edit.position + now.size(), then, EditKind::kUndoRedo);
  to.push_back(std::move(edit));
  mergeTyping_ = false;
}

}  // namespace txtenc::ui
