/*
 * Stores a time in milliseconds for each name and fills the store from scope timers. A
 * kavAutoProfile notes the tick count when it is built and, when destroyed, passes the difference
 * to the manager that GetInstance returns. A manager registers itself on construction, so one must
 * exist when the timed scope ends; otherwise the time is dropped and an error is reported.
 */
#include "kav_profilemanager.h"

#include <iterator>

#include "kav_error.h"
#include "kav_time.h"

namespace kav {

namespace {

const char kSourceFile[] = "kav_sdk\\source\\kav_profilemanager";

kavProfileManager* s_instance = nullptr;

} // namespace

kavProfileManager::kavProfileManager()
{
    s_instance = this;
}

kavProfileManager::~kavProfileManager()
{
    Clear();
    s_instance = nullptr;
}

kavProfileManager* kavProfileManager::GetInstance()
{
    return s_instance;
}

void kavProfileManager::SetProfile(const kavString& name, const int& milliseconds)
{
    // Assigns rather than adds: a name timed at 5 and then at 7 holds 7.
    m_profiles[name] = milliseconds;
}

uint64_t kavProfileManager::GetProfileCount()
{
    return m_profiles.size();
}

void kavProfileManager::GetProfile(uint32_t index, kavString* name, int* milliseconds)
{
    // An invalid index is reported and leaves both outputs untouched. It has to be caught here,
    // since stepping past the end of the container is undefined.
    if (index >= m_profiles.size()) {
        kavString message("id ");
        message += kavString::FromUInt(index);
        message += " is invalid";
        kavErrorReport(kavErrorCreate(8, message, kSourceFile,
                                      "kav::kavProfileManager::GetProfile", __LINE__));
        return;
    }
    auto entry = std::next(m_profiles.begin(), index);
    if (name != nullptr)
        *name = entry->first;
    if (milliseconds != nullptr)
        *milliseconds = entry->second;
}

void kavProfileManager::Clear()
{
    m_profiles.clear();
}

kavAutoProfile::kavAutoProfile(const kavString& name)
    : m_name(name), m_start(kavGetTickCount())
{
}

kavAutoProfile::~kavAutoProfile()
{
    kavProfileManager* manager = kavProfileManager::GetInstance();
    if (manager != nullptr) {
        // Unsigned difference: right across the tick's wrap-around.
        const uint32_t elapsed = kavGetTickCount() - m_start;
        // A start of 0xFFFFFFF0 and an end of 0x10 give 0x20, that is 32 ms.
        manager->SetProfile(m_name, static_cast<int>(elapsed));
        return;
    }
    // A throwing report mode must not throw out of a destructor.
    kavErrorNoThrowScope noThrow;
    kavErrorReport(kavErrorCreate(2, kavString("kavProfileManager not valid, please create an instance"),
                                  kSourceFile, "kav::kavAutoProfile::~kavAutoProfile", __LINE__));
}

} // namespace kav
