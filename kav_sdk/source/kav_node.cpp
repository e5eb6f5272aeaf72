#include "kav_node.h"

#include <new>

#include "kav_error.h"

namespace kav {

namespace {

const char kSourceFile[] = "kav_sdk\\source\\kav_node";

int Report(int code, const char* message, const char* function, int line)
{
    return kavErrorReport(kavErrorCreate(code, kavString(message), kSourceFile, function, line));
}

} // namespace

kavNode::kavNode()
    : m_parent(nullptr), m_children(nullptr)
{
}

kavNode::~kavNode()
{
    // A node deleted while still listed would leave a dangling entry that
    // the parent deletes a second time.
    if (kavNode* parent = AsNode(m_parent))
        parent->Detach(this);

    kavNodeList* children = m_children;
    m_children = nullptr;
    if (children == nullptr)
        return;
    for (kavINode* child : *children) {
        if (kavNode* node = AsNode(child))
            node->m_parent = nullptr;
        delete child;
    }
    delete children;
}

kavINode* kavNode::GetSelf()
{
    return this;
}

int kavNode::GetType()
{
    return 0;
}

kavString kavNode::GetTypeName()
{
    return kavString("kavNode");
}

kavString kavNode::ToString()
{
    kavString text("[");
    text += GetTypeName();
    text += "]";
    return text;
}

bool kavNode::IsType(int type)
{
    return type == GetType();
}

kavINode* kavNode::GetParent()
{
    return m_parent;
}

kavNodeList* kavNode::GetChildren()
{
    return m_children;
}

kavINode* kavNode::GetRoot()
{
    kavINode* node = this;
    while (node->GetParent() != nullptr)
        node = node->GetParent();
    return node;
}

int kavNode::SetParent(kavINode* parent)
{
    if (parent != nullptr)
        return parent->AddChild(this);
    if (m_parent != nullptr)
        return m_parent->RemoveChild(this);
    return 0;
}

int kavNode::AddChild(kavINode* child)
{
    // Checked before anything changes: linking a node under itself or under
    // its own subtree would make a cycle that GetRoot, Dump and the
    // destructor never leave.
    if (child != nullptr && IsSelfOrAncestor(child))
        return Report(7, "pNode is this node or one of its ancestors", "kav::kavNode::AddChild", __LINE__);
    kavNode* node = AsNode(child);
    if (child != nullptr && node == nullptr)
        return Report(7, "pNode is not a kavNode", "kav::kavNode::AddChild", __LINE__);

    if (m_children == nullptr) {
        m_children = new (std::nothrow) kavNodeList();
        if (m_children == nullptr)
            return Report(6, "Can not create child list", "kav::kavNode::AddChild", __LINE__);
    }
    if (child == nullptr)
        return Report(7, "pNode == 0", "kav::kavNode::AddChild", __LINE__);

    if (node->m_parent != nullptr && node->m_parent->RemoveChild(child) != 0)
        return Report(2, "Can not remove child", "kav::kavNode::AddChild", __LINE__);

    if (m_children == nullptr) {
        m_children = new (std::nothrow) kavNodeList();
        if (m_children == nullptr)
            return Report(6, "Can not create child list", "kav::kavNode::AddChild", __LINE__);
    }
    node->m_parent = this;
    m_children->push_back(child);
    return 0;
}

int kavNode::RemoveChild(kavINode* child)
{
    if (child == nullptr)
        return Report(7, "pNode == 0", "kav::kavNode::RemoveChild", __LINE__);
    // Only a node of this list is touched: clearing the parent link of a
    // stranger would cut it off from its real parent, which still owns it.
    kavNode* node = AsNode(child);
    if (node != nullptr)
        Detach(node);
    return 0;
}

void kavNode::RemoveAllChildren()
{
    kavNodeList* children = m_children;
    m_children = nullptr;
    if (children == nullptr)
        return;
    // Former children must not keep a link to a node that no longer lists
    // them: their destructor or a later AddChild would act on it.
    for (kavINode* child : *children) {
        if (kavNode* node = AsNode(child))
            node->m_parent = nullptr;
    }
    delete children;
}

void kavNode::Dump(kavString& output)
{
    Dump(this, 0, output);
}

void kavNode::Dump(kavINode* node, int depth, kavString& output)
{
    if (node == nullptr)
        return;
    for (int i = 0; i < depth; ++i)
        output += "-";
    kavNodeList* children = node->GetChildren();
    output += children != nullptr ? "> " : "- ";
    output += node->ToString();
    output += "\n";
    if (children == nullptr)
        return;
    for (kavINode* child : *children)
        Dump(child, depth + 1, output);
}

kavNode* kavNode::AsNode(kavINode* node)
{
    return dynamic_cast<kavNode*>(node);
}

bool kavNode::IsSelfOrAncestor(kavINode* node)
{
    for (kavINode* walk = this; walk != nullptr; walk = walk->GetParent()) {
        if (walk == node)
            return true;
    }
    return false;
}

bool kavNode::Detach(kavNode* child)
{
    if (m_children == nullptr || child->m_parent != this)
        return false;
    m_children->remove(child);
    child->m_parent = nullptr;
    if (m_children->empty()) {
        delete m_children;
        m_children = nullptr;
    }
    return true;
}

kavObject::kavObject()
    : m_id(-1)
{
}

kavObject::~kavObject()
{
}

int kavObject::GetType()
{
    return 1;
}

bool kavObject::IsType(int type)
{
    return type == GetType();
}

void kavObject::SetId(int id)
{
    m_id = id;
}

int kavObject::GetId()
{
    return m_id;
}

} // namespace kav
