// Private to the kit: the frame reader that both ends of a Velt connection
// use. Not public API.
//
// Both ends follow the byte stream the same way (header, check byte, a length
// judged before anything is allocated for it, then the payload), but word
// their reports each in their own way and report from their own function, so
// the reader takes the caller's texts and names.
#ifndef KAV_VELTFRAMEREADER_H
#define KAV_VELTFRAMEREADER_H

#include <cstdint>

#include "kav_ostcpsocket.h"
#include "kav_string.h"
#include "kav_veltframe.h"

namespace kav {
namespace veltread {

// Result for a header or payload that the connection refuses, beside the
// socket's -1 (error), -2 (time-out) and -3 (closed by the peer).
constexpr int kInvalidData = -4;

struct ReaderTexts {
    // Where the reports say they come from.
    const char* sourceFile;
    const char* function;
    // Code 6 when the frame cannot hold a header; null: no report (the frame
    // has already reported its allocation failure).
    const char* noHeaderBuffer;
    // Code 0: the header's check byte is wrong; the frame is returned after
    // its header, unread beyond it.
    const char* badCheckSum;
    // Code 0: the announced length is refused.
    kavString (*badLength)(const kavVeltFrame& frame);
    // With its own code: the payload announced cannot be held.
    int noPayloadBufferCode;
    const char* noPayloadBuffer;
    // Code 0: a payload that does not match its value type.
    const char* badPayload;
};

// Largest step by which a payload's buffer grows: what a peer announces
// costs memory only as its bytes arrive.
constexpr uint32_t kPayloadStep = 1024u * 1024u;

// Reads one frame from the socket into frame: the byte count read (9 for a
// header only), -1/-2/-3 as the socket failed, kInvalidData. received gets the
// count of the header's or the payload's bytes read so far (may be null). No
// payload longer than maxPayload is accepted, nor one that would make the
// frame's image overflow an int. With a wholeFrameTimeOut (ms), the frame
// must have arrived in full within that time, however the peer spreads its
// bytes (-2 otherwise); with 0 each receive has the socket's time-out only.
int ReadFrame(kavOsTcpSocket& socket, kavVeltFrame* frame, int* received, uint32_t maxPayload,
              const ReaderTexts& texts, uint32_t wholeFrameTimeOut = 0);

} // namespace veltread
} // namespace kav

#endif // KAV_VELTFRAMEREADER_H
