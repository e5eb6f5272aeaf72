#ifndef ZORWEBPAGE_H
#define ZORWEBPAGE_H

#include <QWebPage>

#include <functional>

// The page of the web view. Its alert, confirm and prompt boxes carry the
// program's title, where the web kit's own name the script ("JavaScript
// Confirm - ") and the page's host, which a local page does not have.
class ZORWebPage : public QWebPage {
    Q_OBJECT

public:
    // `title` is asked each time a box opens: the page may rename the window.
    ZORWebPage(std::function<QString()> title, QObject* parent = nullptr);

protected:
    void javaScriptAlert(QWebFrame* frame, const QString& message) override;
    bool javaScriptConfirm(QWebFrame* frame, const QString& message) override;
    bool javaScriptPrompt(QWebFrame* frame, const QString& message, const QString& defaultValue,
                          QString* result) override;

private:
    std::function<QString()> m_title;
};

#endif
