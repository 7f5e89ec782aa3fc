#pragma once
// Where the log box must wrap its text: each paragraph laid out whole, as one layout,
// at the box's width. The box lays out line by line; what the user sees must be the
// same.

#include <QString>
#include <QTextLayout>
#include <QTextOption>
#include <vector>

#include "ui/log_view.h"

namespace txtenc::testing {

inline std::vector<qsizetype> WholeParagraphLineStarts(const txtenc::ui::LogView& view) {
  std::vector<qsizetype> starts;
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  qsizetype paragraphStart = 0;
  for (const QString& paragraph : view.text().split(u'\n')) {
    if (paragraph.isEmpty()) {
      starts.push_back(paragraphStart);
    } else {
      QTextLayout layout(paragraph, view.font(), view.viewport());
      layout.setTextOption(option);
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(view.WrapWidth());
        starts.push_back(paragraphStart + line.textStart());
      }
      layout.endLayout();
    }
    paragraphStart += paragraph.size() + 1;
  }
  return starts;
}

}  // namespace txtenc::testing
