/*
 * Shows a page's script dialogs as modal boxes over its view, asking the title callback at each
 * opening and returning the user's answer to the script.
 */
#include "ZORWebPage.h"

#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>

ZORWebPage::ZORWebPage(std::function<QString()> title, QObject* parent)
    : QWebPage(parent), m_title(std::move(title))
{
}

// The texts come from the page, which may quote what a server sent: they
// are shown as plain text, never as markup.
void ZORWebPage::javaScriptAlert(QWebFrame*, const QString& message)
{
    QMessageBox box(QMessageBox::Information, m_title(), message, QMessageBox::Ok, view());
    // Qt's default, AutoText, would render a message such as "<b>x</b>" as bold.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool ZORWebPage::javaScriptConfirm(QWebFrame*, const QString& message)
{
    QMessageBox box(QMessageBox::Question, m_title(), message, QMessageBox::Ok | QMessageBox::Cancel, view());
    box.setTextFormat(Qt::PlainText);
    // Escape or closing the box counts as Cancel, so it yields false.
    return box.exec() == QMessageBox::Ok;
}

bool ZORWebPage::javaScriptPrompt(QWebFrame*, const QString& message, const QString& defaultValue,
                                  QString* result)
{
    QInputDialog dialog(view());
    dialog.setWindowTitle(m_title());
    dialog.setLabelText(message);
    // QInputDialog offers no text format setter, so its label is looked up, after setLabelText()
    // has ensured it exists.
    if (QLabel* label = dialog.findChild<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    dialog.setTextValue(defaultValue);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Reached only on acceptance: cancelling leaves *result untouched, while an accepted empty
    // text still returns true.
    if (result)
        *result = dialog.textValue();
    return true;
}
