// Server discovery on the local network: one probe to the group, a
// broadcast probe every second, answers collected for a few seconds.
#include "JS.h"
#include "JS_discovery_p.h"

#include <QDebug>
#include <QTimer>
#include <QUdpSocket>

DiscoverySettings& discoverySettings()
{
    static DiscoverySettings settings;
    return settings;
}

namespace {

// The probe both roads send, 19 bytes without terminator.
const QByteArray kProbe("zor-wa-doko-desu-ka");
// The text every answer must contain.
const QString kAnswerMarker = QStringLiteral("zor-kore-wa-desu");

// The text of one datagram: its bytes up to the first zero byte, as UTF-8.
QString datagramText(const QByteArray& datagram)
{
    const int end = datagram.indexOf('\0');
    return QString::fromUtf8(end < 0 ? datagram : datagram.left(end));
}

// The sockets of an ended run are closed but kept until the next run makes
// its own, so that a probe the page sends between runs still goes out.
void releaseSocket(QUdpSocket*& socket)
{
    if (!socket)
        return;
    socket->close();
    socket->deleteLater();
    socket = nullptr;
}

} // namespace

void JS::discover(QString cb)
{
    stopSearch();
    const DiscoverySettings& settings = discoverySettings();

    releaseSocket(m_groupSocket);
    releaseSocket(m_probeSocket);
    releaseSocket(m_broadcastSocket);

    m_groupAddress = settings.groupAddress;
    m_groupSocket = new QUdpSocket(this);
    // Linux shares a port only between sockets that all ask for it: a server
    // on this host may listen on the same group port.
    if (!m_groupSocket->bind(QHostAddress::AnyIPv4, settings.groupPort,
                             QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
        qDebug() << "Discovery group socket not bound:" << m_groupSocket->errorString();
    else if (m_groupAddress.isMulticast() && !m_groupSocket->joinMulticastGroup(m_groupAddress))
        qDebug() << "Discovery group not joined:" << m_groupSocket->errorString();
    connect(m_groupSocket, &QUdpSocket::readyRead, this, &JS::processPendingDatagrams);

    m_discoveryCallback = cb;
    m_probeTarget = settings.probeTarget;

    m_probeSocket = new QUdpSocket(this);
    // A socket takes options only once it exists, that is once bound.
    m_probeSocket->bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    m_probeSocket->setSocketOption(QAbstractSocket::MulticastTtlOption, settings.multicastTtl);

    m_broadcastSocket = new QUdpSocket(this);
    // Bound now rather than by its first send, so that it can take answers
    // as soon as that probe has left.
    m_broadcastSocket->bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    connect(m_broadcastSocket, &QUdpSocket::readyRead, this, &JS::readPendingDatagrams);

    sendDatagram();
    m_probeSocket->close();

    connect(m_stopTimer, &QTimer::timeout, this, &JS::stopSearch, Qt::UniqueConnection);
    connect(m_resendTimer, &QTimer::timeout, this, &JS::resendBroadcastSearch, Qt::UniqueConnection);
    m_stopTimer->start(settings.searchDuration);
    m_resendTimer->setInterval(settings.resendInterval);
    m_resendTimer->start();
}

void JS::sendDatagram()
{
    if (!m_probeSocket)
        return;
    qDebug() << "Send datagram";
    m_probeSocket->writeDatagram(kProbe, m_probeTarget, discoverySettings().probePort);
    m_seenAnswers.clear();
}

void JS::resendBroadcastSearch()
{
    if (!m_broadcastSocket)
        return;
    const DiscoverySettings& settings = discoverySettings();
    m_broadcastSocket->writeDatagram(kProbe, settings.broadcastTarget, settings.broadcastPort);
}

void JS::stopSearch()
{
    qDebug() << "Stop search";
    qDebug() << m_stopTimer->isActive();
    if (!m_stopTimer->isActive())
        return;
    m_stopTimer->stop();
    m_resendTimer->stop();
    for (QUdpSocket* socket : {m_groupSocket, m_probeSocket, m_broadcastSocket}) {
        if (socket)
            socket->close();
    }
}

void JS::processPendingDatagrams()
{
    readDiscoveryAnswers(m_groupSocket);
}

void JS::readPendingDatagrams()
{
    readDiscoveryAnswers(m_broadcastSocket);
}

void JS::readDiscoveryAnswers(QUdpSocket* socket)
{
    if (!socket)
        return;
    while (socket->hasPendingDatagrams()) {
        const qint64 size = socket->pendingDatagramSize();
        QByteArray datagram(int(qMax<qint64>(size, 0)), '\0');
        QHostAddress sender;
        quint16 senderPort = 0;
        if (socket->readDatagram(datagram.data(), datagram.size(), &sender, &senderPort) < 0)
            break;
        const QString text = datagramText(datagram);
        const QString address = sender.toString();
        qDebug() << address;
        qDebug() << QString("Received datagram: \"%1\"").arg(text);
        if (!text.contains(kAnswerMarker) || m_seenAnswers.contains(text))
            continue;
        m_seenAnswers.append(text);
        // Both texts come from the network: they reach the page as string
        // literals and never as script.
        queueJavaScript("(" + m_discoveryCallback + ")(" + javaScriptStringLiteral(address + "|" + text) +
                        "," + javaScriptStringLiteral(text) + ")");
        qDebug() << "trovato " + address + " " + text;
    }
}
