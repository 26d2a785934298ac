#pragma once

#include <QPalette>

class QApplication;

namespace tolvan {

// The program's one colour theme, dark whatever the system's light or dark setting.
QPalette darkPalette();

// The process-wide settings of the interface: the Fusion style with the dark palette whatever the
// system's appearance, English as the default locale whatever the system's language, and the
// application's display name.
void applyApplicationSettings(QApplication& app);

} // namespace tolvan
