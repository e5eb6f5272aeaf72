// The log windows on the screen, as the application knows its top-level
// windows.
#ifndef ZOR_TEST_LOG_WINDOWS_H
#define ZOR_TEST_LOG_WINDOWS_H

#include <QGuiApplication>
#include <QList>
#include <QQuickWindow>

inline QList<QQuickWindow*> logWindows()
{
    QList<QQuickWindow*> windows;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (QQuickWindow* quick = qobject_cast<QQuickWindow*>(window))
            windows << quick;
    }
    return windows;
}

#endif
