#include "cli/unattended.h"
#include "startup.h"
#include "ui/detached.h"

#include <QApplication>

namespace {

// Runs the start-up; *failed becomes true when it throws. It runs as far as it can at once, so
// the window is shown before the event loop starts and sets up what it needs for itself (the
// accessibility bridge among them).
QCoro::Task<void> run(tolvan::Program* program, bool* failed)
{
    try {
        co_await program->start();
    } catch (...) {
        // A failed start-up shows no interface: its reason goes to standard error, and the exit
        // status tells.
        tolvan::reportUncaught("start-up", std::current_exception());
        *failed = true;
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Any argument asks for the command line, which never makes a window.
    if (argc > 1)
        return tolvan::cli::run(argc, argv);

    // The pack is read while the toolkit connects to the display.
    tolvan::PackReader pack;
    QApplication app(argc, argv);
    tolvan::Program program(std::move(pack), tolvan::platform::nativeFileSystem(),
                            tolvan::platform::nativeDocuments(), tolvan::platform::nativeUrlLauncher());
    bool failed = false;
    run(&program, &failed);
    // A start-up that failed before the event loop runs ends here: exit() asks nothing of a loop
    // that has not started.
    if (failed)
        return 1;
    return app.exec();
}
