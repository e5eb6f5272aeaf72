// Digests of local files on worker threads: the window's thread only starts
// a job and takes its result.
#include "FileDigest.h"
#include "FileDigest_p.h"
#include "LocalFile_p.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

namespace {

// One piece of the file per read: the memory a digest takes, and how far
// it reads on once cancelled.
const qint64 kPieceSize = 256 * 1024;
// How often a long read says how far it is.
const qint64 kProgressEveryMs = 100;

QMutex g_hookMutex;
DigestPieceHook g_pieceHook;
std::atomic<bool> g_onCallersThread{false};

DigestPieceHook pieceHook()
{
    QMutexLocker lock(&g_hookMutex);
    return g_pieceHook;
}

FileDigest failed(FileDigest digest, FileDigest::Outcome outcome)
{
    digest.outcome = outcome;
    digest.md5.clear();
    return digest;
}

FileDigest digestOf(const QString& path, const std::atomic<bool>& cancelled,
                    const std::function<void(qint64)>& progress, const DigestPieceHook& hook)
{
    FileDigest digest;
    const QFileInfo before(path);
    if (!before.exists())
        return failed(digest, FileDigest::Missing);
    // Only a plain file ends where its size says: a pipe or a device could
    // be read for ever, or hold its reader before the first byte.
    if (!before.isFile())
        return failed(digest, FileDigest::Unreadable);
    digest.size = before.size();
    digest.modified = before.lastModified();
    // Swapped for a FIFO since it was looked at, it would hold this worker,
    // and the program's end that waits for it.
    QFile file;
    if (!LocalFile::openForReading(file, path))
        return failed(digest, QFileInfo::exists(path) ? FileDigest::Unreadable : FileDigest::Missing);

    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray piece(static_cast<int>(kPieceSize), Qt::Uninitialized);
    qint64 read = 0;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    for (;;) {
        if (cancelled.load())
            return failed(digest, FileDigest::Unreadable);
        if (hook)
            hook(path, read);
        const qint64 n = file.read(piece.data(), kPieceSize);
        if (n < 0)
            return failed(digest, FileDigest::Unreadable);
        if (n == 0)
            break;
        read += n;
        // A file that grows is no longer the one that was measured; it is
        // not read on to its new end.
        if (read > digest.size)
            return failed(digest, FileDigest::Changed);
        hash.addData(piece.constData(), static_cast<int>(n));
        if (progress && sinceProgress.elapsed() >= kProgressEveryMs) {
            progress(read);
            sinceProgress.restart();
        }
    }
    // The file is looked at afresh: one removed while it was open is still
    // read to its end here, and one rewritten in place keeps its size.
    const QFileInfo after(path);
    if (!after.exists())
        return failed(digest, FileDigest::Missing);
    if (read != digest.size || after.size() != digest.size || after.lastModified() != digest.modified)
        return failed(digest, FileDigest::Changed);
    digest.outcome = FileDigest::Done;
    digest.md5 = QString::fromLatin1(hash.result().toHex());
    return digest;
}

} // namespace

void setDigestPieceHook(DigestPieceHook hook)
{
    QMutexLocker lock(&g_hookMutex);
    g_pieceHook = std::move(hook);
}

void setDigestsOnCallersThread(bool onCallersThread)
{
    g_onCallersThread.store(onCallersThread);
}

bool FileDigest::stillMatches(const QString& path) const
{
    return !stamp(path).changed();
}

bool FileDigest::isOf(const FileStamp& stamp) const
{
    return outcome == Done && size == stamp.size && modified == stamp.modified;
}

FileStamp FileDigest::stamp(const QString& path) const
{
    FileStamp stamp;
    stamp.path = path;
    stamp.size = size;
    stamp.modified = modified;
    return stamp;
}

struct FileDigests::Job {
    // The one thing the worker shares with the job: what to do with the
    // result stays on the owner's thread.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    Done done;
    Progress progress;
};

FileDigests::FileDigests(QObject* parent) : QObject(parent)
{
    // An upload's and a copy's digest may run at once; more would only
    // share the same disk.
    m_workers.setMaxThreadCount(2);
}

FileDigests::~FileDigests()
{
    cancelAll();
    // A cancelled worker stops at its next piece. Its last post to this
    // object is dropped with the object's pending events.
    m_workers.waitForDone();
}

quint64 FileDigests::start(const QString& path, Done done, Progress progress)
{
    const quint64 id = m_nextJob++;
    auto job = std::make_shared<Job>();
    job->done = std::move(done);
    job->progress = std::move(progress);
    m_jobs.insert(id, job);
    const bool wantsProgress = static_cast<bool>(job->progress);
    const DigestPieceHook hook = pieceHook();
    const std::shared_ptr<const std::atomic<bool>> cancelled = job->cancelled;
    std::function<void()> work = [this, id, path, cancelled, wantsProgress, hook] {
        std::function<void(qint64)> progress;
        if (wantsProgress) {
            progress = [this, id](qint64 bytes) {
                QMetaObject::invokeMethod(this, [this, id, bytes] { progressed(id, bytes); }, Qt::QueuedConnection);
            };
        }
        const FileDigest digest = digestOf(path, *cancelled, progress, hook);
        if (!cancelled->load())
            QMetaObject::invokeMethod(this, [this, id, digest] { finished(id, digest); }, Qt::QueuedConnection);
        if (hook)
            hook(path, -1);
    };
    if (g_onCallersThread.load())
        work();
    else
        m_workers.start(std::move(work));
    return id;
}

void FileDigests::cancel(quint64 job)
{
    const std::shared_ptr<Job> cancelled = m_jobs.take(job);
    if (cancelled)
        cancelled->cancelled->store(true);
}

void FileDigests::cancelAll()
{
    for (const std::shared_ptr<Job>& job : std::as_const(m_jobs))
        job->cancelled->store(true);
    m_jobs.clear();
}

// A job cancelled after its result was posted is no longer listed: its
// result is dropped here.
void FileDigests::finished(quint64 job, const FileDigest& digest)
{
    const std::shared_ptr<Job> ended = m_jobs.take(job);
    if (ended && ended->done)
        ended->done(digest);
}

void FileDigests::progressed(quint64 job, qint64 bytes)
{
    const std::shared_ptr<Job> running = m_jobs.value(job);
    if (running && running->progress)
        running->progress(bytes);
}
