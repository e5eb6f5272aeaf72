/*
 * Declares a static, stateless function from one string to another.
 */
#ifndef ONLY_H
#define ONLY_H

#include <QString>

class Only {
public:
    static QString ParseMessage(QString message);
};

#endif
