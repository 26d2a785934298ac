#pragma once

#include "install/stepresult.h"
#include "localizations.h"
#include "messagepanel.h"
#include "platform/platform.h"
#include "uninstall/uninstall.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStackedWidget>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>

namespace tolvan {

enum class WizardPhase { welcome, confirm, success, protectedFolders, notInstalled };

// What the phase's panel shows.
PanelSpec panelSpecFor(WizardPhase phase, const AppLocalizations& texts);

// What the page asks of the rest of the program.
struct WizardServices {
    // Finds out what is installed: initialises the installation state if that has not completed
    // yet, then refreshes it; answers whether anything of the product is installed. Throws when it
    // cannot tell.
    std::function<QCoro::Task<bool>()> check;
    // The uninstall procedure, telling the observer each step as it begins.
    std::function<QCoro::Task<StepResult>(UninstallObserver)> uninstall;
    QByteArray productLogo; // logo_tolvan_white.svg
    QByteArray makerLogo;   // logo_qm_horizontal_white.svg
    platform::UrlLauncher* launcher = nullptr;
    QString outcomeLog; // where the procedure's outcome is written, when it is
};

// The one screen: a header with the two logos and the title over the message panel of the
// current phase. Each phase's panel is built the first time the phase is shown and kept; at every
// change of phase the keyboard focus goes to the new panel's proceed button, so that Enter acts at
// once. The start-up check runs when the page is first shown.
//
// A confirmation needs a fresh key press: while Enter is held down, the presses it repeats activate
// nothing, whichever button has the focus by then. A repeat is a press flagged as one, a press of a
// key that was not released, or a press with the very time stamp of the key's last release (X
// repeats a held key as such pairs, which Qt flags only when both have arrived together). The page
// watches the application's key events for this; the mouse is unaffected.
//
// A "Next" pressed while the start-up check runs is held and carried out when
// the check ends, unless the check found nothing installed; while the uninstallation runs, presses
// on the confirm panel are ignored. When the check did not complete, confirming first runs it
// again; if it fails again the outcome is the protected-folders message, never a success that
// removed nothing. Cancel and Close close the window the page is in.
//
// While the start-up check or the uninstallation runs, the application shows the busy cursor and
// accessibility tools see the page as busy. During the uninstallation a status line under the
// confirm text names the step under way; a press on the panel's buttons or a request to close the
// window (its close button, Alt+F4, a close from the desktop) changes nothing but is answered on
// that line. Only the end of the user's session closes the window then: the run is cut, and the
// next run picks up what is left.
class WizardPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 694;
    static constexpr int kMargin = 30;
    static constexpr qreal kBodyHeight = 0.55 * kHeight; // 381.7

    explicit WizardPage(WizardServices services, QWidget* parent = nullptr);
    ~WizardPage() override;

    WizardPhase phase() const { return m_phase; }
    void setPhase(WizardPhase phase);

    // Whether the start-up check or the uninstallation is under way.
    bool isBusy() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private Q_SLOTS:
    void next();        // the welcome panel's proceed button
    void confirm();     // the confirm panel's proceed button
    void cancel();      // the cancel button of either
    void closeWindow(); // the closing panels' proceed button

private:
    // What the page is doing; the phase is what it shows.
    enum class Activity {
        notStarted,           // not shown yet: the start-up check has not begun
        checking,             // the start-up check runs
        checkingWithNextHeld, // ... and "Next" was pressed meanwhile
        checkFailed,          // the last check ended without an answer
        ready,                // the last check answered; nothing runs
        uninstalling,         // confirmed: the check again when needed, then the procedure
    };

    MessagePanel* panelFor(WizardPhase phase);
    void setActivity(Activity activity);
    void checkEnded(bool completed, bool installed);
    void showStep(UninstallStep step);
    void showWaitNotice();
    void startCheckOnce();

    static QCoro::Task<void> startupCheck(QPointer<WizardPage> self);
    static QCoro::Task<void> confirmAndUninstall(QPointer<WizardPage> self, bool checkFirst);

    WizardServices m_services;
    AppLocalizations m_texts;
    WizardPhase m_phase = WizardPhase::welcome;
    Activity m_activity = Activity::notStarted; // while it is busy, the busy cursor is the page's
    std::array<MessagePanel*, 5> m_panels{};
    QStackedWidget* m_body = nullptr;
    bool m_sessionEnding = false;         // the desktop session is closing: the window closes too
    bool m_checkAwaitsPaint = false;      // shown: the start-up check begins once the page is drawn
    QString m_step;                       // the status line's step, while the uninstallation runs
    QSet<int> m_keysDown;                 // Enter keys held down since their fresh press
    QHash<int, quint64> m_releasedAt;     // when each Enter key was last released
};

} // namespace tolvan
