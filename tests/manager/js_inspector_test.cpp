// The page's remote web inspector gives script access to a page holding
// zorDesk: it must listen on 127.0.0.1 only, whatever the web kit chose.
// The inspector server is one per process, so this program holds one test.
#include <QFile>
#include <QTcpSocket>
#include <QtTest>

#include "bridge_page.h"

using namespace bridgetest;

namespace {

// The local addresses of this process's network namespace that listen on
// `port`, from /proc (hex as the kernel writes them, e.g. "0100007F").
QStringList listeners(quint16 port)
{
    QStringList found;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine();   // the heading
        while (!file.atEnd()) {
            const QStringList fields = QString::fromLatin1(file.readLine()).simplified().split(' ');
            if (fields.size() < 4 || fields[3] != "0A")   // 0A: listening
                continue;
            const QStringList local = fields[1].split(':');
            if (local.size() == 2 && local[1].toUShort(nullptr, 16) == port)
                found << local[0];
        }
    }
    return found;
}

} // namespace

class JsInspectorTest : public QObject {
    Q_OBJECT

private slots:
    void inspectorListensOnLoopbackOnly()
    {
        // The program's own port; a test takes a free one.
        QCOMPARE(JS::inspectorServerPort(), 9999);
        AppFolder app;
        QVERIFY(app.isValid());
        const quint16 port = closedPort();
        QVERIFY(port != 0);
        JS::setInspectorServerPort(port);
        BridgePage page(app.folder());
        QVERIFY(page.waitForPage());

        QCOMPARE(listeners(port), QStringList{"0100007F"});

        // And it still serves there.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress("127.0.0.1"), port);
        QVERIFY(socket.waitForConnected(10000));
        socket.write("GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += socket.readAll()).contains("Inspector"), 10000);
        QVERIFY(answer.startsWith("HTTP/1."));
    }
};

QTEST_MAIN(JsInspectorTest)
#include "js_inspector_test.moc"
