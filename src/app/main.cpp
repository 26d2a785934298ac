#include "cli/unattended.h"
#include "startup.h"
#include "base/detached.h"
#include "platform/platform.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Before anything loads a library or reads Qt's plug-in folders: only the program's own code
    // and the system's.
    tolvan::platform::restrictCodeLoading();

    // Any argument asks for the command line, which never makes a window.
    if (argc > 1)
        return tolvan::cli::run(argc, argv);

    // The pack is read while the toolkit connects to the display.
    tolvan::PackReader pack;
    QApplication app(argc, argv);
    tolvan::Program program(std::move(pack), tolvan::platform::nativeFileSystem(),
                            tolvan::platform::nativeDocuments(), tolvan::platform::nativeUrlLauncher());
    try {
        // The window is shown before the event loop starts, which then sets up what it needs for
        // itself (the accessibility bridge among them).
        program.start();
    } catch (...) {
        // A failed start-up shows no interface: its reason goes to standard error, and the exit
        // status tells.
        tolvan::reportUncaught("start-up", std::current_exception());
        return 1;
    }
    return app.exec();
}
