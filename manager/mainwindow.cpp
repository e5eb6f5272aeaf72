/*
 * Sets up the main window around a JS widget and asks the user before it closes. The constructor
 * makes the actions and hands the widget to setCentralWidget, after which the window owns it. The
 * exit action is connected to close, so it leads to the same question in closeEvent as the window
 * frame's button does.
 */
#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMessageBox>

#include "JS.h"

MainWindow::MainWindow()
    : QMainWindow(nullptr), centralWidget(nullptr), exitAct(nullptr), aboutAct(nullptr),
      aboutQtAct(nullptr)
{
    createActions();
    centralWidget = new JS(this, Qt::WindowFlags());
    setCentralWidget(centralWidget);
    setUnifiedTitleAndToolBarOnMac(true);
}

void MainWindow::about()
{
    QMessageBox::about(this, tr("About ZOR Manager"), tr("https://www.dranvo.com"));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, "ZOR Manager", tr("Are you sure?\n"), QMessageBox::Yes | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) {
        // Yes ends the program: the log windows the page opened go with
        // this window, or they would keep the program and its link alive.
        centralWidget->closeLogWindows();
        event->accept();
    } else {
        // Escape or closing the question box counts as Cancel, so the window stays open and the
        // log windows are left alone.
        event->ignore();
    }
}

void MainWindow::createActions()
{
    exitAct = new QAction(tr("E&xit"), this);
    exitAct->setShortcuts(QKeySequence::Quit);
    exitAct->setStatusTip(tr("Exit the application"));
    connect(exitAct, &QAction::triggered, this, &QWidget::close);

    aboutAct = new QAction(tr("&About"), this);
    aboutAct->setStatusTip(tr("Show the application's About box"));
    connect(aboutAct, &QAction::triggered, this, &MainWindow::about);

    aboutQtAct = new QAction(tr("About &Qt"), this);
    aboutQtAct->setStatusTip(tr("Show the Qt library's About box"));
    connect(aboutQtAct, &QAction::triggered, qApp, &QApplication::aboutQt);
}
