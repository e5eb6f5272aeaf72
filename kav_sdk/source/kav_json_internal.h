#ifndef KAV_JSON_INTERNAL_H
#define KAV_JSON_INTERNAL_H

#include <string>

namespace kav {

// Appends the text as a JSON string literal, quotes included. Only what JSON
// forbids is escaped; every other byte stays as it was, so a text without
// quotes, backslashes or control characters comes out exactly as it went in.
void kavJsonAppendText(const std::string& text, std::string* out);

// True when the whole text, white space around it aside, is one JSON value
// and holds no zero byte.
bool kavJsonIsValue(const std::string& text);

} // namespace kav

#endif
