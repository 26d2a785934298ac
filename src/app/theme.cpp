#include "theme.h"

#include "ui/localizations.h"

#include <QApplication>
#include <QLocale>

namespace tolvan {

QPalette darkPalette()
{
    const QColor primary(0x0A, 0x84, 0xFF);
    const QColor surface(0x2C, 0x2C, 0x34);
    const QColor background(0x12, 0x12, 0x12);
    const QColor screen(0x1A, 0x1A, 0x1D);
    const QColor onColour(0xFF, 0xFF, 0xFF);
    QPalette p;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, screen);
        p.setColor(group, QPalette::WindowText, onColour);
        p.setColor(group, QPalette::Base, background);
        p.setColor(group, QPalette::AlternateBase, surface);
        p.setColor(group, QPalette::Text, onColour);
        p.setColor(group, QPalette::Button, surface);
        p.setColor(group, QPalette::ButtonText, onColour);
        p.setColor(group, QPalette::ToolTipBase, surface);
        p.setColor(group, QPalette::ToolTipText, onColour);
        p.setColor(group, QPalette::PlaceholderText, QColor(0xA0, 0xA0, 0xA8));
        p.setColor(group, QPalette::Highlight, primary);
        p.setColor(group, QPalette::HighlightedText, QColor(0x00, 0x00, 0x00));
        p.setColor(group, QPalette::Link, primary);
        p.setColor(group, QPalette::LinkVisited, QColor(0x03, 0xDA, 0xC6));
        p.setColor(group, QPalette::BrightText, QColor(0xCF, 0x66, 0x79));
        p.setColor(group, QPalette::Light, surface.lighter(140));
        p.setColor(group, QPalette::Midlight, surface.lighter(120));
        p.setColor(group, QPalette::Mid, surface.darker(120));
        p.setColor(group, QPalette::Dark, surface.darker(160));
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
    }
    return p;
}

void applyApplicationSettings(QApplication& app)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    app.setStyle(QStringLiteral("Fusion"));
    app.setPalette(darkPalette());
    QGuiApplication::setApplicationDisplayName(AppLocalizations{}.title());
}

} // namespace tolvan
