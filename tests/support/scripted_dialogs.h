// The file dialogs answered by the test in place of the desktop, either
// scripted or by working the real dialog.
#ifndef ZOR_TEST_SCRIPTED_DIALOGS_H
#define ZOR_TEST_SCRIPTED_DIALOGS_H

#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QQueue>

#include <functional>

#include "ZOR_FileFunctions_p.h"
#include "modal_answerer.h"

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

// Works the next real file dialog once it is up and keeps what it showed.
// Past the time-out it cancels whatever modal shows, so a test can never
// hang in a dialog.
class FileDialogDriver {
public:
    explicit FileDialogDriver(std::function<void(QFileDialog*)> act, int timeoutMs = 20000)
        : m_answerer(
              [this, act = std::move(act)](QFileDialog* dialog) {
                  m_mode = dialog->fileMode();
                  m_acceptMode = dialog->acceptMode();
                  m_caption = dialog->windowTitle();
                  m_parent = dialog->parentWidget();
                  act(dialog);
              },
              timeoutMs)
    {
    }

    bool acted() const { return m_answerer.acted(); }
    QFileDialog::FileMode fileMode() const { return m_mode; }
    QFileDialog::AcceptMode acceptMode() const { return m_acceptMode; }
    QString caption() const { return m_caption; }
    QWidget* parent() const { return m_parent; }

private:
    QFileDialog::FileMode m_mode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode m_acceptMode = QFileDialog::AcceptOpen;
    QString m_caption;
    QPointer<QWidget> m_parent;
    ModalAnswerer<QFileDialog> m_answerer;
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
