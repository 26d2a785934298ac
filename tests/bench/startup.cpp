// Prints how long start-up takes: from before the pack is loaded to the window being shown, and
// to the interface built. Run with QT_QPA_PLATFORM=offscreen on a machine without a display.
#include "app/startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    tolvan::PackReader pack; // as main starts it
    QApplication app(argc, argv);
    const qint64 toolkit = clock.nsecsElapsed();
    tolvan::Program program(std::move(pack), tolvan::platform::nativeFileSystem(),
                            tolvan::platform::nativeDocuments(), tolvan::platform::nativeUrlLauncher());
    qint64 built = 0;
    qint64 shown = 0;
    QTimer::singleShot(0, &app, [&] {
        program.start();
        built = clock.nsecsElapsed();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (built && program.window() && program.window()->isVisible()) {
            shown = clock.nsecsElapsed();
            app.quit();
        }
    });
    poll.start(0);
    QTimer::singleShot(10000, &app, [&] { app.exit(1); });
    if (app.exec() != 0) {
        std::fprintf(stderr, "the window was not shown within 10 s\n");
        return 1;
    }
    std::printf("toolkit ready %.1f ms, interface built %.1f ms, window shown %.1f ms after start\n",
                toolkit / 1e6, built / 1e6, shown / 1e6);
    return 0;
}
