#include "ZOR_FileFunctions.h"
#include "ZOR_FileFunctions_p.h"
#include "LocalFile_p.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QMessageBox>
#include <QSaveFile>
#include <QTextStream>

namespace ZOR_FileFunctions {

namespace {

FileDialogHandler& dialogHandler()
{
    static FileDialogHandler handler;
    return handler;
}

// A save dialog that asks before replacing the file its save writes: Qt's
// default suffix adds the suffix only to a name without a dot, and the save
// adds it to every name that lacks it. Without Q_OBJECT, so that where the
// platform has a dialog of its own it is still used; that one asks about the
// name chosen, with the default suffix where it has none.
class SaveDialog : public QFileDialog {
public:
    explicit SaveDialog(const FileDialogRequest& request)
        : QFileDialog(request.parent, request.caption, request.folder, request.filter)
    {
        setAcceptMode(QFileDialog::AcceptSave);
        setOptions(request.options);
        setDefaultSuffix(request.defaultSuffix);
    }

    void accept() override
    {
        const QStringList chosen = selectedFiles();
        const QLineEdit* name = findChild<QLineEdit*>("fileNameEdit");
        // Only Qt's own dialog is still open here to go on asking.
        if (!name || !name->isVisible() || chosen.size() != 1 || QFileInfo(chosen.first()).isDir()) {
            QFileDialog::accept();
            return;
        }
        const QString written = withSuffix(chosen.first(), defaultSuffix());
        if (written == chosen.first()) {
            QFileDialog::accept();
            return;
        }
        // In Qt's own words, as it would ask about the name chosen.
        if (QFileInfo::exists(written) && !testOption(QFileDialog::DontConfirmOverwrite) &&
            QMessageBox::warning(this, windowTitle(),
                                 QFileDialog::tr("%1 already exists.\nDo you want to replace it?")
                                     .arg(QFileInfo(written).fileName()),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
        const bool confirms = !testOption(QFileDialog::DontConfirmOverwrite);
        setOption(QFileDialog::DontConfirmOverwrite, true);
        QFileDialog::accept();
        setOption(QFileDialog::DontConfirmOverwrite, !confirms);
    }
};

} // namespace

QString withSuffix(const QString& name, const QString& suffix)
{
    if (suffix.isEmpty() || name.contains("." + suffix))
        return name;
    return name + "." + suffix;
}

void setFileDialogHandler(FileDialogHandler handler)
{
    dialogHandler() = std::move(handler);
}

QString runFileDialog(const FileDialogRequest& request)
{
    if (dialogHandler())
        return dialogHandler()(request);
    switch (request.kind) {
    case FileDialogRequest::OpenFile:
        return QFileDialog::getOpenFileName(request.parent, request.caption, request.folder,
                                            request.filter, nullptr, request.options);
    case FileDialogRequest::SaveFile: {
        // The static function takes no default suffix.
        SaveDialog dialog(request);
        if (dialog.exec() != QDialog::Accepted)
            return QString();
        return dialog.selectedFiles().value(0);
    }
    case FileDialogRequest::Folder:
        return QFileDialog::getExistingDirectory(request.parent, request.caption, request.folder,
                                                 request.options);
    }
    return QString();
}

namespace {

bool failed(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

bool writeFileReplacing(const QString& path, const QByteArray& bytes, bool text, QString* error)
{
    // The new file would take the place of a FIFO, a socket or a device.
    const QString refused = LocalFile::refusal(path);
    if (!refused.isEmpty())
        return failed(error, refused);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    if (text)
        mode |= QIODevice::Text;
    if (!file.open(mode))
        return failed(error, file.errorString());
    if (file.write(bytes) != bytes.size())
        return failed(error, file.errorString());   // the temporary file goes with `file`
    return file.commit() || failed(error, file.errorString());
}

bool copyFileReplacing(const QString& source, const QString& destination, QString* error)
{
    QFile in;
    LocalFile::Kind kind;
    if (!LocalFile::openForReading(in, source, &kind)) {
        const QString refused = LocalFile::refusalText(source, kind);
        return failed(error, refused.isEmpty() ? "Can't read " + source : refused);
    }
    const QString refused = LocalFile::refusal(destination);
    if (!refused.isEmpty())
        return failed(error, refused);
    QDir().mkpath(QFileInfo(destination).absolutePath());
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return failed(error, out.errorString());
    // Whole files are small here, but a large one need not sit in memory.
    QByteArray chunk;
    for (;;) {
        chunk = in.read(1 << 20);
        if (chunk.isEmpty())
            break;
        if (out.write(chunk) != chunk.size())
            return failed(error, out.errorString());
    }
    if (in.error() != QFileDevice::NoError)
        return failed(error, in.errorString());
    out.setPermissions(in.permissions());
    return out.commit() || failed(error, out.errorString());
}

QSize imagePixelSize(const QString& path, QString* refused)
{
    QFile file;
    LocalFile::Kind kind;
    if (!LocalFile::openForReading(file, path, &kind)) {
        if (refused)
            *refused = LocalFile::refusalText(path, kind);
        return QSize(0, 0);
    }
    QImageReader reader(&file);
    QSize size = reader.size();
    if (!size.isValid())
        size = reader.read().size();
    return size.isValid() ? size : QSize(0, 0);
}

QString chooseDirectory(QWidget* parent)
{
    return runFileDialog({FileDialogRequest::Folder, parent, "Open Directory", "/home", QString(),
                          QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks, QString()});
}

bool removeDir(const QString& path)
{
    QDir dir(path);
    if (!dir.exists())
        return true;
    const QFileInfoList entries = dir.entryInfoList(
        QDir::NoDotAndDotDot | QDir::System | QDir::Hidden | QDir::AllDirs | QDir::Files,
        QDir::DirsFirst);
    for (const QFileInfo& entry : entries) {
        // A link to a folder is listed among the folders; following it would
        // empty a folder that lies elsewhere.
        const bool ok = entry.isDir() && !entry.isSymLink()
                            ? removeDir(entry.absoluteFilePath())
                            : QFile::remove(entry.absoluteFilePath());
        if (!ok)
            return false;
    }
    return dir.rmdir(dir.absolutePath());
}

QString openFileDialog(QWidget* parent, const QString& caption, const QString& filter)
{
    return runFileDialog({FileDialogRequest::OpenFile, parent, caption, QString(), filter, {}, QString()});
}

QString locateAndGenerateIMGS(QWidget* parent, QString width, QString height,
                              const QString& applicationFolder)
{
    const QString chosen = openFileDialog(
        parent, "Open image",
        "Images (*.png *.jpg *.bmp *.tiff *.gif *.ppm *.xbm *.xpm *.pgm *.jpeg )");
    if (chosen.isEmpty())
        return QString();

    const QSize size = imagePixelSize(chosen);

    const QString imageFolder = applicationFolder + "/data/project/assets/img";
    const QString backgrounds = imageFolder + "/backgrounds";
    QDir dir;
    if (!QDir(imageFolder).exists())
        dir.mkdir(imageFolder);
    if (!QDir(backgrounds).exists())
        dir.mkdir(backgrounds);

    const QString name = "R" + width + "x" + height + "_" + QFileInfo(chosen).fileName();
    // The two sizes come from the page; they name a file, never a folder.
    if (name.contains('/') || name.contains('\\')) {
        qWarning() << "Image name refused:" << name;
        return QString();
    }
    const QString target = backgrounds + "/" + name;
    QString error;
    if (!copyFileReplacing(chosen, target, &error)) {
        qWarning().noquote() << "Could not copy " + chosen + " to " + target + ": " + error;
        return QString();
    }
    const QString relative = "../project/assets/img/backgrounds/" + name;
    qDebug() << "Path relativo :" + relative;
    qDebug() << size.width();
    qDebug() << size.height();
    const QString answer = relative + "," + QString::number(size.width()) + "," + QString::number(size.height());
    qDebug() << answer;
    return answer;
}

QString absolutePathOf(const QString& name)
{
    return QFileInfo(name).absoluteFilePath();
}

QString stripExtension(const QString& name)
{
    if (name.size() < 4)
        return name;
    return name.left(name.size() - 4);
}

void appendLogLine(const QString& text)
{
    // A FIFO of that name would hold the writer until a reader came.
    if (!LocalFile::refusal("log.txt").isEmpty())
        return;
    QFile file("log.txt");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream << text << "\n";
}

} // namespace ZOR_FileFunctions
