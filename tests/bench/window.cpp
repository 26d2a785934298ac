// Prints how long the program takes from its process start to its window being mapped on the X
// server and to the first drawing into it (the DAMAGE extension), and its peak resident memory
// while the first page shows, each next to a baseline built against the same Qt and shown under
// the same X server (bench_barewindow):
//  - mapped, against a QWidget of the same size with a layout holding one label: a window that lays
//    out text measures it, and so sets up its fonts, before it maps, as the program must for its
//    word-wrapped texts; a bare QLabel maps before it has touched a font at all;
//  - the first drawing and the memory, against a single QLabel of the same size, the barest Qt
//    Widgets window, which sets up its fonts between its map and its first drawing.
// The other window's figure is printed beside each. Without a display it starts its own Xvfb. The
// three run in turns, each round in another order, and each figure is the median of its runs.
//
// The program's start-up check is left pending (a "pwsh" that only sleeps comes first on its PATH)
// and runs in a process of its own, so its PowerShell is not counted; each stand-in notes its
// process, which is ended with the run (the program starts PowerShell in a process group of its
// own, which the end of the program's group does not reach). Each program's peak is its
// own high-water mark (VmHWM) after it has shown its first page for a while.
#include "stats.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kRounds = 15;
constexpr int kDwellMs = 1500;
constexpr int kMapTimeoutMs = 30000;

[[noreturn]] void fail(const QString& why)
{
    benchFailed("bench_window", why);
}

// An Xvfb of our own, when there is no display to use.
class VirtualScreen {
public:
    ~VirtualScreen()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(5000);
        }
    }

    QByteArray start()
    {
        for (int n = 140; n < 240; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
                QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                continue;
            const QByteArray display = ':' + QByteArray::number(n);
            m_server.setStandardOutputFile(QProcess::nullDevice());
            m_server.setStandardErrorFile(QProcess::nullDevice());
            m_server.start(QStringLiteral("Xvfb"), {QString::fromLatin1(display), QStringLiteral("-screen"),
                                                    QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                                    QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                    // No reset when the probe below disconnects, which
                                                    // would refuse the next connection for a moment.
                                                    QStringLiteral("-noreset")});
            if (!m_server.waitForStarted(10000))
                fail(QStringLiteral("Xvfb cannot be started: %1").arg(m_server.errorString()));
            for (int waited = 0; waited < 10000 && m_server.state() == QProcess::Running; waited += 50) {
                xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
                const bool up = !xcb_connection_has_error(c);
                xcb_disconnect(c);
                if (up)
                    return display;
                QThread::msleep(50);
            }
            m_server.kill();
            m_server.waitForFinished();
        }
        fail(QStringLiteral("no free display for Xvfb"));
    }

private:
    QProcess m_server;
};

struct Run {
    qint64 mappedNs = 0;
    qint64 drawnNs = 0; // the first drawing into the mapped window
    qint64 peakKiB = 0;
    QSize size;
};

qint64 statusField(qint64 pid, const char* name)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qsizetype(qstrlen(name))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

class Bench {
public:
    // `strays`: the file where the PowerShell stand-ins note their process ids.
    Bench(const QByteArray& display, const QString& strays)
        : m_connection(xcb_connect(display.constData(), nullptr)), m_strays(strays)
    {
        if (xcb_connection_has_error(m_connection))
            fail(QStringLiteral("cannot connect to the X server %1").arg(QString::fromLatin1(display)));
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr);
        if (!atom)
            fail(QStringLiteral("no _NET_WM_PID atom"));
        m_pidAtom = atom->atom;
        free(atom);
        // Damage tells when a window is first drawn into: each new window is watched from its
        // creation, so that no drawing can come before the watch.
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(m_connection, &xcb_damage_id);
        if (!damage || !damage->present)
            fail(QStringLiteral("the X server has no DAMAGE extension"));
        m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(m_connection, xcb_damage_query_version(m_connection, 1, 1), nullptr));
        xcb_flush(m_connection);
    }
    ~Bench() { xcb_disconnect(m_connection); }

    Run run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        while (xcb_generic_event_t* stale = xcb_poll_for_event(m_connection))
            free(stale);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // A process group of its own, so that whatever it started goes with it.
        process.setChildProcessModifier([] { setpgid(0, 0); });
        QElapsedTimer clock;
        clock.start();
        process.start(program, arguments);
        if (!process.waitForStarted(10000))
            fail(QStringLiteral("%1 cannot be started: %2").arg(program, process.errorString()));
        const qint64 pid = process.processId();
        Run run;
        xcb_window_t window = XCB_NONE;
        std::vector<std::pair<xcb_window_t, qint64>> drawn; // windows drawn into, and when
        const auto watch = [&] {
            pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            poll(&fd, 1, 100);
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const int type = event->response_type & 0x7f;
                if (type == XCB_CREATE_NOTIFY) {
                    const auto* create = reinterpret_cast<xcb_create_notify_event_t*>(event);
                    xcb_damage_create(m_connection, xcb_generate_id(m_connection), create->window,
                                      XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    xcb_flush(m_connection);
                } else if (type == XCB_MAP_NOTIFY && window == XCB_NONE) {
                    const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                    if (!map->override_redirect) {
                        run.mappedNs = clock.nsecsElapsed();
                        window = map->window;
                    }
                } else if (type == m_damageEvent) {
                    const auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                    drawn.emplace_back(damage->drawable, clock.nsecsElapsed());
                }
                free(event);
            }
            if (xcb_connection_has_error(m_connection))
                fail(QStringLiteral("the X connection broke"));
        };
        while (window == XCB_NONE) {
            if (clock.elapsed() > kMapTimeoutMs || process.state() != QProcess::Running)
                fail(QStringLiteral("%1 mapped no window").arg(program));
            watch();
            if (window != XCB_NONE)
                window = ownWindow(window, pid); // XCB_NONE: another client's window
        }
        while (run.drawnNs == 0) {
            for (const auto& [drawable, at] : drawn) {
                if (drawable == window)
                    run.drawnNs = at;
            }
            if (run.drawnNs)
                break;
            if (clock.elapsed() > kMapTimeoutMs || process.state() != QProcess::Running)
                fail(QStringLiteral("%1 drew nothing into its window").arg(program));
            watch();
        }
        if (xcb_get_geometry_reply_t* g =
                xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr)) {
            run.size = QSize(g->width, g->height);
            free(g);
        }
        QThread::msleep(kDwellMs);
        if (process.state() != QProcess::Running)
            fail(QStringLiteral("%1 ended while its window showed").arg(program));
        run.peakKiB = statusField(pid, "VmHWM:");
        ::kill(-pid, SIGKILL);
        process.waitForFinished(10000);
        endStrays();
        return run;
    }

private:
    // Ends the stand-ins that the run started, which outlive it in process groups of their own.
    void endStrays()
    {
        QFile noted(m_strays);
        if (!noted.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray& line : noted.readAll().split('\n')) {
            bool ok = false;
            const pid_t stray = pid_t(line.trimmed().toLongLong(&ok));
            if (ok && stray > 0)
                ::kill(stray, SIGKILL);
        }
        noted.remove();
    }

    // The mapped window itself when it is the process's, or the process's window inside it when it
    // is a window manager's frame; XCB_NONE otherwise.
    xcb_window_t ownWindow(xcb_window_t window, qint64 pid)
    {
        if (windowPid(window) == pid)
            return window;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
        xcb_window_t found = XCB_NONE;
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_NONE; ++i) {
                if (windowPid(children[i]) == pid)
                    found = children[i];
            }
            free(tree);
        }
        return found;
    }

    qint64 windowPid(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 pid = -1;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
        free(reply);
        return pid;
    }

    xcb_connection_t* m_connection;
    QString m_strays;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_pidAtom = XCB_NONE;
    int m_damageEvent = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    VirtualScreen screen;
    QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        display = screen.start();

    // The start-up check's PowerShell only sleeps, in a sandbox: an empty Wine prefix and a
    // temporary folder of its own.
    QTemporaryDir sandbox;
    const QString stubs = sandbox.filePath(QStringLiteral("bin"));
    QDir().mkpath(stubs);
    QDir().mkpath(sandbox.filePath(QStringLiteral("prefix")));
    QDir().mkpath(sandbox.filePath(QStringLiteral("tmp")));
    QFile pwsh(stubs + QStringLiteral("/pwsh"));
    const QString strays = sandbox.filePath(QStringLiteral("pwsh-pids"));
    const QByteArray stub = "#!/bin/sh\necho $$ >> '" + QFile::encodeName(strays) + "'\nexec sleep 600\n";
    if (!pwsh.open(QIODevice::WriteOnly) || pwsh.write(stub) < 0)
        fail(QStringLiteral("cannot write the PowerShell stand-in"));
    pwsh.close();
    pwsh.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("PATH"), stubs + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("WINEPREFIX"), sandbox.filePath(QStringLiteral("prefix")));
    environment.insert(QStringLiteral("TMPDIR"), sandbox.filePath(QStringLiteral("tmp")));

    Bench bench(display, strays);
    const QString program = QStringLiteral(TOLVAN_APP_BINARY), bare = QStringLiteral(TOLVAN_BARE_WINDOW_BINARY);
    // A first run of each warms the file cache; the program's gives the size of the bare windows.
    const QSize size = bench.run(program, {}, environment).size;
    const QStringList labelArguments{QString::number(size.width()), QString::number(size.height())};
    const QStringList layoutArguments = labelArguments + QStringList{QStringLiteral("--layout")};
    for (const QStringList& arguments : {labelArguments, layoutArguments}) {
        const Run check = bench.run(bare, arguments, environment);
        if (check.size != size)
            fail(QStringLiteral("the bare window is %1x%2, not %3x%4")
                     .arg(check.size.width())
                     .arg(check.size.height())
                     .arg(size.width())
                     .arg(size.height()));
    }

    // The program, the label and the layout window in turns, each triple in another order.
    struct Subject {
        QString program;
        QStringList arguments;
        std::vector<double> mappedMs, drawnMs, peakMiB;
    };
    Subject subjects[] = {{program, {}, {}, {}, {}}, {bare, labelArguments, {}, {}, {}}, {bare, layoutArguments, {}, {}, {}}};
    for (int round = 0; round < kRounds; ++round) {
        for (const int index : orderOfRound(round)) {
            Subject& subject = subjects[index];
            const Run run = bench.run(subject.program, subject.arguments, environment);
            subject.mappedMs.push_back(run.mappedNs / 1e6);
            subject.drawnMs.push_back(run.drawnNs / 1e6);
            subject.peakMiB.push_back(run.peakKiB / 1024.0);
        }
    }
    const double t = median(subjects[0].mappedMs), tl = median(subjects[1].mappedMs),
                 tw = median(subjects[2].mappedMs);
    const double d = median(subjects[0].drawnMs), dl = median(subjects[1].drawnMs),
                 dw = median(subjects[2].drawnMs);
    const double m = median(subjects[0].peakMiB), ml = median(subjects[1].peakMiB),
                 mw = median(subjects[2].peakMiB);
    std::printf("first window (%dx%d), process start to mapped: %.1f ms; the layout window (a QWidget with a "
                "layout and a label): %.1f ms; ratio %.2f (target <= 1.05); the QLabel %.1f ms; median of %d "
                "rounds, interleaved\n",
                size.width(), size.height(), t, tw, t / tw, tl, kRounds);
    std::printf("first window, process start to its first drawing: %.1f ms; the QLabel's first drawing: %.1f ms; "
                "ratio %.2f (target <= 1.05); the layout window %.1f ms\n",
                d, dl, d / dl, dw);
    std::printf("peak resident memory while the first page shows: %.1f MiB; the QLabel: %.1f MiB; ratio %.2f "
                "(target <= 1.15); the layout window %.1f MiB\n",
                m, ml, m / ml, mw);
    return 0;
}
