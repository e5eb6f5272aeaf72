// A test's answer to a modal dialog that the code under test opens and waits
// in: the dialog is worked once it is up, through the application's active
// modal widget.
#ifndef ZOR_TEST_MODAL_ANSWERER_H
#define ZOR_TEST_MODAL_ANSWERER_H

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace bridgetest {

// Works the next modal of type `Modal` once, with `act`. Past the time-out it
// rejects whatever modal shows, so a test can never hang in a dialog.
template <typename Modal>
class ModalAnswerer {
public:
    explicit ModalAnswerer(std::function<void(Modal*)> act, int timeoutMs = 20000)
        : m_act(std::move(act)), m_deadline(timeoutMs)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(10);
    }
    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;

    bool acted() const { return m_acted; }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (m_deadline.hasExpired()) {
            // Whatever is still up (the dialog, or a message box it raised)
            // goes, so the code under test returns and the test can fail.
            if (modal)
                QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            else if (m_acted)
                m_timer.stop();
            return;
        }
        if (m_acted)
            return;
        Modal* dialog = qobject_cast<Modal*>(modal);
        if (!dialog || !dialog->isVisible())
            return;
        m_acted = true;
        m_act(dialog);
    }

    std::function<void(Modal*)> m_act;
    QDeadlineTimer m_deadline;
    QTimer m_timer;
    bool m_acted = false;
};

} // namespace bridgetest

#endif
