// Server discovery through the page: the probes on both roads, which answers
// reach the page and how, and the life of a run. A responder of the test's
// own and the simulated server answer on loopback; the real group and
// broadcast roads run inside a network namespace the test makes itself.
#include <QNetworkDatagram>
#include <QProcess>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "JS_discovery_p.h"
#include "private_network.h"
#include "bridge_page.h"
#include "zor_sim_discovery.h"

namespace {

const QByteArray kProbe = "zor-wa-doko-desu-ka";
// Set for the copy of this program that runs inside a network namespace;
// it exits with kNoNamespace when it could not enter one.
const char* const kNamespaceChild = "ZOR_DISCOVERY_NETNS_CHILD";
const int kNoNamespace = 77;

quint16 freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress("127.0.0.1"), 0);
    return socket.localPort();
}

// A UDP socket whose datagrams the test collects as they come.
class UdpPeer {
public:
    bool bind(const QHostAddress& address, quint16 port,
              QAbstractSocket::BindMode mode = QAbstractSocket::DefaultForPlatform)
    {
        if (!m_socket.bind(address, port, mode))
            return false;
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] {
            while (m_socket.hasPendingDatagrams())
                m_received.append(m_socket.receiveDatagram());
        });
        return true;
    }
    QUdpSocket& socket() { return m_socket; }
    quint16 port() const { return m_socket.localPort(); }
    const QList<QNetworkDatagram>& received() const { return m_received; }
    bool waitForDatagrams(int count)
    {
        return QTest::qWaitFor([&] { return m_received.size() >= count; }, 20000);
    }
    void send(const QByteArray& bytes, const QHostAddress& to, quint16 port)
    {
        m_socket.writeDatagram(bytes, to, port);
    }

private:
    QUdpSocket m_socket;
    QList<QNetworkDatagram> m_received;
};

// The two arguments the page's callback gets for one answer.
QJsonArray answerArgs(const QString& address, const QString& text)
{
    return QJsonArray{address + "|" + text, text};
}

} // namespace

class JsDiscoveryTest : public QObject {
    Q_OBJECT

private:
    bridgetest::BridgeFixture m_f;
    const DiscoverySettings m_defaults = discoverySettings();
    // Stand-ins for the group (probe target) and the broadcast address.
    std::unique_ptr<UdpPeer> m_groupPeer;
    std::unique_ptr<UdpPeer> m_broadcastPeer;
    std::unique_ptr<UdpPeer> m_sender;

    quint16 m_groupPort = 0;   // where the manager's group socket listens

    QHostAddress loopback() const { return QHostAddress("127.0.0.1"); }

    // Sends `texts` to the manager's group socket, then a last answer, and
    // waits until the page has that one: every text before it has been
    // handled by then.
    bool sendThenSentinel(const QList<QByteArray>& texts, const QString& callback = "record")
    {
        for (const QByteArray& text : texts)
            m_sender->send(text, loopback(), m_groupPort);
        const QByteArray sentinel = "zor-kore-wa-desu sentinel " + QByteArray::number(++m_sentinels);
        m_sender->send(sentinel, loopback(), m_groupPort);
        return QTest::qWaitFor([&] {
            return m_f.page->argsOf(callback).contains(answerArgs("127.0.0.1", QString::fromUtf8(sentinel)));
        }, 20000);
    }
    QList<QJsonArray> answersBesideSentinels(const QString& callback = "record") const
    {
        QList<QJsonArray> out;
        for (const QJsonArray& args : m_f.page->argsOf(callback)) {
            if (!args.at(1).toString().startsWith("zor-kore-wa-desu sentinel"))
                out.append(args);
        }
        return out;
    }
    // The run's group socket has closed once its port can be taken alone.
    bool groupPortIsFree() const
    {
        QUdpSocket probe;
        return probe.bind(QHostAddress::AnyIPv4, m_groupPort);
    }
    // The simulated server on loopback ports of its own, answering the group
    // road at `answerPort`; the manager's probes go to it.
    zorsim::DiscoveryOptions simulatedOnLoopback(quint16 answerPort) const
    {
        zorsim::DiscoveryOptions options;
        options.groupAddress = "127.0.0.1";
        options.groupPort = freeUdpPort();
        options.broadcastPort = freeUdpPort();
        options.answerPort = answerPort;
        discoverySettings().probePort = options.groupPort;
        discoverySettings().broadcastPort = options.broadcastPort;
        return options;
    }
    QTimer* discoveryTimer(int interval) const
    {
        for (QTimer* timer : m_f.page->bridge()->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (timer->interval() == interval)
                return timer;
        }
        return nullptr;
    }
    int m_sentinels = 0;

    // The real roads: the group, the limited broadcast and the Part's ports.
    void runOnTheRealRoads();

private slots:
    void init()
    {
        m_groupPeer.reset(new UdpPeer);
        m_broadcastPeer.reset(new UdpPeer);
        m_sender.reset(new UdpPeer);
        QVERIFY(m_groupPeer->bind(loopback(), 0));
        QVERIFY(m_broadcastPeer->bind(loopback(), 0));
        QVERIFY(m_sender->bind(loopback(), 0));
        m_groupPort = freeUdpPort();
        DiscoverySettings& settings = discoverySettings();
        settings.groupAddress = loopback();
        settings.groupPort = m_groupPort;
        settings.probeTarget = loopback();
        settings.probePort = m_groupPeer->port();
        settings.broadcastTarget = loopback();
        settings.broadcastPort = m_broadcastPeer->port();
        settings.resendInterval = 50;
        settings.searchDuration = 600000;   // runs end by the page unless a test says so
        QVERIFY(m_f.openPage());
    }

    void cleanup()
    {
        m_f.close();
        discoverySettings() = m_defaults;
        m_groupPeer.reset();
        m_broadcastPeer.reset();
        m_sender.reset();
    }

    void defaultsAreTheWireValues()
    {
        QCOMPARE(m_defaults.groupAddress, QHostAddress("226.0.0.1"));
        QCOMPARE(m_defaults.groupPort, quint16(17000));
        QCOMPARE(m_defaults.probeTarget, QHostAddress("226.0.0.1"));
        QCOMPARE(m_defaults.probePort, quint16(17000));
        QCOMPARE(m_defaults.broadcastTarget, QHostAddress(QHostAddress::Broadcast));
        QCOMPARE(m_defaults.broadcastPort, quint16(17001));
        QCOMPARE(m_defaults.multicastTtl, 5);
        QCOMPARE(m_defaults.resendInterval, 1000);
        QCOMPARE(m_defaults.searchDuration, 5000);
    }

    void runSendsOneGroupProbeAndRepeatsTheBroadcast()
    {
        m_f.page->eval("zorDesk.discover('record')");
        QVERIFY(m_groupPeer->waitForDatagrams(1));
        QVERIFY(m_broadcastPeer->waitForDatagrams(3));
        QCOMPARE(m_groupPeer->received().first().data(), kProbe);
        for (const QNetworkDatagram& probe : m_broadcastPeer->received())
            QCOMPARE(probe.data(), kProbe);
        // The group probe's socket is closed after it: answers go to the group port.
        QVERIFY(m_groupPeer->received().first().senderPort() != m_broadcastPeer->received().first().senderPort());
        m_f.page->eval("zorDesk.stopSearch()");
    }

    void answersReachThePageAsTexts_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("reported");   // empty: no answer
        QTest::newRow("marker alone") << QByteArray("zor-kore-wa-desu") << "zor-kore-wa-desu";
        QTest::newRow("marker inside other text") << QByteArray("name=A;zor-kore-wa-desu;port=18000")
                                                  << "name=A;zor-kore-wa-desu;port=18000";
        QTest::newRow("marker in capitals") << QByteArray("ZOR-KORE-WA-DESU") << "";
        QTest::newRow("the probe itself") << kProbe << "";
        QTest::newRow("empty datagram") << QByteArray() << "";
        QTest::newRow("text ends at a zero byte") << QByteArray("zor-kore-wa-desu A\0hidden", 25)
                                                  << "zor-kore-wa-desu A";
        QTest::newRow("marker after a zero byte") << QByteArray("abc\0zor-kore-wa-desu", 20) << "";
        QTest::newRow("text that tries to break out")
            << QByteArray("zor-kore-wa-desu\"); window.pwned = 1; (\"\\")
            << "zor-kore-wa-desu\"); window.pwned = 1; (\"\\";
        QTest::newRow("line breaks and separators")
            << QByteArray("zor-kore-wa-desu\n\r\xe2\x80\xa8\xe2\x80\xa9'")
            << QString::fromUtf8("zor-kore-wa-desu\n\r\xe2\x80\xa8\xe2\x80\xa9'");
        QTest::newRow("utf-8") << QByteArray("zor-kore-wa-desu K\xc3\xbc" "che")
                               << QString::fromUtf8("zor-kore-wa-desu K\xc3\xbc" "che");
    }

    void answersReachThePageAsTexts()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, reported);
        m_f.page->eval("zorDesk.discover('record')");
        QVERIFY(sendThenSentinel({datagram}));
        const QList<QJsonArray> expected = reported.isEmpty()
            ? QList<QJsonArray>() : QList<QJsonArray>{answerArgs("127.0.0.1", reported)};
        QCOMPARE(answersBesideSentinels(), expected);
        QVERIFY2(!m_f.page->pageWasBroken(), "an answer ran as script");
        m_f.page->eval("zorDesk.stopSearch()");
    }

    void eachAnswerTextIsReportedOncePerRun()
    {
        m_f.page->eval("zorDesk.discover('record')");
        QVERIFY(sendThenSentinel({"zor-kore-wa-desu A"}));
        // The same text again, from another sender and on the broadcast road.
        UdpPeer second;
        QVERIFY(second.bind(QHostAddress("127.0.0.2"), 0));
        second.send("zor-kore-wa-desu A", loopback(), m_groupPort);
        QVERIFY(m_broadcastPeer->waitForDatagrams(1));
        const quint16 broadcastSocket = m_broadcastPeer->received().first().senderPort();
        m_broadcastPeer->send("zor-kore-wa-desu A", loopback(), broadcastSocket);
        m_broadcastPeer->send("zor-kore-wa-desu broadcast road", loopback(), broadcastSocket);
        QVERIFY(m_f.page->waitForCalls("record", 2));
        QVERIFY(QTest::qWaitFor([&] {
            return m_f.page->argsOf("record").contains(answerArgs("127.0.0.1", "zor-kore-wa-desu broadcast road"));
        }, 20000));
        // A sender whose text changes is reported again.
        QVERIFY(sendThenSentinel({"zor-kore-wa-desu A", "zor-kore-wa-desu A changed"}));
        QCOMPARE(answersBesideSentinels(),
                 (QList<QJsonArray>{answerArgs("127.0.0.1", "zor-kore-wa-desu A"),
                                    answerArgs("127.0.0.1", "zor-kore-wa-desu broadcast road"),
                                    answerArgs("127.0.0.1", "zor-kore-wa-desu A changed")}));
        m_f.page->eval("zorDesk.stopSearch()");
    }

    void newRunReportsAgainToTheNewCallbackOnly()
    {
        m_f.page->eval("zorDesk.discover('record')");
        QVERIFY(sendThenSentinel({"zor-kore-wa-desu A"}));
        m_f.page->eval("zorDesk.discover('other')");
        QVERIFY(sendThenSentinel({"zor-kore-wa-desu A"}, "other"));
        QCOMPARE(answersBesideSentinels("other"), QList<QJsonArray>{answerArgs("127.0.0.1", "zor-kore-wa-desu A")});
        QCOMPARE(answersBesideSentinels("record"), QList<QJsonArray>{answerArgs("127.0.0.1", "zor-kore-wa-desu A")});
        QCOMPARE(m_f.page->argsOf("record").size(), 2);   // A and its sentinel, nothing later
        m_f.page->eval("zorDesk.stopSearch()");
    }

    void endedRunHearsNoMore()
    {
        discoverySettings().searchDuration = 300;
        m_f.page->eval("zorDesk.discover('record')");
        QVERIFY(QTest::qWaitFor([&] { return groupPortIsFree(); }, 20000));
        m_sender->send("zor-kore-wa-desu late", loopback(), m_groupPort);

        // Stopping by the page, also while idle, and again.
        discoverySettings().searchDuration = 600000;
        m_f.page->eval("zorDesk.discover('other')");
        QVERIFY(!groupPortIsFree());
        m_f.page->eval("zorDesk.stopSearch(); zorDesk.stopSearch();");
        QVERIFY(groupPortIsFree());
        m_sender->send("zor-kore-wa-desu late", loopback(), m_groupPort);

        discoverySettings().searchDuration = 600000;
        m_f.page->eval("zorDesk.discover('other')");
        QVERIFY(sendThenSentinel({}, "other"));
        QCOMPARE(m_f.page->argsOf("record").size(), 0);
        QCOMPARE(answersBesideSentinels("other").size(), 0);
        m_f.page->eval("zorDesk.stopSearch()");
    }

    void timersAnswerOnceHoweverManyRuns()
    {
        discoverySettings().resendInterval = 987654;
        discoverySettings().searchDuration = 876543;
        for (int run = 0; run < 10; ++run)
            m_f.page->eval("zorDesk.discover('record'); zorDesk.stopSearch();");
        m_f.page->eval("zorDesk.discover('record')");
        QTimer* resend = discoveryTimer(987654);
        QTimer* stop = discoveryTimer(876543);
        QVERIFY(resend && stop);
        // One tick of the resend timer sends one probe; the stop timer ends
        // the run once.
        // receivers() is protected: a member pointer formed in a subclass
        // reaches it on the timer itself, which is no such subclass.
        struct Receivers : QTimer {
            static int of(const QTimer* timer)
            {
                int (QObject::*count)(const char*) const = &Receivers::receivers;
                return (timer->*count)(SIGNAL(timeout()));
            }
        };
        QCOMPARE(Receivers::of(resend), 1);
        QCOMPARE(Receivers::of(stop), 1);
        m_f.page->eval("zorDesk.stopSearch()");
    }

    void operationsBeforeAnyRunDoNothing()
    {
        m_f.page->eval("zorDesk.sendDatagram(); zorDesk.resendBroadcastSearch(); zorDesk.processPendingDatagrams();"
                    "zorDesk.readPendingDatagrams(); zorDesk.stopSearch();");
        // A run now: its probe is the first datagram the group stand-in sees.
        m_f.page->eval("zorDesk.discover('record')");
        QVERIFY(m_groupPeer->waitForDatagrams(1));
        QVERIFY(m_broadcastPeer->waitForDatagrams(1));
        QCOMPARE(m_groupPeer->received().size(), 1);
        QCOMPARE(m_f.page->calls().size(), 0);
        m_f.page->eval("zorDesk.stopSearch()");
    }

    void findsTheSimulatedServerOnLoopback()
    {
        zorsim::DiscoveryOptions options = simulatedOnLoopback(m_groupPort);
        options.serverPort = 18123;
        zorsim::DiscoveryResponder responder(options);
        QCOMPARE(responder.Start(), 0);

        m_f.page->eval("zorDesk.discover('record')");
        const QString text = QString::fromStdString(responder.AnswerText());
        QCOMPARE(text, QString("zor-kore-wa-desu;name=ZOR-SIM-0001;address=127.0.0.1;port=18123"));
        QVERIFY(m_f.page->waitForCalls("record", 1));
        QCOMPARE(m_f.page->argsOf("record").first(), answerArgs("127.0.0.1", text));
        // Both roads answered; the page heard the text once.
        QVERIFY(QTest::qWaitFor([&] { return responder.GetAnswered() >= 3; }, 20000));
        QVERIFY(sendThenSentinel({}));
        QCOMPARE(answersBesideSentinels(), QList<QJsonArray>{answerArgs("127.0.0.1", text)});
        m_f.page->eval("zorDesk.stopSearch()");
    }

    void simulatedServerAnswersProbesOnly()
    {
        const zorsim::DiscoveryOptions options = simulatedOnLoopback(m_sender->port());
        zorsim::DiscoveryResponder responder(options);
        QCOMPARE(responder.Start(), 0);
        for (const QByteArray& datagram : {QByteArray("zor-wa-doko-desu-kaX"), QByteArray("zor-kore-wa-desu"),
                                           QByteArray(), QByteArray("zor-wa-doko-desu-k")})
            m_sender->send(datagram, loopback(), options.groupPort);
        m_sender->send(QByteArray("zor-wa-doko-desu-ka\0tail", 24), loopback(), options.groupPort);
        QVERIFY(m_sender->waitForDatagrams(1));
        UdpPeer broadcaster;
        QVERIFY(broadcaster.bind(loopback(), 0));
        broadcaster.send(kProbe, loopback(), options.broadcastPort);
        QVERIFY(broadcaster.waitForDatagrams(1));
        QCOMPARE(responder.GetAnswered(), 2u);
        QCOMPARE(m_sender->received().size(), 1);
        QCOMPARE(m_sender->received().first().data(), QByteArray(responder.AnswerText().c_str()));
    }

    void pageDiscoverButtonFillsTheConnectForm()
    {
        zorsim::DiscoveryOptions options = simulatedOnLoopback(m_groupPort);
        options.serverAddress = "127.0.0.9";
        options.serverPort = 18555;
        options.name = "Kitchen";
        zorsim::DiscoveryResponder responder(options);
        QCOMPARE(responder.Start(), 0);

        bridgetest::BridgeFixture site(bridgetest::AppFolder::Program);
        QVERIFY(site.openPage());
        const bridgetest::BridgePage& page = *site.page;
        page.eval("document.getElementById('discover').click()");
        QVERIFY(QTest::qWaitFor([&] {
            return page.eval("document.querySelectorAll('#servers button.server').length").toInt() == 1;
        }, 20000));
        QCOMPARE(page.eval("document.querySelector('#servers button.server').textContent").toString(),
                 QString::fromUtf8("Kitchen \u2013 127.0.0.9:18555"));
        page.eval("document.querySelector('#servers button.server').click()");
        QCOMPARE(page.eval("document.getElementById('address').value").toString(), QString("127.0.0.9"));
        QCOMPARE(page.eval("document.getElementById('port').value").toString(), QString("18555"));
        // The next search starts with an empty list.
        page.eval("document.getElementById('discover').click()");
        QVERIFY(QTest::qWaitFor([&] {
            return page.eval("document.querySelectorAll('#servers button.server').length").toInt() == 1;
        }, 20000));
        page.eval("zorDesk.stopSearch()");
    }

    void realRoadsInsideANetworkNamespace()
    {
        if (qEnvironmentVariableIsSet(kNamespaceChild)) {
            runOnTheRealRoads();
            return;
        }
        // The run needs a process of its own: only a process that has not
        // yet started threads can move into a new network namespace.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kNamespaceChild, "1");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"realRoadsInsideANetworkNamespace"});
        QVERIFY(child.waitForStarted(20000));
        if (!child.waitForFinished(240000)) {
            child.kill();
            child.waitForFinished(20000);
            QFAIL("the run inside the namespace did not end");
        }
        const QByteArray output = child.readAll();
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == kNoNamespace)
            QSKIP(output.trimmed().constData());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    }
};

void JsDiscoveryTest::runOnTheRealRoads()
{
    discoverySettings() = m_defaults;
    discoverySettings().resendInterval = 100;
    discoverySettings().searchDuration = 600000;

    // A server of the test's own that answers each road with its own text;
    // like the simulated one it binds the group address itself, so answers
    // sent to the group port on this host reach the manager.
    UdpPeer group;
    QVERIFY(group.bind(QHostAddress("226.0.0.1"), 17000, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    QVERIFY(group.socket().joinMulticastGroup(QHostAddress("226.0.0.1")));
    UdpPeer broadcast;
    QVERIFY(broadcast.bind(QHostAddress::AnyIPv4, 17001, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    zorsim::DiscoveryOptions options;
    zorsim::DiscoveryResponder simulated(options);
    QCOMPARE(simulated.Start(), 0);

    m_f.page->eval("zorDesk.discover('record')");
    QVERIFY(group.waitForDatagrams(1));
    QVERIFY(broadcast.waitForDatagrams(1));
    const QNetworkDatagram groupProbe = group.received().first();
    QCOMPARE(groupProbe.data(), kProbe);
    QCOMPARE(groupProbe.destinationAddress(), QHostAddress("226.0.0.1"));
    if (groupProbe.hopLimit() != -1)
        QCOMPARE(groupProbe.hopLimit(), 5);
    QCOMPARE(broadcast.received().first().data(), kProbe);
    QCOMPARE(broadcast.received().first().destinationAddress(), QHostAddress(QHostAddress::Broadcast));
    const QHostAddress manager = groupProbe.senderAddress();

    group.send("zor-kore-wa-desu group road", manager, 17000);
    broadcast.send("zor-kore-wa-desu broadcast road", manager, broadcast.received().first().senderPort());
    const QString from = manager.toString();
    const QString simulatedText = QString::fromStdString(simulated.AnswerText());
    QVERIFY(QTest::qWaitFor([&] {
        const QList<QJsonArray> answers = m_f.page->argsOf("record");
        return answers.contains(answerArgs(from, "zor-kore-wa-desu group road")) &&
               answers.contains(answerArgs(from, "zor-kore-wa-desu broadcast road")) &&
               std::any_of(answers.begin(), answers.end(), [&](const QJsonArray& args) {
                   // Either road may bring it first, each from its own source.
                   return args.at(1).toString() == simulatedText;
               });
    }, 20000));
    m_f.page->eval("zorDesk.stopSearch()");
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kNamespaceChild)) {
        std::string why;
        if (!kavtest::EnterPrivateNetwork(&why)) {
            std::fprintf(stdout, "%s\n", why.c_str());
            return kNoNamespace;
        }
    }
    QApplication application(argc, argv);
    application.setAttribute(Qt::AA_Use96Dpi, true);
    JsDiscoveryTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "js_discovery_test.moc"
