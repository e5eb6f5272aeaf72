// Internal to the file copy; tests reach it too.
#ifndef JS_FILECOPY_P_H
#define JS_FILECOPY_P_H

#include <QJsonObject>
#include <QString>

struct FileDigest;

// Whether the server's MD5 answer names the same digest as ours (lower-case
// hex). Servers write their digests in either case, some with a line break
// after.
inline QString withoutLineBreaks(QString text)
{
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

inline bool sameMd5Text(const QString& server, const QString& local)
{
    return withoutLineBreaks(server).compare(local, Qt::CaseInsensitive) == 0;
}

// Why the install folder cannot go into the unpack command line, which the
// server's shell reads: "" when it can. A folder is taken only when the
// shell reads it as one word, unchanged, and tar as a folder, so that the
// line stays the plain "tar -C <folder> ..." that servers know; and only
// when the change of owner that follows cannot reach the server's root, a
// folder right below it, or the server's working folder and those above it.
QString installFolderRefusal(const QString& folder);

// The install folder that the page offers; the server's working folder
// calls it "logic/".
const char* const kDefaultInstallFolder = "/opt/zor/logic";
// The installation's change-owner command line for the folder the archive
// is unpacked into.
QString changeOwnerLine(const QString& installPath);

// Why a local file has no digest, as a cause the page reads: "no-file",
// "unreadable" or "changed", each with the file's path.
QJsonObject digestFailure(const QString& path, const FileDigest& digest);

// How long a plugin installation waits for the answer to its restart
// command line. The restart takes the logic runtime down, and a server may
// never answer it; tests shorten the wait.
const int kRestartAnswerBound = 5000;
void setRestartAnswerBound(int milliseconds);

// How long a copy or installation waits for the server's next answer
// before it ends with an error; tests shorten the wait.
const int kCopyAnswerBound = 60000;
void setCopyAnswerBound(int milliseconds);

#endif
