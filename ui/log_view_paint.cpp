// The log box's painting and its caret's blinking.
#include <QGuiApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>
#include <algorithm>

#include "ui/log_view.h"
#include "ui/log_view_geometry.h"

namespace txtenc::ui {

using log_view::kSideMargin;
using log_view::kTopMargin;
using log_view::kUnlimitedWidth;

void LogView::paintEvent(QPaintEvent*) {
  if (layoutWidth_ != WrapWidth()) RelayoutAll();
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Text));
  // A selection stays visible when the focus leaves, in the inactive colours, as
  // a stock text box shows it.
  const bool showSelection = caret_ != anchor_;
  const qsizetype selStart = std::min(caret_, anchor_);
  const qsizetype selEnd = std::max(caret_, anchor_);
  const qsizetype caretLine = CaretLine();
  const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
  QTextCharFormat selected;
  selected.setBackground(palette().brush(group, QPalette::Highlight));
  selected.setForeground(palette().brush(group, QPalette::HighlightedText));

  int y = kTopMargin;
  for (qsizetype line = verticalScrollBar()->value();
       line < LineCount() && y < viewport()->height(); ++line, y += lineHeight_) {
    const qsizetype start = LineStart(line);
    const qsizetype end = LineTextEnd(line);
    QTextLayout layout(text_.mid(start, end - start), font(), viewport());
    const bool caretHere = line == caretLine;
    const int caretAt = static_cast<int>(caret_ - start);
    const bool composing = caretHere && !preedit_.isEmpty();
    if (composing) layout.setPreeditArea(caretAt, preedit_);
    layout.beginLayout();
    QTextLine l = layout.createLine();
    l.setLineWidth(kUnlimitedWidth);
    layout.endLayout();
    QList<QTextLayout::FormatRange> formats;
    const qsizetype from = std::max(selStart, start);
    const qsizetype to = std::min(selEnd, end);
    if (showSelection && to > from) {
      // Positions after the caret shift by the preedit drawn there.
      const auto shifted = [&](qsizetype p) {
        const int at = static_cast<int>(p - start);
        return composing && at >= caretAt ? at + static_cast<int>(preedit_.size()) : at;
      };
      formats.append({shifted(from), shifted(to) - shifted(from), selected});
    }
    if (composing) {
      // The preedit in the formats the input method asked for (an underline, the
      // part being converted highlighted), distinct from committed text.
      for (QTextLayout::FormatRange range : preeditFormats_) {
        range.start += caretAt;
        formats.append(range);
      }
    }
    const QPointF origin(kSideMargin, y);
    layout.draw(&painter, origin, formats);
    if (caretHere && caretShown_ && hasFocus()) {
      layout.drawCursor(&painter, origin, caretAt + (composing ? preeditCursor_ : 0), 1);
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

void LogView::scrollContentsBy(int, int) {
  viewport()->update();
  // The candidate window of an input method follows the caret on the screen.
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

// A flash time of 0 is the desktop turning blinking off: the caret stays on.
void LogView::UpdateBlinkInterval() {
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (flash <= 0) {
    blink_.stop();
    blink_.setInterval(0);
    caretShown_ = true;
    viewport()->update();
    return;
  }
  blink_.setInterval(std::max(50, flash / 2));
  if (hasFocus()) blink_.start();
}

void LogView::RestartBlink() {
  caretShown_ = true;
  if (hasFocus() && QGuiApplication::styleHints()->cursorFlashTime() > 0) blink_.start();
  viewport()->update();
}

}  // namespace txtenc::ui
