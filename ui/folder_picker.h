#pragma once
// Choosing a folder with the desktop's folder dialog.

#include <string>

class QWidget;

namespace txtenc::ui {

// Shows a modal folder dialog owned by `owner`, with the dialog's own title, and
// returns the chosen folder's path exactly as the dialog gives it, or the empty text
// when the user cancels or no folder can be had.
std::string PickFolder(QWidget* owner);

}  // namespace txtenc::ui
