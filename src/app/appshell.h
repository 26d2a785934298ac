#pragma once

#include "ui/wizardpage.h"

#include <QPalette>
#include <QWidget>

class QApplication;

namespace tolvan {

// The dark theme: Fusion with the program's palette, whatever the system's light or dark setting.
QPalette darkPalette();
void applyTheme(QApplication& app);

// English only, whatever the system's language: no translator is loaded and Qt's own locale-aware
// text (numbers, dates, its standard controls) follows English too.
void fixEnglishLocale();

// The root of the interface: the theme, the texts and the home screen.
class AppShell : public QWidget {
    Q_OBJECT
public:
    explicit AppShell(WizardServices services, QWidget* parent = nullptr);

    // The title handler.
    QString title() const;
    WizardPage* page() const { return m_page; }

private:
    WizardPage* home(WizardServices services);
    WizardPage* m_page = nullptr;
};

} // namespace tolvan
