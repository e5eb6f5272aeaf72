/*
 * Logs the message to Qt's debug output and returns a null string.
 */
#include "only.h"

#include <QDebug>

QString Only::ParseMessage(QString message)
{
    qDebug() << "ONLY::" + message;
    return QString();
}
