// The unpacking of web bodies and the verdict on their announced lengths,
// on raw bytes: gzip members, zlib-wrapped and bare deflate, cut streams,
// bytes after the end, high packing ratios and data that is not packed.
#include <QtTest>

#include "WebBodyCodec.h"
#include "packed_bodies.h"

namespace {

using Coding = WebBodyDecoder::Coding;
using Verdict = WebBodyDecoder::Verdict;

using packedbodies::bare;
using packedbodies::gzip;
using packedbodies::zlib;

// Needs at least one byte. Which field is hit depends on the format: a zlib stream ends in its
// Adler-32 checksum, while a gzip member ends in its four-byte length, after the CRC-32, so there
// the last byte belongs to the length.
QByteArray lastByteFlipped(QByteArray bytes)
{
    // XOR with 0xff turns every bit, so the byte differs from the old one whatever it held.
    bytes.back() = char(bytes.back() ^ 0xff);
    return bytes;
}

// Repeatable letters, so failures can be reproduced. A run of 26 holds each letter once, as 7 and
// 26 share no factor, and i / 26 shifts each run by one: i = 0 gives 'a', i = 1 gives 'h', i = 26
// gives (182 + 1) % 26 = 1, 'b'. The pattern repeats after 676 bytes.
QByteArray text(int length)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = char('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

// What one run of decode() left behind. The verdict has no default; decode() fills it before
// returning.
struct Outcome {
    QByteArray out;
    Verdict verdict;
    qint64 largestPiece = 0;
};

// Feeds `body` in pieces of `step` bytes (all at once for 0).
Outcome decode(Coding coding, const QByteArray& body, int step, qint64 cap = -1)
{
    WebBodyDecoder decoder(coding);
    Outcome result;
    const WebBodyDecoder::Sink sink = [&](const char* data, qint64 size) {
        result.largestPiece = std::max(result.largestPiece, size);
        // The check comes before the append, so a piece that would cross the cap is dropped whole
        // and `out` never exceeds it. A negative cap means no limit.
        if (cap >= 0 && result.out.size() + size > cap)
            return false;
        result.out.append(data, int(size));
        return true;
    };
    // The step must never be 0, or the loop would not advance. An empty body skips the loop
    // altogether, so its verdict is that of a decoder that was never fed.
    const int piece = step > 0 ? step : std::max(1, body.size());
    for (int at = 0; at < body.size(); at += piece) {
        if (!decoder.feed(body.mid(at, piece), sink))
            break;
    }
    // Asked only after the last piece: nothing else tells the decoder that the body has ended, and
    // an unfinished stream shows up as Cut only here.
    result.verdict = decoder.verdict();
    return result;
}

} // namespace

// QtTest carries column values in QVariant, so both enums must be known as metatypes before
// addColumn and QFETCH use them. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(WebBodyDecoder::Coding)
Q_DECLARE_METATYPE(WebBodyDecoder::Verdict)

class WebBodyCodecTest : public QObject {
    Q_OBJECT

private slots:
    void bodiesUnpackWholeOrFailWithTheirCause_data()
    {
        QTest::addColumn<Coding>("coding");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Verdict>("verdict");
        // Compared for Whole rows only; the others leave it empty.
        QTest::addColumn<QByteArray>("out");   // what a whole body unpacks to
        const QByteArray a = "first member;", b = "second member", c = text(70000);
        QTest::newRow("gzip, one member") << Coding::Gzip << gzip(c) << Verdict::Whole << c;
        QTest::newRow("gzip, two members unpack to both") << Coding::Gzip << gzip(a) + gzip(b) << Verdict::Whole << a + b;
        QTest::newRow("gzip, three members, one empty") << Coding::Gzip << gzip(a) + gzip("") + gzip(c) << Verdict::Whole
                                                        << a + c;
        // A gzip member ends in eight bytes, checksum then length. Losing five leaves all the
        // packed data but only three bytes of the checksum, and that must still count as Cut.
        QTest::newRow("gzip, second member cut short") << Coding::Gzip << gzip(a) + gzip(c).chopped(5) << Verdict::Cut
                                                       << QByteArray();
        QTest::newRow("gzip, cut inside its head") << Coding::Gzip << gzip(c).left(5) << Verdict::Cut << QByteArray();
        QTest::newRow("gzip, cut before its checksum") << Coding::Gzip << gzip(c).chopped(8) << Verdict::Cut << QByteArray();
        // Bytes after a member must start another member; zero padding is no exception.
        QTest::newRow("gzip, trailing zeros") << Coding::Gzip << gzip(a) + QByteArray(4, '\0') << Verdict::Broken
                                              << QByteArray();
        QTest::newRow("gzip, trailing text") << Coding::Gzip << gzip(a) + "garbage" << Verdict::Broken << QByteArray();
        QTest::newRow("gzip, damaged checksum") << Coding::Gzip << lastByteFlipped(gzip(a)) << Verdict::Broken
                                                << QByteArray();
        QTest::newRow("gzip that is no gzip but text") << Coding::Gzip << text(5000) << Verdict::Broken << QByteArray();
        // Two bytes that bare deflate would read as an empty last block.
        QTest::newRow("gzip that is an empty bare stream and text") << Coding::Gzip
            << QByteArray("\x03\x00", 2) + "IMPORTANT NEW CONTENT" << Verdict::Broken << QByteArray();
        QTest::newRow("gzip that is a zlib stream") << Coding::Gzip << zlib(a) << Verdict::Broken << QByteArray();
        // Under Gzip there is no falling back to bare deflate, even when the stream would unpack
        // without error.
        QTest::newRow("gzip that is a whole bare stream") << Coding::Gzip << bare(c) << Verdict::Broken << QByteArray();
        // Deflate takes both forms, since servers send either under that name.
        QTest::newRow("deflate, zlib-wrapped") << Coding::Deflate << zlib(c) << Verdict::Whole << c;
        QTest::newRow("deflate, bare") << Coding::Deflate << bare(c) << Verdict::Whole << c;
        QTest::newRow("deflate, bare, empty") << Coding::Deflate << bare("") << Verdict::Whole << QByteArray();
        QTest::newRow("deflate, zlib-wrapped, cut short") << Coding::Deflate << zlib(c).chopped(2) << Verdict::Cut
                                                          << QByteArray();
        // Bare deflate has no checksum at its end, so this cut falls in the packed data itself.
        QTest::newRow("deflate, bare, cut short") << Coding::Deflate << bare(c).chopped(10) << Verdict::Cut
                                                  << QByteArray();
        // 0x78 is the usual first byte of a zlib head, which is two bytes long, so one byte cannot
        // settle which form this is.
        QTest::newRow("deflate, one byte") << Coding::Deflate << QByteArray("\x78") << Verdict::Cut << QByteArray();
        // Unlike gzip members, zlib streams do not follow one another in one body.
        QTest::newRow("deflate, two streams") << Coding::Deflate << zlib(a) + zlib(b) << Verdict::Broken << QByteArray();
        QTest::newRow("deflate, trailing text") << Coding::Deflate << bare(a) + "x" << Verdict::Broken << QByteArray();
        QTest::newRow("deflate, damaged checksum") << Coding::Deflate << lastByteFlipped(zlib(a)) << Verdict::Broken
                                                   << QByteArray();
        QTest::newRow("deflate that is no deflate") << Coding::Deflate << QByteArray("not compressed at all")
                                                    << Verdict::Broken << QByteArray();
        QTest::newRow("identity passes as it is") << Coding::Identity << gzip(a) << Verdict::Whole << gzip(a);
        QTest::newRow("empty gzip body") << Coding::Gzip << QByteArray() << Verdict::Whole << QByteArray();
    }

    // Whole or byte by byte, the same body reads the same.
    void bodiesUnpackWholeOrFailWithTheirCause()
    {
        QFETCH(Coding, coding);
        QFETCH(QByteArray, body);
        QFETCH(Verdict, verdict);
        QFETCH(QByteArray, out);
        // Single bytes split every head and trailer across calls; sevens put the splits elsewhere.
        for (int step : {0, 1, 7}) {
            const Outcome result = decode(coding, body, step);
            QVERIFY2(result.verdict == verdict, qPrintable(QString("in pieces of %1: verdict %2")
                                                              .arg(step).arg(int(result.verdict))));
            // On failure the sink may already have taken bytes from before the fault, so the
            // output is left unchecked.
            if (verdict == Verdict::Whole)
                QCOMPARE(result.out, out);
        }
    }

    // A small body that unpacks to a great deal never comes out in pieces
    // larger than the fixed buffer, and a sink that takes no more ends it.
    void highRatiosComeThroughTheFixedBuffer_data()
    {
        QTest::addColumn<Coding>("coding");
        QTest::addColumn<QByteArray>("body");
        const QByteArray zeros(64 * 1024 * 1024, '\0');
        QTest::newRow("gzip") << Coding::Gzip << gzip(zeros);
        QTest::newRow("deflate") << Coding::Deflate << zlib(zeros);
    }

    void highRatiosComeThroughTheFixedBuffer()
    {
        QFETCH(Coding, coding);
        QFETCH(QByteArray, body);
        // 64 MiB from under 128 KiB is a ratio above 512, which proves the body is packed tightly
        // enough for this test.
        QVERIFY(body.size() < 128 * 1024);
        // Counts and checks the bytes as they pass instead of using decode(), which would store
        // all 64 MiB.
        WebBodyDecoder decoder(coding);
        qint64 total = 0, largest = 0;
        bool zeros = true;
        QVERIFY(decoder.feed(body, [&](const char* data, qint64 size) {
            total += size;
            largest = std::max(largest, size);
            zeros = zeros && std::all_of(data, data + size, [](char ch) { return ch == 0; });
            return true;
        }));
        QVERIFY(decoder.verdict() == Verdict::Whole);
        QCOMPARE(total, qint64(64 * 1024 * 1024));
        QVERIFY(zeros);
        QVERIFY(largest <= WebBodyDecoder::kPiece);

        // The sink's stop must be reported as Refused, not as Cut or Broken.
        const Outcome capped = decode(coding, body, 0, 100000);
        QVERIFY(capped.verdict == Verdict::Refused);
        QVERIFY(capped.out.size() <= 100000);
        // Once refused it takes nothing more.
        WebBodyDecoder refused(coding);
        QVERIFY(!refused.feed(body, [](const char*, qint64) { return false; }));
        // This sink would accept everything, so the false comes from the refusal the decoder
        // remembers.
        QVERIFY(!refused.feed(body, [](const char*, qint64) { return true; }));
        QVERIFY(refused.verdict() == Verdict::Refused);
    }

    void announcedLengthsAreHeldAgainstTheBytesThatCame_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<int>("verdict");
        // The announced number, given only when it was missed; -1 in every other case, even when
        // kept.
        QTest::addColumn<qint64>("length");
        QTest::newRow("none announced") << false << QByteArray() << qint64(5) << int(AnnouncedLength::Kept) << qint64(-1);
        QTest::newRow("kept") << true << QByteArray("100") << qint64(100) << int(AnnouncedLength::Kept) << qint64(-1);
        QTest::newRow("fewer came") << true << QByteArray("100") << qint64(4) << int(AnnouncedLength::Missed) << qint64(100);
        QTest::newRow("more came") << true << QByteArray("100") << qint64(104) << int(AnnouncedLength::Missed)
                                   << qint64(100);
        // Repeated headers arrive joined by a comma; equal values count as one.
        QTest::newRow("the same twice") << true << QByteArray("100, 100") << qint64(100) << int(AnnouncedLength::Kept)
                                        << qint64(-1);
        // Differing wins even though 200 bytes match one of the two.
        QTest::newRow("two lengths") << true << QByteArray("100, 200") << qint64(200)
                                     << int(AnnouncedLength::Differing) << qint64(-1);
        QTest::newRow("unreadable") << true << QByteArray("1x00") << qint64(100) << int(AnnouncedLength::Unreadable)
                                    << qint64(-1);
        QTest::newRow("negative") << true << QByteArray("-1") << qint64(0) << int(AnnouncedLength::Unreadable)
                                  << qint64(-1);
        // A received count of -1 means there is nothing to compare, so 100 stands as Kept.
        QTest::newRow("count not held against it") << true << QByteArray("100") << qint64(-1)
                                                   << int(AnnouncedLength::Kept) << qint64(-1);
    }

    void announcedLengthsAreHeldAgainstTheBytesThatCame()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, header);
        QFETCH(qint64, received);
        QFETCH(int, verdict);
        QFETCH(qint64, length);
        const AnnouncedLength announced = AnnouncedLength::of(present, header, received);
        QCOMPARE(int(announced.verdict), verdict);
        QCOMPARE(announced.length, length);
    }
};

// Runs without a GUI application, so no display is needed. The moc include below is required
// because the Q_OBJECT class lives in a .cpp.
QTEST_GUILESS_MAIN(WebBodyCodecTest)
#include "web_body_codec_test.moc"
