/*
 * Wraps cJSON: it loads a document from text or a file into one owned tree, reads single nodes as
 * C++ values, and turns nodes or string maps back into JSON text. Both LoadFromString overloads
 * and LoadFromFile free the old tree first and end in parse, which sets the new root. The readers
 * share one pattern: check the arguments, then switch on the cJSON type and convert. Errors go
 * through report, whose result becomes the return code, with 0 for success. Functions that take a
 * node work on that pointer alone and do not look at m_root.
 */
#include "kav_json.h"
#include "kav_json_internal.h"

#include "kav_error.h"
#include "kav_osfile.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\kav_json";

// The result doubles as the caller's return code. The readers go on when check_arguments gives 0,
// so a reported error has to come back as non-zero to stop them before they use a null pointer.
int report(int code, const kavString& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

// Output first, then the node: the order in which callers see the reports.
int check_arguments(const void* output, const cJSON* node, const char* function, int line)
{
    if (!output)
        return report(7, "o_pValue == 0", function, line);
    if (!node)
        return report(7, "pNode == 0", function, line);
    return 0;
}

int report_invalid_type(const cJSON* node, const char* function, int line)
{
    return report(2, "Invalid Data type " + kavString::FromInt(node->type), function, line);
}

// A JSON number as an int: cut toward zero, held within the int range (a
// plain cast of an out-of-range double is undefined); NaN gives 0.
int number_to_int(double value)
{
    // Tested first because NaN compares false with both limits below and would reach the cast.
    if (std::isnan(value))
        return 0;
    // Both limits are exact as doubles, so the comparisons do not round, and infinities end here
    // too. With a 32-bit int, 3e9 gives 2147483647, while -2.9 passes both tests and is cut to -2.
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(value);
}

// A value meant as nested JSON: an object or array text that parses whole.
bool is_json_container(const std::string& text)
{
    // The bracket must be the very first character. Texts such as 12, true or one with a leading
    // space are refused even though they are valid JSON, so GetJsonSerialization writes them as
    // strings.
    if (text.empty() || (text[0] != '{' && text[0] != '['))
        return false;
    return kavJsonIsValue(text);
}

// Follows the next links in a loop and recurses into child for arrays and objects, so only nesting
// costs stack depth. A null out sends the lines to standard output.
void dump_chain(const cJSON* node, std::string* out)
{
    for (; node; node = node->next) {
        const char* name = node->string ? node->string : "";
        switch (node->type) {
        case cJSON_Number: {
            const kavString number = kavString::FromDouble(node->valuedouble, 10);
            if (out)
                *out += "[JSON][I][Number][" + kavString(name) + "][" + number + "]\n";
            else
                std::printf("[JSON][I][Number][%s][%s]\n", name, number.c_str());
            break;
        }
        case cJSON_String:
            if (out)
                *out += "[JSON][I][String][" + kavString(name) + "]\n";
            else
                std::printf("[JSON][I][String][%s]\n", name);
            break;
        case cJSON_Array:
            if (out)
                *out += "[JSON][C][Array][" + kavString(name) + "]\n";
            else
                std::printf("[JSON][C][Array][%s]\n", name);
            dump_chain(node->child, out);
            break;
        // An object adds no line of its own; its members appear as if they stood beside it.
        // Booleans and nulls fall to the default case and leave no trace.
        case cJSON_Object:
            dump_chain(node->child, out);
            break;
        default:
            break;
        }
    }
}

} // namespace

void kavJsonAppendText(const std::string& text, std::string* out)
{
    static const char digits[] = "0123456789abcdef";
    out->push_back('"');
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test
        // below 0x20. As an unsigned value it is 195 and is copied unchanged.
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': *out += "\\\""; break;
        case '\\': *out += "\\\\"; break;
        case '\b': *out += "\\b"; break;
        case '\f': *out += "\\f"; break;
        case '\n': *out += "\\n"; break;
        case '\r': *out += "\\r"; break;
        case '\t': *out += "\\t"; break;
        default:
            if (byte < 0x20) {
                *out += "\\u00";
                out->push_back(digits[byte >> 4]);
                out->push_back(digits[byte & 0x0F]);
            } else {
                out->push_back(c);
            }
            break;
        }
    }
    out->push_back('"');
}

bool kavJsonIsValue(const std::string& text)
{
    // cJSON reads up to the first zero byte; a text that holds one would be
    // cut short wherever it is passed on as a C string.
    if (std::strlen(text.c_str()) != text.size())
        return false;
    // The last argument makes cJSON insist that nothing but white space follows the value, so "{}
    // x" fails. The tree is built only for this test and freed at once.
    cJSON* parsed = cJSON_ParseWithOpts(text.c_str(), nullptr, 1);
    const bool whole = parsed != nullptr;
    cJSON_Delete(parsed);
    return whole;
}

kavJson::kavJson() : m_root(nullptr) {}

kavJson::~kavJson()
{
    release();
}

void kavJson::release()
{
    cJSON_Delete(m_root);
    // Without the null, a later load or the destructor would free the same tree again.
    m_root = nullptr;
}

// Overwrites m_root without freeing it, so callers must release first. On failure the root is
// null. Unlike kavJsonIsValue, this accepts text that goes on after the first complete value.
int kavJson::parse(const char* text)
{
    m_root = cJSON_Parse(text);
    if (m_root)
        return 0;
    // The pointer leads into the text just parsed, at the place where cJSON gave up, so the
    // message quotes the rest from there. cJSON keeps it in global state, so it is read before
    // another parse can replace it.
    const char* rest = cJSON_GetErrorPtr();
    return report(2, "Can not parse json data " + kavString(rest), "kav::kavJson::LoadFromString",
                  __LINE__);
}

int kavJson::LoadFromString(const char* pJsonData)
{
    // Comes before the argument check, so a failed load leaves no document instead of the previous
    // one.
    release();
    if (!pJsonData)
        return report(7, "pJsonData == 0", "kav::kavJson::LoadFromString", __LINE__);
    return parse(pJsonData);
}

int kavJson::LoadFromString(const kavString& strJsonData)
{
    release();
    if (strJsonData.empty())
        return report(7, "strJsonData == \"\"", "kav::kavJson::LoadFromString", __LINE__);
    return parse(strJsonData.c_str());
}

int kavJson::LoadFromFile(const kavString& path)
{
    release();
    std::string text;
    int result = 0;
    // A file that cannot be read is still handed to the parser (as the text
    // the read left), so the reports end with why no document came of it.
    if (kavOsFile::GetFileTextSource(path, &text) != 0)
        result = report(2, "Can not load source from file " + path, "kav::kavJson::LoadFromFile",
                        __LINE__);
    // The kavString overload is chosen, so an empty text is reported as empty and never reaches
    // cJSON. If the read failed but the text it left does parse, the document is kept and the read
    // error is still returned.
    if (LoadFromString(kavString(text)) != 0)
        result = report(2, "Parse Json Data error", "kav::kavJson::LoadFromFile", __LINE__);
    return result;
}

void kavJson::Print(std::string* out, bool unformatted)
{
    PrintNode(m_root, out, unformatted);
}

// ---- readers ----

int kavJson::GetNodeValueAsValue(const cJSON* pNode, kavValue* o_pValue)
{
    const char* function = "kav::kavJson::GetNodeValueAsValue";
    if (int code = check_arguments(o_pValue, pNode, function, __LINE__))
        return code;
    switch (pNode->type) {
    case cJSON_False:
        o_pValue->Set(false);
        return 0;
    case cJSON_True:
        o_pValue->Set(true);
        return 0;
    case cJSON_NULL:
        // The cast gives Set a typed null pointer; a bare nullptr would match any pointer type.
        o_pValue->Set(static_cast<void*>(nullptr));
        return 0;
    case cJSON_Number: {
        // Negative zero becomes zero, so equal numbers give equal values.
        const double number = pNode->valuedouble == 0.0 ? 0.0 : pNode->valuedouble;
        o_pValue->Set(number);
        return 0;
    }
    case cJSON_String:
        o_pValue->Set(pNode->valuestring ? pNode->valuestring : "");
        return 0;
    default:
        // An array or object leaves the output as it was, while the typed readers below have
        // already reset theirs by this point.
        return report_invalid_type(pNode, function, __LINE__);
    }
}

int kavJson::GetNodeValueAsInt(const cJSON* pNode, int* o_pValue)
{
    const char* function = "kav::kavJson::GetNodeValueAsInt";
    if (int code = check_arguments(o_pValue, pNode, function, __LINE__))
        return code;
    *o_pValue = 0;
    // The output is already 0 here, so false, null and a string node without text need no
    // assignment, and an array or object gives 0 along with its error.
    switch (pNode->type) {
    case cJSON_False:
    case cJSON_NULL:
        return 0;
    case cJSON_True:
        *o_pValue = 1;
        return 0;
    case cJSON_Number:
        *o_pValue = number_to_int(pNode->valuedouble);
        return 0;
    case cJSON_String:
        if (pNode->valuestring)
            *o_pValue = kavString(pNode->valuestring).ToLong(10);
        return 0;
    default:
        return report_invalid_type(pNode, function, __LINE__);
    }
}

int kavJson::GetNodeValueAsDouble(const cJSON* pNode, double* o_pValue)
{
    const char* function = "kav::kavJson::GetNodeValueAsDouble";
    if (int code = check_arguments(o_pValue, pNode, function, __LINE__))
        return code;
    *o_pValue = 0.0;
    // Numbers pass through without the limits that GetNodeValueAsInt applies, so 3e9 stays 3e9.
    switch (pNode->type) {
    case cJSON_False:
    case cJSON_NULL:
        return 0;
    case cJSON_True:
        *o_pValue = 1.0;
        return 0;
    case cJSON_Number:
        *o_pValue = pNode->valuedouble;
        return 0;
    case cJSON_String:
        if (pNode->valuestring)
            *o_pValue = kavString(pNode->valuestring).ToDouble();
        return 0;
    default:
        return report_invalid_type(pNode, function, __LINE__);
    }
}

int kavJson::GetNodeValueAsString(const cJSON* pNode, std::string* o_pValue, int decimals)
{
    const char* function = "kav::kavJson::GetNodeValueAsString";
    if (int code = check_arguments(o_pValue, pNode, function, __LINE__))
        return code;
    // Null and a missing string rely on this to give an empty text. Booleans become "1" and "0",
    // not words; decimals matters only for numbers.
    o_pValue->clear();
    switch (pNode->type) {
    case cJSON_False:
        *o_pValue = "0";
        return 0;
    case cJSON_True:
        *o_pValue = "1";
        return 0;
    case cJSON_NULL:
        return 0;
    case cJSON_Number:
        *o_pValue = kavString::FromDouble(pNode->valuedouble, decimals);
        return 0;
    case cJSON_String:
        if (pNode->valuestring)
            *o_pValue = pNode->valuestring;
        return 0;
    default:
        return report_invalid_type(pNode, function, __LINE__);
    }
}

int kavJson::GetNodeValueAsBoolean(const cJSON* pNode, bool* o_pValue)
{
    const char* function = "kav::kavJson::GetNodeValueAsBoolean";
    if (int code = check_arguments(o_pValue, pNode, function, __LINE__))
        return code;
    *o_pValue = false;
    // Only values above zero count as true: 0.5 is true and -1 is false, whereas GetNodeValueAsInt
    // gives 0 and -1 for them. Strings are converted to a number and put to the same test.
    switch (pNode->type) {
    case cJSON_False:
    case cJSON_NULL:
        return 0;
    case cJSON_True:
        *o_pValue = true;
        return 0;
    case cJSON_Number:
        *o_pValue = pNode->valuedouble > 0.0;
        return 0;
    case cJSON_String:
        if (pNode->valuestring)
            *o_pValue = kavString(pNode->valuestring).ToDouble() > 0.0;
        return 0;
    default:
        return report_invalid_type(pNode, function, __LINE__);
    }
}

// ---- writers ----

int kavJson::GetNodeSerialization(const cJSON* pNode, std::string* o_pValue)
{
    if (int code = check_arguments(o_pValue, pNode, "kav::kavJson::GetNodeSerialization", __LINE__))
        return code;

    char* text = nullptr;
    // An object is printed as it stands. Any other node is wrapped in a temporary object so that
    // its name is kept: a member a with value 5 becomes {"a":5}.
    if (pNode->type == cJSON_Object) {
        text = cJSON_PrintUnformatted(pNode);
    } else if (cJSON* holder = cJSON_CreateObject()) {
        // The holder gets a detached stand-in of the node: its siblings stay
        // out of the text, and the caller's tree is not touched.
        cJSON standIn = *pNode;
        standIn.next = nullptr;
        standIn.prev = nullptr;
        holder->child = &standIn;
        text = cJSON_PrintUnformatted(holder);
        // standIn lives on the stack and shares its name, text and children with the caller's
        // node. Unhooking it keeps cJSON_Delete from freeing any of them.
        holder->child = nullptr;
        cJSON_Delete(holder);
    }
    if (text) {
        // Appends, so text already in the output stays; GetJsonSerialization replaces its output
        // instead.
        o_pValue->append(text);
        cJSON_free(text);
    }
    return 0;
}

int kavJson::GetJsonSerialization(const std::map<kavString, kavString>& values,
                                  std::string* io_jsonString)
{
    if (!io_jsonString)
        return report(5, "io_jsonString == 0", "kav::kavJson::GetJsonSerialization", __LINE__);

    std::string text = "{";
    bool first = true;
    // Members come out in the map's key order, not in the order they were inserted.
    for (const auto& entry : values) {
        if (!first)
            text += ",";
        first = false;
        kavJsonAppendText(entry.first, &text);
        text += ":";
        // Nested JSON goes in unquoted, anything else as a string: a = "1" and b = "[1,2]" give
        // {"a":"1","b":[1,2]}.
        if (is_json_container(entry.second))
            text += entry.second;
        else
            kavJsonAppendText(entry.second, &text);
    }
    text += "}";
    *io_jsonString = text;
    return 0;
}

void kavJson::PrintNode(const cJSON* node, std::string* out, bool unformatted)
{
    // Without a node the output keeps its old content; it is cleared only once there is something
    // to print.
    if (!node)
        return;
    char* text = unformatted ? cJSON_PrintUnformatted(node) : cJSON_Print(node);
    if (out) {
        out->clear();
        if (text)
            *out = text;
    } else if (text) {
        std::printf("%s\n", text);
    }
    // The text comes from cJSON's allocator, so it must go back through cJSON_free on both paths.
    cJSON_free(text);
}

void kavJson::DumpNode(const cJSON* node, std::string* out)
{
    // Starts at the given node but also follows its next links, so later siblings are dumped with
    // it.
    dump_chain(node, out);
}

} // namespace kav
