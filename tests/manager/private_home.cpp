// Every manager test process gets folders of its own for settings, data and
// caches, made before main and removed at exit. Otherwise the file dialog's
// history, the web view's icon database and offline storage and the local
// files' data folder would be the user's, shared with every test program
// that runs beside this one and kept from one run to the next.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

namespace {

struct PrivateHome {
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/zor-manager-test-home-XXXXXX")};

    PrivateHome()
    {
        if (!folder.isValid())
            qFatal("No private home folder for the test: %s", qPrintable(folder.errorString()));
        const struct {
            const char* variable;
            const char* name;
        } places[] = {
            {"XDG_CONFIG_HOME", "config"},
            {"XDG_DATA_HOME", "data"},
            {"XDG_CACHE_HOME", "cache"},
        };
        for (const auto& place : places) {
            const QString path = folder.filePath(QString::fromLatin1(place.name));
            if (!QDir().mkpath(path))
                qFatal("Cannot make %s", qPrintable(path));
            qputenv(place.variable, QFile::encodeName(path));
        }
    }
};

const PrivateHome home;

} // namespace
