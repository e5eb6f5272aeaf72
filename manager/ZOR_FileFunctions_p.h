#ifndef ZOR_FILEFUNCTIONS_P_H
#define ZOR_FILEFUNCTIONS_P_H

// Internal to the manager and its tests: every file dialog goes through
// runFileDialog, so a test can answer the dialogs itself.

#include <QFileDialog>
#include <QSize>
#include <QString>

#include <functional>

class QIODevice;

namespace ZOR_FileFunctions {

struct FileDialogRequest {
    enum Kind { OpenFile, SaveFile, Folder };
    Kind kind;
    QWidget* parent;
    QString caption;
    QString folder;
    QString filter;   // empty for a folder dialog
    QFileDialog::Options options;
    // A save dialog's: the suffix that the file chosen is saved with
    // (withSuffix), so that the dialog's question before it replaces a file
    // is about the file that is written; empty for none.
    QString defaultSuffix;
};

// The name with "." and the suffix added unless it holds them already, as a
// save adds them to the name chosen.
QString withSuffix(const QString& name, const QString& suffix);

// Answers what the dialog would: the chosen path, "" when cancelled.
using FileDialogHandler = std::function<QString(const FileDialogRequest&)>;

// Replaces the desktop's dialogs by the handler; an empty handler brings
// them back.
void setFileDialogHandler(FileDialogHandler handler);
QString runFileDialog(const FileDialogRequest& request);

// Copies `source` to `destination` through a temporary file beside it that
// takes the destination's name only once the copy is whole: a failed copy
// leaves the old destination as it was. Makes the destination's missing
// folders. False when the source cannot be read or the copy not written;
// `error` then says why. Either end that is no plain file is refused.
bool copyFileReplacing(const QString& source, const QString& destination, QString* error = nullptr);

// Writes the bytes to a temporary file beside the path and renames it into
// place once it is whole. `text` makes it a text file (the platform's line
// ends). Makes the missing folders. False when anything fails, `error`
// saying why; a path that is no plain file is refused before anything is
// made.
bool writeFileReplacing(const QString& path, const QByteArray& bytes, bool text, QString* error = nullptr);

// An image's pixel size, read from its header where the format allows it,
// so that a hostile image cannot make us decode (and allocate) all of it;
// 0 by 0 when the file is no readable image. `refused` says why a path that
// is no plain file was not read.
QSize imagePixelSize(const QString& path, QString* refused = nullptr);

} // namespace ZOR_FileFunctions

#endif
