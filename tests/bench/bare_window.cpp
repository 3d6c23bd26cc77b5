// The floor for scripts/bench-start: a bare Qt 6 window of the hamster's
// size, without title bar or border, and nothing else. Ends on SIGTERM.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.resize(80, 64);
    window.show();
    return app.exec();
}
