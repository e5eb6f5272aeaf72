// A small HTTP/1.1 server on 127.0.0.1 for the manager's web tests. It runs
// in a thread of its own, so that code which blocks the GUI thread on a
// socket (raw requests) still gets its answers. Each path is answered by a
// route that the test installs; every request is recorded as it arrived.
#ifndef HTTP_TEST_SERVER_H
#define HTTP_TEST_SERVER_H

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtTest/qtestsystem.h>

#include <functional>
#include <mutex>

class HttpTestServer {
public:
    struct Request {
        QByteArray method;
        QByteArray target;   // as written on the request line
        QByteArray path;     // the path alone, also for absolute targets
        QByteArray body;
        QByteArray raw;      // head and body as received
    };
    // Runs in the server's thread; writes the answer (or nothing) on the socket.
    using Route = std::function<void(QTcpSocket* socket, const Request& request)>;

    // The server listens before its thread starts and takes it over: the two
    // threads share nothing but through that start, the lock and the end of
    // the thread, which ThreadSanitizer all sees (unlike a call queued to
    // the thread, whose order lies in Qt's locks).
    HttpTestServer()
    {
        m_server = new QTcpServer;
        if (m_server->listen(QHostAddress("127.0.0.1"), 0))
            m_port = m_server->serverPort();
        QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                serve(socket);
        });
        m_server->moveToThread(&m_thread);
        m_thread.start();
    }

    ~HttpTestServer()
    {
        // Goes, with its connections, in its own thread as the thread ends.
        m_server->deleteLater();
        m_thread.quit();
        m_thread.wait();
        // The thread touched the requests and routes last under the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
    }

    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    quint16 port() const { return m_port; }
    QString url(const QString& path) const
    {
        return QString("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }

    // Install before the requests that need it.
    void route(const QByteArray& path, Route route)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_routes.insert(path, std::move(route));
    }

    QList<Request> requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

    // Waits up to `timeoutMs` until `count` requests have arrived, handling
    // the calling thread's events meanwhile (its requests may still have to
    // leave).
    bool waitForRequests(int count, int timeoutMs) const
    {
        return QTest::qWaitFor([&] { return requests().size() >= count; }, timeoutMs);
    }

    // A whole answer with its length.
    static void reply(QTcpSocket* socket, int status, const QByteArray& body,
                      const QByteArray& extraHeaders = QByteArray())
    {
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason(status) + "\r\n" +
                      extraHeaders + "Content-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    // The body in pieces, one every `periodMs`, after a head that announces
    // its length (or none, when `withLength` is false).
    static void replyInPieces(QTcpSocket* socket, const QList<QByteArray>& pieces, int periodMs,
                              bool withLength = true)
    {
        int length = 0;
        for (const QByteArray& piece : pieces)
            length += piece.size();
        socket->write("HTTP/1.1 200 OK\r\n" +
                      (withLength ? "Content-Length: " + QByteArray::number(length) + "\r\n" : QByteArray()) +
                      "Connection: close\r\n\r\n");
        sendPiece(socket, pieces, 0, periodMs);
    }

    static void replyChunked(QTcpSocket* socket, const QList<QByteArray>& chunks)
    {
        QByteArray out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        for (const QByteArray& chunk : chunks)
            out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        socket->write(out + "0\r\n\r\n");
        socket->disconnectFromHost();
    }

private:
    static QByteArray reason(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
        }
    }

    static void sendPiece(QTcpSocket* socket, QList<QByteArray> pieces, int index, int periodMs)
    {
        if (index >= pieces.size()) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(pieces.at(index));
        socket->flush();
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(periodMs, socket, [guard, pieces, index, periodMs] {
            if (guard)
                sendPiece(guard, pieces, index + 1, periodMs);
        });
    }

    void serve(QTcpSocket* socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
            socket->setProperty("buffer", buffer);
            if (socket->property("answered").toBool())
                return;
            const int headEnd = buffer.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            Request request;
            const QByteArray head = buffer.left(headEnd);
            int length = 0;
            for (const QByteArray& line : head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toInt();
            }
            if (buffer.size() < headEnd + 4 + length)
                return;
            const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
            request.method = words.value(0);
            request.target = words.value(1);
            request.path = request.target.startsWith("/")
                ? request.target
                : QUrl(QString::fromUtf8(request.target)).path().toUtf8();
            if (request.path.contains('?'))
                request.path = request.path.left(request.path.indexOf('?'));
            request.body = buffer.mid(headEnd + 4, length);
            request.raw = buffer.left(headEnd + 4 + length);
            socket->setProperty("answered", true);
            Route route;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.append(request);
                route = m_routes.value(request.path);
            }
            if (route)
                route(socket, request);
            else
                reply(socket, 404, "no route");
        });
    }

    QThread m_thread;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    mutable std::mutex m_mutex;
    QHash<QByteArray, Route> m_routes;
    QList<Request> m_requests;
};

#endif
