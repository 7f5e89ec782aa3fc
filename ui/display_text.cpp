/*
 * Turns raw bytes into a QString by decoding ShownName's result as UTF-8.
 */
#include "ui/display_text.h"

#include "codec/shown_name.h"

namespace txtenc::ui {

QString DisplayText(std::string_view bytes) {
  const std::string shown = ShownName(bytes);
  // Passing the size decodes every byte, embedded zeros included.
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

}  // namespace txtenc::ui
