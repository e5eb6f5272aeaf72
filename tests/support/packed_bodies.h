// Bodies packed as servers send them with "Content-Encoding": gzip members,
// zlib-wrapped deflate and bare deflate.
#ifndef PACKED_BODIES_H
#define PACKED_BODIES_H

#include <QByteArray>

#include <zlib.h>

namespace packedbodies {

// `windowBits` as deflateInit2 takes it: MAX_WBITS + 16 gzip, MAX_WBITS
// zlib, -MAX_WBITS bare.
inline QByteArray packed(const QByteArray& body, int windowBits)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(body.size()))) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
    stream.avail_in = uInt(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}
inline QByteArray gzip(const QByteArray& body) { return packed(body, MAX_WBITS + 16); }
inline QByteArray zlib(const QByteArray& body) { return packed(body, MAX_WBITS); }
inline QByteArray bare(const QByteArray& body) { return packed(body, -MAX_WBITS); }

} // namespace packedbodies

#endif
