// A ZOR client for tests that keeps the requests it would send and takes
// received frames straight from the test, plus an encoder of expected wire
// images that does not use the kit's frame class.
#ifndef KAV_TEST_ZOR_CLIENT_PROBE_H
#define KAV_TEST_ZOR_CLIENT_PROBE_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kav_velttcpclientzor.h"

namespace kavtest {

using Bytes = std::vector<unsigned char>;

// "70 20 4d 00" -> bytes.
inline Bytes Hex(const std::string& text)
{
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte)
        out.push_back(static_cast<unsigned char>(std::stoul(byte, nullptr, 16)));
    return out;
}

inline std::string ToHex(const Bytes& bytes)
{
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0)
            out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline void PutLe32(Bytes* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The wire image of a frame: header word, value or payload length, check
// byte (XOR of the first eight bytes), payload.
inline Bytes Wire(unsigned scope, unsigned type, uint32_t command, uint32_t value,
                  const Bytes& payload = Bytes())
{
    Bytes out;
    PutLe32(&out, (scope & 0xF) | ((type & 0xFF) << 4) | ((command & 0xFFFFF) << 12));
    PutLe32(&out, payload.empty() ? value : static_cast<uint32_t>(payload.size()));
    unsigned char check = 0;
    for (unsigned char b : out)
        check ^= b;
    out.push_back(check);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline Bytes WireText(unsigned scope, uint32_t command, const std::string& text)
{
    Bytes payload(text.begin(), text.end());
    payload.push_back(0);
    return Wire(scope, 12, command, 0, payload);
}

inline Bytes WireData(unsigned scope, uint32_t command, const Bytes& data)
{
    return Wire(scope, 13, command, 0, data);
}

// Frames a test feeds in, built with the kit's setters.
inline kav::kavVeltFrame Answer(uint32_t command, const std::string& text, unsigned scope = 2)
{
    kav::kavVeltFrame frame;
    frame.SetAsString(text);
    frame.SetScope(scope);
    frame.SetCommand(command);
    return frame;
}

inline kav::kavVeltFrame AnswerULong(uint32_t command, uint32_t value, unsigned scope = 2)
{
    kav::kavVeltFrame frame;
    frame.SetAsULong(value);
    frame.SetScope(scope);
    frame.SetCommand(command);
    return frame;
}

inline kav::kavVeltFrame AnswerUChar(uint32_t command, unsigned char value, unsigned scope = 2)
{
    kav::kavVeltFrame frame;
    frame.SetAsUChar(value);
    frame.SetScope(scope);
    frame.SetCommand(command);
    return frame;
}

inline kav::kavVeltFrame AnswerData(uint32_t command, const std::string& data, unsigned scope = 2)
{
    kav::kavVeltFrame frame;
    frame.SetAsData(data.data(), static_cast<unsigned>(data.size()));
    frame.SetScope(scope);
    frame.SetCommand(command);
    return frame;
}

inline Bytes ImageOf(const kav::kavIVeltFrame& frame)
{
    return Bytes(frame.GetBuffer(), frame.GetBuffer() + frame.GetBufferSize());
}

// Requests stay with the probe instead of going to a connection; Feed hands
// a frame to the client as its monitor connection would. Copies of the
// records are kept at every notification, and frames that reach the
// application are kept as images.
class ZorClientProbe : public kav::kavVeltTcpClientZor {
public:
    ZorClientProbe()
    {
        SetCallbacks(this, nullptr, nullptr, &ZorClientProbe::OnAppFrame,
                     &ZorClientProbe::OnAppDownload, &ZorClientProbe::OnAppUpload);
    }
    ~ZorClientProbe() override { Stop(); }

    void Feed(const kav::kavIVeltFrame& frame) { monitor_OnFrame(this, nullptr, &frame); }

    std::vector<Bytes> Sent()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sent;
    }
    // Takes the requests sent so far.
    std::vector<Bytes> TakeSent()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Bytes> sent;
        sent.swap(m_sent);
        return sent;
    }
    std::vector<Bytes> AppFrames()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_appFrames;
    }
    std::vector<DownloadConfiguration> Downloads()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_downloads;
    }
    std::vector<UploadConfiguration> Uploads()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_uploads;
    }

    // Quiet: the default traces would only clutter the test output.
    void OnFrame(const kav::kavIVeltFrame*) override {}
    void OnDownloadConfiguration(const DownloadConfiguration*) override {}
    void OnUploadConfiguration(const UploadConfiguration*) override {}

    // Run inside each download (upload) notification, on the feeding thread.
    std::function<void(const DownloadConfiguration*)> onDownload;
    std::function<void(const UploadConfiguration*)> onUpload;

protected:
    int queue_frame(kav::kavVeltFrame* frame) override
    {
        if (frame == nullptr)
            return 0;
        std::lock_guard<std::mutex> lock(m_lock);
        m_sent.push_back(ImageOf(*frame));
        delete frame;
        return 0;
    }

private:
    static void OnAppFrame(void* context, const kav::kavIVeltFrame* frame)
    {
        ZorClientProbe* self = static_cast<ZorClientProbe*>(context);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_appFrames.push_back(ImageOf(*frame));
    }
    static void OnAppDownload(void* context, const DownloadConfiguration* record)
    {
        ZorClientProbe* self = static_cast<ZorClientProbe*>(context);
        if (self->onDownload)
            self->onDownload(record);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_downloads.push_back(*record);
    }
    static void OnAppUpload(void* context, const UploadConfiguration* record)
    {
        ZorClientProbe* self = static_cast<ZorClientProbe*>(context);
        if (self->onUpload)
            self->onUpload(record);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_uploads.push_back(*record);
    }

    std::mutex m_lock;
    std::vector<Bytes> m_sent;
    std::vector<Bytes> m_appFrames;
    std::vector<DownloadConfiguration> m_downloads;
    std::vector<UploadConfiguration> m_uploads;
};

} // namespace kavtest

#endif
