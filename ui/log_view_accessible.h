#pragma once
// What a screen reader sees of the log box: an editable, multi-line text whose
// characters, caret, selection and lines come from the box itself, and the events
// that tell it of entries arriving, typing, and the caret and selection moving.

#include <QString>

namespace txtenc::ui {
class LogView;
}

namespace txtenc::ui::accessible {

// Makes Qt build the log box's accessible interface; once per program is enough.
void InstallFactory();

// Each does nothing unless an assistive technology is listening.
void TextInserted(LogView* view, qsizetype position, const QString& text);
void TextRemoved(LogView* view, qsizetype position, const QString& text);
void TextReplaced(LogView* view, const QString& oldText, const QString& newText);
void CaretMoved(LogView* view, qsizetype position);
void SelectionChanged(LogView* view, qsizetype from, qsizetype to);

}  // namespace txtenc::ui::accessible
