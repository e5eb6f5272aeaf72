// Where a download may write: below the application folder, and never over
// the program's own files.
#ifndef DOWNLOADTARGET_H
#define DOWNLOADTARGET_H

#include <QString>

// The file that a download to a destination the page gave writes, or why it
// may write none.
struct DownloadTarget {
    QString file;      // below the application folder, every link resolved; "" when refused
    QString refusal;   // the words the page reads; "" when the file is taken

    static DownloadTarget of(const QString& applicationFolder, const QString& destination);
};

#endif
