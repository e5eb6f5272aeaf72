// The bytes of a web body as they came over the wire: what its head's
// lengths say of them, and their unpacking when the server packed them.
#ifndef WEBBODYCODEC_H
#define WEBBODYCODEC_H

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <array>
#include <functional>
#include <memory>

// Unpacks a body sent with "Content-Encoding: gzip" or "deflate" piece by
// piece as it comes, and hands what it unpacks on through a fixed buffer,
// so that memory never grows with the packing ratio.
//
// A gzip body is a series of members that unpack to one file together, as
// `gzip -d` unpacks them; a "deflate" body is one stream, zlib-wrapped as
// the name means or bare as some servers send it, told apart by the zlib
// head. Bytes after the end of the last member or of the stream that are
// no further member make the body broken: nothing tells trailing garbage
// from a damaged member, and a file is saved only when it unpacked whole.
class WebBodyDecoder {
public:
    enum class Coding { Identity, Gzip, Deflate };
    enum class Verdict {
        Whole,     // every byte unpacked and the last member or stream ended
        Cut,       // what came is sound but stops inside a member or stream
        Broken,    // what came is no packed data of its coding
        Refused,   // the sink took no more
    };
    // Takes one piece of unpacked bytes; false ends the unpacking.
    using Sink = std::function<bool(const char* data, qint64 size)>;

    // The coding the bridge unpacks for a Content-Encoding value; any other
    // ("x-gzip" among them) is kept as it came.
    static Coding codingOf(const QByteArray& contentEncoding);

    explicit WebBodyDecoder(Coding coding);
    ~WebBodyDecoder();
    WebBodyDecoder(const WebBodyDecoder&) = delete;
    WebBodyDecoder& operator=(const WebBodyDecoder&) = delete;

    // Unpacks the next `size` bytes of the body into `sink`; false once the
    // body is broken or the sink refused, and for every piece after that.
    bool feed(const char* data, qint64 size, const Sink& sink);
    bool feed(const QByteArray& bytes, const Sink& sink) { return feed(bytes.constData(), bytes.size(), sink); }
    // What the body is after its last byte.
    Verdict verdict() const;

    // The most bytes handed to the sink at once.
    static constexpr int kPiece = 16384;

private:
    bool inflateSome(const unsigned char* data, qint64 size, const Sink& sink);
    bool fail(Verdict verdict);

    struct Stream;
    const Coding m_coding;
    std::unique_ptr<Stream> m_stream;
    Verdict m_failed = Verdict::Whole;   // Broken or Refused once failed
    bool m_started = false;             // the inflater runs
    bool m_ended = false;               // the last member or stream ended
    bool m_any = false;                 // a byte of the body came
    QByteArray m_head;                  // the deflate bytes held until the zlib head can be told
    std::array<char, kPiece> m_out;
};

// What the head's Content-Length says of a body of `received` wire bytes.
struct AnnouncedLength {
    enum Verdict { Kept, Missed, Unreadable, Differing };
    Verdict verdict = Kept;
    qint64 length = -1;       // Missed: the one length announced
    QList<qint64> lengths;    // Differing: each length announced, in order

    // `header` is the raw Content-Length value, the lengths of several
    // headers joined by commas; absent, nothing is announced. A negative
    // `received` is a count not to be held against the length.
    static AnnouncedLength of(bool present, const QByteArray& header, qint64 received);
};

#endif
