// The baseline of the first-window benchmark: a bare Qt Widgets window with one label, of the size
// given on the command line (bench_barewindow WIDTH HEIGHT), shown at once.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Hello")));
    window.setFixedSize(args.value(1, QStringLiteral("600")).toInt(), args.value(2, QStringLiteral("400")).toInt());
    window.show();
    return app.exec();
}
