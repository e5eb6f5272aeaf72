/*
 * Each commit runs on its own thread, and the queued finished signal brings the outcome back to
 * this object's thread; m_running lists thread and file until that handler or the destructor frees
 * them.
 */
#include "DownloadCommits.h"

#include "HappensBefore_p.h"

#include <QSaveFile>
#include <QThread>

#include <memory>
#include <utility>

// Waits for running commits without calling their `done`: the queued handler is dropped with this
// object.
DownloadCommits::~DownloadCommits()
{
    for (auto running = m_running.cbegin(); running != m_running.cend(); ++running) {
        running.key()->wait();
        happensAfter(running.key());
        delete running.key();
        delete running.value();
    }
}

DownloadCommits* DownloadCommits::of(QObject* bridge)
{
    auto* commits = bridge->findChild<DownloadCommits*>(QString(), Qt::FindDirectChildrenOnly);
    return commits ? commits : new DownloadCommits(bridge);
}

void DownloadCommits::commit(QSaveFile* file, Done done)
{
    // A parent destroyed during the commit would delete the file under the thread.
    file->setParent(nullptr);
    // Written by the commit's thread only until it has finished.
    auto outcome = std::make_shared<std::pair<bool, QString>>();
    QThread* thread = QThread::create([file, outcome] {
        outcome->first = file->commit();
        outcome->second = file->errorString();
        // What the thread wrote reaches this object's thread through Qt
        // alone: its finished signal, or QThread::wait().
        happensBefore(QThread::currentThread());
    });
    m_running.insert(thread, file);
    connect(thread, &QThread::finished, this, [this, thread, outcome, done = std::move(done)] {
        happensAfter(thread);
        delete m_running.take(thread);
        // The signal is emitted just before the thread ends, so its end is awaited before
        // deletion.
        thread->wait();
        thread->deleteLater();
        done(outcome->first, outcome->second);
    });
    thread->start();
}
