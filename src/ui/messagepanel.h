#pragma once

#include "linktext.h"
#include "platform/platform.h"

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace tolvan {

// What one phase's panel shows.
struct PanelSpec {
    QString message;
    bool showCancel;
    QString proceedLabel;
    QString cancelLabel;
};

// A panel button: 40 high, a rounded face with a soft shadow, the label in capitals. Enter and
// Space press the focused button, as they do any QPushButton; that a held Enter chooses only once
// is the wizard page's concern (it sees the key's presses before any button does).
class ActionButton : public QPushButton {
    Q_OBJECT
public:
    explicit ActionButton(const QString& label, QWidget* parent = nullptr);

protected:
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
// proceed at the right end. A press of either button is passed on as proceedRequested or
// cancelRequested; a link activated in the message is opened with the launcher.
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

Q_SIGNALS:
    void proceedRequested();
    void cancelRequested();

private:
    QPushButton* m_primary = nullptr;
    LinkText* m_text = nullptr;
    StatusLine* m_status = nullptr;
};

} // namespace tolvan
