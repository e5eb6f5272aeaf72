#ifndef QMLLOGCLASS_H
#define QMLLOGCLASS_H

#include <QObject>
#include <QQmlEngine>
#include <QString>

class QQuickWindow;

// One log window: the QML document ":/logView.qml" under an engine of its
// own, shown as a top-level window. Lines reach it through appendLog, which
// lets the window stamp them with the time of their arrival.
class QMLLogClass : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString myLogText READ myLogText WRITE setMyLogText NOTIFY propChanged)

public:
    explicit QMLLogClass(QObject* parent = nullptr);
    ~QMLLogClass() override;

    // Makes and shows the window; false when the document has errors (the
    // first one is written to the debug stream) and no window was made.
    bool logIdAndType(QString id, QString type);
    void appendLog(QString text);

    QString myLogText() const { return m_myLogText; }
    // Appends: the old text, a line break and the new value.
    void setMyLogText(const QString& text);

    QQuickWindow* window() const { return m_window; }

signals:
    void propChanged();

private:
    QQmlEngine m_engine;
    QQuickWindow* m_window;
    QString m_myLogText;
};

#endif
