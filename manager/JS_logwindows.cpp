// Log windows: one QML window per server component, and one ("*") for all
// of them. The server's log messages arrive among the parameter updates as
// parameter 1010022; a window that shows one keeps it from the page.
#include "JS.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDomDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>

#include "QMLLogClass.h"

namespace {

const char* const kLogMessage = "1010022";
const char* const kAllComponents = "*";

// Several windows may be open at once: each is named by what it shows.
QString logWindowTitle(const QString& program, const QString& id, const QString& type)
{
    if (id == kAllComponents)
        return program + QString::fromUtf8(" \u2014 log of all components");
    return program + QString::fromUtf8(" \u2014 log of ") + id + (type.isEmpty() ? QString() : " (" + type + ")");
}

QJsonObject jsonObject(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

// The window's document is a resource of the manager's static library, which
// the linker would leave out of a program that never names it.
static void loadLogViewResource()
{
    Q_INIT_RESOURCE(resources);
}

QMLLogClass::QMLLogClass(QObject* parent) : QObject(parent), m_window(nullptr)
{
}

QMLLogClass::~QMLLogClass()
{
    // The window's items belong to this engine: they go before it does.
    delete m_window;
}

bool QMLLogClass::logIdAndType(QString id, QString type)
{
    QQmlContext* context = new QQmlContext(m_engine.rootContext(), &m_engine);
    connect(&m_engine, &QQmlEngine::quit, QCoreApplication::instance(), &QCoreApplication::quit);
    context->setContextObject(this);
    m_engine.rootContext()->setContextProperty("msg", this);

    loadLogViewResource();
    QQmlComponent component(&m_engine, QUrl("qrc:/logView.qml"));
    if (component.isError()) {
        qDebug() << component.errors().first().toString();
        return false;
    }
    QObject* root = component.create(context);
    m_window = qobject_cast<QQuickWindow*>(root);
    if (m_window == nullptr) {
        qDebug() << "The log window is no window:" << component.errorString();
        delete root;
        return false;
    }
    m_window->show();
    // On a screen smaller than the window it would cover the screen whole
    // and hide its own edge: it takes what room there is, frame included.
    if (QScreen* screen = m_window->screen()) {
        const QRect room = screen->availableGeometry();
        const QSize most = room.size().shrunkBy(m_window->frameMargins());
        if (m_window->width() > most.width() || m_window->height() > most.height()) {
            m_window->resize(m_window->size().boundedTo(most));
            m_window->setFramePosition(room.topLeft());
        }
    }
    QMetaObject::invokeMethod(m_window, "setIdAndType", Q_ARG(QVariant, id), Q_ARG(QVariant, type));
    return true;
}

void QMLLogClass::appendLog(QString text)
{
    if (m_window == nullptr)
        return;
    QVariant ignored;
    QMetaObject::invokeMethod(m_window, "myQmlFunction", Q_RETURN_ARG(QVariant, ignored), Q_ARG(QVariant, text));
}

void QMLLogClass::setMyLogText(const QString& text)
{
    m_myLogText = m_myLogText + "\n" + text;
    emit propChanged();
}

void JS::LogWindow(QString id, QString type)
{
    // Owned by the bridge, so that no window outlives it; a window replaced
    // under the same id stays open until then.
    QMLLogClass* window = new QMLLogClass(this);
    if (!window->logIdAndType(id, type)) {
        // A window that could not be made takes no lines, nor the place of
        // one that works.
        delete window;
        return;
    }
    window->window()->setTitle(logWindowTitle(programTitle(), id, type));
    m_logWindows.insert(id, window);
}

void JS::closeLogWindows()
{
    // Every window the page opened, also one replaced under its id, which
    // no longer stands in the map but is still on the screen. They stay the
    // bridge's until it goes; hidden, none of them counts as open.
    for (QMLLogClass* log : findChildren<QMLLogClass*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (log->window())
            log->window()->hide();
    }
}

bool JS::ZMLogAppend(QString json)
{
    const QJsonObject update = jsonObject(json.toUtf8());
    const QString parameter = update.value("ParameterID").toString();

    if (parameter != kLogMessage) {
        if (QMLLogClass* window = m_logWindows.value(parameter))
            window->appendLog("[" + parameter + "] " + update.value("value").toString());
        return false;
    }

    qDebug().noquote() << json;
    // <message level="..."><![CDATA[{"paramId": ..., "msg": ...}]]></message>
    QDomDocument document;
    document.setContent(update.value("value").toString());
    const QString inner = document.documentElement().text();
    qDebug().noquote() << inner;
    const QJsonObject message = jsonObject(inner.toUtf8());
    const QString component = message.value("paramId").toString();
    const QString line = "[" + component + "] " + message.value("msg").toString();

    bool taken = false;
    if (QMLLogClass* all = m_logWindows.value(kAllComponents)) {
        all->appendLog(line);
        taken = true;
    }
    if (QMLLogClass* own = m_logWindows.value(component)) {
        // The window for all components may be the one filed under this id.
        if (component != kAllComponents)
            own->appendLog(line);
        taken = true;
    }
    return taken;
}
