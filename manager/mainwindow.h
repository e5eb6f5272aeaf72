#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>

class JS;
class QAction;
class QCloseEvent;

// The program's one window; its whole content is the page bridge.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow();

private slots:
    void about();
    void closeEvent(QCloseEvent* event) override;

private:
    void createActions();

    JS* centralWidget;
    QAction* exitAct;
    QAction* aboutAct;
    QAction* aboutQtAct;
};

#endif
