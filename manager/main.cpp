#include <QApplication>
#include <QStyleFactory>

#include "mainwindow.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Qt's plug-ins may also sit in the "dll" folder beside the program.
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + "/dll");
    QApplication::setStyle(QStyleFactory::create("Fusion"));

    MainWindow window;
    window.setWindowTitle("");
    window.show();
    window.showMaximized();
    return app.exec();
}
