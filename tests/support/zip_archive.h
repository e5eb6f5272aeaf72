// ZIP archives written for the tests that read ETS project archives.
#ifndef ZOR_TEST_ZIP_ARCHIVE_H
#define ZOR_TEST_ZIP_ARCHIVE_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

namespace bridgetest {

// Writes a ZIP archive with these entries (a name ending in "/" is a folder).
inline bool writeArchive(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const auto& entry : entries) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first)))
            return false;
        if (file.write(entry.second) != entry.second.size())
            return false;
        file.close();
        if (file.getZipError() != ZIP_OK)
            return false;
    }
    zip.close();
    return zip.getZipError() == ZIP_OK;
}

} // namespace bridgetest

#endif
