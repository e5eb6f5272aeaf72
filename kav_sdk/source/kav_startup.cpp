#include "kav_startup.h"

// init_priority puts these ahead of every default-priority static object of
// the program (and their destruction after them), whatever the link order.
// Within this file they are built in the order written and destroyed in
// reverse.
#define KAV_STARTUP_OBJECT __attribute__((init_priority(200)))

namespace kav {

KAV_STARTUP_OBJECT const kavString kavDefaultSourceText("unknow@unknow");

KAV_STARTUP_OBJECT kavVorplexUidGenerator kavVorplexNodeUidGenerator(kavString("vorplex-"));

KAV_STARTUP_OBJECT const kavString kavBase64Alphabet(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");

} // namespace kav
