// Digests of local files on worker threads: the window's thread only starts
// a job and takes its result.
#include "FileDigest.h"
#include "FileDigest_p.h"
#include "HappensBefore_p.h"
#include "LocalFile_p.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRunnable>

#include <atomic>
#include <mutex>

namespace {

// One piece of the file per read: the memory a digest takes, and how far
// it reads on once cancelled.
const qint64 kPieceSize = 256 * 1024;
// How often a long read says how far it is.
const qint64 kProgressEveryMs = 100;

std::mutex g_hookMutex;
DigestPieceHook g_pieceHook;
std::atomic<bool> g_onCallersThread{false};

DigestPieceHook pieceHook()
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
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
    std::lock_guard<std::mutex> lock(g_hookMutex);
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

// What a job's worker shares with the owner's thread.
struct FileDigests::Shared {
    std::atomic<bool> cancelled{false};
    // Written by the worker before it says the job is finished, and read on
    // the owner's thread only after that word came.
    FileDigest result;
};

struct FileDigests::Job {
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    // What to do with the result stays on the owner's thread.
    Done done;
    Progress progress;
};

// One job's work, built whole on the owner's thread before a worker takes it.
class FileDigests::Run : public QRunnable {
public:
    Run(FileDigests* owner, quint64 job, const QString& path, std::shared_ptr<Shared> shared,
        bool wantsProgress, DigestPieceHook hook)
        : m_owner(owner), m_job(job), m_path(path), m_shared(std::move(shared)),
          m_wantsProgress(wantsProgress), m_hook(std::move(hook))
    {
    }

    void run() override
    {
        // QThreadPool hands this over under a lock of its own.
        happensAfter(this);
        std::function<void(qint64)> progress;
        if (m_wantsProgress)
            progress = [this](qint64 bytes) { emit m_owner->workerProgressed(m_job, bytes, QPrivateSignal()); };
        FileDigest digest = digestOf(m_path, m_shared->cancelled, progress, m_hook);
        if (!m_shared->cancelled.load()) {
            m_shared->result = std::move(digest);
            // Not touched here again; finished() reads it.
            happensBefore(m_shared.get());
            emit m_owner->workerFinished(m_job, QPrivateSignal());
        }
        if (m_hook)
            m_hook(m_path, -1);
        // Done with the owner (a signal's emission reads it), whose
        // destructor waits for this through the pool's lock.
        happensBefore(m_owner);
    }

private:
    FileDigests* const m_owner;
    const quint64 m_job;
    const QString m_path;
    const std::shared_ptr<Shared> m_shared;
    const bool m_wantsProgress;
    const DigestPieceHook m_hook;
};

FileDigests::FileDigests(QObject* parent) : QObject(parent)
{
    // An upload's and a copy's digest may run at once; more would only
    // share the same disk.
    m_workers.setMaxThreadCount(2);
    connect(this, &FileDigests::workerFinished, this, &FileDigests::finished, Qt::QueuedConnection);
    connect(this, &FileDigests::workerProgressed, this, &FileDigests::progressed, Qt::QueuedConnection);
}

FileDigests::~FileDigests()
{
    cancelAll();
    // A cancelled worker stops at its next piece. Its last word to this
    // object is dropped with the object's pending events.
    m_workers.waitForDone();
    happensAfter(this);
}

quint64 FileDigests::start(const QString& path, Done done, Progress progress)
{
    const quint64 id = m_nextJob++;
    auto job = std::make_shared<Job>();
    job->done = std::move(done);
    job->progress = std::move(progress);
    m_jobs.insert(id, job);
    std::unique_ptr<Run> run(new Run(this, id, path, job->shared, static_cast<bool>(job->progress), pieceHook()));
    if (g_onCallersThread.load()) {
        run->run();
    } else {
        happensBefore(run.get());
        m_workers.start(run.release());
    }
    return id;
}

void FileDigests::cancel(quint64 job)
{
    const std::shared_ptr<Job> cancelled = m_jobs.take(job);
    if (cancelled)
        cancelled->shared->cancelled.store(true);
}

void FileDigests::cancelAll()
{
    for (const std::shared_ptr<Job>& job : std::as_const(m_jobs))
        job->shared->cancelled.store(true);
    m_jobs.clear();
}

// A job cancelled after its worker finished is no longer listed: its result
// is dropped here.
void FileDigests::finished(quint64 job)
{
    const std::shared_ptr<Job> ended = m_jobs.take(job);
    if (!ended)
        return;
    happensAfter(ended->shared.get());
    if (ended->done)
        ended->done(ended->shared->result);
}

void FileDigests::progressed(quint64 job, qint64 bytes)
{
    const std::shared_ptr<Job> running = m_jobs.value(job);
    if (running && running->progress)
        running->progress(bytes);
}
