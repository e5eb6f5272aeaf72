#ifndef ZOR_FILEFUNCTIONS_H
#define ZOR_FILEFUNCTIONS_H

#include <QCoreApplication>
#include <QString>

class QWidget;

// Folder and file helpers of the manager: the desktop's file dialogs, the
// removal of a folder tree and the import of a background image.
namespace ZOR_FileFunctions {

// A folder chosen by the user, starting in "/home"; "" when cancelled.
QString chooseDirectory(QWidget* parent);
// Removes the folder with everything in it. Symbolic links inside it are
// removed as links: what they point to is never touched. True when the
// folder is gone or was never there.
bool removeDir(const QString& path);
// A file to open chosen by the user; "" when cancelled.
QString openFileDialog(QWidget* parent, const QString& caption, const QString& filter);
// Asks for an image and copies it, unchanged, into the project's
// backgrounds folder as "R<width>x<height>_<name>". Answers the copy's path
// relative to the page folder, then its pixel width and height, separated by
// commas; "" when cancelled or when the copy fails.
QString locateAndGenerateIMGS(QWidget* parent, QString width, QString height,
                              const QString& applicationFolder = QCoreApplication::applicationDirPath());
QString absolutePathOf(const QString& name);
QString stripExtension(const QString& name);
// Appends the text as a line to "log.txt" in the working folder.
void appendLogLine(const QString& text);

} // namespace ZOR_FileFunctions

#endif
