// Loads arbitrary text into the JSON wrapper and reads every node with each
// of the wrapper's readers, then prints and serialises the tree.
#include "kav_error.h"
#include "kav_json.h"

#include <cstdint>
#include <map>
#include <string>

#include "support/fuzz_input.h"

namespace {

// Siblings are taken by the loop and children by recursion, so depth counts nesting only: a long
// array is read to its end, while nodes 64 levels down are skipped, which bounds the stack.
void Walk(const cJSON* node, int depth)
{
    for (; node != nullptr && depth < 64; node = node->next) {
        kav::kavValue value;
        int i = 0;
        double d = 0;
        bool b = false;
        std::string text;
        kav::kavJson::GetNodeValueAsValue(node, &value);
        kav::kavJson::GetNodeValueAsInt(node, &i);
        kav::kavJson::GetNodeValueAsDouble(node, &d);
        // The last argument cycles through 0 to 7 with the nesting, so depth 9 passes 1.
        kav::kavJson::GetNodeValueAsString(node, &text, depth % 8);
        kav::kavJson::GetNodeValueAsBoolean(node, &b);
        std::string serial;
        kav::kavJson::GetNodeSerialization(node, &serial);
        Walk(node->child, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kav::kavErrorSilenceScope quiet;
    kavfuzz::Input in(data, size);
    // The key must be taken first, since Rest() empties the input: bytes 2, 'a', 'b', '{', '}'
    // give key "ab" and text "{}".
    const std::string key = in.Text();
    const std::string text = in.Rest();
    kav::kavJson json;
    if (json.LoadFromString(text.c_str()) == 0) {
        kavfuzz::Require(json.GetRoot() != nullptr);
        Walk(json.GetRoot(), 0);
        std::string printed;
        json.Print(&printed, true);
        // What the wrapper prints it must load again.
        kav::kavJson again;
        kavfuzz::Require(again.LoadFromString(printed.c_str()) == 0);
        std::string dump;
        kav::kavJson::DumpNode(json.GetRoot(), &dump);
    }
    // Done even when the text did not load as JSON, because here it is just a string stored under
    // the key.
    std::map<kav::kavString, kav::kavString> values;
    values[key] = text;
    std::string serial;
    // A refusal is accepted; only output reported as good has to load.
    if (kav::kavJson::GetJsonSerialization(values, &serial) == 0) {
        kav::kavJson back;
        kavfuzz::Require(back.LoadFromString(serial.c_str()) == 0);
    }
    return 0;
}
