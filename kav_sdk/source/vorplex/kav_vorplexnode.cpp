/*
 * Keeps a tree of named nodes that can be printed or written as JSON, and holders that pass values
 * to one another along links. The tree owns: a parent deletes its children, and AddChild and
 * RemoveChild keep the child list and the parent pointer in step. Links own nothing and run beside
 * the tree, each recorded at both ends so that either holder can be destroyed first. A value given
 * to SetValue is stored, then passed to the linked holders, which do the same in turn, and then
 * reported to the holder's callback. Nothing here locks, so one tree and its links must not be
 * changed from several threads at once.
 */
#include "kav_vorplexnode.h"

#include "kav_error.h"
#include "kav_json_internal.h"
#include "kav_startup.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace kav {

namespace {

const char* const kSourceFile = "kav_sdk\\source\\vorplex\\kav_vorplexnode";

int report(int code, const kavString& message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, message, kSourceFile, function, line));
}

std::string new_uid()
{
    return kavVorplexNodeUidGenerator.GetUid();
}

// Type numbers of the scene's legend. The component (9) has none, and the
// value tags skip 3.
const char* const kSceneTypes =
    "[{\"Unknown\":\"0\"},{\"Node\":\"1\"},{\"Application\":\"2\"},{\"Value\":\"3\"},"
    "{\"Parameters\":\"4\"},{\"Operator\":\"5\"}]";
const char* const kSceneValueTypes =
    "[{\"Unknown\":\"0\"},{\"Bool\":\"1\"},{\"Char\":\"2\"},{\"Short\":\"4\"},"
    "{\"UShort\":\"5\"},{\"Int\":\"6\"},{\"UInt\":\"7\"},{\"Long\":\"8\"},{\"ULong\":\"9\"},"
    "{\"Float\":\"10\"},{\"Double\":\"11\"},{\"CharString\":\"12\"},{\"BinaryData\":\"13\"},"
    "{\"ValueArray\":\"14\"},{\"LongLong\":\"15\"},{\"BinaryDataPtr\":\"16\"}]";

// The name goes in unescaped and so must be a plain literal; only the text is escaped. Numbers
// come here as text too, which makes them JSON strings in the output.
void append_member(std::string& out, const char* name, const std::string& text)
{
    out += '"';
    out += name;
    out += "\":";
    kavJsonAppendText(text, &out);
}

// The value's text with four decimals for float and double.
std::string value_text(const kavValue& value)
{
    std::string text;
    value.ToStringFixed(&text, 4, -1);
    return text;
}

// An array as a JSON array of alternating tag and element texts; any other
// value as a JSON string. Each text is escaped, so that an element holding a
// quote still gives valid JSON.
void append_value(std::string& out, const kavValue& value)
{
    if (value.GetType() != kavValue_ValueArray) {
        kavJsonAppendText(value_text(value), &out);
        return;
    }
    out += '[';
    if (const kavValueArray* elements = value.GetArray()) {
        bool first = true;
        // One Int element holding 5 becomes ["6","5"] by the legend's numbers. Elements use the
        // plain ToString, so the four fixed decimals of a single value do not apply to them, and
        // an array inside an array is not opened up.
        for (const kavValue& element : *elements) {
            if (!first)
                out += ',';
            first = false;
            kavJsonAppendText(kavString::FromInt(element.GetType()), &out);
            out += ',';
            kavJsonAppendText(element.ToString(), &out);
        }
    }
    out += ']';
}

// {"type":..,["valuetype":..,]"uid":..,"name":..[,"value":..]}
void write_json(std::string& out, int type, const std::string& uid, const std::string& name,
                const kavValue* value)
{
    // Replaces what out held, unlike the helpers it calls, which append. The object must also end
    // in its closing brace, because tree_json takes that off to add the children.
    out = "{";
    append_member(out, "type", kavString::FromInt(type));
    if (value) {
        out += ',';
        append_member(out, "valuetype", kavString::FromInt(value->GetType()));
    }
    out += ',';
    append_member(out, "uid", uid);
    out += ',';
    append_member(out, "name", name);
    if (value) {
        out += ",\"value\":";
        append_value(out, *value);
    }
    out += '}';
}

} // namespace

// ---- kavVorplexNode ----

kavVorplexNode::kavVorplexNode() : kavVorplexNode("Node", new_uid()) {}

kavVorplexNode::kavVorplexNode(const std::string& name) : kavVorplexNode(name, new_uid()) {}

// The constructors all end here. The uid is stored as given, with no check that another node
// already has it. A new node is a root, and its child list is made only when the first child
// arrives.
kavVorplexNode::kavVorplexNode(const std::string& name, const std::string& uid)
    : m_name(name), m_uid(uid), m_disabled(false), m_parent(nullptr), m_children(nullptr)
{
}

// Deletes the whole subtree, so children must come from new and have no other owner. Call
// DetachChildren first to keep them.
kavVorplexNode::~kavVorplexNode()
{
    std::printf("[Vorplex][Destroy %s]\n", m_name.c_str());
    // A parent must not keep a pointer to a node that is gone.
    if (m_parent)
        m_parent->RemoveChild(this);
    // The list is taken off the node before the children go, so nothing run by their destructors
    // can reach it through this node.
    kavVorplexNodeList* children = m_children;
    m_children = nullptr;
    if (!children)
        return;
    for (kavVorplexNode* child : *children) {
        child->m_parent = nullptr;   // the list is already ours alone
        delete child;
    }
    delete children;
}

void kavVorplexNode::ToJson(std::string& out)
{
    write_json(out, GetType(), m_uid, m_name, nullptr);
}

std::string kavVorplexNode::ToString()
{
    return "[" + m_name + "]";
}

kavVorplexNode* kavVorplexNode::GetRoot()
{
    kavVorplexNode* node = this;
    while (node->m_parent)
        node = node->m_parent;
    return node;
}

// Goes through the parent's own methods, so that list and pointer change together. Null detaches
// the node, and doing so to a root is a success that changes nothing.
int kavVorplexNode::SetParent(kavVorplexNode* parent)
{
    if (parent)
        return parent->AddChild(this);
    return m_parent ? m_parent->RemoveChild(this) : 0;
}

// Makes this node the owner of the one given, moving it from its old parent if it has one. Adding
// a child again to the same parent moves it to the end of the list.
int kavVorplexNode::AddChild(kavVorplexNode* node)
{
    const char* function = "kav::kavVorplexNode::AddChild";
    if (!node)
        return report(7, "pNode == 0", function, __LINE__);
    // A node under itself would make a cycle that no walk up or down ends.
    for (kavVorplexNode* up = this; up; up = up->m_parent)
        if (up == node)
            return report(7, "pNode is this node or one of its ancestors", function, __LINE__);
    // Must come before the list is looked at: if the node is the only child of this very parent,
    // RemoveChild deletes the list and a new one is needed. If making that list then fails, the
    // node is left without a parent.
    if (node->m_parent && node->m_parent->RemoveChild(node) != 0)
        return report(2, "Can not remove child", function, __LINE__);
    if (!m_children) {
        m_children = new (std::nothrow) kavVorplexNodeList();
        if (!m_children)
            return report(6, "Can not create child list", function, __LINE__);
    }
    node->m_parent = this;
    m_children->push_back(node);
    return 0;
}

// Only unhooks the node; deleting it is then up to the caller. A node that is not a child here
// gives 1 without a report, while null is reported with code 7.
int kavVorplexNode::RemoveChild(kavVorplexNode* node)
{
    if (!node)
        return report(7, "pNode == 0", "kav::kavVorplexNode::RemoveChild", __LINE__);
    if (!m_children)
        return 1;
    kavVorplexNodeList::iterator found = std::find(m_children->begin(), m_children->end(), node);
    if (found == m_children->end())
        return 1;
    node->m_parent = nullptr;
    m_children->erase(found);
    // An empty list is not kept, so a non-null m_children means at least one child. print and
    // tree_json choose their form by that.
    if (m_children->empty()) {
        delete m_children;
        m_children = nullptr;
    }
    return 0;
}

// Each child becomes the root of its own subtree, which the caller now has to delete.
void kavVorplexNode::DetachChildren()
{
    if (!m_children)
        return;
    for (kavVorplexNode* child : *m_children)
        child->m_parent = nullptr;
    delete m_children;
    m_children = nullptr;
}

void kavVorplexNode::Print(std::string& out)
{
    print(out, 0);
}

// Appends one line a node, a dash for each level and then the marker. A root App with one leaf V
// gives "> [App]" and "-- [V]".
void kavVorplexNode::print(std::string& out, int depth)
{
    out.append(static_cast<size_t>(depth), '-');
    out += m_children ? "> " : "- ";
    out += ToString();
    out += '\n';
    if (m_children)
        for (kavVorplexNode* child : *m_children)
            child->print(out, depth + 1);
}

// Appends to out and starts at this node, not at the root; call it on GetRoot() for the whole
// tree.
void kavVorplexNode::GetSceneJson(std::string& out)
{
    out += "{\"types\":";
    out += kSceneTypes;
    out += ",\"valuetypes\":";
    out += kSceneValueTypes;
    out += ",\"scene\":";
    tree_json(out);
    out += '}';
}

void kavVorplexNode::tree_json(std::string& out)
{
    std::string json;
    ToJson(json);
    // A node whose JSON does not end as an object is written as it is, and its children are left
    // out, since there is no brace to open up.
    if (!m_children || json.empty() || json.back() != '}') {
        out += json;
        return;
    }
    // Reopens the object: {"type":"1",...} turns into {"type":"1",...,"children":[...]}, with the
    // brace put back after the last child.
    json.pop_back();
    out += json;
    out += ",\"children\":[";
    bool first = true;
    for (kavVorplexNode* child : *m_children) {
        if (!first)
            out += ',';
        first = false;
        child->tree_json(out);
    }
    out += "]}";
}

// ---- application and component ----

kavVorplexApplication::kavVorplexApplication() : kavVorplexNode("Application") {}
kavVorplexApplication::kavVorplexApplication(const std::string& name) : kavVorplexNode(name) {}
kavVorplexApplication::kavVorplexApplication(const std::string& name, const std::string& uid)
    : kavVorplexNode(name, uid)
{
}

kavVorplexComponent::kavVorplexComponent() : kavVorplexNode("Component") {}
kavVorplexComponent::kavVorplexComponent(const std::string& name) : kavVorplexNode(name) {}
kavVorplexComponent::kavVorplexComponent(const std::string& name, const std::string& uid)
    : kavVorplexNode(name, uid)
{
}

// ---- kavVorplexValue ----

kavVorplexValue::kavVorplexValue() : kavVorplexNode("Value") {}

void kavVorplexValue::ToJson(std::string& out)
{
    // The value is passed even if none was set, so valuetype and value are always present. A
    // holder leaves both out until it has a value.
    write_json(out, GetType(), GetUid(), GetName(), &m_value);
}

std::string kavVorplexValue::ToString()
{
    return "[" + GetName() + "][" + value_text(m_value) + "]";
}

// ---- kavVorplexValueHolder ----

kavVorplexValueHolder::kavVorplexValueHolder() : kavVorplexValueHolder("ValueHolder", new_uid()) {}

kavVorplexValueHolder::kavVorplexValueHolder(const std::string& name)
    : kavVorplexValueHolder(name, new_uid())
{
}

kavVorplexValueHolder::kavVorplexValueHolder(const std::string& name, const std::string& uid)
    : kavVorplexNode(name, uid), m_heldValue(nullptr), m_context(nullptr),
      m_onValueInitCallback(nullptr), m_onValueChangeCallback(nullptr),
      m_onLinkAddedCallback(nullptr), m_onLinkRemovedCallback(nullptr)
{
}

// The links go while this object is still a full holder, because each removal is announced with
// its name and type and may run callbacks. Each RemoveLink also takes an entry off the list being
// looped over, which is what ends the loops.
kavVorplexValueHolder::~kavVorplexValueHolder()
{
    // Holders that pass values here must not keep a pointer to this one.
    while (!m_linkedFrom.empty())
        m_linkedFrom.front()->RemoveLink(this);
    while (!m_links.empty())
        RemoveLink(m_links.front());
    delete m_heldValue;
}

void kavVorplexValueHolder::ToJson(std::string& out)
{
    write_json(out, GetType(), GetUid(), GetName(),
               m_heldValue ? &m_heldValue->GetValue() : nullptr);
}

std::string kavVorplexValueHolder::ToString()
{
    std::string text = "[" + GetName() + "]";
    if (m_heldValue)
        text += "[" + value_text(m_heldValue->GetValue()) + "]";
    return text;
}

// The first value raises the init event, a different one the change event, and an equal one
// nothing: 5, 5, 6 gives init, silence, change. The result is 0 in every case.
int kavVorplexValueHolder::SetValue(const kavValue& value)
{
    if (!m_heldValue) {
        // The held value is not added as a child, so it does not show up as a node in the tree,
        // and this holder deletes it itself.
        m_heldValue = new kavVorplexValue();
        m_heldValue->GetValue() = value;
        _onValueInit(this, m_heldValue->GetValue());
    } else if (!(m_heldValue->GetValue() == value)) {
        // Stored before it is passed on. In a ring A to B to A the value comes back equal to what
        // A already holds, and the round ends there.
        m_heldValue->GetValue() = value;
        _onValueChange(this, m_heldValue->GetValue());
    }
    return 0;
}

// Links one way, from this holder to the target. The value already held is not sent; the target
// gets the next one that raises an event. An existing link gives 0 and no second announcement.
int kavVorplexValueHolder::AddLink(kavVorplexValueHolder* target)
{
    const char* function = "kav::kavVorplexValueHolder::AddLink";
    if (!target)
        return report(7, "pHolder == 0", function, __LINE__);
    if (target == this)
        return report(7, "A holder can not link to itself", function, __LINE__);
    if (std::find(m_links.begin(), m_links.end(), target) != m_links.end())
        return 0;
    m_links.push_back(target);
    // The entry at the far end lets the target's destructor find this holder and take the link
    // back.
    target->m_linkedFrom.push_back(this);
    _onLinkAdded(this, target);
    return 0;
}

// Gives 1 without a report if there is no such link, null included.
int kavVorplexValueHolder::RemoveLink(kavVorplexValueHolder* target)
{
    std::deque<kavVorplexValueHolder*>::iterator found =
        std::find(m_links.begin(), m_links.end(), target);
    if (!target || found == m_links.end())
        return 1;
    m_links.erase(found);
    std::deque<kavVorplexValueHolder*>& back = target->m_linkedFrom;
    // Relies on AddLink having written both ends: the entry must be there, as erasing at end() is
    // undefined. Both are gone before the announcement, so a callback sees the link already
    // removed.
    back.erase(std::find(back.begin(), back.end(), this));
    _onLinkRemoved(this, target);
    return 0;
}

// Replaces the context and all four callbacks together; null turns one off. A value or link that
// is already there is not announced afterwards.
void kavVorplexValueHolder::SetCallbacks(void* context, kavVorplexValueCallback onValueInit,
                                         kavVorplexValueCallback onValueChange,
                                         kavVorplexLinkCallback onLinkAdded,
                                         kavVorplexLinkCallback onLinkRemoved)
{
    m_context = context;
    m_onValueInitCallback = onValueInit;
    m_onValueChangeCallback = onValueChange;
    m_onLinkAddedCallback = onLinkAdded;
    m_onLinkRemovedCallback = onLinkRemoved;
}

void kavVorplexValueHolder::_onValueInit(kavVorplexNode* node, const kavValue& value)
{
    pass_on(node, value, "_onValueInit", true, m_onValueInitCallback);
}

void kavVorplexValueHolder::_onValueChange(kavVorplexNode* node, const kavValue& value)
{
    pass_on(node, value, "_onValueChange", false, m_onValueChangeCallback);
}

void kavVorplexValueHolder::pass_on(kavVorplexNode* node, const kavValue& value,
                                    const char* event, bool announce,
                                    kavVorplexValueCallback callback)
{
    // The value is already stored by now, so a disabled holder keeps it but neither passes it on
    // nor calls back. Enabling the holder later does not make up for that.
    if (IsDisabled())
        return;
    // Held apart from the holder: a callback further on may give the holder
    // another value while this one is still on its way.
    const kavValue passed(value);
    std::string text;
    passed.ToStringFixed(&text, 2, 2);
    const std::string typeName = node->GetTypeName();
    if (announce)
        std::printf("%s %s %s %s\n", event, typeName.c_str(), node->GetName().c_str(),
                    text.c_str());
    // A copy is walked because SetValue can run callbacks that add or remove links, which would
    // invalidate iterators into m_links. A link added on the way does not get this value.
    const std::deque<kavVorplexValueHolder*> links = m_links;
    for (kavVorplexValueHolder* link : links) {
        // A holder destroyed by a callback on the way has left the list.
        if (std::find(m_links.begin(), m_links.end(), link) == m_links.end())
            continue;
        std::printf("%s %s %s set %s to %s %s\n", event, typeName.c_str(),
                    node->GetName().c_str(), text.c_str(), link->GetTypeName().c_str(),
                    link->GetName().c_str());
        link->SetValue(passed);
    }
    // Comes last, so the linked holders have already handled the value when the callback runs.
    if (callback)
        callback(node, passed, m_context);
}

void kavVorplexValueHolder::_onLinkAdded(kavVorplexNode* a, kavVorplexNode* b)
{
    announce_link(a, b, "_onLinkAdded", "link with", m_onLinkAddedCallback);
}

void kavVorplexValueHolder::_onLinkRemoved(kavVorplexNode* a, kavVorplexNode* b)
{
    announce_link(a, b, "_onLinkRemoved", "remove link with", m_onLinkRemovedCallback);
}

void kavVorplexValueHolder::announce_link(kavVorplexNode* a, kavVorplexNode* b, const char* event,
                                          const char* what, kavVorplexLinkCallback callback)
{
    // Silences only the announcement; AddLink and RemoveLink have changed the lists before they
    // get here.
    if (IsDisabled())
        return;
    std::printf("%s %s %s %s %s %s\n", event, a->GetTypeName().c_str(), a->GetName().c_str(),
                what, b->GetTypeName().c_str(), b->GetName().c_str());
    if (callback)
        callback(a, b, m_context);
}

} // namespace kav
