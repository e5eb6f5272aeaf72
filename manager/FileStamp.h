#ifndef FILESTAMP_H
#define FILESTAMP_H

#include <QDateTime>
#include <QFileInfo>
#include <QString>

// A local file's size and last change at one look, by which a later look
// tells whether it changed. A rewrite in place that keeps the size goes
// unseen when its last change reads the same: one made within the same tick
// of the file system's clock (Qt reads it to the millisecond; some file
// systems keep whole seconds), or one whose writer set the time back.
struct FileStamp {
    QString path;
    // -1: no plain file was there.
    qint64 size = -1;
    QDateTime modified;

    static FileStamp of(const QString& path);
    // Whether the file has gone, or its size or last change differs.
    bool changed() const;
};

inline FileStamp FileStamp::of(const QString& path)
{
    FileStamp stamp;
    stamp.path = path;
    const QFileInfo now(path);
    if (now.isFile()) {
        stamp.size = now.size();
        stamp.modified = now.lastModified();
    }
    return stamp;
}

inline bool FileStamp::changed() const
{
    const FileStamp now = of(path);
    return now.size < 0 || now.size != size || now.modified != modified;
}

#endif
