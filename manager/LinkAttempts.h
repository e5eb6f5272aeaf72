#ifndef LINKATTEMPTS_H
#define LINKATTEMPTS_H

#include <QHash>
#include <QtGlobal>

// The tries at the server link, counted as a person counts them: one
// attempt is one try at the whole link. The link is two connections, each
// with a connector of its own that tries again at its own pace, and each
// reports its own tries; their tries of one attempt go together, so the
// link's attempt is the furthest that either connection has come.
//
// The events are the kit's (socket state, connection state) pairs of each
// connection. A connect attempt reports state 3 with its outcome (socket
// state 0 connected, 1 failed). The kit tries again after a connect that
// failed and after a login that got no answer (states 4 to 8 before the
// login is accepted); not after a refused login (1, 2), nor after a
// connection whose login went well has failed (its worker's end).
class LinkAttempts {
public:
    // Counting begins afresh: a new link, or one that has become ready, whose
    // next tries are a reconnection's.
    void restart();
    // One event of `connection`. Gives the number of the link's attempt under
    // way, or of the next one once a try failed that the kit makes again; 0
    // while none has been made since the restart.
    int event(quintptr connection, int socketState, int connectionState);
    int attempt() const { return m_attempt; }

private:
    struct Connection {
        int attempts = 0;
        bool loggedIn = false;
        // Its latest try failed, and it will try again.
        bool failed = false;
    };
    QHash<quintptr, Connection> m_connections;
    int m_attempt = 0;
};

#endif
