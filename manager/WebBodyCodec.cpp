#include "WebBodyCodec.h"

#include <algorithm>
#include <limits>

#include <zlib.h>

struct WebBodyDecoder::Stream {
    z_stream z{};
};

WebBodyDecoder::Coding WebBodyDecoder::codingOf(const QByteArray& contentEncoding)
{
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    if (encoding == "gzip")
        return Coding::Gzip;
    if (encoding == "deflate")
        return Coding::Deflate;
    return Coding::Identity;
}

WebBodyDecoder::WebBodyDecoder(Coding coding) : m_coding(coding), m_stream(new Stream) {}

WebBodyDecoder::~WebBodyDecoder()
{
    if (m_started)
        inflateEnd(&m_stream->z);
}

bool WebBodyDecoder::fail(Verdict verdict)
{
    m_failed = verdict;
    return false;
}

bool WebBodyDecoder::feed(const char* data, qint64 size, const Sink& sink)
{
    if (m_failed != Verdict::Whole)
        return false;
    if (size <= 0)
        return true;
    m_any = true;
    if (m_coding == Coding::Identity) {
        for (qint64 done = 0; done < size; done += kPiece) {
            if (!sink(data + done, std::min<qint64>(kPiece, size - done)))
                return fail(Verdict::Refused);
        }
        return true;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (!m_started) {
        int windowBits = MAX_WBITS + 16;   // gzip members only: no other head is taken for one
        if (m_coding == Coding::Deflate) {
            // The zlib head is two bytes whose value is a multiple of 31,
            // its method deflate with a window of at most 32 KiB; a bare
            // stream whose first bytes would pass as one is not made by
            // any deflater in use.
            if (m_head.size() + size < 2) {
                m_head.append(data, int(size));
                return true;
            }
            const QByteArray head = m_head + QByteArray(data, int(std::min<qint64>(size, 2)));
            const unsigned cmf = static_cast<unsigned char>(head.at(0));
            const unsigned flg = static_cast<unsigned char>(head.at(1));
            const bool wrapped = (cmf & 0x0f) == Z_DEFLATED && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
            windowBits = wrapped ? MAX_WBITS : -MAX_WBITS;
        }
        if (inflateInit2(&m_stream->z, windowBits) != Z_OK)
            return fail(Verdict::Broken);
        m_started = true;
        if (!m_head.isEmpty()) {
            const QByteArray held = m_head;
            m_head.clear();
            if (!inflateSome(reinterpret_cast<const unsigned char*>(held.constData()), held.size(), sink))
                return false;
        }
    }
    return inflateSome(bytes, size, sink);
}

bool WebBodyDecoder::inflateSome(const unsigned char* data, qint64 size, const Sink& sink)
{
    z_stream& z = m_stream->z;
    while (size > 0) {
        const uInt now = uInt(std::min<qint64>(size, std::numeric_limits<uInt>::max()));
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = now;
        data += now;
        size -= now;
        do {
            if (m_ended && z.avail_in > 0) {
                // Only gzip goes on after its end, with another member; the
                // inflater then reads a gzip head again and refuses any other.
                if (m_coding != Coding::Gzip)
                    return fail(Verdict::Broken);
                inflateReset(&z);
                m_ended = false;
            }
            z.next_out = reinterpret_cast<Bytef*>(m_out.data());
            z.avail_out = uInt(m_out.size());
            const int result = inflate(&z, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                return fail(Verdict::Broken);
            const qint64 made = qint64(m_out.size() - z.avail_out);
            if (made > 0 && !sink(m_out.data(), made))
                return fail(Verdict::Refused);
            if (result == Z_STREAM_END) {
                m_ended = true;
                if (z.avail_in == 0)
                    break;
            } else if (result == Z_BUF_ERROR)
                break;   // all taken and nothing more to give out: the next piece must come
        } while (z.avail_in > 0 || z.avail_out == 0);
    }
    return true;
}

WebBodyDecoder::Verdict WebBodyDecoder::verdict() const
{
    if (m_failed != Verdict::Whole)
        return m_failed;
    // An empty body is an empty file in every coding.
    if (m_coding == Coding::Identity || !m_any)
        return Verdict::Whole;
    return m_ended ? Verdict::Whole : Verdict::Cut;
}

AnnouncedLength AnnouncedLength::of(bool present, const QByteArray& header, qint64 received)
{
    AnnouncedLength out;
    if (!present)
        return out;
    for (const QByteArray& announced : header.split(',')) {
        bool ok = false;
        const qint64 length = announced.trimmed().toLongLong(&ok);
        if (!ok || length < 0) {
            out.verdict = Unreadable;
            return out;
        }
        if (!out.lengths.contains(length))
            out.lengths.append(length);
    }
    if (out.lengths.size() > 1) {
        out.verdict = Differing;
    } else if (received >= 0 && out.lengths.first() != received) {
        out.verdict = Missed;
        out.length = out.lengths.first();
    }
    return out;
}
