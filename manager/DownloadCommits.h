#ifndef DOWNLOADCOMMITS_H
#define DOWNLOADCOMMITS_H

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QSaveFile;
class QThread;

// Puts finished downloads in their targets' places away from the GUI
// thread: a commit first syncs the whole file to the disk, which takes long
// enough for a large file to freeze the window. It goes with the bridge and
// waits for the commits still running, so that a download that ended is
// either saved whole or not at all, never cut off halfway.
class DownloadCommits : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(bool committed, const QString& error)>;

    explicit DownloadCommits(QObject* parent) : QObject(parent) {}
    ~DownloadCommits() override;

    static DownloadCommits* of(QObject* bridge);

    // Takes `file` (away from its parent) and calls `done` here once it is
    // in place or has failed.
    void commit(QSaveFile* file, Done done);

private:
    QHash<QThread*, QSaveFile*> m_running;
};

#endif
