// How the tries at the server link are counted, without a page or a server:
// one attempt per try at the whole link, though the link is two
// connections that each report their own tries, and the next attempt's
// number as soon as a try failed that the kit makes again.
#include <QtTest>

#include "LinkAttempts.h"

class LinkAttemptsTest : public QObject {
    Q_OBJECT

private slots:
    void countsTriesAtTheWholeLink_data()
    {
        // Events "<connection><socket state>:<connection state>", with the
        // connection A or B; "|" restarts the count. The attempt after each.
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("attempts");
        QTest::newRow("both connect and log in") << "A0:3 B0:3 A0:0 B0:0" << "1 1 1 1";
        QTest::newRow("a login unanswered, tried again") << "A0:3 B0:3 A0:6 B0:6 A0:3 B0:3 A0:6" << "1 1 2 2 2 2 3";
        QTest::newRow("nothing answers") << "A1:3 B1:3 A1:3 B1:3 A1:3" << "2 2 3 3 4";
        QTest::newRow("the server closes each login") << "A0:3 A0:8 A0:3" << "1 2 2";
        // Its try of the attempt before does not make another.
        QTest::newRow("one connection a whole try behind") << "A1:3 A1:3 B1:3 B1:3" << "2 3 3 3";
        QTest::newRow("one connection tried again alone") << "A0:3 B0:3 A0:0 B0:5 B0:3 B0:7 B0:3" << "1 1 1 2 2 3 3";
        QTest::newRow("a refused login ends the trying") << "A0:3 B0:3 A0:2 B0:1" << "1 1 1 1";
        QTest::newRow("a logged-in connection's worker fails") << "A0:3 A0:0 A0:4 A2:0" << "1 1 1 1";
        QTest::newRow("a ready link's workers end") << "A0:3 B0:3 A0:0 B0:0 | A0:8 A2:0 B0:4 B2:0"
                                                    << "1 1 1 1 | 0 0 0 0";
        QTest::newRow("reconnecting after a loss") << "A0:3 A0:0 | A0:8 A2:0 A1:3 A1:3" << "1 1 | 0 0 2 3";
    }

    void countsTriesAtTheWholeLink()
    {
        QFETCH(QString, events);
        QFETCH(QString, attempts);
        LinkAttempts link;
        QStringList seen;
        for (const QString& event : events.split(' ')) {
            if (event == "|") {
                link.restart();
                seen << "|";
                continue;
            }
            const QStringList states = event.mid(1).split(':');
            const quintptr connection = event.startsWith('A') ? 0x1000 : 0x2000;
            seen << QString::number(link.event(connection, states[0].toInt(), states[1].toInt()));
        }
        QCOMPARE(seen.join(' '), attempts);
        QCOMPARE(link.attempt(), seen.last().toInt());
    }
};

QTEST_MAIN(LinkAttemptsTest)
#include "link_attempts_test.moc"
