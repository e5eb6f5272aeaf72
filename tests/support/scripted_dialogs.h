// The file dialogs answered by the test in place of the desktop, either
// scripted or by working the real dialog.
#ifndef ZOR_TEST_SCRIPTED_DIALOGS_H
#define ZOR_TEST_SCRIPTED_DIALOGS_H

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QQueue>
#include <QTimer>

#include <functional>

#include "ZOR_FileFunctions_p.h"

namespace bridgetest {

// Answers the file dialogs in place of the desktop, in the order given; an
// empty answer is a cancel. Every request is kept for the test to check.
class ScriptedDialogs {
public:
    using Request = ZOR_FileFunctions::FileDialogRequest;

    ScriptedDialogs()
    {
        ZOR_FileFunctions::setFileDialogHandler([this](const Request& request) {
            asked.append(request);
            return answers.isEmpty() ? QString() : answers.dequeue();
        });
    }
    ~ScriptedDialogs() { ZOR_FileFunctions::setFileDialogHandler({}); }
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    QQueue<QString> answers;
    QList<Request> asked;
};

// Works the next real file dialog once it is up, through the application's
// active modal widget. Past the time-out it cancels whatever modal shows, so
// a test can never hang in a dialog.
class FileDialogDriver {
public:
    explicit FileDialogDriver(std::function<void(QFileDialog*)> act, int timeoutMs = 20000)
        : m_act(std::move(act)), m_deadline(timeoutMs)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(20);
    }

    bool acted() const { return m_acted; }
    QFileDialog::FileMode fileMode() const { return m_mode; }
    QFileDialog::AcceptMode acceptMode() const { return m_acceptMode; }
    QString caption() const { return m_caption; }
    QWidget* parent() const { return m_parent; }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (m_deadline.hasExpired()) {
            // Whatever is still up (the dialog, or a message box it raised)
            // goes, so the slot returns and the test can fail.
            if (modal)
                QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            else if (m_acted)
                m_timer.stop();
            return;
        }
        if (m_acted)
            return;
        QFileDialog* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog || !dialog->isVisible())
            return;
        m_acted = true;
        m_mode = dialog->fileMode();
        m_acceptMode = dialog->acceptMode();
        m_caption = dialog->windowTitle();
        m_parent = dialog->parentWidget();
        m_act(dialog);
    }

    std::function<void(QFileDialog*)> m_act;
    QDeadlineTimer m_deadline;
    QTimer m_timer;
    bool m_acted = false;
    QFileDialog::FileMode m_mode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode m_acceptMode = QFileDialog::AcceptOpen;
    QString m_caption;
    QPointer<QWidget> m_parent;
};

// What a user does in a file dialog: types the path into its name field and
// presses the accept button. The field is written directly, since the dialog
// withholds names given by selectFile while its field has the focus.
inline void typeAndAccept(QFileDialog* dialog, const QString& path)
{
    if (QLineEdit* edit = dialog->findChild<QLineEdit*>("fileNameEdit"))
        edit->setText(path);
    else
        dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept();
}

} // namespace bridgetest

#endif
