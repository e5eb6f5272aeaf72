// Digests of local files taken on workers: the digest of every size read
// whole, off the caller's thread; files that have none, and why; files that
// change while they are read; a cancelled digest's result that never comes;
// the word of a long read's progress.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

#include "FileDigest.h"
#include "digest_watch.h"

using namespace bridgetest;

namespace {

const qint64 kPiece = 256 * 1024;

QByteArray patterned(qint64 size)
{
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 31 + i / 1009) & 0xFF);
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What one job answered, and how often.
struct Answers {
    int count = 0;
    FileDigest last;
    QList<qint64> progress;
    bool progressAfterTheEnd = false;
};

} // namespace

Q_DECLARE_METATYPE(FileDigest::Outcome)

class FileDigestTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<FileDigests> m_digests;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    quint64 start(const QString& file, Answers* answers, bool withProgress = false)
    {
        FileDigests::Progress progress;
        if (withProgress) {
            progress = [answers](qint64 bytes) {
                answers->progress << bytes;
                answers->progressAfterTheEnd = answers->progressAfterTheEnd || answers->count > 0;
            };
        }
        return m_digests->start(file, [answers](const FileDigest& digest) {
            ++answers->count;
            answers->last = digest;
        }, progress);
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init() { m_digests.reset(new FileDigests); }
    void cleanup() { m_digests.reset(); }

    void digestIsTheWholeFilesMd5TakenOffTheCallersThread_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("a piece but one byte") << kPiece - 1;
        QTest::newRow("one piece") << kPiece;
        QTest::newRow("one piece and a byte") << kPiece + 1;
        QTest::newRow("a few MiB") << qint64(3 * 1024 * 1024 + 5);
    }

    void digestIsTheWholeFilesMd5TakenOffTheCallersThread()
    {
        QFETCH(qint64, size);
        DigestWatch watch;
        const QString file = path("whole.bin");
        const QByteArray bytes = patterned(size);
        QVERIFY(writeFile(file, bytes));
        Answers answers;
        start(file, &answers);
        QTRY_COMPARE_WITH_TIMEOUT(answers.count, 1, 20000);
        QCOMPARE(answers.last.outcome, FileDigest::Done);
        QCOMPARE(answers.last.md5, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
        QCOMPARE(answers.last.size, size);
        QVERIFY(answers.last.stillMatches(file));
        const std::set<QThread*> readers = watch.threadsOf(file);
        QCOMPARE(readers.size(), size_t(1));
        QVERIFY(*readers.begin() != QThread::currentThread());
    }

    // Only a plain file is read: a pipe or a device would hold its reader
    // or never end.
    void fileWithoutADigestSaysWhy_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<FileDigest::Outcome>("outcome");
        QTest::newRow("no such file") << "missing" << FileDigest::Missing;
        QTest::newRow("a folder") << "folder" << FileDigest::Unreadable;
        QTest::newRow("a named pipe nothing writes to") << "fifo" << FileDigest::Unreadable;
        QTest::newRow("a device that never ends") << "/dev/zero" << FileDigest::Unreadable;
    }

    void fileWithoutADigestSaysWhy()
    {
        QFETCH(QString, what);
        QFETCH(FileDigest::Outcome, outcome);
        // A device is the system's own: only files of the test's folder are
        // made or removed here.
        const bool ours = !what.startsWith('/');
        const QString file = ours ? path(what) : what;
        if (ours)
            QFile::remove(file);
        if (what == "folder")
            QVERIFY(QDir().mkpath(file));
        if (what == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        Answers answers;
        start(file, &answers);
        QTRY_COMPARE_WITH_TIMEOUT(answers.count, 1, 20000);
        QCOMPARE(answers.last.outcome, outcome);
        QVERIFY(answers.last.md5.isEmpty());
        if (ours && !QFile::remove(file))
            QDir(file).removeRecursively();
    }

    // The file is held after its first piece; what happens to it then makes
    // the digest one of no single state of it.
    void fileThatChangesWhileReadHasNoDigest_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<FileDigest::Outcome>("outcome");
        QTest::newRow("grows") << "grow" << FileDigest::Changed;
        QTest::newRow("shrinks") << "shrink" << FileDigest::Changed;
        QTest::newRow("rewritten in place, same size") << "rewrite" << FileDigest::Changed;
        QTest::newRow("removed") << "remove" << FileDigest::Missing;
        QTest::newRow("left alone") << "" << FileDigest::Done;
    }

    void fileThatChangesWhileReadHasNoDigest()
    {
        QFETCH(QString, change);
        QFETCH(FileDigest::Outcome, outcome);
        DigestWatch watch;
        const QString file = path("changing.bin");
        const QByteArray bytes = patterned(4 * kPiece);
        QVERIFY(writeFile(file, bytes));
        // Its last change an hour ago: a rewrite now shows, however quick.
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        watch.holdAt(file, kPiece);
        Answers answers;
        start(file, &answers);
        QVERIFY(watch.waitHeld());
        QFile f(file);
        if (change == "grow") {
            QVERIFY(f.open(QIODevice::Append) && f.write("more") == 4);
        } else if (change == "shrink") {
            QVERIFY(f.resize(2 * kPiece));
        } else if (change == "rewrite") {
            QVERIFY(writeFile(file, patterned(4 * kPiece + 1).mid(1)));
        } else if (change == "remove") {
            QVERIFY(f.remove());
        }
        f.close();
        watch.release();
        QTRY_COMPARE_WITH_TIMEOUT(answers.count, 1, 20000);
        QCOMPARE(answers.last.outcome, outcome);
        QCOMPARE(answers.last.md5.isEmpty(), outcome != FileDigest::Done);
        QCOMPARE(answers.last.stillMatches(file), outcome == FileDigest::Done);
    }

    // Cancelled while it reads, a digest never answers, and the workers go
    // on serving the next one.
    void cancelledDigestNeverAnswers_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("that job") << false;
        QTest::newRow("every job") << true;
    }

    void cancelledDigestNeverAnswers()
    {
        QFETCH(bool, all);
        DigestWatch watch;
        const QString file = path("cancelled.bin");
        QVERIFY(writeFile(file, patterned(2 * kPiece)));
        watch.holdAt(file, 0);
        Answers answers;
        const quint64 job = start(file, &answers, true);
        QVERIFY(watch.waitHeld());
        if (all)
            m_digests->cancelAll();
        else
            m_digests->cancel(job);
        watch.release();
        QTRY_COMPARE_WITH_TIMEOUT(watch.endsOf(file), 1, 20000);
        // Anything the worker posted before it let go is delivered by now.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(answers.count, 0);
        QVERIFY(answers.progress.isEmpty());

        Answers next;
        start(file, &next);
        QTRY_COMPARE_WITH_TIMEOUT(next.count, 1, 20000);
        QCOMPARE(next.last.outcome, FileDigest::Done);
    }

    // A long read says now and then how far it is, always before its end.
    void longReadSaysHowFarItIs()
    {
        DigestWatch watch;
        const QString file = path("long.bin");
        const qint64 size = 8 * kPiece;
        QVERIFY(writeFile(file, patterned(size)));
        // At least 8 x 50 ms: a read that cannot be quick.
        watch.slowDown(file, 50);
        Answers answers;
        start(file, &answers, true);
        QTRY_COMPARE_WITH_TIMEOUT(answers.count, 1, 20000);
        QCOMPARE(answers.last.outcome, FileDigest::Done);
        QVERIFY(!answers.progress.isEmpty());
        QVERIFY(!answers.progressAfterTheEnd);
        qint64 before = 0;
        for (const qint64 bytes : answers.progress) {
            QVERIFY(bytes > before && bytes <= size);
            before = bytes;
        }
    }
};

QTEST_MAIN(FileDigestTest)
#include "file_digest_test.moc"
