// The simulated ZOR server: the kit's Velt server with a user check at the
// login and the command set answered by zorsim::Engine. It listens on
// 127.0.0.1 only. Tests start it in-process:
//
//     zorsim::Options options;          // port 0: a free port
//     options.port = 0;
//     zorsim::ZorSim sim(options);
//     ASSERT_EQ(0, sim.Start());        // returns once it listens
//     ... connect to 127.0.0.1:sim.GetPort() as options.user/options.password
//
// Without a root folder it makes a temporary one and removes it when it goes.
#ifndef ZOR_SIM_H
#define ZOR_SIM_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kav_veltservertcp.h"
#include "zor_sim_engine.h"

namespace zorsim {

struct Options {
    uint16_t port = 18000;          // 0: a free port, see GetPort
    std::string user = "admin";
    std::string password = "admin";
    std::string root;               // empty: a new temporary folder
    int level = 1;                  // level given to every admitted login
    uint32_t maxClients = 0xFFFFFFFFu;
    int timeOut = 30000;            // socket time-outs, also the login wait
    uint32_t maxPendingLogins = 64; // connections not yet logged in
    uint32_t pollPeriod = kav::kavVeltSeverTcpClient::kDefaultPollPeriod;
    unsigned listenWait = 5000;     // longest wait of Start for the listening socket
    bool verbose = false;           // print every request on the console
    EngineConfig engine;            // its root is set from `root`
};

class ZorSim : public kav::kavVeltServerTcp {
public:
    static const char* const kAddress;

    explicit ZorSim(const Options& options);
    ~ZorSim() override;

    ZorSim(const ZorSim&) = delete;
    ZorSim& operator=(const ZorSim&) = delete;

    // Makes the root and the database, starts listening and returns once the
    // listening socket is there: 0, or 2 (root not usable, port taken...).
    int Start();
    // Drops every connection and listens again on the same port: the link
    // of every client breaks and its reconnection is admitted as before.
    int DropConnections();

    const std::string& GetRoot() const { return m_root; }
    Engine& GetEngine() { return *m_engine; }

    void SetFaults(const Faults& faults) { m_engine->SetFaults(faults); }
    // A silent server still admits logins but answers no request.
    void SetSilent(bool silent) { m_answersLeft = silent ? 0 : -1; }
    // Sends this many more answer frames, then falls silent (mid-transfer
    // silence); a negative count answers without limit. The time-stamp
    // answers a client's heartbeat asks for whenever its period comes round
    // are sent without being counted, so that the count is of the answers
    // the test means; once silent, the server answers those no more either.
    void SetSilentAfter(long frames) { m_answersLeft = frames; }
    bool IsSilent() const { return m_answersLeft == 0; }
    // Answers a silent server has kept back, the heartbeat's not counted:
    // each stands for a request it has read in full.
    long Withheld() const { return m_withheld; }
    // Holds the requester's next command line equal to `line` (and, as a
    // server that answers in turn, everything that client sends after it)
    // until ReleaseCommandLine: a server slow to answer that one line.
    void HoldCommandLine(const std::string& line);
    void ReleaseCommandLine();
    // Whether a held line has arrived and waits.
    bool IsHoldingCommandLine() const;

    // Number of login frames refused so far (wrong user or password).
    unsigned GetRefusedLogins() const { return m_refusedLogins; }

    bool OnAuthentication(const kav::kavIVeltFrame* frame, std::string* user, int* level) override;
    void OnClientCommand(uint32_t handle, const kav::kavIVeltFrame* frame) override;
    void OnZombie(uint32_t handle) override;

    // Decodes a login payload (user, "|", password, each byte XORed with
    // 0xA5). False when the frame is no login frame of that form.
    static bool DecodeLogin(const kav::kavIVeltFrame* frame, std::string* user,
                            std::string* password);

private:
    bool take_answer(bool counted);
    void wait_while_held(const kav::kavIVeltFrame& frame);

    const Options m_options;   // read by the hooks' threads: never changed
    uint16_t m_port;           // where the next Start listens
    std::string m_root;
    bool m_ownsRoot;
    std::unique_ptr<Engine> m_engine;
    std::atomic<long> m_answersLeft;
    std::atomic<long> m_withheld{0};
    std::atomic<unsigned> m_refusedLogins;
    mutable std::mutex m_holdMutex;
    std::condition_variable m_holdChanged;
    std::string m_heldLine;
    bool m_holding = false;
};

} // namespace zorsim

#endif
