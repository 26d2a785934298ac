// The baselines of the first-window benchmark, built against the same Qt as the program:
//   bench_barewindow WIDTH HEIGHT           the barest Qt Widgets window: one QLabel of that size
//   bench_barewindow WIDTH HEIGHT --layout  a QWidget of that size with a layout holding one label
// each shown at once.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QSize size(args.value(1, QStringLiteral("600")).toInt(), args.value(2, QStringLiteral("400")).toInt());
    if (args.value(3) == QLatin1String("--layout")) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("Hello")));
        window.setFixedSize(size);
        window.show();
        return app.exec();
    }
    QLabel label(QStringLiteral("Hello"));
    label.setFixedSize(size);
    label.show();
    return app.exec();
}
