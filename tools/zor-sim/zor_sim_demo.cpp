/*
 * Feeds the simulated server with made-up traffic from a thread of its own. After Start,
 * thread_tick calls tick once per sensor period; tick builds the frames and passes them to the
 * server under client number 0. Since that thread works on the ticker through a bare pointer, the
 * ticker and the server must both outlive it.
 */
#include "zor_sim_demo.h"

#include <cmath>

#include <cjson/cJSON.h>

#include "zor_sim.h"

namespace zorsim {

const char* const DemoTicker::kSensorName = "Outdoor temperature";

namespace {

const char* const kComponents[] = {"knx", "logic", "web"};
const char* const kMessages[] = {"Bus telegram received", "Rule evaluated", "Page served"};

} // namespace

kav::kavVeltFrame LogMessageFrame(const std::string& component, const std::string& text, int level)
{
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "paramId", component.c_str());
    cJSON_AddStringToObject(object, "msg", text.c_str());
    char* printed = cJSON_PrintUnformatted(object);
    // cJSON returns null when it can not print; the empty object then keeps the message in its
    // usual form.
    std::string json(printed ? printed : "{}");
    cJSON_free(printed);
    cJSON_Delete(object);

    kav::kavVeltFrame frame;
    frame.SetScope(kScopeWrite);
    frame.SetCommand(kCmdVeltMessage);
    frame.SetAsString("<message level=\"" + std::to_string(level) + "\"><![CDATA[" + json +
                      "]]></message>");
    return frame;
}

std::string DemoTicker::SensorParameter()
{
    return std::to_string(kSensorUid) + ":float:12.5:" + kSensorName;
}

// A logEvery of 0 becomes 1, because tick takes a remainder by it.
DemoTicker::DemoTicker(ZorSim* sim, unsigned sensorPeriod, unsigned logEvery)
    : m_sim(sim),
      m_sensorPeriod(sensorPeriod),
      m_logEvery(logEvery ? logEvery : 1),
      m_ticks(0),
      m_thread(&DemoTicker::thread_tick, this, false)
{
}

DemoTicker::~DemoTicker()
{
    Stop();
}

bool DemoTicker::Start()
{
    return m_thread.Start(0);
}

void DemoTicker::Stop()
{
    m_thread.Stop();
}

void DemoTicker::thread_tick(kav::kavIOsThread* thread, void* userData)
{
    DemoTicker* self = static_cast<DemoTicker*>(userData);
    // The wait is both the pace and the stop check.
    while (thread->WaitForStop(self->m_sensorPeriod))
        self->tick();
}

// Both go through the server's own handling of a client's request, as if a
// device had written them: every client hears them, the sensor's value is
// kept for later queries, and a silenced server sends neither.
void DemoTicker::tick()
{
    ++m_ticks;
    kav::kavVeltFrame sensor;
    sensor.SetScope(kScopeWrite);
    sensor.SetCommand(kSensorUid);
    // Swings between 9.5 and 15.5, one full wave in about 63 ticks.
    sensor.SetAsFloat(static_cast<float>(12.5 + 3.0 * std::sin(m_ticks / 10.0)));
    m_sim->OnClientCommand(0, &sensor);

    if (m_ticks % m_logEvery == 0) {
        // With m_logEvery 4, ticks 4, 8 and 12 pick entries 1, 2 and 0.
        const size_t which = (m_ticks / m_logEvery) % 3;
        kav::kavVeltFrame log = LogMessageFrame(
            kComponents[which], std::string(kMessages[which]) + " #" + std::to_string(m_ticks), 1);
        m_sim->OnClientCommand(0, &log);
    }
}

} // namespace zorsim
