// The HTTP/1.0 helpers of the TCP socket: one request per call, each on a
// socket of its own.
#include "kav_ostcpsocket.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "kav_crypt.h"
#include "kav_error.h"
#include "kav_string.h"
#include "os/kav_ostcpsocket_report.h"

namespace kav {

namespace {

const char* const kUserAgent = "User-Agent: Mozilla/5.0 (compatible; Konqueror/3.2; Linux) (KHTML, like Gecko)\r\n";

// The text between `name` and the next CR LF, the name found anywhere in the
// header without regard to case. A header whose lines end in LF alone has no
// such end, so the field counts as absent there.
bool HeaderField(const std::string& header, const std::string& name, std::string* value)
{
    kavString found;
    if (kavString(header).GetBetween(&found, name, "\r\n", true, 0) == std::string::npos) return false;
    *value = found;
    return true;
}

enum class Length { Absent, Valid, TooLarge };

// Reads a Content-Length value. Text that is no number counts as absent (the
// body then runs until the server closes); a number above the cap, however
// many digits it has, is too large.
Length ParseContentLength(const std::string& raw, uint32_t* length)
{
    size_t i = raw.find_first_not_of(" \t");
    if (i == std::string::npos || !std::isdigit(static_cast<unsigned char>(raw[i]))) return Length::Absent;
    uint64_t value = 0;
    for (; i < raw.size() && std::isdigit(static_cast<unsigned char>(raw[i])); ++i) {
        value = value * 10 + static_cast<uint64_t>(raw[i] - '0');
        if (value > kavOsTcpSocket::kHttpMaxContentLength) return Length::TooLarge;
    }
    *length = static_cast<uint32_t>(value);
    return value == 0 ? Length::Absent : Length::Valid;
}

// Joins the chunks of a chunked body: size lines in hexadecimal (extensions
// after ";" ignored), each chunk followed by its line end, up to the chunk of
// size 0. A body cut short keeps the chunk data that did arrive. A body with
// no line at all is left as it is.
void Dechunk(std::string* body)
{
    if (body->find('\n') == std::string::npos) return;
    std::string out;
    size_t pos = 0;
    while (pos < body->size()) {
        size_t eol = body->find('\n', pos);
        if (eol == std::string::npos) break;
        std::string sizeLine = body->substr(pos, eol - pos);
        pos = eol + 1;
        size_t cut = sizeLine.find_first_of(";\r");
        if (cut != std::string::npos) sizeLine.erase(cut);
        size_t first = sizeLine.find_first_not_of(" \t");
        if (first == std::string::npos) {
            // A stray empty line between chunks.
            continue;
        }
        uint64_t size = 0;
        bool digits = false;
        for (size_t i = first; i < sizeLine.size() && std::isxdigit(static_cast<unsigned char>(sizeLine[i])); ++i) {
            digits = true;
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(sizeLine[i])));
            size = size * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
            if (size > body->size()) break;  // more than there is: take the rest
        }
        if (!digits || size == 0) break;
        size_t take = size < body->size() - pos ? static_cast<size_t>(size) : body->size() - pos;
        out.append(*body, pos, take);
        pos += take;
        if (take < size) break;
        if (pos < body->size() && (*body)[pos] == '\r') ++pos;
        if (pos < body->size() && (*body)[pos] == '\n') ++pos;
    }
    body->swap(out);
}

// Sends the request and reads the answer. The form post joins a chunked body
// and puts the header in front of the body; the plain request keeps the body
// as it came and puts the header after it.
int Exchange(const char* fn, std::string* o_url, const std::string& host, const std::string& request,
             bool withHeader, bool isPost, const int& ms)
{
    kavOsTcpSocket so;
    if (!so.SetSendTimeOut(ms)) return KAV_REPORT(2, "Can not set send timeout", fn);
    if (!so.SetReceiveTimeOut(ms)) return KAV_REPORT(2, "Can not set receive timeout", fn);
    int r = so.Open(host, 80);
    if (r != 0) {
        KAV_REPORT(2, "Can not open socket", fn);
        return r;
    }
    r = so.Send(request.data(), static_cast<int>(request.size()));
    if (r < 1) {
        KAV_REPORT(2, "Can not send data", fn);
        return r;
    }

    // The header ends after four CR or LF bytes in a row, in any mix, or when
    // the connection ends inside it.
    std::string header;
    int crlfRun = 0;
    for (;;) {
        if (header.size() >= kavOsTcpSocket::kHttpMaxHeaderLength)
            return KAV_REPORT(10, "Can not receive header of more than " +
                                      kavString::FromUInt(kavOsTcpSocket::kHttpMaxHeaderLength) + " bytes",
                              fn);
        char c = 0;
        if (so.Receive(&c, 1, nullptr) != 1) break;
        header += c;
        crlfRun = (c == '\r' || c == '\n') ? crlfRun + 1 : 0;
        if (crlfRun >= 4) break;
    }

    std::string lengthText;
    uint32_t length = 0;
    Length kind = Length::Absent;
    if (HeaderField(header, "Content-Length:", &lengthText)) kind = ParseContentLength(lengthText, &length);
    if (kind == Length::TooLarge)
        return KAV_REPORT(10, "Can not receive " + lengthText + " bytes", fn);

    std::string& body = *o_url;
    if (kind == Length::Valid) {
        // Taken as it arrives: an announced length costs nothing until sent.
        const uint32_t kPiece = 64u * 1024u;
        while (body.size() < length) {
            const uint32_t piece = std::min<uint32_t>(kPiece, length - static_cast<uint32_t>(body.size()));
            const size_t at = body.size();
            body.resize(at + piece);
            if (so.Receive(&body[at], static_cast<int>(piece), nullptr) != static_cast<int>(piece))
                return KAV_REPORT(10, "Can not receive " + lengthText + " bytes", fn);
        }
    } else {
        // Until the server closes (or the time-out passes).
        char piece[4096];
        for (;;) {
            int got = 0;
            int result = so.Receive(piece, sizeof(piece), &got);
            if (got > 0) body.append(piece, static_cast<size_t>(got));
            if (body.size() > kavOsTcpSocket::kHttpMaxContentLength) {
                body.clear();
                return KAV_REPORT(10, "Can not receive more than " +
                                          kavString::FromUInt(kavOsTcpSocket::kHttpMaxContentLength) + " bytes",
                                  fn);
            }
            if (result != static_cast<int>(sizeof(piece))) break;
        }
    }

    std::string encoding;
    if (isPost && HeaderField(header, "Transfer-Encoding:", &encoding)) {
        kavString trimmed(encoding);
        trimmed.Trim(" ", true);
        trimmed.Trim(" ", false);
        if (kavString::IsEqualNoCase(trimmed, "chunked")) Dechunk(&body);
    }

    if (withHeader) {
        if (isPost)
            body.insert(0, header);
        else
            body.append(header);
    }
    return 0;
}

} // namespace

int kavOsTcpSocket::GetUrl(std::string* o_url, const std::string& host, const std::string& path, bool withHeader,
                           const int& ms)
{
    const char* const fn = "kav::kavOsTcpSocket::GetUrl";
    if (o_url == nullptr) return KAV_REPORT(7, "o_url == 0", fn);
    o_url->clear();
    // The blank after the version is what servers have always been sent.
    const std::string request = "GET " + path + " HTTP/1.0 \r\n" + kUserAgent + "Host: " + host + "\r\n\r\n";
    return Exchange(fn, o_url, host, request, withHeader, false, ms);
}

int kavOsTcpSocket::PostUrl(std::string* o_url, const std::string& host, const std::string& path,
                            const std::string& authorisation, const std::string& contentType,
                            const std::map<std::string, std::string>* pPostData, bool withHeader, const int& ms)
{
    const char* const fn = "kav::kavOsTcpSocket::PostUrl";
    if (o_url == nullptr) return KAV_REPORT(7, "o_url == 0", fn);
    o_url->clear();
    if (pPostData == nullptr) return KAV_REPORT(7, "pPostData == 0", fn);

    std::string body;
    for (const auto& field : *pPostData) body += field.first + "=" + field.second + "&";
    if (!body.empty()) kavString::RemoveLast(body, 1);

    std::string request = "POST " + path + " HTTP/1.0\r\n" + kUserAgent + "Host: " + host + "\r\n";
    if (!authorisation.empty())
        request += "Authorization: Basic " +
                   kavCrypt::Base64Encode(reinterpret_cast<const unsigned char*>(authorisation.data()),
                                          static_cast<uint32_t>(authorisation.size())) +
                   "\r\n";
    request += "Content-type: " + contentType + "\r\nContent-length: " +
               kavString::FromUInt(static_cast<unsigned>(body.size())) + "\r\n\r\n" + body;
    return Exchange(fn, o_url, host, request, withHeader, true, ms);
}

} // namespace kav
