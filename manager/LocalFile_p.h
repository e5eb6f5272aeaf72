// Internal to the manager and its tests: the one rule for a local file that
// the page names. Only plain files are read or written. Anything else is
// refused at once, named for what it is: a FIFO opened for reading holds its
// reader until a writer comes, a device may never end, and a write would
// put a plain file in place of either.
#ifndef LOCALFILE_P_H
#define LOCALFILE_P_H

#include <QFile>
#include <QJsonObject>
#include <QString>

namespace LocalFile {

// What a path names, links followed.
enum class Kind { Missing, Plain, Folder, Fifo, Socket, Device, Other };

// Only looked at, never opened. Missing also when it cannot be looked at.
Kind kindOf(const QString& path);

// The kind as a cause code names it: "fifo", "folder", "socket", "device",
// "other"; "" for a plain file or nothing.
QString kindCode(Kind kind);

// "<path> is not a plain file (a FIFO)"; "" for a plain file or nothing.
QString refusalText(const QString& path, Kind kind);

// Why `path` may be neither read nor written, or "" when it names a plain
// file or nothing at all: what a missing file means is the caller's to say.
// The path is only looked at, never opened.
QString refusal(const QString& path);

// Why a request went unsent or ended over such a path, as a cause the
// page reads: {"code": "not-plain", "path": ..., "kind": kindCode}.
QJsonObject notPlainCause(const QString& path, Kind kind);

// Opens `path` for reading (`extra` may add QIODevice::Text) when it names a
// plain file. The open itself never waits, and what it opened is looked at
// before a byte is read: a path swapped for a FIFO after an earlier check is
// refused all the same. `kind` receives what the path was found to be;
// refusalText of it says why a path that is no plain file was not opened.
bool openForReading(QFile& file, const QString& path, Kind* kind = nullptr,
                    QIODevice::OpenMode extra = QIODevice::NotOpen);

} // namespace LocalFile

#endif
