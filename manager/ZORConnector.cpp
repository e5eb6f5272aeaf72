/*
 * Turns what the client's callbacks deliver into console lines and Qt signals. The free functions
 * at the end get the connector back from their context pointer and call its handlers;
 * OnMonitorFrame sorts frames by command and reads them as text, JSON, XML or binary data. Two
 * answers lead to a new send: a list of parameter UIDs is followed by a value query for each, and
 * a user's XML interface is extended and sent back. Handlers run on the client's threads, so
 * results leave through signals, and the client must stop before the connector's members go.
 */
#include "ZORConnector.h"

#include <cstdio>

#include <QDebug>
#include <QDomElement>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include "kav_string.h"
#include "kav_vorplexframe.h"

namespace {

typedef kav::kavVeltTcpClientZor Zor;

// Scopes as GetScope() gives them. Answers to queries are taken with ScopeResponse alone, while
// emit_parameter_update() writes all four out by name.
enum Scope : unsigned char { ScopeRead = 0, ScopeWrite = 1, ScopeResponse = 2, ScopePhysical = 3 };

// Type codes as GetValueType() gives them. They decide which getter emit_parameter_update() calls;
// TypeData and codes not listed here end in its byte dump.
enum ValueType : unsigned char {
    TypeUChar = 3,
    TypeUInt = 7,
    TypeULong = 9,
    TypeFloat = 10,
    TypeCharString = 12,
    TypeData = 13
};

// Several threads print at once; one call per line keeps lines whole.
void print_line(const QByteArray& line)
{
    // Written by length and not as a C string, so a zero byte inside does not shorten the line.
    // The flush brings it out at once even when stdout is a file or a pipe.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

// The text of a frame as every signal carries it: UTF-8 up to the first zero.
QByteArray frame_text(const kav::kavIVeltFrame* frame)
{
    // A frame without text gives an empty array, so callers can parse or print the result without
    // a null check of their own.
    const char* text = frame->GetAsString();
    return QByteArray(text != nullptr ? text : "");
}

QString utf8_until_zero(const QByteArray& bytes)
{
    // Passing the pointer rather than the array ends the text at the first zero byte. QByteArray
    // keeps a zero after its last byte, so the read stays inside.
    return QString::fromUtf8(bytes.constData());
}

// An answer of the {"err", ..., "info"} form. The document is kept for the
// console line; the object is empty when the text is not a JSON object.
struct JsonAnswer {
    // Kept beside the document because raw() has to give the answer back when it could not be
    // parsed.
    QByteArray bytes;
    QJsonDocument document;
    QJsonObject object;

    explicit JsonAnswer(const QByteArray& text) : bytes(text)
    {
        QJsonParseError error;
        document = QJsonDocument::fromJson(text, &error);
        // A failed parse leaves a null document, which printed() shows as nothing and readable()
        // refuses. An array such as [1] does parse: it is printed, yet the object stays empty and
        // readable() is false.
        if (error.error != QJsonParseError::NoError)
            document = QJsonDocument();
        if (document.isObject())
            object = document.object();
    }

    QByteArray printed() const { return document.isNull() ? QByteArray() : document.toJson(); }
    // Whether it is an answer of that form at all.
    bool readable() const { return document.isObject(); }
    // The answer as it came, read as UTF-8 up to its first zero byte.
    QString raw() const { return QString::fromUtf8(bytes.constData()); }
    // A member that is missing or not a text gives an empty string, so a number under "info" reads
    // as empty.
    QString text(const char* member) const { return object.value(QLatin1String(member)).toString(); }
    int err() const;
    qint64 count(const char* member) const;
};

// Lowest byte first, whatever the machine's own order: 2A 01 00 00 gives 0x12A, which is 298. The
// bytes are widened to unsigned before the shift, since one of 0x80 or more shifted by 24 would
// overflow an int. The caller has to make sure that four bytes are there.
uint32_t read_le32(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// A server number truncated to an int; one past the range is held at its
// end, as converting it would be undefined.
int truncated_int(double number)
{
    // The test is written as a negation so that NaN, for which the comparison is false, lands here
    // too and becomes 0. Otherwise 2.9 gives 2, -2.9 gives -2 and 3e9 gives INT32_MAX.
    if (!(number > static_cast<double>(INT32_MIN)))
        return number != number ? 0 : INT32_MIN;
    if (number >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    return static_cast<int>(number);
}

// Servers write "err" as a number or as a text holding one. A text that is
// no number still says that something failed; no "err" at all says nothing
// did.
int JsonAnswer::err() const
{
    // For example 5 and " 5 " both give 5, "denied" gives -1, and an empty text, null or true
    // gives 0.
    const QJsonValue value = object.value(QLatin1String("err"));
    if (value.isDouble())
        return truncated_int(value.toDouble());
    if (!value.isString())
        return 0;
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const double number = text.toDouble(&ok);
    return ok ? truncated_int(number) : -1;
}

// A count the server gives as a number or a numeric text; -1 when it gives
// none, or one no count can be (negative, fractional, out of range).
qint64 JsonAnswer::count(const char* member) const
{
    const QJsonValue value = object.value(QLatin1String(member));
    // This start value stays when the member is missing or of another type, and the range test
    // below then answers -1.
    double number = -1;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        number = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            return -1;
    }
    // NaN fails the first test, and the range is checked before the cast to qint64, which would be
    // undefined for a huge number. The last test casts and compares back: 12.5 becomes 12 and is
    // refused, while "1024" passes.
    if (!(number >= 0) || number > static_cast<double>(UINT32_MAX) || number != static_cast<double>(static_cast<qint64>(number)))
        return -1;
    return static_cast<qint64>(number);
}

QString percentage_text(float fraction)
{
    // Six significant digits without trailing zeros: a fraction of 0.5 gives "50" and one third
    // gives "33.3333".
    const float percent = fraction * 100.0f;
    return QString::number(static_cast<double>(percent), 'g', 6);
}

// A download and an upload report progress alike and differ only in the two
// byte counts they carry: both print one trace line under the handler's name
// and give the page the same JSON record, which is returned here.
template <typename Record>
QString progress_record(const char* handler, const Record& record, const char* totalName,
                        unsigned total, const char* doneName, unsigned done)
{
    std::string line;
    // The c_str() pointers stay valid during the call even where a getter returns a temporary, as
    // that lives to the end of the full expression.
    kav::kavString::Format(line, 4096, "MyZor::%s [%s][%i][%s][%u][%u][%.3f][%s][%s][%s]\n", handler,
                           record.IsEnd() ? "true" : "false", record.GetError(),
                           record.GetInfo().c_str(), total, done,
                           static_cast<double>(record.GetPercentage()), record.GetClientFile().c_str(),
                           record.GetClientMd5File().c_str(), record.GetServerMd5File().c_str());
    print_line(QByteArray::fromStdString(line));

    // IsEnd, the byte counts and the percentage go out as texts and GetError alone as a number, so
    // a script has to compare IsEnd with "true". The keys of the two counts come from the caller,
    // which is how a reader tells a download's record from an upload's.
    QJsonObject object;
    object.insert(QStringLiteral("IsEnd"), record.IsEnd() ? QStringLiteral("true") : QStringLiteral("false"));
    object.insert(QStringLiteral("GetError"), record.GetError());
    object.insert(QStringLiteral("GetInfo"), QString::fromStdString(record.GetInfo()));
    object.insert(QString::fromLatin1(totalName), QString::number(total));
    object.insert(QString::fromLatin1(doneName), QString::number(done));
    object.insert(QStringLiteral("GetPercentage"), percentage_text(record.GetPercentage()));
    object.insert(QStringLiteral("GetClientFile"), QString::fromStdString(record.GetClientFile()));
    object.insert(QStringLiteral("GetClientMd5File"), QString::fromStdString(record.GetClientMd5File()));
    object.insert(QStringLiteral("GetServerMd5File"), QString::fromStdString(record.GetServerMd5File()));
    return QString::fromUtf8(QJsonDocument(object).toJson());
}

} // namespace

ZORConnector::ZORConnector()
    : QObject(nullptr), m_databaseMaxSize(0), m_clientLevel(0)
{
    // Queued to the GUI thread like every signal here.
    qRegisterMetaType<quintptr>("quintptr");
    // The object itself is the context that the callbacks cast back. They are set after the type
    // is registered, because connectionEvent carries a quintptr and a queued connection needs to
    // know its argument types.
    client.SetCallbacks(this, onReadyCallback, onConnectionCallback, onFrameCallback,
                        onDownloadCallback, onUploadCallback);
}

ZORConnector::~ZORConnector()
{
    // The client's threads call back into this object: end them while every
    // member and the signals still exist, rather than leave it to the
    // client's own destructor, which runs when the rest is half gone.
    client.Stop();
}

// Link codes and connection codes are numbered apart: 2 is "Closed" here but a failed
// authentication in connectionStateText(). An unknown code gives a null string, and the connection
// signals are still sent.
QString ZORConnector::linkStatusText(int linkStatus)
{
    switch (linkStatus) {
    case 0: return QStringLiteral("Connected");
    case 1: return QStringLiteral("Can Not Reach The Host");
    case 2: return QStringLiteral("Closed");
    default: return QString();
    }
}

QString ZORConnector::connectionStateText(int connectionState)
{
    switch (connectionState) {
    case 0: return QStringLiteral("ConnectionState_Ok");
    case 1: return QStringLiteral("Max client reached");
    case 2: return QStringLiteral("Authentication failed");
    case 3: return QStringLiteral("Connecting");
    case 4: return QStringLiteral("Socket error");
    case 5: return QStringLiteral("Timeout");
    case 6: return QStringLiteral("Too slow");
    case 7: return QStringLiteral("Invalid data");
    case 8: return QStringLiteral("Closed from host");
    default: return QString();
    }
}

int ZORConnector::queryParameterValue(unsigned int uid)
{
    return client.QueryParameterValue(uid);
}

int ZORConnector::querySendUserUI(const std::string& key, const std::string& document)
{
    return client.QuerySendUserUI(key, document);
}

std::string ZORConnector::currentUserName()
{
    return client.GetUserName();
}

void ZORConnector::OnReady()
{
    print_line("MyZor::OnReady Is Ready to work\n");
    emit connectionReady();
}

// Takes the state's text first and the link's second, the reverse of the order in which
// onConnectionCallback receives the two numbers.
void ZORConnector::OnConnection(const kav::kavVeltTcpClient* const /*client*/, QString eState,
                                QString message)
{
    qDebug().noquote() << QStringLiteral("MyZor::OnConnection") + eState + QLatin1Char(' ') + message;
    emit connectionState(eState, message);
}

void ZORConnector::OnAuthentication(const kav::kavVeltTcpClient* const /*client*/, int code,
                                    const QByteArray& message)
{
    emit authenticationResponse(code, utf8_until_zero(message));
}

void ZORConnector::OnMonitorFrame(const kav::kavIVeltFrame* const frame)
{
    // onFrameCallback passes the frame on unchecked, so a null one has to end here, before its
    // command is read.
    if (frame == nullptr)
        return;

    const uint32_t command = frame->GetCommand();
    const unsigned char scope = frame->GetScope();

    // Answers of the listed commands come only as responses; the same
    // command with another scope is not an answer and means nothing here.
    auto is_response = [scope]() { return scope == ScopeResponse; };

    // A listed command returns even when its scope is no response; reaching the default branch
    // would report it as a parameter update. System reload, broadcast and vorplex frames are taken
    // with whatever scope they carry.
    switch (command) {
    case Zor::CmdParametersUID:
        if (is_response())
            on_parameters_uid(frame);
        return;
    case Zor::CmdParameterConfiguration:
        if (is_response())
            print_line("[CmdQueryParameterConfiguration][" + frame_text(frame) + "]\n");
        return;
    case Zor::CmdSystemReload:
        print_line("[CmdSystemReload]\n");
        return;
    case Zor::CmdParameterUIConfiguration:
        if (is_response())
            print_line("[CmdQueryParameterUIConfiguration][" + frame_text(frame) + "]\n");
        return;
    case Zor::CmdUserUI:
        if (is_response())
            on_user_ui(frame_text(frame));
        return;
    case Zor::CmdDbMd5:
        if (is_response()) {
            m_databaseMd5 = frame_text(frame);
            print_line("[CmdQueryDbMd5][" + m_databaseMd5 + "]\n");
            emit ZORDatabaseMD5(utf8_until_zero(m_databaseMd5));
        }
        return;
    case Zor::CmdDbMaxSize:
        if (is_response()) {
            m_databaseMaxSize = static_cast<int32_t>(frame->GetAsULong());
            print_line("[CmdQueryDbMaxSize][" + QByteArray::number(m_databaseMaxSize) + "]\n");
        }
        return;
    case Zor::CmdClientLevel:
        if (is_response()) {
            m_clientLevel = frame->GetAsUChar();
            print_line("[CmdQueryClientLevel][" + QByteArray::number(m_clientLevel) + "]\n");
        }
        return;
    case Zor::CmdFolderDelete:
    case Zor::CmdFolderCreate:
    case Zor::CmdFileDelete:
    case Zor::CmdFileCreate:
    case Zor::CmdDbChange: {
        if (!is_response())
            return;
        // Each answer is printed under its query's name and its info passed
        // on; a database change is only printed.
        struct Answer {
            uint32_t command;
            const char* query;
            void (ZORConnector::*signal)(QString, int, QString);
            // The member that names what it answers.
            const char* name;
        };
        // A case label above needs a row here: without one the loop finds nothing, and the answer
        // is dropped with no line and no signal. Rows are found by command, so their order does
        // not matter.
        static const Answer answers[] = {
            {Zor::CmdFolderDelete, "CmdQueryFolderDelete", &ZORConnector::ZORFolderDeleted, "folder"},
            {Zor::CmdFolderCreate, "CmdQueryFolderCreate", &ZORConnector::ZORFolderCreated, "folder"},
            {Zor::CmdFileDelete, "CmdQueryFileDelete", &ZORConnector::ZORFileDeleted, "file"},
            {Zor::CmdFileCreate, "CmdQueryFileCreate", &ZORConnector::ZORFileCreate, "file"},
            {Zor::CmdDbChange, "CmdQueryDbChange", nullptr, nullptr},
        };
        const JsonAnswer answer(frame_text(frame));
        for (const Answer& known : answers) {
            if (known.command != command)
                continue;
            print_line(QByteArray("[") + known.query + "][" + answer.printed() + "]\n");
            // The row without a signal ends here, before its null member pointer and null name
            // would be used.
            if (known.signal == nullptr)
                continue;
            // For a file deletion, {"err":"2","info":"in use","file":"a.txt"} emits
            // ZORFileDeleted("in use", 2, "a.txt"). Text that is no JSON object goes out raw with
            // its command instead, so a receiver can tell a reported failure from an answer that
            // could not be read.
            if (answer.readable())
                emit (this->*known.signal)(answer.text("info"), answer.err(), answer.text(known.name));
            else
                emit answerUnreadable(answer.raw(), command);
        }
        return;
    }
    case Zor::CmdFileAppendData:
        // Kept apart from the table because its signal carries a byte count as well. A
        // "wrotebytes" of "512" arrives as 512 and a missing one as -1, so 0 still means that the
        // server reported no bytes written.
        if (is_response()) {
            const JsonAnswer answer(frame_text(frame));
            print_line("[CmdQueryFileAppendData][" + answer.printed() + "]\n");
            if (answer.readable())
                emit ZORFileAppend(answer.text("info"), answer.err(), answer.count("wrotebytes"), answer.text("file"));
            else
                emit answerUnreadable(answer.raw(), command);
        }
        return;
    case Zor::CmdFileMd5:
        if (is_response()) {
            const QByteArray text = frame_text(frame);
            print_line("[CmdQueryFileMd5][" + text + "]\n");
            emit ZORFileMD5(utf8_until_zero(text));
        }
        return;
    case Zor::CmdServerSerial:
        if (is_response()) {
            // The member keeps the bytes of the frame while the signal carries them decoded.
            // Unlike the MD5 answers, the serial is not printed.
            m_serverSerial = frame_text(frame);
            emit ZORSerialReceived(utf8_until_zero(m_serverSerial));
        }
        return;
    case Zor::CmdExecuteCommandLine:
        if (is_response()) {
            const JsonAnswer answer(frame_text(frame));
            if (answer.readable())
                emit ZORCommandLineExecuted(answer.text("info"), answer.err(), answer.text("cmd"));
            else
                emit answerUnreadable(answer.raw(), command);
        }
        return;
    case Zor::CmdBroadcastData: {
        const QString text = utf8_until_zero(frame_text(frame));
        qDebug().noquote() << text;
        emit ZORMessageReceived(text);
        return;
    }
    case Zor::CmdVorplexFrame:
        on_vorplex(frame);
        return;
    default:
        // A command not listed above is taken as the identity of a parameter, and the frame's
        // value as that parameter's value.
        emit_parameter_update(frame);
        return;
    }
}

void ZORConnector::on_parameters_uid(const kav::kavIVeltFrame* frame)
{
    print_line("[CmdQueryParametersUID][");
    // Each answer is the whole list: keeping earlier answers would query
    // every UID once more for each list the server has ever sent.
    m_parameterUIDs.clear();
    // Another value type or a missing payload leaves the list empty, and then nothing is queried.
    if (frame->GetValueType() == TypeData && frame->GetPayload() != nullptr) {
        const unsigned char* payload = frame->GetPayload();
        // Four bytes make a UID and a rest is left unread: a payload of 10 bytes gives 2 UIDs and
        // its last 2 bytes are ignored.
        const uint32_t count = frame->GetPayloadSize() / 4;
        for (uint32_t i = 0; i < count; ++i)
            m_parameterUIDs.push_back(read_le32(payload + 4 * i));
    }
    // One query goes out per entry, duplicates included, and the result of the call is not looked
    // at.
    for (uint32_t uid : m_parameterUIDs)
        queryParameterValue(uid);
}

// Two kinds of text come under this command, told apart by trying JSON first. JSON is taken as the
// result of a write: it is printed and nothing is sent, so the answer to a write does not set off
// the next one. Other text is read as the user's XML interface, which is extended and sent back.
void ZORConnector::on_user_ui(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(text, &error);
    if (error.error == QJsonParseError::NoError && !json.isNull()) {
        print_line("[CmdQueryUserUI][WRITE][" + json.toJson() + "]\n");
        const QJsonObject object = json.object();
        const QByteArray key = object.value(QLatin1String("key")).toString().toUtf8();
        // The error number and info are printed only when the answer's key is the current user's
        // name. An answer for another key leaves just the line above.
        if (key == QByteArray::fromStdString(currentUserName())) {
            const int err = truncated_int(object.value(QLatin1String("err")).toDouble());
            print_line("[CmdQueryUserUI][WRITE][" + key + "][" + QByteArray::number(err) + "][" +
                       object.value(QLatin1String("info")).toString().toUtf8() + "]\n");
        }
        return;
    }

    m_userUI.clear();
    if (!m_userUI.setContent(text, false)) {
        // Sending back what could be read of a broken document would replace
        // the user's interface on the server with an empty or partial one.
        print_line("[CmdQueryUserUI][RESPONSE][]\n");
        return;
    }
    print_line("[CmdQueryUserUI][RESPONSE][" + m_userUI.toString(1).toUtf8() + "]\n");

    // Only the first "main" directly below the root is looked at. Without one no icon is added,
    // but the document still goes back to the server.
    QDomElement main = m_userUI.documentElement().firstChildElement(QStringLiteral("main"));
    if (!main.isNull()) {
        // A node has to be made by a document before it can be placed; until appendChild() below,
        // the icon is no part of the interface. It becomes the last child of "main".
        QDomElement icon = m_userUI.createElement(QStringLiteral("icon"));
        icon.setAttribute(QStringLiteral("color"), QStringLiteral("0xFF0000"));
        icon.setAttribute(QStringLiteral("index"), QStringLiteral("34"));
        icon.setAttribute(QStringLiteral("pid"), QStringLiteral("1"));
        icon.setAttribute(QStringLiteral("mode"), QStringLiteral("0"));
        icon.setAttribute(QStringLiteral("iid"), QStringLiteral("100000"));
        icon.appendChild(m_userUI.createCDATASection(QStringLiteral("Velt")));
        main.appendChild(icon);
    }
    // Sent under the current user's name, the same name the JSON branch compares an answer's key
    // with.
    querySendUserUI(currentUserName(), m_userUI.toString(1).toStdString());
}

void ZORConnector::on_vorplex(const kav::kavIVeltFrame* frame)
{
    if (frame->GetValueType() != TypeData)
        return;
    const unsigned char* data = frame->GetPayload();
    const uint32_t size = frame->GetPayloadSize();
    // Read the length field only once the header is there, and go on only
    // when the buffer holds exactly the header, the announced payload and
    // its check: anything shorter would be read past its end.
    if (data == nullptr || size < kav::kavVorplexFrame::HeaderSize)
        return;
    // The sum below is made in 64 bits, so an announced length near 0xFFFFFFFF cannot wrap round
    // to a small size that would match. With 10 announced, the buffer must hold exactly HeaderSize
    // + 12 bytes.
    const uint64_t announced = read_le32(data + 15);
    if (announced == 0 || static_cast<uint64_t>(size) != kav::kavVorplexFrame::HeaderSize + 2 + announced)
        return;

    // Built only after the sizes agree, then asked for its validity, a code of 0 and a payload. A
    // frame that fails one of these is dropped without a line or a signal.
    const kav::kavVorplexFrame vorplex(data, size);
    if (!vorplex.IsValid() || vorplex.GetCode() != 0 || !vorplex.HasPayload() ||
        vorplex.GetPayload() == nullptr)
        return;

    // Copied by length, as the payload need not end in a zero. The array adds one of its own,
    // which both reads through constData() below depend on to stop.
    const QByteArray payload(reinterpret_cast<const char*>(vorplex.GetPayload()),
                             static_cast<int>(vorplex.GetPayloadSize()));
    print_line("[" + QByteArray(payload.constData()) + "]\n");
    emit ZORVorplexMessage(utf8_until_zero(payload));
}

// Numbers go out as texts: command 298 with a TypeUInt value of 5 and the response scope gives
// ParameterID "298", value "5" and frameScope "Response".
void ZORConnector::emit_parameter_update(const kav::kavIVeltFrame* frame)
{
    QJsonObject update;
    update.insert(QStringLiteral("ParameterID"), QString::number(frame->GetCommand()));

    QString value;
    switch (frame->GetValueType()) {
    case TypeUChar:
        value = QString::number(frame->GetAsUChar());
        break;
    case TypeUInt:
        value = QString::number(frame->GetAsUInt());
        break;
    case TypeULong:
        value = QString::number(frame->GetAsULong());
        break;
    case TypeFloat: {
        // The getter writes through the pointer, and 0 is what goes out should it leave the number
        // alone. Six significant digits are kept: 21.5 stays "21.5", while 1234567 becomes
        // "1.23457e+06".
        float number = 0.0f;
        frame->GetAsFloat(&number);
        value = QString::number(static_cast<double>(number), 'g', 6);
        break;
    }
    case TypeCharString:
        value = utf8_until_zero(frame_text(frame));
        break;
    // TypeData and unlisted types come here. Their value stays empty and the update is still
    // emitted below, so a receiver learns that the frame came but not what it held.
    default: {
        // A stray data frame can be hundreds of KiB: its first bytes tell
        // what it is, the rest would only flood the console.
        const uint32_t kPrintedBytes = 64;
        QByteArray bytes;
        const unsigned char* payload = frame->GetPayload();
        // A missing payload counts as size 0, so the loop below never touches the null pointer.
        const uint32_t size = payload != nullptr ? frame->GetPayloadSize() : 0;
        for (uint32_t i = 0; i < size && i < kPrintedBytes; ++i) {
            char piece[8];
            // "0xFF " takes five characters and a closing zero, which fits the eight of the
            // buffer.
            std::snprintf(piece, sizeof piece, "0x%.2X ", static_cast<unsigned>(payload[i]));
            bytes += piece;
        }
        if (size > kPrintedBytes)
            bytes += "...";
        print_line(bytes + "]\n");
        break;
    }
    }
    update.insert(QStringLiteral("value"), value);

    // An unknown scope leaves frameScope out of the object altogether, so a reader has to expect
    // the key to be missing.
    switch (frame->GetScope()) {
    case ScopeRead: update.insert(QStringLiteral("frameScope"), QStringLiteral("Read")); break;
    case ScopeWrite: update.insert(QStringLiteral("frameScope"), QStringLiteral("Write")); break;
    case ScopeResponse:
        update.insert(QStringLiteral("frameScope"), QStringLiteral("Response"));
        break;
    case ScopePhysical:
        update.insert(QStringLiteral("frameScope"), QStringLiteral("Physical"));
        break;
    default: break;
    }
    emit updateParameter(QJsonDocument(update));
}

void ZORConnector::OnDownloadConfiguration(const Zor::DownloadConfiguration* const record)
{
    if (record == nullptr)
        return;
    const QString json = progress_record("OnDownloadConfiguration", *record, "GetServerBytes",
                                         record->GetServerBytes(), "GetReceivedBytes",
                                         record->GetReceivedBytes());
    qDebug().noquote() << json;
    // The last record is reported like those before it, ahead of the test for the end, so a
    // receiver finds the end and its error number in the same signal.
    emit InProgress(json);

    if (record->IsEnd()) {
        if (record->GetError() != 0) {
            print_line("Download Error\n");
        } else {
            // Taken over only from a download that ended without an error; a failed one leaves the
            // member as it was.
            m_downloadedMd5 = QByteArray::fromStdString(record->GetClientMd5File());
            print_line("Load Client configuration...\n");
        }
    }
}

// Called after onUploadCallback has printed its summary. Progress leaves through the same signal
// as a download's, and the keys GetClientBytes and GetSentBytes mark it as an upload.
void ZORConnector::OnUploadConfiguration(const Zor::UploadConfiguration* const record)
{
    if (record == nullptr)
        return;
    const QString json = progress_record("OnUploadConfiguration", *record, "GetClientBytes",
                                         record->GetClientBytes(), "GetSentBytes", record->GetSentBytes());
    qDebug().noquote() << json;
    emit InProgress(json);
}

void onReadyCallback(void* context)
{
    // The context is the pointer the constructor gave to SetCallbacks, so the cast must name that
    // same class.
    if (context != nullptr)
        static_cast<ZORConnector*>(context)->OnReady();
}

void onConnectionCallback(void* context, const kav::kavVeltTcpClient* client, int linkStatus,
                          int connectionState)
{
    if (context == nullptr)
        return;
    ZORConnector* connector = static_cast<ZORConnector*>(context);
    // One change gives two signals: connectionEvent with the raw numbers first, then
    // connectionState with their texts. The client's pointer travels as a plain number, which
    // identifies the client without passing a pointer type through the signal.
    emit connector->connectionEvent(reinterpret_cast<quintptr>(client), linkStatus, connectionState);
    connector->OnConnection(client, ZORConnector::connectionStateText(connectionState),
                            ZORConnector::linkStatusText(linkStatus));
}

void onFrameCallback(void* context, const kav::kavIVeltFrame* frame)
{
    if (context != nullptr)
        static_cast<ZORConnector*>(context)->OnMonitorFrame(frame);
}

void onDownloadCallback(void* context, const Zor::DownloadConfiguration* record)
{
    if (context != nullptr)
        static_cast<ZORConnector*>(context)->OnDownloadConfiguration(record);
}

void onUploadCallback(void* context, const Zor::UploadConfiguration* record)
{
    // The record is read here before it is passed on, so the null check in OnUploadConfiguration
    // would come too late.
    if (context == nullptr || record == nullptr)
        return;
    std::string line;
    kav::kavString::Format(line, 128, "Upload precentage %.0f\n",
                           static_cast<double>(record->GetPercentage() * 100.0f));
    // At the end a percentage of 0 is taken to mean that nothing had to be sent. Otherwise the two
    // MD5 texts decide, with letter case ignored, so "AB12" and "ab12" agree. The percentage is
    // tested first, or an unchanged project would be reported as uploaded or as a mismatch.
    if (record->IsEnd()) {
        if (record->GetPercentage() == 0.0f) {
            line += "Project is the same, no need to update it\n";
        } else if (kav::kavString::IsEqualNoCase(record->GetServerMd5File(),
                                                 record->GetClientMd5File())) {
            line += "Project uploaded with success\n";
        } else {
            line += "MD5 do not match with server and client\n";
            line += "Error " + record->GetInfo() + "\n";
        }
    } else if (record->GetError() != 0) {
        line += "MD5 do not match with server and client\n";
        line += "Error " + record->GetInfo() + "\n";
    }
    // The percentage and what was added to it go out in one call, so that another thread's line
    // does not fall between them.
    print_line(QByteArray::fromStdString(line));
    static_cast<ZORConnector*>(context)->OnUploadConfiguration(record);
}
