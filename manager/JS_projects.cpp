// Project files: a project is saved as one SQLite file that holds the page's
// objects text and every file of the asset tree.
#include "JS.h"

#include <QAtomicInt>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include "ZOR_DB.h"
#include "ZOR_FileFunctions.h"
#include "ZOR_FileFunctions_p.h"
#include "JS_projects_p.h"
#include "LocalFile_p.h"

using ZOR_FileFunctions::FileDialogRequest;

namespace {

const char* const kProjectFilter = "ZOR Manager Files (*.zor)";
// Added to a name chosen in the save dialog that does not hold ".zor".
const char* const kProjectSuffix = "zor";
const char* const kOpenError = "Error opening DB, please check if you have qsqlite.dll in your sqldrivers folder";
const char* const kNotAProject = "The file is not a ZOR project";
// Where the asset rows' paths start: below the application's "/data" folder.
const QString kAssetsPrefix = "/project/assets/";

QAtomicInt g_projectConnections;

ProjectSwapCheck& swapCheck()
{
    static ProjectSwapCheck check;
    return check;
}

bool mayGoAhead(ProjectSwapStep step)
{
    return !swapCheck() || swapCheck()(step);
}

// One project file on an SQL connection of its own, which goes when the
// operation ends, so no other file can be written or read by mistake.
class ProjectDatabase {
public:
    ProjectDatabase(const QString& path, bool readOnly)
        : m_name(QString("ZORProject-%1").arg(g_projectConnections.fetchAndAddRelaxed(1)))
    {
        m_db = QSqlDatabase::addDatabase("QSQLITE", m_name);
        m_db.setDatabaseName(path);
        if (readOnly)
            m_db.setConnectOptions("QSQLITE_OPEN_READONLY");
    }
    ~ProjectDatabase()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    ProjectDatabase(const ProjectDatabase&) = delete;
    ProjectDatabase& operator=(const ProjectDatabase&) = delete;

    QSqlDatabase& db() { return m_db; }

private:
    QString m_name;
    QSqlDatabase m_db;
};

QString printed(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson());
}

QJsonObject projectObject(const QString& status, const QString& message, const QString& path)
{
    return QJsonObject{{"status", status},
                       {"message", message},
                       {"path", path},
                       {"name", QFileInfo(path).fileName()}};
}

QString projectResult(const QString& status, const QString& message, const QString& path)
{
    return printed(projectObject(status, message, path));
}

QString configResult(const QString& status, const QString& message, const QString& path,
                     const QString& project)
{
    QJsonObject result = projectObject(status, message, path);
    result.insert("project", project);
    return printed(result);
}

QString askForProject(QWidget* parent, const QString& folderPath)
{
    return ZOR_FileFunctions::runFileDialog(
        {FileDialogRequest::OpenFile, parent, "Load ZOR Project", folderPath, kProjectFilter, {}, QString()});
}

// The objects text of an open project file (the last objects row), or
// false when the file is no project: no table, no objects row, no database.
bool readObjects(QSqlDatabase& db, QString* objects)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec("select * from zor_project where type='objects' "))
        return false;
    bool found = false;
    while (query.next()) {
        *objects = query.value("info").toString();
        found = true;
    }
    return found && query.lastError().type() == QSqlError::NoError;
}

// The asset path of a row below the assets folder, or "" when the row's
// path leads anywhere else. Cleaning resolves every ".." of an absolute path,
// so what still starts with the prefix lies inside.
QString assetRelativePath(const QString& info)
{
    const QString clean = QDir::cleanPath(info);
    return clean.startsWith(kAssetsPrefix) ? clean.mid(kAssetsPrefix.size()) : QString();
}

} // namespace

void setProjectSwapCheck(ProjectSwapCheck check)
{
    swapCheck() = std::move(check);
}

void JS::queryExecute(QString query)
{
    qDebug() << query;
    if (!m_db)
        m_db = new ZOR_DB();
    QString error;
    qint64 changed = -1;
    bool notRun = false;
    const QString rows = m_db->dbQuery(query, &error, &changed, &notRun);
    // A text refused before it ran: a fourth argument says so, and the
    // second says why in a whole sentence.
    if (notRun) {
        evaluateNow(QString("window.desktopApp.queryResponse(%1, %2, null, true)")
                        .arg(jsonForScript(rows), javaScriptStringLiteral(error)));
        return;
    }
    // The rows come first as ever; a failure follows as a second argument,
    // so that the page does not take it for a statement without rows. A
    // statement that delivers no columns (insert, update, create table...)
    // has no rows to show but did its work: the second argument is then ""
    // and a third, a number, says how many rows it changed.
    if (!error.isEmpty())
        evaluateNow(QString("window.desktopApp.queryResponse(%1, %2)")
                        .arg(jsonForScript(rows), javaScriptStringLiteral(error)));
    else if (changed >= 0)
        evaluateNow(QString("window.desktopApp.queryResponse(%1, \"\", %2)").arg(jsonForScript(rows)).arg(changed));
    else
        evaluateNow(QString("window.desktopApp.queryResponse(%1)").arg(jsonForScript(rows)));
}

void JS::choosePath()
{
    const QString folder = ZOR_FileFunctions::chooseDirectory(this);
    evaluateNow("window.desktopApp.projectFolder(" + javaScriptStringLiteral(folder) + ");");
}

bool JS::insertAssetImages(QString folder, QSqlDatabase db, QString* error)
{
    const QDir dir(folder);
    if (!dir.exists())
        return true;
    const QString dataFolder = m_applicationFolder + "/data";
    // Links are left out: a project holds its own files, never what a link
    // would lead to elsewhere on the disk.
    const QFileInfoList entries = dir.entryInfoList(
        QDir::NoDotAndDotDot | QDir::System | QDir::Hidden | QDir::AllDirs | QDir::Files | QDir::NoSymLinks,
        QDir::DirsFirst);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink())
            continue;
        if (entry.isDir()) {
            if (!insertAssetImages(entry.absoluteFilePath(), db, error))
                return false;
            continue;
        }
        // The walk sees FIFOs, sockets and devices too: none of them is an
        // asset, and a FIFO would hold the save until a writer came.
        QFile file;
        LocalFile::Kind kind;
        if (!LocalFile::openForReading(file, entry.absoluteFilePath(), &kind)) {
            const QString refused = LocalFile::refusalText(entry.absoluteFilePath(), kind);
            *error = refused.isEmpty() ? "Can't read " + entry.absoluteFilePath() : refused;
            return false;
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            *error = "Can't read " + entry.absoluteFilePath() + ": " + file.errorString();
            return false;
        }
        QString info = entry.absoluteFilePath();
        if (info.startsWith(dataFolder))
            info = info.mid(dataFolder.size());
        QSqlQuery insert(db);
        insert.prepare("INSERT INTO zor_project (type,info,data) VALUES ('image','"
                       + QString(info).replace("'", "''") + "',?)");
        insert.addBindValue(bytes);
        if (!insert.exec()) {
            *error = insert.lastError().text();
            return false;
        }
    }
    return true;
}

QString JS::saveProject(QString json, QString savePath, QString folderPath)
{
    qDebug() << "Lunghezza file: " << json.size();
    qDebug() << "savePath      : " << savePath;
    qDebug() << "folderPath    : " << folderPath;

    QString path = savePath;
    if (path.isEmpty()) {
        // The dialog knows the suffix that the name chosen gets, so that it
        // asks about the file that is written before it replaces one.
        path = ZOR_FileFunctions::runFileDialog(
            {FileDialogRequest::SaveFile, this, "Save ZOR Project", folderPath, kProjectFilter, {}, kProjectSuffix});
        if (path.isEmpty())
            return projectResult("cancel", QString(), QString());
        path = ZOR_FileFunctions::withSuffix(path, kProjectSuffix);
    }
    const QString openFailure = ". Maybe the path you are trying to use does not exist: " + path;
    // A folder of that name would be moved aside as if it were the old
    // project, and so would a FIFO, a socket or a device.
    const QString refused = LocalFile::refusal(path);
    if (!refused.isEmpty())
        return projectResult("error", refused, path);

    // The new project is written whole beside the old one before the old one
    // is touched.
    QTemporaryFile fresh(path + ".saving-XXXXXX");
    if (!fresh.open())
        return projectResult("error", fresh.errorString() + openFailure, path);
    fresh.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                         | QFileDevice::ReadOther);
    fresh.close();
    {
        ProjectDatabase project(fresh.fileName(), false);
        QSqlDatabase& db = project.db();
        if (!db.open())
            return projectResult("error", db.lastError().text() + openFailure, path);
        QString error;
        bool ok = db.transaction();
        if (!ok)
            error = db.lastError().text();
        if (ok) {
            QSqlQuery create(db);
            ok = create.exec("CREATE TABLE 'zor_project' ('type' text,'info'  TEXT,'data'  blob )");
            if (!ok)
                error = create.lastError().text();
        }
        if (ok) {
            QSqlQuery objects(db);
            objects.prepare("insert into zor_project (type,info) values ('objects',:json)");
            objects.bindValue(":json", json);
            ok = objects.exec();
            if (!ok)
                error = objects.lastError().text();
        }
        if (ok)
            ok = insertAssetImages(m_applicationFolder + "/data/project/assets", db, &error);
        if (ok) {
            ok = db.commit();
            if (!ok)
                error = db.lastError().text();
        }
        if (!ok) {
            db.rollback();
            qWarning() << "Save project problem:" << error;
            return projectResult("error", error, path);
        }
    }

    const QString backup = path + "_old";
    const bool hadOld = QFile::exists(path);
    if (hadOld) {
        QFile::remove(backup);
        if (!QFile::rename(path, backup))
            return projectResult("cancel", "Can't overwrite, file locked", path);
    }
    if (!fresh.rename(path)) {
        const QString error = "Can't write " + path + ": " + fresh.errorString();
        if (hadOld)
            QFile::rename(backup, path);
        return projectResult("error", error, path);
    }
    fresh.setAutoRemove(false);

    QDir().mkpath(m_applicationFolder + "/data/");
    return projectResult("ok", QString(), path);
}

QString JS::loadProject(QString path, QString folderPath)
{
    if (path.isEmpty()) {
        path = askForProject(this, folderPath);
        if (path.isEmpty())
            return projectResult("cancel", QString(), QString());
    } else if (!QFile::exists(path)) {
        return printed(QJsonObject{{"status", "error"}, {"path", ""}, {"name", ""}});
    }
    // SQLite opens the file itself: a FIFO would hold it in that open.
    const QString refused = LocalFile::refusal(path);
    if (!refused.isEmpty())
        return projectResult("error", refused, path);

    ProjectDatabase project(path, true);
    QSqlDatabase& db = project.db();
    if (!db.open())
        return projectResult("error", kOpenError, path);
    QString objects;
    if (!readObjects(db, &objects))
        return projectResult("error", kNotAProject, path);

    // The assets are unpacked beside the working ones and take their place
    // only once every one of them is written. The folder is made as any
    // other, so it gets the process's usual mode, not a private one.
    const QString projectFolder = m_applicationFolder + "/data/project/";
    const QString assets = m_applicationFolder + "/data/project/assets";
    QDir().mkpath(projectFolder);
    QTemporaryDir work(projectFolder + "assets-loading-XXXXXX");
    const QString fresh = work.path() + "/assets";
    const QString replaced = work.path() + "/replaced";
    if (!work.isValid() || !QDir().mkdir(fresh))
        return projectResult("error", "Can't write in " + projectFolder, path);

    QSqlQuery images(db);
    images.setForwardOnly(true);
    if (!images.exec("select * from zor_project where type='image' "))
        return projectResult("error", images.lastError().text(), path);
    while (images.next()) {
        const QString info = images.value("info").toString();
        const QString relative = assetRelativePath(info);
        if (relative.isEmpty()) {
            qWarning() << "Asset outside the project's assets skipped:" << info;
            continue;
        }
        if (!ZOR_FileFunctions::writeFileReplacing(fresh + "/" + relative,
                                                   images.value(2).toByteArray(), false))
            return projectResult("error", "Can't write the asset " + info, path);
    }
    if (images.lastError().type() != QSqlError::NoError)
        return projectResult("error", images.lastError().text(), path);

    // The objects text waits beside its file until the assets are in place,
    // so that a failed load leaves both as they were.
    const QString objectsPath = projectFolder + "project.data";
    QSaveFile objectsFile(objectsPath);
    const QByteArray objectsText = objects.toUtf8();
    if (!objectsFile.open(QIODevice::WriteOnly | QIODevice::Text)
        || objectsFile.write(objectsText) != objectsText.size())
        return projectResult("error", "Can't write " + objectsPath, path);

    const QFileInfo old(assets);
    const bool hadAssets = old.exists() || old.isSymLink();
    if (old.isDir())
        QFile::setPermissions(fresh, old.permissions());
    if (hadAssets && (!mayGoAhead(ProjectSwapStep::SetOldAssetsAside) || !QDir().rename(assets, replaced)))
        return projectResult("error", "Can't replace " + assets, path);
    const auto putOldAssetsBack = [&] {
        if (hadAssets && !QDir().rename(replaced, assets))
            qWarning() << "Could not put the working assets back from" << replaced;
    };
    if (!mayGoAhead(ProjectSwapStep::PutNewAssetsInPlace) || !QDir().rename(fresh, assets)) {
        putOldAssetsBack();
        return projectResult("error", "Can't replace " + assets, path);
    }
    if (!mayGoAhead(ProjectSwapStep::PutObjectsInPlace) || !objectsFile.commit()) {
        if (QDir().rename(assets, fresh))
            putOldAssetsBack();
        else
            qWarning() << "Could not take the loaded assets back out of" << assets;
        return projectResult("error", "Can't write " + objectsPath, path);
    }
    // The replaced assets go with the work folder.
    return projectResult("ok", QString(), path);
}

QString JS::loadProjectConfig(QString path, QString folderPath)
{
    if (path.isEmpty()) {
        path = askForProject(this, folderPath);
        if (path.isEmpty())
            return configResult("cancel", "No file selected", QString(), QString());
    } else if (!QFile::exists(path)) {
        return printed(QJsonObject{{"status", "error"}, {"message", "Fil do not exist"}, {"path", ""}, {"name", ""}});
    }
    const QString refused = LocalFile::refusal(path);
    if (!refused.isEmpty())
        return configResult("error", refused, path, QString());

    ProjectDatabase project(path, true);
    QSqlDatabase& db = project.db();
    if (!db.open())
        return configResult("error", kOpenError, path, QString());
    QString objects;
    if (!readObjects(db, &objects))
        return configResult("error", kNotAProject, path, QString());
    return configResult("ok", QString(), path, objects);
}

void JS::clearProject()
{
    ZOR_FileFunctions::removeDir(m_applicationFolder + "/data/project/");
    ensureProjectFolders();
}
