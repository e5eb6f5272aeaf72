/*
 * Builds the widget tree that shows a web page: setupUi nests a QWebView in a frame and the frame
 * in the widget passed in, each level filled by a horizontal layout without margins. The member
 * pointers are unset until setupUi has run, so it must come before any use of webView. It fits one
 * call per widget, since Qt refuses a second layout on the same one. The parts need no deleting by
 * hand: each has a Qt parent and goes with the outer widget.
 */
#ifndef CANVASCONTAINER_H
#define CANVASCONTAINER_H

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLayout>
#include <QSizePolicy>
#include <QUrl>
#include <QWidget>
#include <QtWebKitWidgets/QWebView>

// The form that lays the web view out on the bridge widget.
class Ui_canvasContainer {
public:
    QHBoxLayout* horizontalLayout;
    QFrame* webFormFrame1;
    QHBoxLayout* horizontalLayout_2;
    QWebView* webView;

    void setupUi(QWidget* canvasContainer)
    {
        // A name that the caller has already set is kept.
        if (canvasContainer->objectName().isEmpty())
            canvasContainer->setObjectName(QString::fromUtf8("canvasContainer"));
        canvasContainer->resize(802, 602);
        QSizePolicy sizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        sizePolicy.setHorizontalStretch(0);
        sizePolicy.setVerticalStretch(0);
        // A new QSizePolicy has the height-for-width flag off, so the widget's own flag is carried
        // over before its policy is replaced.
        sizePolicy.setHeightForWidth(canvasContainer->sizePolicy().hasHeightForWidth());
        canvasContainer->setSizePolicy(sizePolicy);

        horizontalLayout = new QHBoxLayout(canvasContainer);
        horizontalLayout->setSpacing(0);
        horizontalLayout->setObjectName(QString::fromUtf8("horizontalLayout"));
        horizontalLayout->setSizeConstraint(QLayout::SetMaximumSize);
        horizontalLayout->setContentsMargins(0, 0, 0, 0);

        webFormFrame1 = new QFrame(canvasContainer);
        webFormFrame1->setObjectName(QString::fromUtf8("webFormFrame1"));
        QSizePolicy sizePolicy1(QSizePolicy::Maximum, QSizePolicy::Maximum);
        sizePolicy1.setHorizontalStretch(0);
        sizePolicy1.setVerticalStretch(0);
        sizePolicy1.setHeightForWidth(webFormFrame1->sizePolicy().hasHeightForWidth());
        webFormFrame1->setSizePolicy(sizePolicy1);

        horizontalLayout_2 = new QHBoxLayout(webFormFrame1);
        horizontalLayout_2->setObjectName(QString::fromUtf8("horizontalLayout_2"));
        horizontalLayout_2->setSizeConstraint(QLayout::SetMaximumSize);
        horizontalLayout_2->setContentsMargins(0, 0, 0, 0);

        webView = new QWebView(webFormFrame1);
        webView->setObjectName(QString::fromUtf8("webView"));
        webView->setEnabled(true);
        QSizePolicy sizePolicy2(QSizePolicy::Expanding, QSizePolicy::Expanding);
        sizePolicy2.setHorizontalStretch(0);
        sizePolicy2.setVerticalStretch(0);
        sizePolicy2.setHeightForWidth(webView->sizePolicy().hasHeightForWidth());
        webView->setSizePolicy(sizePolicy2);
        // The view starts on a blank page, so building the form needs no network.
        webView->setUrl(QUrl(QString::fromUtf8("about:blank")));

        horizontalLayout_2->addWidget(webView);
        horizontalLayout->addWidget(webFormFrame1);

        retranslateUi(canvasContainer);
    }

    void retranslateUi(QWidget* canvasContainer)
    {
        canvasContainer->setWindowTitle(
            QCoreApplication::translate("canvasContainer", "ZORManager", nullptr));
    }
};

namespace Ui {
// Lets users write Ui::canvasContainer, apart from a class of the same name outside the namespace.
class canvasContainer : public Ui_canvasContainer {};
}

#endif
