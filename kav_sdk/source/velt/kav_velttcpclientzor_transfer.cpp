// The configuration download and upload: two small machines driven by the
// server's answers on the monitor connection.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cjson/cJSON.h>

#include "kav_crypt.h"
#include "kav_error.h"
#include "kav_json.h"
#include "kav_osfile.h"
#include "kav_velttcpclientzor.h"

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\velt\\kav_velttcpclientzor";
const char* const kDownloadStep = "kav::kavVeltTcpClientZor::update_download_configuration";
const char* const kUploadStep = "kav::kavVeltTcpClientZor::update_upload_configuration";

const unsigned kScopeRead = 0;
const unsigned kScopeResponse = 2;

int report(int code, const std::string& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

std::string lower(const std::string& text)
{
    return kavString::ToLowerCopy(text);
}

// MD5 of a local file, lower-cased; false when the file cannot be read.
bool file_md5(const std::string& path, std::string* md5)
{
    try {
        kavErrorSilenceScope quiet;
        *md5 = lower(kavCrypt::GetMD5FromFile(path));
    } catch (...) {
        md5->clear();
        return false;
    }
    return md5->size() == 32;
}

// Whether `text` is an MD5 digest: 32 hexadecimal digits, in either case.
bool is_md5_text(const std::string& text)
{
    if (text.size() != 32)
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A download goes to this file beside the target and replaces the target
// only once its MD5 check has passed; any other end removes it.
std::string temporary_of(const std::string& target)
{
    return target + ".part";
}

// The commands whose answers an upload steps on.
bool is_upload_command(uint32_t command)
{
    switch (command) {
    case kavVeltTcpClientZor::CmdDbMd5:
    case kavVeltTcpClientZor::CmdDbMaxSize:
    case kavVeltTcpClientZor::CmdFileDelete:
    case kavVeltTcpClientZor::CmdFileAppendData:
    case kavVeltTcpClientZor::CmdFileMd5:
    case kavVeltTcpClientZor::CmdDbChange:
        return true;
    default:
        return false;
    }
}

void remove_quietly(const std::string& path)
{
    if (!path.empty())
        std::remove(path.c_str());
}

// The step reports the failure in its own words.
bool open_quietly(kavOsFile* file, const std::string& path, const char* mode)
{
    kavErrorSilenceScope quiet;
    return file->Open(path, mode) == 0;
}

// True when the file is closed and all its bytes were written.
bool close_quietly(kavOsFile* file)
{
    kavErrorSilenceScope quiet;
    return !file->IsOpen() || file->Close() == 0;
}

// The members of a JSON answer the machines read. Names match without
// regard to case; a member that is missing or of another type reads as 0 or
// an empty text.
struct JsonAnswer {
    int err = 0;
    int wroteBytes = 0;
    std::string info;
    std::string file;
    std::string md5;
};

int read_int(cJSON* root, const char* name)
{
    cJSON* node = cJSON_GetObjectItem(root, name);
    int value = 0;
    if (node != nullptr && (cJSON_IsNumber(node) || cJSON_IsString(node) || cJSON_IsBool(node)))
        kavJson::GetNodeValueAsInt(node, &value);
    return value;
}

std::string read_text(cJSON* root, const char* name)
{
    cJSON* node = cJSON_GetObjectItem(root, name);
    std::string value;
    if (node != nullptr && (cJSON_IsNumber(node) || cJSON_IsString(node) || cJSON_IsBool(node)))
        kavJson::GetNodeValueAsString(node, &value, 0);
    return value;
}

bool parse_answer(const std::string& text, JsonAnswer* answer)
{
    kavJson json;
    {
        kavErrorSilenceScope quiet;
        if (json.LoadFromString(text) != 0 || !cJSON_IsObject(json.GetRoot()))
            return false;
    }
    cJSON* root = json.GetRoot();
    answer->err = read_int(root, "err");
    answer->wroteBytes = read_int(root, "wrotebytes");
    answer->info = read_text(root, "info");
    answer->file = read_text(root, "file");
    answer->md5 = read_text(root, "md5");
    return true;
}

} // namespace

const char* const kavVeltTcpClientZor::kUploadTemporaryFile = ".pokayoka";

// ---- records ----

kavVeltTcpClientZor::DownloadConfiguration::DownloadConfiguration()
{
    Reset();
}

void kavVeltTcpClientZor::DownloadConfiguration::Reset()
{
    m_bRunning = false;
    m_uiServerBytes = 0;
    m_uiReceivedBytes = 0;
    m_fPercentage = 0;
    m_iError = 0;
    m_strInfo.clear();
    m_strClientFile.clear();
    m_strClientMd5.clear();
    m_strServerMd5.clear();
    m_bServerAnswered = false;
}

kavVeltTcpClientZor::UploadConfiguration::UploadConfiguration()
{
    Reset();
}

void kavVeltTcpClientZor::UploadConfiguration::Reset()
{
    m_bRunning = false;
    m_uiChunkSize = kDefaultUploadChunkSize;
    m_uiSentBytes = 0;
    m_fPercentage = 0;
    m_iError = 0;
    m_strInfo.clear();
    m_uiServerMaxSize = 0;
    m_uiClientBytes = 0;
    m_strClientFile.clear();
    m_strServerTempFile.clear();
    m_strClientMd5.clear();
    m_strServerMd5.clear();
    m_uiRequestedBytes = 0;
    m_uiAwaitedAnswer = 0;
}

unsigned kavVeltTcpClientZor::UploadConfiguration::GetNextChunkSize() const
{
    if (m_uiSentBytes >= m_uiClientBytes)
        return 0;
    return std::min(m_uiChunkSize, m_uiClientBytes - m_uiSentBytes);
}

// ---- download ----

int kavVeltTcpClientZor::QueryDownloadConfiguration(const std::string& localFile,
                                                    const std::string& md5)
{
    kavOsScopedLock lock(m_transferMutex);
    DownloadConfiguration& record = m_downloadConfiguration;
    if (record.m_bRunning)
        return report(2, "Download in precess...",
                      "kav::kavVeltTcpClientZor::QueryDownloadConfiguration", __LINE__);
    record.Reset();
    record.m_iError = 0;
    record.m_strClientFile = localFile;
    record.m_strClientMd5 = lower(md5);
    // The record is complete before the first request can be answered.
    record.m_bRunning = true;
    QueryDbMd5();
    queue_text("kav::kavVeltTcpClientZor::QueryDownloadConfiguration", CmdDownloadConfiguration,
               kScopeRead, md5);
    return 0;
}

void kavVeltTcpClientZor::end_download(int error, const std::string& info, bool reportIt,
                                       int line)
{
    // Whatever ended the download, the target keeps what it held unless the
    // finished file was moved into place already.
    close_quietly(&m_downloadFile);
    remove_quietly(temporary_of(m_downloadConfiguration.m_strClientFile));
    m_downloadConfiguration.m_iError = error;
    m_downloadConfiguration.m_strInfo = info;
    if (reportIt)
        report(error, info, kDownloadStep, line);
}

// The wire gives a download's answers no mark of the request they answer,
// and the server goes on streaming a download that has ended here (its
// file could not be written, say) until the whole file is sent. What tells
// them apart is the order: the server answers one client's requests in the
// order they were sent, and a download's first request is the MD5 query, so
// everything the server streams for an earlier download arrives before the
// first MD5 answer that follows the start. Up to that answer a length or an
// end status is a leftover (one that arrives after the command connection
// broke and a new download began on it), and a piece is one as long as no
// length answer of this download has opened its file.
bool kavVeltTcpClientZor::is_stale_download_answer(const kavIVeltFrame* frame)
{
    if (frame->GetCommand() != CmdDownloadConfiguration || frame->GetScope() != kScopeResponse)
        return false;
    if (!m_downloadConfiguration.m_bRunning)
        return true;
    switch (frame->GetValueType()) {
    case kavValue_DataBuffer:
        return !m_downloadFile.IsOpen();
    case kavValue_ULong:
    case kavValue_UChar:
        return !m_downloadConfiguration.m_bServerAnswered;
    default:
        return false;
    }
}

bool kavVeltTcpClientZor::update_download_configuration(const kavIVeltFrame* frame,
                                                        bool* changed)
{
    if (frame == nullptr)
        return false;
    const uint32_t command = frame->GetCommand();
    if (command != CmdDownloadConfiguration && command != CmdDbMd5)
        return false;
    kavOsScopedLock lock(m_transferMutex);
    // Never written to this download's file nor taken for its end.
    if (is_stale_download_answer(frame))
        return false;
    if (changed != nullptr)
        *changed = true;
    if (frame->GetScope() != kScopeResponse)
        return false;

    DownloadConfiguration& record = m_downloadConfiguration;
    if (command == CmdDbMd5) {
        record.m_strInfo = "Save Server MD5";
        record.m_strServerMd5 = lower(frame->GetAsString());
        record.m_bServerAnswered = true;
        m_bStaleDownloadTraced = false;
        return false;
    }

    switch (frame->GetValueType()) {
    case kavValue_ULong: {
        record.m_strInfo = "Get Length of file to donwload";
        close_quietly(&m_downloadFile);
        if (!open_quietly(&m_downloadFile, temporary_of(record.m_strClientFile), "wb")) {
            end_download(2, "Can not write db in " + record.m_strClientFile, true, __LINE__);
            return true;
        }
        record.m_uiServerBytes = frame->GetAsULong();
        record.m_fPercentage = 0;
        return false;
    }
    case kavValue_DataBuffer: {
        record.m_strInfo = "Donwload Data";
        const uint32_t size = frame->GetPayloadSize();
        record.m_uiReceivedBytes += size;
        const int written = m_downloadFile.Write(frame->GetPayload(), size);
        if (written < 0 || static_cast<uint32_t>(written) != size) {
            end_download(2, "Can not write all data", true, __LINE__);
            return true;
        }
        // A length answer of 0 bytes gives no meaningful fraction.
        record.m_fPercentage =
            record.m_uiServerBytes == 0
                ? 0.0f
                : static_cast<float>(record.m_uiReceivedBytes) / record.m_uiServerBytes;
        return false;
    }
    case kavValue_UChar:
        record.m_strInfo = "Donwload End";
        download_end_status(frame->GetAsUChar());
        return true;
    default:
        record.m_strInfo = "Donwload Data";
        return false;
    }
}

void kavVeltTcpClientZor::download_end_status(unsigned char status)
{
    DownloadConfiguration& record = m_downloadConfiguration;
    switch (status) {
    case 1:
        end_download(0, "Database is synced, no need to update it", false, __LINE__);
        return;
    case 2:
        end_download(2, "No resources available in the server to send configuration file", true,
                     __LINE__);
        return;
    case 3:
        end_download(3, "Error reading the server configuration file", true, __LINE__);
        return;
    case 4:
        end_download(4, "Can not finish download because server is shutdown", true, __LINE__);
        return;
    default:
        // An unknown status says nothing about the file: it is checked as a
        // finished download, so a broken file is never taken as good.
        break;
    }
    // Bytes still buffered must reach the file before it is judged.
    if (!close_quietly(&m_downloadFile)) {
        end_download(2, "Can not write all data", true, __LINE__);
        return;
    }
    std::string md5;
    const std::string temporary = temporary_of(record.m_strClientFile);
    if (!file_md5(temporary, &md5) || md5 != record.m_strServerMd5) {
        end_download(1, "Md5 do not match, you must download database again", false, __LINE__);
        return;
    }
    // rename replaces the target in one step: a reader sees the old file or
    // the new one, never a part of either.
    if (std::rename(temporary.c_str(), record.m_strClientFile.c_str()) != 0) {
        end_download(2, "Can not write db in " + record.m_strClientFile, true, __LINE__);
        return;
    }
    record.m_strClientMd5 = md5;
    record.m_strServerMd5 = md5;
    end_download(0, "Donwload End", false, __LINE__);
}

void kavVeltTcpClientZor::end_transfers(const std::string& why)
{
    // Under the transfer lock, like every step: the last notification of a
    // transfer is never mixed with a step on another thread.
    kavOsScopedLock lock(m_transferMutex);
    if (m_downloadConfiguration.m_bRunning) {
        end_download(2, "Download ended: " + why, true, __LINE__);
        m_downloadConfiguration.m_bRunning = false;
        OnDownloadConfiguration(&m_downloadConfiguration);
        if (m_onDownloadConfigurationCallback != nullptr)
            m_onDownloadConfigurationCallback(m_pUserData, &m_downloadConfiguration);
    }
    if (m_uploadConfiguration.m_bRunning) {
        end_upload(2, "Upload ended: " + why, true, __LINE__);
        m_uploadConfiguration.m_bRunning = false;
        OnUploadConfiguration(&m_uploadConfiguration);
        if (m_onUploadConfigurationCallback != nullptr)
            m_onUploadConfigurationCallback(m_pUserData, &m_uploadConfiguration);
    }
}

// ---- upload ----

int kavVeltTcpClientZor::QueryUploadConfiguration(const std::string& localFile,
                                                  unsigned chunkSize)
{
    return start_upload(localFile, chunkSize, nullptr,
                        "kav::kavVeltTcpClientZor::QueryUploadConfiguration");
}

int kavVeltTcpClientZor::QueryUploadConfigurationWithMd5(const std::string& localFile,
                                                         unsigned chunkSize, const std::string& md5)
{
    static const char* const kFunction = "kav::kavVeltTcpClientZor::QueryUploadConfigurationWithMd5";
    if (!is_md5_text(md5))
        return report(7, "The given MD5 is not 32 hexadecimal digits", kFunction, __LINE__);
    const std::string lowered = lower(md5);
    return start_upload(localFile, chunkSize, &lowered, kFunction);
}

int kavVeltTcpClientZor::start_upload(const std::string& localFile, unsigned chunkSize,
                                      const std::string* givenMd5, const char* kFunction)
{
    {
        kavOsScopedLock lock(m_transferMutex);
        if (m_uploadConfiguration.m_bRunning)
            return report(2, "Upload in precess...", kFunction, __LINE__);
    }

    // The file is measured (and digested, when no digest was given) without
    // the lock: the receive thread needs it for every frame, and a large
    // database takes a while.
    int32_t size = 0;
    std::string md5;
    bool readable;
    {
        kavErrorSilenceScope quiet;
        kavOsFile file;
        readable = file.Open(localFile, "rb") == 0 && file.Close() == 0 &&
                   kavOsFile::GetFileSize(localFile, &size) == 0;
        if (readable && givenMd5 != nullptr)
            md5 = *givenMd5;
        else if (readable)
            readable = file_md5(localFile, &md5);
    }

    kavOsScopedLock lock(m_transferMutex);
    UploadConfiguration& record = m_uploadConfiguration;
    if (record.m_bRunning)
        return report(2, "Upload in precess...", kFunction, __LINE__);
    record.Reset();
    if (!readable)
        return report(2, "Can not read file " + localFile, kFunction, __LINE__);
    record.m_iError = 0;
    record.m_uiServerMaxSize = 0;
    record.m_uiSentBytes = 0;
    record.m_uiChunkSize = chunkSize;
    record.m_fPercentage = 0;
    record.m_strClientFile = localFile;
    record.m_strServerTempFile = kUploadTemporaryFile;
    record.m_uiClientBytes = static_cast<uint32_t>(size);
    record.m_strClientMd5 = md5;
    record.m_uiAwaitedAnswer = CmdFileDelete;
    record.m_bRunning = true;
    const int result = QueryFileDelete(record.m_strServerTempFile);
    if (result != 0)
        record.m_bRunning = false;
    return result;
}

void kavVeltTcpClientZor::end_upload(int error, const std::string& info, bool reportIt, int line)
{
    m_uploadConfiguration.m_iError = error;
    m_uploadConfiguration.m_strInfo = info;
    if (reportIt)
        report(error, info, kUploadStep, line);
}

// Asks for the next piece. False when the upload has ended here: nothing is
// left to ask for (an empty file, a zero chunk size) or the piece cannot be
// read, either of which would otherwise leave the upload waiting for an
// answer that never comes.
bool kavVeltTcpClientZor::upload_append_next(int line)
{
    UploadConfiguration& record = m_uploadConfiguration;
    const unsigned next = record.GetNextChunkSize();
    if (next == 0) {
        end_upload(2,
                   record.m_uiClientBytes == 0 ? "Configuration file is empty"
                                               : "Upload chunk size is 0",
                   true, line);
        return false;
    }
    record.m_uiRequestedBytes = next;
    record.m_uiAwaitedAnswer = CmdFileAppendData;
    const int result = QueryFileAppendData(record.m_strServerTempFile, record.m_strClientFile,
                                           static_cast<int>(record.m_uiSentBytes),
                                           static_cast<int>(next));
    if (result != 0) {
        // QueryFileAppendData has reported the cause.
        end_upload(result, "Can not read file " + record.m_strClientFile, false, line);
        return false;
    }
    return true;
}

// As for downloads, the wire marks no answer with the request it answers, and
// a server that has been asked goes on answering after the upload has ended
// here (the command connection broke, say). The server answers in the order
// of the requests and the upload asks one step at a time, so while it runs
// an upload answer of any other command than the one its step waits for was
// asked for by an earlier upload (or, for the database MD5, by a download
// running beside it). An earlier upload's delete answer cannot
// be told from the new upload's own; taken for it, the new upload's own
// comes while it waits for the database MD5 and is dropped, and each later
// answer still meets its own step. With no upload running these commands
// answer the application's own requests too, so they are not judged here.
bool kavVeltTcpClientZor::is_stale_upload_answer(const kavIVeltFrame* frame) const
{
    if (!m_uploadConfiguration.m_bRunning || frame->GetScope() != kScopeResponse)
        return false;
    return is_upload_command(frame->GetCommand()) &&
           frame->GetCommand() != m_uploadConfiguration.m_uiAwaitedAnswer;
}

bool kavVeltTcpClientZor::update_upload_configuration(const kavIVeltFrame* frame, bool* changed)
{
    if (frame == nullptr)
        return false;
    const uint32_t command = frame->GetCommand();
    if (!is_upload_command(command))
        return false;
    kavOsScopedLock lock(m_transferMutex);
    // Never taken for a step of this upload.
    if (is_stale_upload_answer(frame))
        return false;
    if (changed != nullptr)
        *changed = true;
    if (frame->GetScope() != kScopeResponse)
        return false;

    UploadConfiguration& record = m_uploadConfiguration;
    const std::string text = frame->GetAsString();
    JsonAnswer answer;

    switch (command) {
    case CmdFileDelete:
        // The first answer of this upload: what is dropped from now on is
        // another stream of leftovers.
        m_bStaleUploadTraced = false;
        record.m_strInfo = "Delete Temporary Server File";
        if (!parse_answer(text, &answer)) {
            end_upload(2, "Can not load setting data from " + text, true, __LINE__);
            return true;
        }
        if (answer.file != record.m_strServerTempFile) {
            end_upload(2, "Can not free temporary server resources file", true, __LINE__);
            return true;
        }
        // Whatever "err" says: a temporary file that did not exist is fine.
        record.m_uiAwaitedAnswer = CmdDbMd5;
        QueryDbMd5();
        QueryDbMaxSize();
        return false;

    case CmdDbMd5:
        record.m_strInfo = "Check Client - Server MD5 ... ";
        record.m_strServerMd5 = lower(text);
        if (record.m_strServerMd5 == record.m_strClientMd5) {
            record.m_strInfo += "Same, upload not necessary";
            record.m_iError = 0;
            return true;
        }
        record.m_strInfo += "Upload configuration";
        record.m_uiAwaitedAnswer = CmdDbMaxSize;
        return false;

    case CmdDbMaxSize:
        record.m_strInfo = "Save Server Max Db Size";
        record.m_uiServerMaxSize = frame->GetAsULong();
        if (record.m_uiClientBytes > record.m_uiServerMaxSize) {
            end_upload(2, "Configuration file is too big", true, __LINE__);
            return true;
        }
        return !upload_append_next(__LINE__);

    case CmdFileAppendData: {
        record.m_strInfo = "Upload Data";
        if (frame->GetValueType() != kavValue_CharString)
            return false;
        if (!parse_answer(text, &answer)) {
            end_upload(2, "Can not load setting data from " + text, true, __LINE__);
            return true;
        }
        if (answer.file != record.m_strServerTempFile)
            return false;
        // A count outside what was asked for would move the offset backwards
        // or past bytes the server never got.
        const bool countValid = answer.wroteBytes >= 0 &&
                                static_cast<uint32_t>(answer.wroteBytes) <= record.m_uiRequestedBytes;
        if (countValid) {
            record.m_uiSentBytes += static_cast<uint32_t>(answer.wroteBytes);
            record.m_uiRequestedBytes = 0;
            record.m_fPercentage =
                record.m_uiClientBytes == 0
                    ? 0.0f
                    : static_cast<float>(record.m_uiSentBytes) / record.m_uiClientBytes;
        }
        if (answer.err != 0) {
            end_upload(answer.err, answer.info, true, __LINE__);
            return true;
        }
        if (!countValid) {
            end_upload(2, "Invalid count of written bytes", true, __LINE__);
            return true;
        }
        if (record.m_uiSentBytes < record.m_uiClientBytes)
            return !upload_append_next(__LINE__);
        record.m_uiAwaitedAnswer = CmdFileMd5;
        QueryFileMd5(record.m_strServerTempFile);
        return false;
    }

    case CmdFileMd5:
        record.m_strServerMd5 = lower(text);
        if (record.m_strServerMd5 == record.m_strClientMd5) {
            record.m_uiAwaitedAnswer = CmdDbChange;
            QueryDbChange(record.m_strServerMd5, record.m_strServerTempFile);
            return false;
        }
        end_upload(2, "MD5 do not match!", true, __LINE__);
        return true;

    case CmdDbChange:
        record.m_strInfo = "Check Change DB";
        if (!parse_answer(text, &answer)) {
            end_upload(2, "Can not load setting data from " + text, true, __LINE__);
            return true;
        }
        if (answer.file == record.m_strServerTempFile) {
            record.m_iError = answer.err;
            record.m_strInfo = answer.info;
            if (answer.md5 != record.m_strClientMd5) {
                record.m_iError = 2;
                record.m_strInfo = "MD5 of new DB differ from source client file";
            }
        }
        return true;

    default:
        return false;
    }
}

} // namespace kav
