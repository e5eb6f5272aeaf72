#ifndef KAV_NODE_H
#define KAV_NODE_H

#include <list>

#include "kav_string.h"

namespace kav {

class kavINode;

// Children of a node, in the order they were added.
typedef std::list<kavINode*> kavNodeList;

class kavINode {
public:
    virtual ~kavINode() {}
    virtual kavINode* GetSelf() { return this; }
    virtual int GetType() = 0;
    virtual kavString GetTypeName() = 0;
    virtual kavString ToString() = 0;
    virtual bool IsType(int type) = 0;
    virtual kavINode* GetParent() = 0;
    virtual kavNodeList* GetChildren() = 0;
    virtual kavINode* GetRoot() = 0;
    virtual int SetParent(kavINode* parent) = 0;
    virtual int AddChild(kavINode* child) = 0;
    virtual int RemoveChild(kavINode* child) = 0;
    virtual void RemoveAllChildren() = 0;
};

// A tree node that owns its children. Every node of a tree is a kavNode or
// derives from it. Not locked: a tree belongs to one thread at a time.
class kavNode : public kavINode {
public:
    kavNode();
    // Leaves the parent's list first, then deletes the whole subtree.
    ~kavNode() override;

    kavNode(const kavNode&) = delete;
    kavNode& operator=(const kavNode&) = delete;

    kavINode* GetSelf() override;
    int GetType() override;                 // 0
    kavString GetTypeName() override;       // "kavNode"
    kavString ToString() override;          // "[" + GetTypeName() + "]"
    bool IsType(int type) override;
    kavINode* GetParent() override;
    // Null while the node has no child list.
    kavNodeList* GetChildren() override;
    kavINode* GetRoot() override;

    // Null detaches the node from its parent (0 when it has none).
    int SetParent(kavINode* parent) override;
    // Takes ownership; a child that belongs elsewhere (or here) moves to
    // the end of this node's list. Refused with 7 for a null child, for
    // this node itself or one of its ancestors, and for a node that is not
    // a kavNode. A null child still leaves an (empty) child list behind.
    int AddChild(kavINode* child) override;
    // Gives ownership back to the caller; a node that is not a child of
    // this one is left as it is (result 0). 7 for a null child.
    int RemoveChild(kavINode* child) override;
    // Drops the list without deleting the children; each becomes a root
    // owned by the caller.
    void RemoveAllChildren() override;

    // Appends the subtree as indented text: one line per node, depth dashes,
    // "> " for a node with a child list or "- " without, ToString(), "\n".
    void Dump(kavString& output);
    static void Dump(kavINode* node, int depth, kavString& output);

private:
    static kavNode* AsNode(kavINode* node);
    bool IsSelfOrAncestor(kavINode* node);
    // Takes child out of this node's list (not deleting it) and clears its
    // parent link; false when it is not in the list.
    bool Detach(kavNode* child);

    kavINode* m_parent;
    kavNodeList* m_children;
};

// An object with an id (-1 until set) and a type number.
class kavObject {
public:
    kavObject();
    virtual ~kavObject();
    virtual int GetType();                  // 1
    bool IsType(int type);
    void SetId(int id);
    int GetId();

private:
    int m_id;
};

} // namespace kav

#endif
