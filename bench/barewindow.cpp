// A bare Qt window of the main window's size and nothing else: the yardstick
// against which scripts/measure-start.sh sets the window's start-up time and
// memory. It sets nothing of its own, so Qt starts it as it starts any
// program.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(689, 699);
    window.setWindowTitle(QStringLiteral("bare window"));
    window.show();
    return application.exec();
}
