#pragma once
// How the window shows a text of the run: as the terminal shows it (ShownName), so
// that file names stored as GBK bytes read the same in both.

#include <QString>
#include <string_view>

namespace txtenc::ui {

QString DisplayText(std::string_view bytes);

}  // namespace txtenc::ui
