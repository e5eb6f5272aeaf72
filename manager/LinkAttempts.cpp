#include "LinkAttempts.h"

#include <algorithm>

namespace {

enum : int { SocketConnected = 0, SocketNotConnected = 1 };
enum : int { StateOk = 0, StateConnecting = 3, FirstTransferError = 4, LastTransferError = 8 };

} // namespace

void LinkAttempts::restart()
{
    m_connections.clear();
    m_attempt = 0;
}

int LinkAttempts::event(quintptr connection, int socketState, int connectionState)
{
    if (connectionState == StateConnecting) {
        Connection& tries = m_connections[connection];
        ++tries.attempts;
        tries.loggedIn = false;
        tries.failed = socketState == SocketNotConnected;
    } else {
        // A connection that has made no try since the restart reports from
        // before it: a worker of the link that went, closing down.
        const auto found = m_connections.find(connection);
        if (found == m_connections.end() || socketState != SocketConnected)
            return m_attempt;
        if (connectionState == StateOk)
            found->loggedIn = true;
        else if (connectionState >= FirstTransferError && connectionState <= LastTransferError && !found->loggedIn)
            found->failed = true;
    }
    for (const Connection& tries : m_connections)
        m_attempt = std::max(m_attempt, tries.attempts + (tries.failed ? 1 : 0));
    return m_attempt;
}
