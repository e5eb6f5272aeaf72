#ifndef KAV_PROFILEMANAGER_H
#define KAV_PROFILEMANAGER_H

#include <cstdint>
#include <map>

#include "kav_string.h"

namespace kav {

// A table of named measurements in milliseconds, one value per name (the
// last one stored), read back in byte-wise name order. The most recently
// constructed manager is the process-wide instance that kavAutoProfile
// writes to; destroying any manager leaves no instance. Not locked: use it
// from one thread, or serialise access.
class kavProfileManager {
public:
    kavProfileManager();
    ~kavProfileManager();

    kavProfileManager(const kavProfileManager&) = delete;
    kavProfileManager& operator=(const kavProfileManager&) = delete;

    static kavProfileManager* GetInstance();

    void SetProfile(const kavString& name, const int& milliseconds);
    uint64_t GetProfileCount();
    // The entry at position index in name order into the outputs that are
    // not null; an index past the end reports code 8 and leaves them as
    // they are.
    void GetProfile(uint32_t index, kavString* name, int* milliseconds);
    void Clear();

private:
    std::map<kavString, int32_t> m_profiles;
};

// Measures, with the kit's millisecond tick, the time from its construction
// to its destruction and stores it in the manager under its name. Without a
// manager the measurement is reported (code 2) and lost.
class kavAutoProfile {
public:
    explicit kavAutoProfile(const kavString& name);
    ~kavAutoProfile();

    kavAutoProfile(const kavAutoProfile&) = delete;
    kavAutoProfile& operator=(const kavAutoProfile&) = delete;

private:
    kavString m_name;
    uint32_t m_start;
};

} // namespace kav

#endif
