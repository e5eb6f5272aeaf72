// Internal to the server link; tests reach it too.
#ifndef JS_SERVERLINK_P_H
#define JS_SERVERLINK_P_H

#include <QJsonObject>

#include "kav_velttcpclientzor.h"

// Why a request ended or went unsent, when a code says all: {code: name}.
inline QJsonObject causeCode(const char* name)
{
    return QJsonObject{{"code", name}};
}

// The heartbeat that ZORConnect gives the client. The defaults are what a
// server relies on; tests shorten them to see a lost link come back.
struct HeartBeatTiming {
    // The link is restarted after more than twice this silence.
    unsigned timeOut = 120000;
    // One time-stamp query per period.
    unsigned period = kav::kavVeltTcpClientZor::kDefaultHeartBeatPeriod;
    // How often the bridge looks at the server's silence while the link is
    // up.
    unsigned silenceCheck = 1000;
};

// For every ZORConnect from now on.
void setHeartBeatTiming(const HeartBeatTiming& timing);

// Given the client just before every ZORConnect from now on starts it; null
// gives it nothing. Tests shorten the kit's own time-outs and retry pace
// through it, which the manager leaves as the kit has them.
using LinkStartHook = void (*)(kav::kavVeltTcpClientZor& client);
void setLinkStartHook(LinkStartHook hook);

// How long a request held behind another waits while that one has no
// answer (no news at all) before it ends unsent; tests shorten the wait.
const int kHoldAnswerBound = 60000;
void setHoldAnswerBound(int milliseconds);

// How long a text request (a folder or file request, the database MD5, the
// serial) waits for its answer while the link lives, and how long a page's
// command line, which may rightly run for minutes, waits for its; the
// request then ends unanswered. Tests shorten the waits.
const int kTextAnswerBound = 60000;
void setTextAnswerBound(int milliseconds);
const int kCommandLineAnswerBound = 600000;
void setCommandLineAnswerBound(int milliseconds);

#endif
