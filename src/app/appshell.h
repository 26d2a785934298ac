#pragma once

#include "ui/wizardpage.h"

#include <QPalette>
#include <QWidget>

namespace tolvan {

// The program's one colour theme, dark whatever the system's light or dark setting.
QPalette darkPalette();

// The root of the interface: the theme, the texts and the home screen.
class AppShell : public QWidget {
    Q_OBJECT
public:
    explicit AppShell(WizardServices services, QWidget* parent = nullptr);

    // The title handler.
    QString title() const;

private:
    WizardPage* home(WizardServices services);
};

} // namespace tolvan
