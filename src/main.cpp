// The program entry.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmora"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Система автоматизации Вельмора"));
    window.resize(1024, 700);
    window.showMaximized();
    return app.exec();
}
