#pragma once

#include "linktext.h"
#include "platform/platform.h"

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>

namespace tolvan {

enum class PageAction { proceed, cancel };

// What one phase's panel shows and where its buttons report.
struct PanelSpec {
    const QString message;
    const bool showCancel;
    const QString proceedLabel;
    const QString cancelLabel;
    const std::function<void(PageAction)> onAction;
};

// A panel button: 40 high, a rounded face with a soft shadow, the label in capitals. Enter and
// Space act only on a fresh key press: a key held down repeats its press, and each phase hands the
// focus to its own button, so a held key would otherwise pass every phase without a choice.
class ActionButton : public QPushButton {
    Q_OBJECT
public:
    ActionButton(const QString& label, std::function<void()> onPress, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// One line of what is going on, in the panel's text style. Accessibility tools see a status bar
// (the role that a status region has) named by the line, and are told of each change.
class StatusLine : public QLabel {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);
    void setStatus(const QString& text);
};

// The message at the top, the button row at the bottom: cancel (when shown) at the left end,
// proceed at the right end. A press calls the PanelSpec's onAction at once and does not wait for it.
class MessagePanel : public QWidget {
    Q_OBJECT
public:
    MessagePanel(const PanelSpec& panelSpec, platform::UrlLauncher& launcher, QWidget* parent = nullptr);

    // The proceed button, the one that Enter should act on.
    QPushButton* primaryButton() const { return m_primary; }

    // The message, drawn with its links.
    LinkText* messageText() const { return m_text; }

    // Shows a status line between the message and the buttons; an empty text hides it.
    void setStatus(const QString& text);

    static TextStyle textStyle();
    static TextStyle linkStyle();

private:
    QPushButton* m_primary = nullptr;
    LinkText* m_text = nullptr;
    StatusLine* m_status = nullptr;
};

} // namespace tolvan
