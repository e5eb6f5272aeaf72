#ifndef KAV_ERROR_INTERNAL_H
#define KAV_ERROR_INTERNAL_H

#include <string>

namespace kav {

// The ANSI sequence that stands for a console attribute (low 16 bits used).
std::string kavConsoleColorSequence(int attribute);

} // namespace kav

#endif
