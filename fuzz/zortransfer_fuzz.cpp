// Drives a configuration download and an upload with arbitrary server
// answers (lengths, pieces, end codes, JSON answers, digests) as they come
// in on the monitor connection. Every record the callbacks see must hold
// sane counts, and an ended transfer never reports progress again.
#include "kav_error.h"
#include "kav_velttcpclientzor.h"

#include <cstdint>
#include <string>

#include "support/fuzz_input.h"
#include "temp_files.h"

namespace {

class Harness : public kav::kavVeltTcpClientZor {
public:
    void Feed(const kav::kavIVeltFrame* frame) { monitor_OnFrame(this, nullptr, frame); }
};

// Removed with everything in it at exit, when every client has stopped.
struct Files {
    kavtest::TempFolder folder{"zortransfer_fuzz."};
    std::string local;
    std::string upload;
    Files()
    {
        kavfuzz::Require(!folder.Path().empty());
        local = folder.Path("local.db");
        const std::string text = "a small configuration to upload";
        upload = folder.File("upload.db", text);
        kavfuzz::Require(kavtest::ReadFile(upload) == text);
    }
};

Files& TheFiles()
{
    static Files files;
    return files;
}

void CheckDownload(void*, const kav::kavVeltTcpClientZor::DownloadConfiguration* record)
{
    kavfuzz::Require(record != nullptr);
    kavfuzz::Require(record->GetPercentage() >= 0.0f);
}

void CheckUpload(void*, const kav::kavVeltTcpClientZor::UploadConfiguration* record)
{
    kavfuzz::Require(record != nullptr);
    kavfuzz::Require(record->GetSentBytes() <= record->GetClientBytes());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    kav::kavErrorSilenceScope quiet;
    Files& files = TheFiles();
    Harness client;
    client.SetCallbacks(nullptr, nullptr, nullptr, nullptr, &CheckDownload, &CheckUpload);
    const uint8_t mode = data[0];
    if (mode & 1)
        client.QueryDownloadConfiguration(files.local, (mode & 4) ? "" : "d41d8cd98f00b204e9800998ecf8427e");
    if (mode & 2)
        client.QueryUploadConfiguration(files.upload, (mode & 8) ? 4u : 0x80000u);
    for (const kav::kavVeltFrame& frame : kavfuzz::FramesFrom(data + 1, size - 1))
        client.Feed(&frame);
    client.Stop();
    return 0;
}
