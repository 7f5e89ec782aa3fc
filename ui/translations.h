#pragma once
// The window speaks Chinese; so should the dialogs and menus that Qt itself draws
// (the folder picker where the desktop offers no native one, the log's menu).

class QCoreApplication;

namespace txtenc::ui {

// Loads Qt's own Simplified Chinese translations into `app`. Returns false when they
// are not installed; Qt's texts then stay in English.
bool InstallTranslations(QCoreApplication& app);

}  // namespace txtenc::ui
