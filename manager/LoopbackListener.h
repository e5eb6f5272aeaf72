#ifndef LOOPBACKLISTENER_H
#define LOOPBACKLISTENER_H

#include <QtGlobal>

// Moves a listening TCP socket of this process that accepts on every
// interface at `port` to 127.0.0.1 only. The descriptor keeps its number, so
// the object that owns it (and its event notifier) goes on accepting without
// knowing. True when such a socket was found and now listens on loopback.
//
// For servers started inside a library that offers no choice of address,
// such as the page's remote web inspector.
bool moveListenerToLoopback(quint16 port);

#endif
