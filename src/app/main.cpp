#include "startup.h"

#include <QApplication>
#include <QTimer>

namespace {

QCoro::Task<void> run(tolvan::Program* program)
{
    try {
        co_await program->start();
    } catch (...) {
        // A failed start-up shows no interface; the exit status tells.
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    tolvan::Program program;
    QTimer::singleShot(0, &app, [&program] { run(&program); });
    return app.exec();
}
