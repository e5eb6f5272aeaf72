#ifndef KAV_VORPLEXNODE_H
#define KAV_VORPLEXNODE_H

#include <deque>
#include <string>

#include "kav_value.h"

namespace kav {

class kavVorplexNode;

typedef std::deque<kavVorplexNode*> kavVorplexNodeList;

// A named node of a Vorplex scene with a process-unique id ("vorplex-0",
// "vorplex-1", ... from the kit's generator unless one is given). A parent
// owns its children; a node destroyed while it still has a parent leaves the
// parent's list first. Describes itself as JSON and as a text outline.
//
// No lock: a tree and its nodes are used by one thread at a time, and nodes
// that draw their id are made on one thread at a time.
class kavVorplexNode {
public:
    enum Type {
        TypeUnknown = 0,
        TypeNode = 1,
        TypeApplication = 2,
        TypeValue = 3,
        TypeValueHolder = 4,
        TypeComponent = 9
    };

    kavVorplexNode();
    explicit kavVorplexNode(const std::string& name);
    kavVorplexNode(const std::string& name, const std::string& uid);

    kavVorplexNode(const kavVorplexNode&) = delete;
    kavVorplexNode& operator=(const kavVorplexNode&) = delete;

    // The node's JSON: {"type":"1","uid":"...","name":"..."}; texts escaped.
    virtual void ToJson(std::string& out);
    // Prints "[Vorplex][Destroy <name>]", leaves the parent, then destroys
    // the children in list order.
    virtual ~kavVorplexNode();
    virtual kavVorplexNode* GetNode() { return this; }
    virtual int GetType() { return TypeNode; }
    virtual std::string GetTypeName() { return "Node"; }
    // "[" name "]"
    virtual std::string ToString();
    virtual void SetDisabled(bool disabled) { m_disabled = disabled; }

    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    const std::string& GetUid() const { return m_uid; }
    void SetUid(const std::string& uid) { m_uid = uid; }
    bool IsDisabled() const { return m_disabled; }
    bool IsType(int type) { return type == GetType(); }

    kavVorplexNode* GetParent() const { return m_parent; }
    // Null while the node has no child.
    kavVorplexNodeList* GetChildren() const { return m_children; }
    kavVorplexNode* GetRoot();

    // With a parent: parent->AddChild(this); with null: leaves the current
    // parent (0 when there is none).
    int SetParent(kavVorplexNode* parent);
    // Appends `node`, taking it from its old parent (a child of this node
    // moves to the end). 7 for null, for this node itself and for one of its
    // ancestors; 2 when the old parent does not give it up; 6 when the list
    // cannot be made.
    int AddChild(kavVorplexNode* node);
    // Gives `node` back to the caller. 7 for null; 1 (not reported) when
    // this node does not hold it.
    int RemoveChild(kavVorplexNode* node);
    // Every child becomes a root that the caller owns.
    void DetachChildren();

    // Appends one line per node of the subtree: depth dashes, "> " for a
    // node with children or "- " without, ToString(), "\n".
    void Print(std::string& out);
    // Appends {"types":[...],"valuetypes":[...],"scene":<tree JSON>}; the
    // tree JSON is the node's JSON with its children's tree JSON in a
    // "children" array.
    void GetSceneJson(std::string& out);

private:
    void print(std::string& out, int depth);
    void tree_json(std::string& out);

    std::string m_name;
    std::string m_uid;
    bool m_disabled;
    kavVorplexNode* m_parent;
    kavVorplexNodeList* m_children;
};

class kavVorplexApplication : public kavVorplexNode {
public:
    kavVorplexApplication();
    explicit kavVorplexApplication(const std::string& name);
    kavVorplexApplication(const std::string& name, const std::string& uid);
    ~kavVorplexApplication() override {}

    kavVorplexNode* GetNode() override { return this; }
    int GetType() override { return TypeApplication; }
    std::string GetTypeName() override { return "Application"; }
};

class kavVorplexComponent : public kavVorplexNode {
public:
    kavVorplexComponent();
    explicit kavVorplexComponent(const std::string& name);
    kavVorplexComponent(const std::string& name, const std::string& uid);
    ~kavVorplexComponent() override {}

    kavVorplexNode* GetNode() override { return this; }
    int GetType() override { return TypeComponent; }
    std::string GetTypeName() override { return "Component"; }
};

// A node that carries one value (empty at first).
class kavVorplexValue : public kavVorplexNode {
public:
    kavVorplexValue();
    ~kavVorplexValue() override {}

    // {"type":"3","valuetype":"<tag>","uid":..,"name":..,"value":..}: the
    // value's text (four decimals for float and double) as a JSON string, an
    // array as a JSON array of alternating tag and element texts.
    void ToJson(std::string& out) override;
    kavVorplexNode* GetNode() override { return this; }
    int GetType() override { return TypeValue; }
    std::string GetTypeName() override { return "Value"; }
    // "[" name "][" value text "]"
    std::string ToString() override;

    kavValue& GetValue() { return m_value; }
    const kavValue& GetValue() const { return m_value; }

private:
    kavValue m_value;
};

class kavVorplexValueHolder;

typedef void (*kavVorplexValueCallback)(kavVorplexNode* node, const kavValue& value,
                                        void* context);
typedef void (*kavVorplexLinkCallback)(kavVorplexNode* a, kavVorplexNode* b, void* context);

// A node that keeps a current value and passes every new value on to the
// holders it is linked with. A value travels through a cycle of links once:
// a holder that already has a value takes it without passing it on. Value
// and link events are traced on standard output and reported through the
// callbacks, unless the holder is disabled.
class kavVorplexValueHolder : public kavVorplexNode {
public:
    kavVorplexValueHolder();
    explicit kavVorplexValueHolder(const std::string& name);
    kavVorplexValueHolder(const std::string& name, const std::string& uid);
    // Unlinks it from every holder on both sides of its links, then destroys
    // its held value.
    ~kavVorplexValueHolder() override;

    // {"type":"4","uid":..,"name":..}, with "valuetype" and "value" as a
    // value node writes them once a value is held.
    void ToJson(std::string& out) override;
    kavVorplexNode* GetNode() override { return this; }
    int GetType() override { return TypeValueHolder; }
    std::string GetTypeName() override { return "ValueHolder"; }
    // "[" name "]", followed by "[" value text "]" once a value is held.
    std::string ToString() override;

    // Always 0. The first value makes the held value node; an equal value
    // changes nothing.
    int SetValue(const kavValue& value);
    // Null until the first SetValue.
    const kavVorplexValue* GetHeldValue() const { return m_heldValue; }

    // From now on every value this holder takes goes on to `target` too. 7
    // for null or for the holder itself; 0 without a second entry when the
    // link is already there.
    int AddLink(kavVorplexValueHolder* target);
    // 0, or 1 (not reported) when there is no such link.
    int RemoveLink(kavVorplexValueHolder* target);
    const std::deque<kavVorplexValueHolder*>& GetLinks() const { return m_links; }

    void SetCallbacks(void* context, kavVorplexValueCallback onValueInit,
                      kavVorplexValueCallback onValueChange, kavVorplexLinkCallback onLinkAdded,
                      kavVorplexLinkCallback onLinkRemoved);

    void _onValueInit(kavVorplexNode* node, const kavValue& value);
    void _onValueChange(kavVorplexNode* node, const kavValue& value);
    void _onLinkAdded(kavVorplexNode* a, kavVorplexNode* b);
    void _onLinkRemoved(kavVorplexNode* a, kavVorplexNode* b);

private:
    void announce_link(kavVorplexNode* a, kavVorplexNode* b, const char* event, const char* what,
                       kavVorplexLinkCallback callback);
    // Steps shared by the first and every later value; only the first is
    // announced with a line of its own.
    void pass_on(kavVorplexNode* node, const kavValue& value, const char* event, bool announce,
                 kavVorplexValueCallback callback);

    std::deque<kavVorplexValueHolder*> m_links;
    // The holders whose links lead here, so that a holder that goes can be
    // taken out of their lists.
    std::deque<kavVorplexValueHolder*> m_linkedFrom;
    kavVorplexValue* m_heldValue;
    void* m_context;
    kavVorplexValueCallback m_onValueInitCallback;
    kavVorplexValueCallback m_onValueChangeCallback;
    kavVorplexLinkCallback m_onLinkAddedCallback;
    kavVorplexLinkCallback m_onLinkRemovedCallback;
};

} // namespace kav

#endif
