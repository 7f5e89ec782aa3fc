#pragma once
// How the window shows a text of the run: the log's own texts and paths are UTF-8,
// but file names from old archives are often GBK bytes, which the run keeps and uses
// unchanged. For display only, each "/"-separated piece that is not valid UTF-8 is
// read as GBK; a piece that is neither shows its bad bytes as U+FFFD.

#include <QString>
#include <string_view>

namespace txtenc::ui {

QString DisplayText(std::string_view bytes);

}  // namespace txtenc::ui
