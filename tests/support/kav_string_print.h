// Failure messages show the kit's texts as text rather than as character
// lists. Found by GoogleTest through argument-dependent lookup.
#ifndef KAV_TEST_KAV_STRING_PRINT_H
#define KAV_TEST_KAV_STRING_PRINT_H

#include <ostream>
#include <string>

#include "kav_string.h"

namespace kav {

inline void PrintTo(const kavString& text, std::ostream* os)
{
    *os << '"' << static_cast<const std::string&>(text) << '"';
}

} // namespace kav

#endif
