// Which owed question an answer of the server belongs to, without a page,
// a bridge or a server: the forms of a name that are one, the names that
// reach any other, and what an answer that may be several questions' does.
#include <QtTest>

#include "AnswerStreams.h"

Q_DECLARE_METATYPE(ServerAnswer)

class AnswerStreamsTest : public QObject {
    Q_OBJECT

private slots:
    // Every form a server may write a name in folds to one text; names
    // that differ stay apart.
    void serverForm_data()
    {
        QTest::addColumn<ServerAnswer>("answer");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("form");
        const ServerAnswer folder = ServerAnswer::FolderDelete;
        const ServerAnswer file = ServerAnswer::FileCreate;
        const ServerAnswer line = ServerAnswer::CommandLine;
        QTest::newRow("plain") << folder << "a/b" << "a/b";
        QTest::newRow("backslashes") << folder << "a\\b" << "a/b";
        QTest::newRow("a leading slash") << folder << "/a/b" << "a/b";
        QTest::newRow("a trailing space") << folder << "a/b " << "a/b";
        QTest::newRow("spaces around segments") << folder << " a / b" << "a/b";
        QTest::newRow("case") << folder << "A/B" << "a/b";
        QTest::newRow("dots and doubled slashes") << file << "./a//./b/" << "a/b";
        QTest::newRow("'..' stays") << file << "a/x/../b" << "a/x/../b";
        QTest::newRow("the folder itself") << folder << "./" << ".";
        QTest::newRow("the root is the folder itself") << folder << "/" << ".";
        QTest::newRow("nothing") << folder << "  " << "";
        QTest::newRow("a line, white space and case") << line << "  Echo   ONE " << "echo one";
        QTest::newRow("a line keeps its slashes") << line << "ls a\\b/./c" << "ls a\\b/./c";
    }

    void serverForm()
    {
        QFETCH(ServerAnswer, answer);
        QFETCH(QString, name);
        QFETCH(QString, form);
        QCOMPARE(AnswerStreams::serverForm(answer, name), form);
    }

    // A name with ".." (or none at all) may be resolved by the server to
    // any name of its kind: it shares its stream with every one of them,
    // never with another kind; a line's ".." is only text.
    void dotDotReachesEveryNameOfItsKind()
    {
        AnswerStreams streams;
        const ServerAnswer folder = ServerAnswer::FolderDelete;
        const QString up = AnswerStreams::serverForm(folder, "a/x/../b");
        QVERIFY(streams.sameStream(folder, up, folder, "c"));
        QVERIFY(streams.sameStream(folder, "c", folder, up));
        QVERIFY(streams.sameStream(folder, QString(), folder, "c"));
        QVERIFY(!streams.sameStream(folder, "b", folder, "c"));
        QVERIFY(!streams.sameStream(folder, up, ServerAnswer::FolderCreate, "b"));
        QVERIFY(!AnswerStreams::reachesAnyName(ServerAnswer::CommandLine, "cd .."));
    }

    // An answer naming "a/b" after "a/x/../b" was asked is that question's:
    // the server names what it acted on.
    void resolvedNameFindsTheQuestionWithDotDot()
    {
        AnswerStreams streams;
        streams.asked(1, RequestKind::FolderDelete, "cb(", ServerAnswer::FolderDelete, "a/x/../b", 0);
        const AnswerStreams::Came came = streams.answerCame(ServerAnswer::FolderDelete, "A\\B ", 1);
        QCOMPARE(came.id, 1);
        QVERIFY(!came.late);
        QCOMPARE(streams.awaiting(1), 0);
    }

    // Where an answer may be either of two questions' (a name with ".."
    // among several owed), none gets it: both requests are in doubt, one
    // answer is used up and the other stays owed as a mark that reaches
    // nobody.
    void answerThatMayBeSeveralQuestionsIsNobodys()
    {
        AnswerStreams streams;
        streams.asked(1, RequestKind::FileDelete, "one(", ServerAnswer::FileDelete, "a.txt", 0);
        streams.asked(2, RequestKind::FileDelete, "two(", ServerAnswer::FileDelete, "b.txt", 0);
        const AnswerStreams::Came came = streams.answerCame(ServerAnswer::FileDelete, "x/../a.txt", 1);
        QCOMPARE(came.id, 0);
        QCOMPARE(came.doubted.size(), 2);
        QCOMPARE(streams.marks(), 1);
        const AnswerStreams::Came second = streams.answerCame(ServerAnswer::FileDelete, "b.txt", 2);
        QCOMPARE(second.id, 0);
        QCOMPARE(streams.marks(), 0);
    }

    // A new link forgets what the old one owed and what it taught.
    void resetStartsEveryStreamAfresh()
    {
        AnswerStreams streams;
        streams.asked(1, RequestKind::Command, "cb(", ServerAnswer::CommandLine, "date", 0);
        QCOMPARE(streams.answerCame(ServerAnswer::CommandLine, "date", 1).id, 1);
        // The server named its line: different lines are apart now.
        QVERIFY(!streams.sameStream(ServerAnswer::CommandLine, "date", ServerAnswer::CommandLine, "uptime"));
        streams.asked(2, RequestKind::Command, "cb(", ServerAnswer::CommandLine, "uptime", 2);
        streams.ended(2, 3);
        QCOMPARE(streams.marks(), 1);
        streams.reset();
        QCOMPARE(streams.marks(), 0);
        QVERIFY(streams.sameStream(ServerAnswer::CommandLine, "date", ServerAnswer::CommandLine, "uptime"));
    }
};

QTEST_GUILESS_MAIN(AnswerStreamsTest)
#include "answerstreams_test.moc"
