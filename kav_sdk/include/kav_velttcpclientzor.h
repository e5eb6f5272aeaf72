#ifndef KAV_VELTTCPCLIENTZOR_H
#define KAV_VELTTCPCLIENTZOR_H

#include <cstdint>
#include <deque>
#include <string>

#include "kav_osfile.h"
#include "kav_osmutex.h"
#include "kav_osthread.h"
#include "kav_veltframe.h"
#include "kav_velttcpclient.h"

namespace kav {

// The requests a ZOR server understands. Every operation builds one frame
// (or, for the two configuration transfers, starts a machine that sends its
// own), queues it on the command connection and returns at once: 0 once
// queued, otherwise the code of the error it reported. Answers arrive later
// on the monitor connection, recognised by their command alone.
class kavIZorCommands {
public:
    virtual ~kavIZorCommands() {}

    virtual int QueryFrame(kavVeltFrame* frame) = 0;
    virtual int QueryParametersUID() = 0;
    virtual int QueryParameterValue(unsigned int uid) = 0;
    virtual int QueryParameterConfiguration(unsigned int uid) = 0;
    virtual int QueryParameterSettings(unsigned int uid) = 0;
    virtual int QueryParameterUIConfiguration(unsigned int uid) = 0;
    virtual int QueryParameterCustomData(unsigned int uid) = 0;
    virtual int QueryParameterReady(unsigned int uid) = 0;
    // The spelling is the one callers have always used.
    virtual int QueryServserSerial() = 0;
    virtual int QueryClientLevel() = 0;
    virtual int QueryDbMd5() = 0;
    virtual int QueryDbMaxSize() = 0;
    virtual int QueryUserUI(const std::string& key) = 0;
    virtual int QuerySendUserUI(const std::string& key, const std::string& data) = 0;
    virtual int QueryDbChange(const std::string& md5, const std::string& file) = 0;
    virtual int QueryClientsCount() = 0;
    virtual int QuerySystemTimeStamp() = 0;
    virtual int QueryServerVersion() = 0;
    virtual int QueryFolderCreate(const std::string& path) = 0;
    virtual int QueryFolderDelete(const std::string& path) = 0;
    virtual int QueryFileCreate(const std::string& path) = 0;
    virtual int QueryFileDelete(const std::string& path) = 0;
    virtual int QueryFileMd5(const std::string& path) = 0;
    virtual int QueryFileAppendData(const std::string& serverFile, const std::string& localFile,
                                    int offset, int length) = 0;
    virtual int QueryDownloadConfiguration(const std::string& localFile, const std::string& md5) = 0;
    virtual int QueryUploadConfiguration(const std::string& localFile, unsigned chunkSize) = 0;
    virtual int QueryExecuteCommandLine(const std::string& commandLine) = 0;
    virtual int QueryEnableRawBusMessage() = 0;
    virtual int QueryEnableLogClients() = 0;
    virtual int QueryProjectJson() = 0;
    virtual int SendEnableRawBusMessage(bool enable) = 0;
    virtual int SendEnableLogClients(bool enable) = 0;
    virtual int SendBroadcastMessage(const std::string& text, const int& level) = 0;
    virtual int SendBroadcastData(const std::string& data) = 0;
    virtual int SendFrame(kavVeltFrame* frame) = 0;
    virtual int SendParameterValueAsByte(unsigned int uid, unsigned char value, bool physical) = 0;
    virtual int SendParameterValueAsFloat(unsigned int uid, float value, bool physical) = 0;
    virtual int SendParameterValueAsUint(unsigned int uid, unsigned int value, bool physical) = 0;
    virtual int SendParameterValueAsString(unsigned int uid, const std::string& value,
                                           bool physical) = 0;
    virtual int SendParameterValueAsArray(unsigned int uid, const char* data, unsigned length,
                                          bool physical) = 0;
    virtual int SendVorplexFrame(const char* data, unsigned length, bool physical) = 0;
};

// The client of a ZOR server: a monitor connection that receives everything
// the server sends and a command connection that carries every request,
// started and stopped as one link, related on the server once both are logged
// in, kept alive by a heartbeat thread that restarts both after a long
// silence. Received frames go to a running configuration transfer or to the
// application's frame callback.
//
// The relation that pairs the two connections is the first frame of the
// command connection after every start: a request made before it (while
// the connections log in, or the moment IsConnected turns true) waits and
// follows it, in order. A stop drops the requests that have not left.
//
// Start and Stop are called from one owner thread that is none of the
// client's own (never from inside a callback). Requests may come from any
// thread, also at the same time. Callbacks run on the connections' threads.
class kavVeltTcpClientZor : public kavIZorCommands {
public:
    // Command codes of the server's vocabulary. Any other command value is a
    // parameter UID.
    enum Command : uint32_t {
        CmdLoginMonitor = 1000001,
        CmdLoginCommand = 1000002,
        CmdRelation = 1000003,
        CmdParametersUID = 1010001,
        CmdParameterConfiguration = 1010002,
        CmdSystemReload = 1010003,
        CmdParameterUIConfiguration = 1010004,
        CmdUserUI = 1010005,
        CmdDownloadConfiguration = 1010006,
        CmdDbMd5 = 1010007,
        CmdDbMaxSize = 1010008,
        CmdClientLevel = 1010009,
        CmdFolderDelete = 1010010,
        CmdFolderCreate = 1010011,
        CmdFileDelete = 1010012,
        CmdFileCreate = 1010013,
        CmdFileAppendData = 1010014,
        CmdFileMd5 = 1010015,
        CmdDbChange = 1010016,
        CmdServerSerial = 1010017,
        CmdParameterReady = 1010018,
        CmdClientsCount = 1010019,
        CmdNewClientConnected = 1010020,
        CmdSystemTimeStamp = 1010021,
        CmdVeltMessage = 1010022,
        CmdParameterSettings = 1010023,
        CmdExecuteCommandLine = 1010024,
        CmdBroadcastData = 1010025,
        CmdFileSize = 1010026,
        CmdFileData = 1010027,
        CmdServerVersion = 1010028,
        CmdParameterCustomData = 1010029,
        CmdVeltRawBusMessage = 1010030,
        CmdRuntimeChange = 1010031,
        CmdVorplexFrame = 1010033,
        CmdProjectJson = 1010034,
        CmdVeltLogClients = 1010035
    };

    static const unsigned short kDefaultPort = 18000;
    static const uint32_t kDefaultHeartBeatTimeOut = 5000;
    static const uint32_t kDefaultHeartBeatPeriod = 5000;
    static const uint32_t kDefaultUploadChunkSize = 0x80000;
    // Name of the server-side file an upload is written to before it
    // replaces the database.
    static const char* const kUploadTemporaryFile;

    // Progress of a configuration download, lent to the download callback.
    class DownloadConfiguration {
    public:
        DownloadConfiguration();
        void Reset();

        bool IsEnd() const { return !m_bRunning; }
        unsigned GetServerBytes() const { return m_uiServerBytes; }
        unsigned GetReceivedBytes() const { return m_uiReceivedBytes; }
        float GetPercentage() const { return m_fPercentage; }
        int GetError() const { return m_iError; }
        std::string GetInfo() const { return m_strInfo; }
        std::string GetClientFile() const { return m_strClientFile; }
        std::string GetClientMd5File() const { return m_strClientMd5; }
        std::string GetServerMd5File() const { return m_strServerMd5; }

    private:
        friend class kavVeltTcpClientZor;

        bool m_bRunning;
        uint32_t m_uiServerBytes;
        uint32_t m_uiReceivedBytes;
        float m_fPercentage;
        int m_iError;
        std::string m_strInfo;
        std::string m_strClientFile;
        std::string m_strClientMd5;
        std::string m_strServerMd5;
        // The server has begun to answer this download (its MD5 answer
        // came): download answers from then on are its own, those before
        // were made for an earlier download.
        bool m_bServerAnswered;
    };

    // Progress of a configuration upload, lent to the upload callback.
    class UploadConfiguration {
    public:
        UploadConfiguration();
        void Reset();

        bool IsEnd() const { return !m_bRunning; }
        unsigned GetSentBytes() const { return m_uiSentBytes; }
        float GetPercentage() const { return m_fPercentage; }
        int GetError() const { return m_iError; }
        std::string GetInfo() const { return m_strInfo; }
        unsigned GetClientBytes() const { return m_uiClientBytes; }
        std::string GetClientFile() const { return m_strClientFile; }
        std::string GetClientMd5File() const { return m_strClientMd5; }
        std::string GetServerMd5File() const { return m_strServerMd5; }
        // File bytes for the next append request: 0 once the server has
        // written them all.
        unsigned GetNextChunkSize() const;

    private:
        friend class kavVeltTcpClientZor;

        bool m_bRunning;
        uint32_t m_uiChunkSize;
        uint32_t m_uiSentBytes;
        float m_fPercentage;
        int m_iError;
        std::string m_strInfo;
        uint32_t m_uiServerMaxSize;
        uint32_t m_uiClientBytes;
        std::string m_strClientFile;
        std::string m_strServerTempFile;
        std::string m_strClientMd5;
        std::string m_strServerMd5;
        // Bytes asked for by the append request in flight: the server cannot
        // have written more.
        uint32_t m_uiRequestedBytes;
        // Command of the answer the upload waits for next. The upload has
        // one request outstanding at a time (or the MD5 and maximum-size
        // pair, answered in that order), so an answer of another of its
        // commands is not its own.
        uint32_t m_uiAwaitedAnswer;
    };

    typedef void (*OnReadyCallback)(void* context);
    typedef void (*OnConnectionCallback)(void* context, const kavVeltTcpClient* connection,
                                         int socketState, int connectionState);
    typedef void (*OnFrameCallback)(void* context, const kavIVeltFrame* frame);
    typedef void (*OnDownloadConfigurationCallback)(void* context,
                                                    const DownloadConfiguration* record);
    typedef void (*OnUploadConfigurationCallback)(void* context,
                                                  const UploadConfiguration* record);

    kavVeltTcpClientZor();
    ~kavVeltTcpClientZor() override;

    kavVeltTcpClientZor(const kavVeltTcpClientZor&) = delete;
    kavVeltTcpClientZor& operator=(const kavVeltTcpClientZor&) = delete;

    // Once, before Start. Any callback may be null.
    void SetCallbacks(void* context, OnReadyCallback onReady, OnConnectionCallback onConnection,
                      OnFrameCallback onFrame, OnDownloadConfigurationCallback onDownload,
                      OnUploadConfigurationCallback onUpload);

    // Stops whatever runs, then starts both connections and the heartbeat in
    // the background; success is announced later by the ready callback.
    int Start(const std::string& address, unsigned short port, const std::string& user,
              const std::string& password);
    // Returns once every thread of the client has ended.
    int Stop();
    bool IsConnected();

    // The link is restarted after more than twice this silence on the
    // monitor connection.
    unsigned GetHeartBeatTimeOut() const;
    void SetHeartBeatTimeOut(unsigned milliseconds);
    // How often the heartbeat queries the server's time stamp and checks the
    // silence; takes effect at the next cycle.
    unsigned GetHeartBeatPeriod() const;
    void SetHeartBeatPeriod(unsigned milliseconds);
    // Milliseconds since the last frame arrived on the monitor connection,
    // or since the heartbeat's latest restart when that is later: the
    // silence the heartbeat weighs against twice the time-out. 0 when no
    // frame has come since the last Stop.
    unsigned GetSilence() const;

    // The user of the last start; Stop does not clear it.
    std::string GetUserName();

    // "1010001 (ParametersUID)" for a code of the command set, the bare
    // decimal number for any other.
    static std::string CommandToString(uint32_t code);

    // kavIZorCommands
    int QueryFrame(kavVeltFrame* frame) override;
    int QueryParametersUID() override;
    int QueryParameterValue(unsigned int uid) override;
    int QueryParameterConfiguration(unsigned int uid) override;
    int QueryParameterSettings(unsigned int uid) override;
    int QueryParameterUIConfiguration(unsigned int uid) override;
    int QueryParameterCustomData(unsigned int uid) override;
    int QueryParameterReady(unsigned int uid) override;
    int QueryServserSerial() override;
    int QueryClientLevel() override;
    int QueryDbMd5() override;
    int QueryDbMaxSize() override;
    int QueryUserUI(const std::string& key) override;
    int QuerySendUserUI(const std::string& key, const std::string& data) override;
    int QueryDbChange(const std::string& md5, const std::string& file) override;
    int QueryClientsCount() override;
    int QuerySystemTimeStamp() override;
    int QueryServerVersion() override;
    int QueryFolderCreate(const std::string& path) override;
    int QueryFolderDelete(const std::string& path) override;
    int QueryFileCreate(const std::string& path) override;
    int QueryFileDelete(const std::string& path) override;
    int QueryFileMd5(const std::string& path) override;
    // The piece [offset, offset + length) of the local file, sent as far as
    // the file holds it. Server names longer than 255 bytes and negative
    // offsets or lengths are refused with code 7.
    int QueryFileAppendData(const std::string& serverFile, const std::string& localFile,
                            int offset, int length) override;
    int QueryDownloadConfiguration(const std::string& localFile, const std::string& md5) override;
    int QueryUploadConfiguration(const std::string& localFile, unsigned chunkSize) override;
    // The same upload for a caller that has taken the file's MD5 itself (32
    // hexadecimal digits, either case), on a thread of its own: the file is
    // only opened and measured here, never read. A digest of any other form
    // is refused with code 7 and starts nothing.
    int QueryUploadConfigurationWithMd5(const std::string& localFile, unsigned chunkSize,
                                        const std::string& md5);
    int QueryExecuteCommandLine(const std::string& commandLine) override;
    int QueryEnableRawBusMessage() override;
    int QueryEnableLogClients() override;
    int QueryProjectJson() override;
    int SendEnableRawBusMessage(bool enable) override;
    int SendEnableLogClients(bool enable) override;
    int SendBroadcastMessage(const std::string& text, const int& level) override;
    int SendBroadcastData(const std::string& data) override;
    int SendFrame(kavVeltFrame* frame) override;
    int SendParameterValueAsByte(unsigned int uid, unsigned char value, bool physical) override;
    int SendParameterValueAsFloat(unsigned int uid, float value, bool physical) override;
    int SendParameterValueAsUint(unsigned int uid, unsigned int value, bool physical) override;
    int SendParameterValueAsString(unsigned int uid, const std::string& value,
                                   bool physical) override;
    int SendParameterValueAsArray(unsigned int uid, const char* data, unsigned length,
                                  bool physical) override;
    int SendVorplexFrame(const char* data, unsigned length, bool physical) override;

    // Event operations: each runs first, then the callback of the same event.
    virtual void OnReady();
    virtual void OnConnection(const kavVeltTcpClient* connection, int socketState,
                              int connectionState);
    virtual void OnFrame(const kavIVeltFrame* frame);
    virtual void OnDownloadConfiguration(const DownloadConfiguration* record);
    virtual void OnUploadConfiguration(const UploadConfiguration* record);

    // One step of each transfer machine for a frame of the monitor
    // connection: true when the transfer has ended; *changed true when the
    // frame's command is one the machine knows. Each takes the transfer lock;
    // the routing holds it across the step and the notification.
    bool update_download_configuration(const kavIVeltFrame* frame, bool* changed);
    bool update_upload_configuration(const kavIVeltFrame* frame, bool* changed);

protected:
    // Hands a built request to the command connection, which owns it from
    // then on. The one door every request leaves by.
    virtual int queue_frame(kavVeltFrame* frame);

    // Handlers registered with the two connections; the context is the
    // client.
    static void monitor_OnReady(void* context, const kavVeltTcpClient* connection);
    static void monitor_OnConnection(void* context, const kavVeltTcpClient* connection,
                                     int socketState, int connectionState);
    static void monitor_OnAuthentication(void* context, const kavVeltTcpClient* connection,
                                         int code, const std::string& message);
    static void monitor_OnFrame(void* context, const kavVeltTcpClient* connection,
                                const kavIVeltFrame* frame);
    static void command_OnReady(void* context, const kavVeltTcpClient* connection);
    static void command_OnConnection(void* context, const kavVeltTcpClient* connection,
                                     int socketState, int connectionState);
    static void command_OnAuthentication(void* context, const kavVeltTcpClient* connection,
                                         int code, const std::string& message);

private:
    // Sets the pace of both connections and the ready hook
    // (kav_velttcpclientzor_p.h).
    friend class kavVeltTcpClientZorAccess;

    int start();
    int stop();
    int set_relations();
    void drop_held_requests();
    void on_connection_ready(const char* handler);
    // Ends a running download or upload with an error, the reason in its
    // record, and gives it its last notification (IsEnd true).
    void end_transfers(const std::string& why);
    void route_frame(const kavIVeltFrame* frame);
    static void thread_heart_beat(kavIOsThread* thread, void* userData);

    // Build and queue one request frame; a frame that cannot be made is
    // reported under the name of the request operation given.
    int queue_uchar(const char* function, uint32_t command, unsigned scope, unsigned char value);
    int queue_text(const char* function, uint32_t command, unsigned scope, const std::string& text);
    int queue_uint(const char* function, uint32_t command, unsigned scope, unsigned int value);
    int queue_data(const char* function, uint32_t command, unsigned scope, const void* data,
                   unsigned length);
    void end_upload(int error, const std::string& info, bool reportIt, int line);
    void end_download(int error, const std::string& info, bool reportIt, int line);
    void download_end_status(unsigned char status);
    // A download answer that belongs to no running download: one the server
    // still sends for a download that has ended here.
    bool is_stale_download_answer(const kavIVeltFrame* frame);
    // An answer of an upload command that the running upload does not wait
    // for: one the server still sends for an upload that has ended here.
    bool is_stale_upload_answer(const kavIVeltFrame* frame) const;
    bool upload_append_next(int line);
    // Starts an upload whose MD5 is `md5`, or the file's own when null;
    // refusals are reported under `function`.
    int start_upload(const std::string& localFile, unsigned chunkSize, const std::string* md5,
                     const char* function);

    std::string m_address;
    unsigned short m_port;
    std::string m_user;
    std::string m_password;
    kavVeltTcpClient m_monitor;
    kavVeltTcpClient m_command;
    kavOsThread m_threadHeartBeat;
    uint32_t m_lastReceiveTick;
    // A frame has arrived since the last Stop (the tick alone cannot say so:
    // 0 is a tick like any other).
    bool m_bReceived;
    uint32_t m_heartBeatTimeOut;
    uint32_t m_heartBeatPeriod;
    // The pair has been reported ready since the last start of the
    // connections.
    bool m_bReadyReported;
    // The relation of the current start is on the command connection's
    // queue; until then requests wait in m_heldRequests, oldest first.
    bool m_bRelationQueued;
    std::deque<kavVeltFrame*> m_heldRequests;
    // Run on a connection's worker as it announces that it is ready, before
    // the pair is looked at (kav_velttcpclientzor_p.h); null outside tests.
    void (*m_readyHook)(void* context);
    void* m_readyHookContext;
    void* m_pUserData;
    OnReadyCallback m_onReadyCallback;
    OnConnectionCallback m_onConnectionCallback;
    OnFrameCallback m_onFrameCallback;
    OnDownloadConfigurationCallback m_onDownloadConfigurationCallback;
    OnUploadConfigurationCallback m_onUploadConfigurationCallback;
    DownloadConfiguration m_downloadConfiguration;
    // The running download's temporary file, open from the length answer to
    // the end, so each piece costs one write and no open or close.
    kavOsFile m_downloadFile;
    // The answers of an ended download have been traced as dropped; cleared
    // when the next download begins, so each leftover stream is traced once.
    bool m_bStaleDownloadTraced;
    UploadConfiguration m_uploadConfiguration;
    // The same for the answers of an ended upload; cleared when the next
    // upload takes its first answer.
    bool m_bStaleUploadTraced;
    // Guards the receive tick, the heartbeat's values, the ready report, the
    // relation flag and the held requests.
    mutable kavOsMutex m_mutex;
    // Guards both transfer records: their starts (caller's thread), their
    // steps and notifications (receive thread) and their reset by a stop
    // (caller's or heartbeat thread).
    mutable kavOsMutex m_transferMutex;
};

} // namespace kav

#endif
