#include "cli/unattended.h"
#include "startup.h"
#include "ui/detached.h"

#include <QApplication>
#include <QTimer>

namespace {

QCoro::Task<void> run(tolvan::Program* program)
{
    try {
        co_await program->start();
    } catch (...) {
        // A failed start-up shows no interface: its reason goes to standard error, and the exit
        // status tells.
        tolvan::reportUncaught("start-up", std::current_exception());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Any argument asks for the command line, which never makes a window.
    if (argc > 1)
        return tolvan::cli::run(argc, argv);

    QApplication app(argc, argv);
    tolvan::Program program(tolvan::platform::nativeFileSystem(), tolvan::platform::nativeDocuments(),
                            tolvan::platform::nativeUrlLauncher());
    QTimer::singleShot(0, &app, [&program] { run(&program); });
    return app.exec();
}
