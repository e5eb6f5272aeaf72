// What --demo adds to the simulated server besides its parameters: a sensor
// whose value changes every second and a log message every few seconds, so
// that a live table and a log window have something to show.
#ifndef ZOR_SIM_DEMO_H
#define ZOR_SIM_DEMO_H

#include <cstdint>
#include <string>

#include "kav_osthread.h"
#include "kav_veltframe.h"

namespace zorsim {

class ZorSim;

// A server log message (command 1010022, scope Write) as servers send them:
// <message level="L"><![CDATA[{"paramId": component, "msg": text}]]></message>.
kav::kavVeltFrame LogMessageFrame(const std::string& component, const std::string& text, int level);

class DemoTicker {
public:
    static const uint32_t kSensorUid = 105;
    static const char* const kSensorName;

    // The sensor must be one of the server's parameters before it starts.
    static std::string SensorParameter();

    explicit DemoTicker(ZorSim* sim, unsigned sensorPeriod = 1000, unsigned logEvery = 4);
    ~DemoTicker();

    DemoTicker(const DemoTicker&) = delete;
    DemoTicker& operator=(const DemoTicker&) = delete;

    bool Start();
    void Stop();

private:
    static void thread_tick(kav::kavIOsThread* thread, void* userData);
    void tick();

    ZorSim* m_sim;
    unsigned m_sensorPeriod;
    unsigned m_logEvery;
    unsigned m_ticks;
    kav::kavOsThread m_thread;
};

} // namespace zorsim

#endif
