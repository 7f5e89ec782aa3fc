// The log box's mouse, focus, context menu and input method, and what it tells
// others when its caret or selection moves.
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextCharFormat>
#include <algorithm>

#include "ui/log_view.h"
#include "ui/log_view_accessible.h"

namespace txtenc::ui {
namespace {

// The surrounding text an input method reads reaches this far on either side of the
// caret, within its paragraph.
constexpr qsizetype kSurroundingReach = 1024;

// A menu item's shortcut, shown after a tab as a stock text box shows it (which
// shows none for Delete).
QString ShortcutText(QKeySequence::StandardKey key) {
  if (key == QKeySequence::UnknownKey ||
      QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus) ||
      !QGuiApplication::styleHints()->showShortcutsInContextMenus()) {
    return QString();
  }
  return u'\t' + QKeySequence(key).toString(QKeySequence::NativeText);
}

}  // namespace

void LogView::OfferPrimarySelection() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (caret_ != anchor_ && clipboard->supportsSelection()) {
    clipboard->setText(SelectedText(), QClipboard::Selection);
  }
}

void LogView::CaretMoved(qsizetype oldCaret, qsizetype oldAnchor, bool offerPrimary) {
  if (caret_ != oldCaret) accessible::CaretMoved(this, caret_);
  const qsizetype from = std::min(caret_, anchor_);
  const qsizetype to = std::max(caret_, anchor_);
  const bool hadSelection = oldCaret != oldAnchor;
  if ((from != to || hadSelection) &&
      (from != std::min(oldCaret, oldAnchor) || to != std::max(oldCaret, oldAnchor))) {
    accessible::SelectionChanged(this, from, to);
    if (offerPrimary) OfferPrimarySelection();
  }
  if (hasFocus()) {
    QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle |
                                           Qt::ImCursorPosition | Qt::ImAnchorPosition |
                                           Qt::ImSurroundingText | Qt::ImCurrentSelection);
  }
  viewport()->update();
}

void LogView::CommitPreedit() {
  if (preedit_.isEmpty()) return;
  // The input method commits what it composed (which comes back as an event); one
  // that does not answer loses its composition rather than have it moved.
  QGuiApplication::inputMethod()->commit();
  if (preedit_.isEmpty()) return;
  preedit_.clear();
  preeditFormats_.clear();
  preeditCursor_ = 0;
  viewport()->update();
}

void LogView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  CommitPreedit();  // first: committing may add text before the click
  const QPoint point = event->position().toPoint();
  const bool tripleClick =
      doubleClicked_.isValid() &&
      doubleClicked_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
      (point - doubleClickPoint_).manhattanLength() <
          QGuiApplication::styleHints()->startDragDistance();
  doubleClicked_.invalidate();
  if (tripleClick) {
    // The whole paragraph: from the line break before it to the one after it.
    const qsizetype at = PositionAtPoint(point, nullptr);
    const qsizetype before = at > 0 ? text_.lastIndexOf(u'\n', at - 1) : -1;
    const qsizetype after = text_.indexOf(u'\n', at);
    return SetSelection(before + 1, after < 0 ? text_.size() : after);
  }
  bool atEnd = false;
  const qsizetype position = PositionAtPoint(point, &atEnd);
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
  const qsizetype oldCaret = caret_;
  caret_ = PositionAtPoint(point, &atEnd);
  caretAtLineEnd_ = atEnd;
  CaretMoved(oldCaret, anchor_, false);
  RestartBlink();
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
  // The middle button pastes the primary selection where it is clicked; the end of
  // a drag offers what it selected.
  if (event->button() == Qt::MiddleButton) PastePrimarySelection(event->position().toPoint());
  if (event->button() == Qt::LeftButton) OfferPrimarySelection();
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  CommitPreedit();
  const QPoint point = event->position().toPoint();
  // The word is found in the text itself, not in the visual line, so that a word
  // the box wraps is selected whole.
  const auto [from, to] = WordAround(PositionAtPoint(point, nullptr));
  SetSelection(from, to);
  const qsizetype line = CaretLine();
  caretAtLineEnd_ = caret_ == LineTextEnd(line) && EndsSoftly(line);
  doubleClicked_.start();
  doubleClickPoint_ = point;
}

void LogView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  RestartBlink();
}

void LogView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blink_.stop();
  caretShown_ = false;
  viewport()->update();  // the selection turns to its inactive colour
}

QMenu* LogView::CreateContextMenu() {
  // Qt's own texts for these actions, so that its translations apply.
  const auto tr = [](const char* text) {
    return QCoreApplication::translate("QWidgetTextControl", text);
  };
  auto* menu = new QMenu(this);
  const bool selection = caret_ != anchor_;
  const auto add = [&](const char* text, QKeySequence::StandardKey key, bool enabled, auto action) {
    QAction* item = menu->addAction(tr(text) + ShortcutText(key));
    item->setEnabled(enabled);
    connect(item, &QAction::triggered, this, action);
  };
  add("&Undo", QKeySequence::Undo, IsUndoAvailable(), [this] { Undo(); });
  add("&Redo", QKeySequence::Redo, IsRedoAvailable(), [this] { Redo(); });
  menu->addSeparator();
  add("Cu&t", QKeySequence::Cut, selection, [this] { Cut(); });
  add("&Copy", QKeySequence::Copy, selection, [this] { Copy(); });
  add("&Paste", QKeySequence::Paste, !QGuiApplication::clipboard()->text().isEmpty(),
      [this] { Paste(); });
  add("Delete", QKeySequence::UnknownKey, selection, [this] { DeleteSelection(); });
  menu->addSeparator();
  add("Select All", QKeySequence::SelectAll, !text_.isEmpty(), [this] { SelectAll(); });
  return menu;
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = CreateContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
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
  preeditFormats_.clear();
  for (const QInputMethodEvent::Attribute& a : event->attributes()) {
    if (a.type == QInputMethodEvent::Cursor) {
      preeditCursor_ = std::clamp(a.start, 0, static_cast<int>(preedit_.size()));
    } else if (a.type == QInputMethodEvent::TextFormat) {
      const QTextCharFormat format = qvariant_cast<QTextFormat>(a.value).toCharFormat();
      if (format.isValid() && a.length > 0) preeditFormats_.append({a.start, a.length, format});
    }
  }
  viewport()->update();
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
  event->accept();
}

QVariant LogView::inputMethodQuery(Qt::InputMethodQuery query) const {
  // The surrounding text: the caret's paragraph, within reach of the caret.
  const auto surrounding = [this] {
    const qsizetype low = std::max<qsizetype>(0, std::min(caret_, anchor_) - kSurroundingReach);
    const qsizetype high = std::min(text_.size(), std::max(caret_, anchor_) + kSurroundingReach);
    const qsizetype before = QStringView(text_).mid(low, caret_ - low).lastIndexOf(u'\n');
    const qsizetype after = QStringView(text_).mid(caret_, high - caret_).indexOf(u'\n');
    return std::pair<qsizetype, qsizetype>(before < 0 ? low : low + before + 1,
                                           after < 0 ? high : caret_ + after);
  };
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
      return CaretRect().translated(viewport()->pos());
    case Qt::ImAnchorRectangle:
      return CharacterRect(anchor_).translated(viewport()->pos());
    case Qt::ImFont:
      return font();
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImReadOnly:
      return false;
    case Qt::ImAbsolutePosition:
      return static_cast<qlonglong>(caret_);
    case Qt::ImSurroundingText: {
      const auto [start, end] = surrounding();
      return text_.mid(start, end - start);
    }
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition: {
      const auto [start, end] = surrounding();
      const qsizetype at = query == Qt::ImCursorPosition ? caret_ : anchor_;
      return static_cast<int>(std::clamp(at, start, end) - start);
    }
    case Qt::ImTextBeforeCursor: {
      const auto [start, end] = surrounding();
      return text_.mid(start, caret_ - start);
    }
    case Qt::ImTextAfterCursor: {
      const auto [start, end] = surrounding();
      return text_.mid(caret_, end - caret_);
    }
    case Qt::ImCurrentSelection:
      return SelectedText();
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

}  // namespace txtenc::ui
