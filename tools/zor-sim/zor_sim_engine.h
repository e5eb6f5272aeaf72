// What the simulated ZOR server answers: one request frame in, the frames to
// send back out. No sockets here, so every answer can be checked directly.
#ifndef ZOR_SIM_ENGINE_H
#define ZOR_SIM_ENGINE_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kav_veltframe.h"
#include "zor_sim_digests.h"
#include "zor_sim_files.h"

namespace zorsim {

enum Command : uint32_t {
    kCmdLoginMonitor = 1000001,
    kCmdLoginCommand = 1000002,
    kCmdRelation = 1000003,
    kCmdParametersUID = 1010001,
    kCmdParameterConfiguration = 1010002,
    kCmdSystemReload = 1010003,
    kCmdParameterUIConfiguration = 1010004,
    kCmdUserUI = 1010005,
    kCmdDownloadConfiguration = 1010006,
    kCmdDbMd5 = 1010007,
    kCmdDbMaxSize = 1010008,
    kCmdClientLevel = 1010009,
    kCmdFolderDelete = 1010010,
    kCmdFolderCreate = 1010011,
    kCmdFileDelete = 1010012,
    kCmdFileCreate = 1010013,
    kCmdFileAppendData = 1010014,
    kCmdFileMd5 = 1010015,
    kCmdDbChange = 1010016,
    kCmdServerSerial = 1010017,
    kCmdParameterReady = 1010018,
    kCmdClientsCount = 1010019,
    kCmdNewClientConnected = 1010020,
    kCmdSystemTimeStamp = 1010021,
    kCmdVeltMessage = 1010022,
    kCmdParameterSettings = 1010023,
    kCmdExecuteCommandLine = 1010024,
    kCmdBroadcastData = 1010025,
    kCmdFileSize = 1010026,
    kCmdFileData = 1010027,
    kCmdServerVersion = 1010028,
    kCmdParameterCustomData = 1010029,
    kCmdVeltRawBusMessage = 1010030,
    kCmdRuntimeChange = 1010031,
    kCmdVorplexFrame = 1010033,
    kCmdProjectJson = 1010034,
    kCmdVeltLogClients = 1010035
};

enum Scope : unsigned { kScopeRead = 0, kScopeWrite = 1, kScopeResponse = 2, kScopePhysical = 3 };

// End status of a configuration download.
enum DownloadStatus : unsigned char {
    kDownloadDone = 0,
    kDownloadInSync = 1,
    kDownloadNoResources = 2,
    kDownloadReadError = 3
};

// Ways to answer wrongly, for tests of the client's checks.
struct Faults {
    bool wrongScope = false;    // answers carry scope Write instead of Response
    bool nonJson = false;       // every JSON answer becomes a text that is not JSON
    bool md5Mismatch = false;   // database and file MD5 answers name another digest
    bool partialWrite = false;  // appends store, and report, only half of the bytes
    bool upperCaseMd5 = false;  // database and file MD5 answers in upper-case hex
};

// One server parameter: its UID, a name for its configuration text, and its
// current value kept as a frame (value type and bytes exactly as they travel).
struct Parameter {
    uint32_t uid = 0;
    std::string name;
    kav::kavVeltFrame value;
};

// Parses "UID:TYPE:VALUE" or "UID:TYPE:VALUE:NAME" with TYPE one of uchar,
// uint, ulong, float, text. False for anything else (a UID of 0, one above
// 20 bits or one that is a command code, a value out of the type's range).
bool ParseParameter(const std::string& text, Parameter* parameter);

struct EngineConfig {
    std::string root;                       // must exist
    std::string databaseName = "configuration.db";
    std::string serial = "ZOR-SIM-0001";
    std::string version = "1.0.0-sim";
    std::string projectJson = "{}";
    uint32_t databaseMaxSize = 64u * 1024u * 1024u;
    uint32_t downloadPieceSize = 256u * 1024u;
    std::vector<Parameter> parameters;
    // A command line that is recorded and never answered, as a line that
    // takes down what would answer it; empty: every line is answered.
    std::string unansweredCommandLine;
    // Command-line answers name their line in "info", so that a client's
    // answers can be told apart.
    bool commandLineInAnswer = false;
    // Command-line answers carry the line in "cmd"; false: as servers that
    // leave it out.
    bool commandLineCmd = true;
    // A command line that is answered as one that failed on the server
    // ("err" 1); empty: every line succeeds.
    std::string failingCommandLine;
};

// The text of a request; empty unless its value is a text.
std::string RequestText(const kav::kavIVeltFrame& request);

// Where an answer goes.
enum Target {
    kToRequester,   // the monitor connection related to the requesting client
    kToEveryone     // every monitor connection
};

struct Reply {
    Target target;
    kav::kavVeltFrame frame;
};

// Takes each answer as soon as it is made; false asks the engine to make no
// more answers to this request.
using ReplySink = std::function<bool(Reply&&)>;

// What the transport knows about the requesting client.
struct RequestContext {
    int level = 0;
    uint32_t clientsCount = 0;
};

class Engine {
public:
    explicit Engine(const EngineConfig& config);

    // Creates an empty database in the root unless one is there; false when
    // the root cannot be written.
    bool Open();

    // Hands the answers to `request` (none for unknown commands) to `sink`
    // one by one, as they are made: a download's pieces go out while the
    // rest of the file is still being read. Safe to call from several
    // threads at once.
    void Handle(const kav::kavIVeltFrame& request, const RequestContext& context,
                const ReplySink& sink);
    // The same, collecting the answers in *out.
    void Handle(const kav::kavIVeltFrame& request, const RequestContext& context,
                std::vector<Reply>* out);

    void SetFaults(const Faults& faults);
    Faults GetFaults() const;

    std::vector<std::string> GetCommandLines() const;
    bool GetParameter(uint32_t uid, kav::kavVeltFrame* value) const;
    std::string GetUserUI(const std::string& key) const;
    std::string GetDatabasePath() const;
    const Sandbox& GetSandbox() const { return m_sandbox; }

    static bool IsCommand(uint32_t code);

private:
    void answer_parameter_text(const kav::kavIVeltFrame& request, const char* member,
                               const ReplySink& out);
    void answer_user_ui(const kav::kavIVeltFrame& request, const ReplySink& out);
    void answer_download(const kav::kavIVeltFrame& request, const ReplySink& out);
    void answer_append(const kav::kavIVeltFrame& request, const ReplySink& out);
    void answer_db_change(const kav::kavIVeltFrame& request, const ReplySink& out);
    void answer_parameter(const kav::kavIVeltFrame& request, const ReplySink& out);

    kav::kavVeltFrame response(uint32_t command) const;
    void reply(kav::kavVeltFrame frame, const ReplySink& out) const;
    void reply_text(uint32_t command, const std::string& text, const ReplySink& out) const;
    void reply_json(uint32_t command, const std::string& json, const ReplySink& out) const;
    std::string md5_answer(std::string md5) const;

    EngineConfig m_config;
    Sandbox m_sandbox;
    DigestCache m_digests;
    Faults m_faults;
    std::map<uint32_t, Parameter> m_parameters;
    std::map<std::string, std::string> m_userUI;
    std::vector<std::string> m_commandLines;
    bool m_rawBusMessages = false;
    bool m_logClients = false;
    mutable std::mutex m_mutex;
};

} // namespace zorsim

#endif
