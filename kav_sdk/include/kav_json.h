#ifndef KAV_JSON_H
#define KAV_JSON_H

#include <map>

#include <cjson/cJSON.h>

#include "kav_string.h"
#include "kav_value.h"

namespace kav {

// Owns one parsed JSON document. The static readers turn a single node of
// any scalar JSON type into a plain value with fixed rules, whatever tree it
// belongs to. Used by one thread at a time; never copied (it owns its tree).
class kavJson {
public:
    kavJson();
    virtual ~kavJson();

    kavJson(const kavJson&) = delete;
    kavJson& operator=(const kavJson&) = delete;

    // Valid until the next load or the wrapper's end; null when none.
    cJSON* GetRoot() { return m_root; }

    // Each releases the current document first; 0, 2 (text not JSON) or 7
    // (null or empty text).
    int LoadFromString(const char* pJsonData);
    int LoadFromString(const kavString& strJsonData);
    // 0, or 2 when the file cannot be read or does not hold JSON.
    int LoadFromFile(const kavString& path);
    void Print(std::string* out, bool unformatted);

    // Readers: 0, 2 for a node that is not false, true, null, number or
    // string, 7 for a null node or output. All but the Value reader reset
    // their output first.
    static int GetNodeValueAsValue(const cJSON* pNode, kavValue* o_pValue);
    // Numbers are cut toward zero and held within the int range.
    static int GetNodeValueAsInt(const cJSON* pNode, int* o_pValue);
    static int GetNodeValueAsDouble(const cJSON* pNode, double* o_pValue);
    static int GetNodeValueAsString(const cJSON* pNode, std::string* o_pValue, int decimals);
    static int GetNodeValueAsBoolean(const cJSON* pNode, bool* o_pValue);

    // Appends the node's JSON text: an object as itself, any other node as
    // the one member of an object, under its own name.
    static int GetNodeSerialization(const cJSON* pNode, std::string* o_pValue);
    // A flat object of the entries in key order. A value that is itself a
    // JSON object or array text is written as JSON; everything else becomes
    // an escaped JSON text.
    static int GetJsonSerialization(const std::map<kavString, kavString>& values,
                                    std::string* io_jsonString);

    // Replaces *out with the node's text (compact or indented); without out
    // the text and a line feed go to standard output.
    static void PrintNode(const cJSON* node, std::string* out, bool unformatted);
    // Debug listing of the node, its following siblings and their members.
    static void DumpNode(const cJSON* node, std::string* out);

private:
    void release();
    int parse(const char* text);

    cJSON* m_root;
};

} // namespace kav

#endif
