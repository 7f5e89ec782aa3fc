/*
 * Exposes the log box to assistive technology through Qt's accessibility framework. A factory
 * builds a LogViewAccessible for each LogView, and that object answers text, caret, selection and
 * edit requests by reading and calling the view directly, so it keeps no copy of the text. Line
 * and paragraph boundaries are computed from the view's own lines and line breaks. Character, word
 * and sentence boundaries are handed to a WindowText slice around the offset, and the positions
 * found are shifted back by the slice's start. The free functions at the end post Qt accessibility
 * events for text, caret and selection changes, but only while accessibility is active.
 */
#include "ui/log_view_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <algorithm>

#include "ui/log_view.h"

namespace txtenc::ui::accessible {
namespace {

// Words and sentences are looked for this far around an offset.
constexpr int kBoundaryReach = 1024;

// Narrows a qsizetype for Qt's int-based API by capping it at INT_MAX, so a length of 3e9 is
// reported as 2147483647; negative values pass through unchanged.
int ToInt(qsizetype value) { return static_cast<int>(std::min<qsizetype>(value, INT_MAX)); }

// A piece of the log as a text of its own, so that Qt's own rules for characters,
// words and sentences apply to a window around an offset and not to the whole log.
class WindowText : public QAccessibleTextInterface {
 public:
  explicit WindowText(QString text) : text_(std::move(text)) {}
  // Only text and characterCount carry content here; the rest report no selection, caret, geometry
  // or attributes, because a window exists only for the boundary lookups in Around.
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QString text(int start, int end) const override { return text_.mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(text_.size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* start, int* end) const override {
    *start = *end = 0;
    return {};
  }

 private:
  QString text_;
};

class LogViewAccessible : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface {
 public:
  explicit LogViewAccessible(LogView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

  // Returns this object cast to the matching base, so Qt finds the text and editable-text
  // implementations on the same object; any other type goes to the widget.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface) {
      return static_cast<QAccessibleEditableTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.multiLine = true;
    state.selectableText = true;
    state.focusable = true;
    return state;
  }

  // The accessible value is the whole log text.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return View()->text();
    return QAccessibleWidget::text(t);
  }

  // ---- text ----
  void selection(int index, int* start, int* end) const override {
    const LogView* v = View();
    // There is at most one selection, at index 0. When caret equals anchor, it is reported as 0,0.
    // Caret 8 with anchor 3 gives 3..8, and so does caret 3 with anchor 8.
    if (index != 0 || v->CursorPosition() == v->AnchorPosition()) {
      *start = *end = 0;
      return;
    }
    *start = ToInt(std::min(v->CursorPosition(), v->AnchorPosition()));
    *end = ToInt(std::max(v->CursorPosition(), v->AnchorPosition()));
  }
  int selectionCount() const override {
    return View()->CursorPosition() != View()->AnchorPosition() ? 1 : 0;
  }
  void addSelection(int start, int end) override { View()->SetSelection(start, end); }
  void removeSelection(int index) override {
    if (index == 0) View()->SetCursorPosition(View()->CursorPosition());
  }
  void setSelection(int index, int start, int end) override {
    if (index == 0) View()->SetSelection(start, end);
  }
  int cursorPosition() const override { return ToInt(View()->CursorPosition()); }
  void setCursorPosition(int position) override { View()->SetCursorPosition(position); }
  QString text(int start, int end) const override {
    const QString& all = View()->text();
    // Start is kept in 0..length and end in start..length, so bad requests shrink rather than
    // fail. With length 10, (8, 20) gives two characters and (5, 2) gives an empty string.
    start = std::clamp(start, 0, ToInt(all.size()));
    end = std::clamp(end, start, ToInt(all.size()));
    return all.mid(start, end - start);
  }
  int characterCount() const override { return ToInt(View()->text().size()); }
  // The view gives viewport coordinates, while Qt expects screen coordinates, so the top-left
  // corner is mapped to global.
  QRect characterRect(int offset) const override {
    const QRect rect = View()->CharacterRect(offset);
    return QRect(View()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    const QPoint local = View()->viewport()->mapFromGlobal(point);
    // A point outside the viewport hits no character, which Qt reads as -1.
    if (!View()->viewport()->rect().contains(local)) return -1;
    return ToInt(View()->PositionAtPoint(local, nullptr));
  }
  void scrollToSubstring(int start, int) override { View()->ScrollToPosition(start); }
  // One attribute run spans the whole text and carries no attributes.
  QString attributes(int offset, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    (void)offset;
    return QString();
  }

  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                       int* end) const override {
    // The at, before and after queries share Around, with steps 0, -1 and 1.
    return Around(offset, type, 0, start, end);
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                           int* end) const override {
    return Around(offset, type, -1, start, end);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                          int* end) const override {
    return Around(offset, type, 1, start, end);
  }

  // ---- editable text ----
  void deleteText(int start, int end) override { View()->ReplaceRange(start, end, QString()); }
  void insertText(int offset, const QString& text) override {
    View()->ReplaceRange(offset, offset, text);
  }
  void replaceText(int start, int end, const QString& text) override {
    View()->ReplaceRange(start, end, text);
  }

 private:
  LogView* View() const { return static_cast<LogView*>(object()); }

  // The text at (step 0), before (-1) or after (1) `offset` by the given boundary.
  QString Around(int offset, QAccessible::TextBoundaryType type, int step, int* start,
                 int* end) const {
    const LogView* v = View();
    const qsizetype length = v->text().size();
    // Any other out-of-range offset is clamped into 0..length after these two special values.
    if (offset == -1) offset = ToInt(length);               // the end, by Qt's convention
    if (offset == -2) offset = ToInt(v->CursorPosition());  // the caret
    offset = std::clamp(offset, 0, ToInt(length));
    *start = *end = -1;
    if (type == QAccessible::NoBoundary) {
      // With no boundary, the whole text is a single unit, so nothing lies before or after it.
      if (step != 0) return QString();
      *start = 0;
      *end = ToInt(length);
      return v->text();
    }
    if (type == QAccessible::LineBoundary) return LineAround(offset, step, start, end);
    if (type == QAccessible::ParagraphBoundary) return ParagraphAround(offset, step, start, end);
    // Characters, words and sentences by Qt's own rules, in a window of the text.
    const int from = std::max(0, offset - kBoundaryReach);
    const int to = std::min(ToInt(length), offset + kBoundaryReach);
    const WindowText window(v->text().mid(from, to - from));
    QString found;
    if (step < 0) found = window.textBeforeOffset(offset - from, type, start, end);
    if (step == 0) found = window.textAtOffset(offset - from, type, start, end);
    if (step > 0) found = window.textAfterOffset(offset - from, type, start, end);
    // Only found positions are shifted, so -1 still means not found.
    if (*start >= 0) *start += from;
    if (*end >= 0) *end += from;
    return found;
  }

  // Lines are the box's own visual lines, as they are drawn.
  QString LineAround(int offset, int step, int* start, int* end) const {
    const LogView* v = View();
    // A stepped line before the first or past the last gives an empty string with -1 positions. A
    // line ends where the next one starts, so it includes any line break it ends with, and the
    // last line runs to the end of the text.
    const qsizetype line = v->LineOf(offset) + step;
    if (line < 0 || line >= v->LineCount()) return QString();
    const qsizetype from = v->LineStart(line);
    const qsizetype to = line + 1 < v->LineCount() ? v->LineStart(line + 1) : v->text().size();
    *start = ToInt(from);
    *end = ToInt(to);
    return v->text().mid(from, to - from);
  }

  QString ParagraphAround(int offset, int step, int* start, int* end) const {
    const QString& all = View()->text();
    const auto paragraphAt = [&](qsizetype at) {
      // A paragraph runs from just after the previous '\n' to just after the next one. In
      // "ab\ncd", offset 4 gives 3..5 and offset 1 gives 0..3.
      const qsizetype before = at > 0 ? all.lastIndexOf(u'\n', at - 1) : -1;
      const qsizetype after = all.indexOf(u'\n', at);
      return std::pair<qsizetype, qsizetype>(before + 1, after < 0 ? all.size() : after + 1);
    };
    auto [from, to] = paragraphAt(offset);
    if (step < 0) {
      if (from == 0) return QString();
      // Looking at from-1, which is the preceding '\n' itself, yields the paragraph ending there.
      // In "ab\ncd", from 3 looks at 2 and gives 0..3.
      std::tie(from, to) = paragraphAt(from - 1);
    } else if (step > 0) {
      // A paragraph that reaches the end of the text has nothing after it.
      if (to >= all.size()) return QString();
      std::tie(from, to) = paragraphAt(to);
    }
    *start = ToInt(from);
    *end = ToInt(to);
    return all.mid(from, to - from);
  }
};

QAccessibleInterface* Factory(const QString&, QObject* object) {
  // Any object that is not a LogView gets nullptr from here, so Qt falls back to its other
  // factories.
  if (auto* view = qobject_cast<LogView*>(object)) return new LogViewAccessible(view);
  return nullptr;
}

}  // namespace

void InstallFactory() {
  // A function-local static is initialised once, so repeated calls install the factory only once.
  static const bool installed = [] {
    QAccessible::installFactory(&Factory);
    return true;
  }();
  (void)installed;
}

void TextInserted(LogView* view, qsizetype position, const QString& text) {
  // The check skips building an event when no assistive technology is listening.
  if (!QAccessible::isActive()) return;
  QAccessibleTextInsertEvent event(view, ToInt(position), text);
  QAccessible::updateAccessibility(&event);
}

void TextRemoved(LogView* view, qsizetype position, const QString& text) {
  if (!QAccessible::isActive()) return;
  QAccessibleTextRemoveEvent event(view, ToInt(position), text);
  QAccessible::updateAccessibility(&event);
}

void TextReplaced(LogView* view, const QString& oldText, const QString& newText) {
  if (!QAccessible::isActive()) return;
  // The change is reported from position 0, with the old and new text given whole.
  QAccessibleTextUpdateEvent event(view, 0, oldText, newText);
  QAccessible::updateAccessibility(&event);
}

void CaretMoved(LogView* view, qsizetype position) {
  if (!QAccessible::isActive()) return;
  QAccessibleTextCursorEvent event(view, ToInt(position));
  QAccessible::updateAccessibility(&event);
}

void SelectionChanged(LogView* view, qsizetype from, qsizetype to) {
  if (!QAccessible::isActive()) return;
  QAccessibleTextSelectionEvent event(view, ToInt(from), ToInt(to));
  // The event also carries the caret, which tells the listener which end of the range it sits at.
  event.setCursorPosition(ToInt(view->CursorPosition()));
  QAccessible::updateAccessibility(&event);
}

}  // namespace txtenc::ui::accessible
