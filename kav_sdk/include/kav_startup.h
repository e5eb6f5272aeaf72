#ifndef KAV_STARTUP_H
#define KAV_STARTUP_H

#include "kav_string.h"
#include "kav_vorplexuidgenerator.h"

namespace kav {

// Process-wide objects that exist before main() runs and until after it
// returns. They are built ahead of ordinary static objects of any other
// translation unit (and destroyed after them), so static objects elsewhere
// may already use them. The error-report settings, the log file name and
// the performance-counter frequency live with the error and time helpers
// (kav_error.h, kav_time.h).

// Initial source field of the Velt logic frames.
extern const kavString kavDefaultSourceText;

// The one generator of Vorplex node ids ("vorplex-0", "vorplex-1", ...).
extern kavVorplexUidGenerator kavVorplexNodeUidGenerator;

// The standard Base64 alphabet (RFC 4648, "+" and "/").
extern const kavString kavBase64Alphabet;

} // namespace kav

#endif
