/*
 * Exercises trees built from kavNode: adding, moving, removing and destroying nodes, and dumping a
 * tree as text. The tests change a tree through AddChild, RemoveChild and SetParent and read it
 * back through the dump, the child list and the parent and root links. A node deletes the children
 * it still lists when it is destroyed, so children left in a tree are made with new, while local
 * nodes are detached before the test ends. The fixture captures reports, which lets refused calls
 * be checked by code and text. A last test covers the id and type of kavObject.
 */
#include "kav_node.h"

#include "kav_error.h"
#include "report_capture.h"

#include <gtest/gtest.h>

#include "kav_string_print.h"

#include <string>
#include <vector>

namespace {

// Reports go to the test instead of the console.
class kavNodeTest : public ::testing::Test {
protected:
    std::vector<kavtest::CapturedReport> Reports() const { return m_capture.Reports(); }

    // The member Dump appends to its argument, so starting from an empty string yields exactly the
    // text of this tree.
    static std::string Dump(kav::kavNode& node)
    {
        kav::kavString text;
        node.Dump(text);
        return text;
    }

private:
    // The fixture outlives the test body, so reports raised while the local nodes of a test are
    // destroyed are still captured.
    kavtest::ReportCapture m_capture;
};

// A derived node that counts its destructions and names itself.
class Lamp : public kav::kavNode {
public:
    // The counter is written in the destructor and must therefore outlive the node. A null pointer
    // switches counting off.
    explicit Lamp(int* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~Lamp() override
    {
        if (m_destroyed != nullptr)
            ++*m_destroyed;
    }
    int GetType() override { return 5; }
    kav::kavString GetTypeName() override { return "Lamp"; }

private:
    int* m_destroyed;
};

// Returns a copy, so it does not follow later changes to the tree. A missing list and an empty one
// look the same here; tests that care about the difference ask GetChildren directly.
std::vector<kav::kavINode*> Children(kav::kavINode& node)
{
    kav::kavNodeList* list = node.GetChildren();
    return list != nullptr ? std::vector<kav::kavINode*>(list->begin(), list->end())
                           : std::vector<kav::kavINode*>();
}

TEST_F(kavNodeTest, NewNodeIsALeafRootOfItsOwn)
{
    kav::kavNode node;
    EXPECT_EQ(Dump(node), "- [kavNode]\n");
    EXPECT_EQ(node.GetRoot(), &node);
    EXPECT_EQ(node.GetSelf(), &node);
    EXPECT_EQ(node.GetParent(), nullptr);
    // A leaf has no list at all rather than an empty one, and the dump marker depends on that.
    EXPECT_EQ(node.GetChildren(), nullptr);
    EXPECT_EQ(node.GetType(), 0);
    EXPECT_EQ(node.GetTypeName(), "kavNode");
    EXPECT_TRUE(node.IsType(0));
    EXPECT_FALSE(node.IsType(5));
}

// A dump line has one dash per level and then a marker: > for a node with a child list, - for one
// without. So b on level 1 starts with -> and its child on level 2 with ---.
TEST_F(kavNodeTest, DumpIndentsEachLevelAndMarksNodesWithChildren)
{
    kav::kavNode root;
    auto* a = new kav::kavNode;
    auto* b = new Lamp;
    auto* bChild = new kav::kavNode;
    ASSERT_EQ(root.AddChild(a), 0);
    ASSERT_EQ(root.AddChild(b), 0);
    ASSERT_EQ(b->AddChild(bChild), 0);

    EXPECT_EQ(Dump(root),
              "> [kavNode]\n"
              "-- [kavNode]\n"
              "-> [Lamp]\n"
              "--- [kavNode]\n");
    kav::kavString sub("x\n");
    // The static form takes the starting level. From level 3, b gets three dashes and >, and its
    // child on level 4 gets four dashes and the leaf marker. Text is appended behind the x, and a
    // null node adds nothing.
    kav::kavNode::Dump(b, 3, sub);
    EXPECT_EQ(std::string(sub), "x\n---> [Lamp]\n----- [kavNode]\n");
    kav::kavNode::Dump(nullptr, 0, sub);
    EXPECT_EQ(std::string(sub), "x\n---> [Lamp]\n----- [kavNode]\n");

    EXPECT_EQ(a->GetParent(), &root);
    EXPECT_EQ(b->GetParent(), &root);
    EXPECT_EQ(bChild->GetRoot(), &root);
    EXPECT_TRUE(b->IsType(5));
    EXPECT_FALSE(b->IsType(0));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(kavNodeTest, RemovingTheOnlyChildDropsTheList)
{
    kav::kavNode root;
    kav::kavNode child;
    ASSERT_EQ(root.AddChild(&child), 0);
    // Removing unlinks the child without deleting it, which is what makes a local variable usable
    // as a child here.
    EXPECT_EQ(root.RemoveChild(&child), 0);
    EXPECT_EQ(root.GetChildren(), nullptr);
    EXPECT_EQ(child.GetParent(), nullptr);
    EXPECT_EQ(Dump(root), "- [kavNode]\n");
}

TEST_F(kavNodeTest, AddChildMovesANodeFromItsOldParentOrToTheEnd)
{
    kav::kavNode first;
    kav::kavNode second;
    // Both nodes end up listed under first or second, whose destructors delete them, so they must
    // come from new and are not deleted by the test.
    auto* moving = new kav::kavNode;
    auto* other = new kav::kavNode;
    ASSERT_EQ(first.AddChild(moving), 0);
    ASSERT_EQ(first.AddChild(other), 0);

    // Re-adding to the same parent moves it to the end.
    ASSERT_EQ(first.AddChild(moving), 0);
    EXPECT_EQ(Children(first), (std::vector<kav::kavINode*>{other, moving}));

    ASSERT_EQ(second.AddChild(moving), 0);
    EXPECT_EQ(Children(first), (std::vector<kav::kavINode*>{other}));
    EXPECT_EQ(Children(second), (std::vector<kav::kavINode*>{moving}));
    EXPECT_EQ(moving->GetParent(), &second);

    // The only child of a node stays its only child.
    ASSERT_EQ(second.AddChild(moving), 0);
    EXPECT_EQ(Children(second), (std::vector<kav::kavINode*>{moving}));
}

TEST_F(kavNodeTest, SetParentAttachesAndDetaches)
{
    kav::kavNode root;
    // Clearing the parent of a node that has none counts as success and changes nothing.
    EXPECT_EQ(root.SetParent(nullptr), 0);
    EXPECT_EQ(Dump(root), "- [kavNode]\n");

    kav::kavNode child;
    ASSERT_EQ(child.SetParent(&root), 0);
    EXPECT_EQ(Children(root), (std::vector<kav::kavINode*>{&child}));
    ASSERT_EQ(child.SetParent(nullptr), 0);
    EXPECT_EQ(child.GetParent(), nullptr);
    EXPECT_EQ(root.GetChildren(), nullptr);
}

TEST_F(kavNodeTest, NullChildIsRefusedWithCode7)
{
    kav::kavNode node;
    EXPECT_EQ(node.AddChild(nullptr), 7);
    // The list made before the check stays, empty: the node now dumps as one
    // with children.
    ASSERT_NE(node.GetChildren(), nullptr);
    EXPECT_TRUE(node.GetChildren()->empty());
    EXPECT_EQ(Dump(node), "> [kavNode]\n");
    EXPECT_EQ(node.RemoveChild(nullptr), 7);

    // Each refused call reports once, the add before the remove, and the indexes below rely on
    // that order.
    ASSERT_EQ(Reports().size(), 2u);
    for (const kavtest::CapturedReport& report : Reports()) {
        EXPECT_EQ(report.code, 7);
        EXPECT_NE(report.text.find("Custom Message - : pNode == 0"), std::string::npos);
        EXPECT_NE(report.text.find("File ----------- : kav_sdk\\source\\kav_node\n"), std::string::npos);
    }
    EXPECT_NE(Reports()[0].text.find("Function ------- : kav::kavNode::AddChild\n"), std::string::npos);
    EXPECT_NE(Reports()[1].text.find("Function ------- : kav::kavNode::RemoveChild\n"), std::string::npos);
}

// Removing a node that belongs to another parent, or to none, returns 0 without a report. A caller
// cannot tell from the code whether something was actually removed.
TEST_F(kavNodeTest, RemovingANodeThatIsNotAChildChangesNothing)
{
    kav::kavNode owner;
    kav::kavNode stranger;
    kav::kavNode bystander;
    auto* child = new kav::kavNode;
    ASSERT_EQ(owner.AddChild(child), 0);

    EXPECT_EQ(stranger.RemoveChild(child), 0);
    EXPECT_EQ(child->GetParent(), &owner);
    EXPECT_EQ(Children(owner), (std::vector<kav::kavINode*>{child}));
    EXPECT_EQ(stranger.RemoveChild(&bystander), 0);
    EXPECT_EQ(bystander.GetParent(), nullptr);
    EXPECT_EQ(stranger.GetChildren(), nullptr);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(kavNodeTest, RemoveAllChildrenLeavesThemAsFreeRoots)
{
    int destroyed = 0;
    kav::kavNode parent;
    auto* a = new Lamp(&destroyed);
    auto* b = new Lamp(&destroyed);
    ASSERT_EQ(parent.AddChild(a), 0);
    ASSERT_EQ(parent.AddChild(b), 0);

    // Unlike destroying the parent, this frees nothing: the counter stays at 0 and the caller now
    // owns both nodes. Below, a gets a new owner by joining other, while b has to be deleted by
    // hand.
    parent.RemoveAllChildren();
    EXPECT_EQ(parent.GetChildren(), nullptr);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(b->GetRoot(), b);

    // Former children can join another tree or be deleted on their own
    // without reaching back into the old parent.
    kav::kavNode other;
    ASSERT_EQ(other.AddChild(a), 0);
    EXPECT_EQ(parent.GetChildren(), nullptr);
    delete b;
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Dump(parent), "- [kavNode]\n");
    EXPECT_EQ(Dump(other), "> [kavNode]\n-- [Lamp]\n");
}

// Putting a node under itself or under one of its descendants would close a loop in which
// following the parents no longer reaches a root.
TEST_F(kavNodeTest, AddingItselfOrAnAncestorIsRefusedWithCode7)
{
    kav::kavNode root;
    auto* middle = new kav::kavNode;
    auto* leaf = new Lamp;
    ASSERT_EQ(root.AddChild(middle), 0);
    ASSERT_EQ(middle->AddChild(leaf), 0);
    const std::string before = Dump(root);

    EXPECT_EQ(root.AddChild(&root), 7);
    EXPECT_EQ(leaf->AddChild(leaf), 7);
    EXPECT_EQ(leaf->AddChild(middle), 7);
    EXPECT_EQ(leaf->AddChild(&root), 7);
    // The same request as leaf->AddChild(middle), made from the child's side; it must be refused
    // in the same way.
    EXPECT_EQ(middle->SetParent(leaf), 7);

    EXPECT_EQ(Dump(root), before);
    // This refusal comes before a child list is made, unlike the null child, which leaves an empty
    // list behind.
    EXPECT_EQ(leaf->GetChildren(), nullptr);
    EXPECT_EQ(root.GetParent(), nullptr);
    EXPECT_EQ(leaf->GetRoot(), &root);
    ASSERT_EQ(Reports().size(), 5u);
    for (const kavtest::CapturedReport& report : Reports())
        EXPECT_EQ(report.code, 7);
}

// A node unlinks itself from its parent while being deleted, so the parent keeps no pointer to
// freed memory. The deletes run from the bottom up, and the counter reads 2 after grandchild and
// a, then 3 once root has taken b with it.
TEST_F(kavNodeTest, NodeDeletedWhileListedLeavesItsParentFirst)
{
    int destroyed = 0;
    auto* root = new kav::kavNode;
    auto* a = new Lamp(&destroyed);
    auto* b = new Lamp(&destroyed);
    auto* grandchild = new Lamp(&destroyed);
    ASSERT_EQ(root->AddChild(a), 0);
    ASSERT_EQ(root->AddChild(b), 0);
    ASSERT_EQ(a->AddChild(grandchild), 0);

    delete grandchild;
    EXPECT_EQ(a->GetChildren(), nullptr);
    delete a;
    EXPECT_EQ(Children(*root), (std::vector<kav::kavINode*>{b}));
    EXPECT_EQ(destroyed, 2);

    kav::kavString text;
    root->Dump(text);
    EXPECT_EQ(text, "> [kavNode]\n-- [Lamp]\n");

    delete root;   // deletes b exactly once
    EXPECT_EQ(destroyed, 3);
}

TEST_F(kavNodeTest, DestroyingARootDeletesTheWholeTree)
{
    int destroyed = 0;
    {
        // The inner block ends the life of the root before the counter is read.
        kav::kavNode root;
        auto* a = new Lamp(&destroyed);
        ASSERT_EQ(root.AddChild(a), 0);
        ASSERT_EQ(root.AddChild(new Lamp(&destroyed)), 0);
        ASSERT_EQ(a->AddChild(new Lamp(&destroyed)), 0);
        ASSERT_EQ(a->AddChild(new Lamp(&destroyed)), 0);
    }
    // The four are a, its sibling and the two children of a. The root is a plain kavNode and is
    // not counted.
    EXPECT_EQ(destroyed, 4);
}

// A node type from outside the kit's node family: it cannot take part in a
// tree whose links only kavNode maintains.
class ForeignNode : public kav::kavINode {
public:
    int GetType() override { return 9; }
    kav::kavString GetTypeName() override { return "Foreign"; }
    kav::kavString ToString() override { return "[Foreign]"; }
    bool IsType(int type) override { return type == 9; }
    kav::kavINode* GetParent() override { return nullptr; }
    kav::kavNodeList* GetChildren() override { return nullptr; }
    kav::kavINode* GetRoot() override { return this; }
    // Answers success without storing the parent, so a kavNode that accepted this object would
    // list a child that does not point back to it.
    int SetParent(kav::kavINode*) override { return 0; }
    int AddChild(kav::kavINode*) override { return 0; }
    int RemoveChild(kav::kavINode*) override { return 0; }
    void RemoveAllChildren() override {}
};

TEST_F(kavNodeTest, NodeOutsideTheKavNodeFamilyIsRefused)
{
    kav::kavNode root;
    ForeignNode foreign;
    EXPECT_EQ(root.AddChild(&foreign), 7);
    EXPECT_EQ(root.GetChildren(), nullptr);
    EXPECT_EQ(root.RemoveChild(&foreign), 0);
    // The class above does not override GetSelf, so this checks the version inherited from
    // kavINode.
    EXPECT_EQ(foreign.GetSelf(), &foreign);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].code, 7);
}

TEST(kavObject, StartsWithIdMinusOneAndTypeOne)
{
    kav::kavObject object;
    EXPECT_EQ(object.GetId(), -1);
    EXPECT_EQ(object.GetType(), 1);
    EXPECT_TRUE(object.IsType(1));
    EXPECT_FALSE(object.IsType(0));
    object.SetId(42);
    EXPECT_EQ(object.GetId(), 42);

    // Sensor overrides GetType alone, yet IsType follows it: 7 matches and the base type 1 no
    // longer does. IsType must therefore ask the virtual GetType instead of comparing with a fixed
    // number.
    struct Sensor : kav::kavObject {
        int GetType() override { return 7; }
    } sensor;
    EXPECT_TRUE(sensor.IsType(7));
    EXPECT_FALSE(sensor.IsType(1));
}

} // namespace
