// The Vorplex node tree: building, moving and removing nodes, the outline
// and the JSON forms, destruction, and value holders passing values along
// their links.
#include "kav_vorplexnode.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "report_capture.h"

namespace {

using kav::kavValue;
using kav::kavVorplexApplication;
using kav::kavVorplexComponent;
using kav::kavVorplexNode;
using kav::kavVorplexValue;
using kav::kavVorplexValueHolder;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The function name that the refusals of AddChild carry in their reports. The tests match it
// together with code 7 and the text of the condition.
const char* const kAddChild = "kav::kavVorplexNode::AddChild";

bool IsJson(const std::string& text)
{
    // The last argument makes cJSON demand that the text ends where the document ends. With
    // cJSON_Parse, "{}x" would pass as valid.
    cJSON* parsed = cJSON_ParseWithOpts(text.c_str(), nullptr, 1);
    // cJSON_Delete does nothing on null, so a failed parse needs no branch here.
    cJSON_Delete(parsed);
    return parsed != nullptr;
}

std::string Outline(kavVorplexNode& node)
{
    // Print adds to the string it is given, so the outline has to start from an empty one.
    std::string out;
    node.Print(out);
    return out;
}

std::string Json(kavVorplexNode& node)
{
    // ToJson writes the node alone, without its children; Scene is the helper that shows a whole
    // tree.
    std::string out;
    node.ToJson(out);
    return out;
}

// The "scene" member of the node's scene JSON, as compact text.
std::string Scene(kavVorplexNode& node)
{
    std::string scene;
    node.GetSceneJson(scene);
    cJSON* parsed = cJSON_Parse(scene.c_str());
    // The raw text goes into the result, so a failed comparison shows what was written instead of
    // an empty string.
    if (!parsed)
        return "not JSON: " + scene;
    // Printing the member again drops differences in spacing but keeps the order of members, so
    // the expected strings check that order too. A missing "scene" gives null here and an empty
    // result below.
    char* text = cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(parsed, "scene"));
    // The text has to be copied before cJSON_free, since the printed buffer belongs to the caller
    // and is released on the next line.
    const std::string out = text ? text : "";
    cJSON_free(text);
    cJSON_Delete(parsed);
    return out;
}

// The caller owns the returned node until it is added to a tree; after that the parent destroys
// it.
kavVorplexValue* NewValue(const std::string& name, const std::string& uid, const kavValue& value)
{
    kavVorplexValue* node = new kavVorplexValue();
    node->SetName(name);
    node->SetUid(uid);
    // GetValue returns a reference to the node's own value, so this assignment changes the node
    // itself.
    node->GetValue() = value;
    return node;
}

// ------------------------------------------------------------ the classes

TEST(VorplexNode, EachClassHasItsTypeAndDefaultName)
{
    kavVorplexNode node;
    kavVorplexApplication application;
    kavVorplexComponent component;
    kavVorplexValue value;
    kavVorplexValueHolder holder;
    // The calls go through base class pointers, so the table also checks that the derived type's
    // answers are reached that way.
    const struct {
        kavVorplexNode* node;
        int type;
        const char* name;
    } cases[] = {
        {&node, 1, "Node"},
        {&application, 2, "Application"},
        {&value, 3, "Value"},
        {&holder, 4, "ValueHolder"},
        {&component, 9, "Component"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.type, c.node->GetType());
        EXPECT_TRUE(c.node->IsType(c.type));
        EXPECT_EQ(c.name, c.node->GetTypeName());
        EXPECT_EQ(c.name, c.node->GetName());
        EXPECT_EQ(c.node, c.node->GetNode());
        // A value node adds a second pair of brackets for its value's text, empty while the value
        // is unset: "[Value][]". A holder without a value prints just "[ValueHolder]".
        EXPECT_EQ("[" + std::string(c.name) + "]" + (c.type == 3 ? "[]" : ""),
                  c.node->ToString());
        EXPECT_FALSE(c.node->IsDisabled());
        EXPECT_EQ(nullptr, c.node->GetParent());
        EXPECT_EQ(nullptr, c.node->GetChildren());
        // A node without a parent is its own root.
        EXPECT_EQ(c.node, c.node->GetRoot());
    }
    // Tag 0 is the one the scene legend calls "Unknown"; a value node starts with it.
    EXPECT_EQ(0, kavVorplexValue().GetValue().GetType());

    kavVorplexApplication given("Home", "home-1");
    EXPECT_EQ("Home", given.GetName());
    EXPECT_EQ("home-1", given.GetUid());
}

// ------------------------------------------------------------ outline and JSON

class VorplexTree : public ::testing::Test {
protected:
    // Builds Home with the children Kitchen and Empty, and Temp below Kitchen. The children come
    // from new but are not deleted by the fixture: destroying home destroys what still hangs below
    // it. A test that takes a node out of the tree has to delete it itself.
    VorplexTree()
    {
        kitchen = new kavVorplexComponent("Kitchen", "k");
        empty = new kavVorplexNode("Empty", "e");
        temp = NewValue("Temp", "v", kavValue(1.5f));
        // These are EXPECT checks because the ASSERT macros of gtest return from the function,
        // which a constructor does not allow.
        EXPECT_EQ(0, home.AddChild(kitchen));
        EXPECT_EQ(0, kitchen->AddChild(temp));
        EXPECT_EQ(0, home.AddChild(empty));
    }

    kavVorplexApplication home{"Home", "h"};
    // These three pointers do not own their nodes. They dangle once a test deletes the node or an
    // ancestor of it.
    kavVorplexComponent* kitchen;
    kavVorplexNode* empty;
    kavVorplexValue* temp;
    kavtest::ReportCapture reports;
};

TEST_F(VorplexTree, OutlineShowsDepthAndWhetherANodeHasChildren)
{
    // A line starts with one dash per level of depth, then ">" if the node has children or "-" if
    // it has none. Temp at depth 2 without children gets "--" and "-", so "---"; Kitchen at depth
    // 1 with a child gets "->".
    EXPECT_EQ("> [Home]\n"
              "-> [Kitchen]\n"
              "--- [Temp][1.5000]\n"
              "-- [Empty]\n",
              Outline(home));
    // Depth counts from the node asked.
    EXPECT_EQ("> [Kitchen]\n"
              "-- [Temp][1.5000]\n",
              Outline(*kitchen));
    std::string appended = "before\n";
    empty->Print(appended);
    EXPECT_EQ("before\n- [Empty]\n", appended);
}

TEST_F(VorplexTree, SceneJsonHoldsTheLegendsAndTheTree)
{
    // The leading "x" proves that GetSceneJson adds to the string and does not replace it.
    std::string scene = "x";
    // Numbers are written as strings, and "children" appears just on nodes that have some, so
    // Empty ends after its name. A value node also carries "valuetype" and "value".
    home.GetSceneJson(scene);
    EXPECT_EQ(
        "x{\"types\":[{\"Unknown\":\"0\"},{\"Node\":\"1\"},{\"Application\":\"2\"},"
        "{\"Value\":\"3\"},{\"Parameters\":\"4\"},{\"Operator\":\"5\"}],"
        "\"valuetypes\":[{\"Unknown\":\"0\"},{\"Bool\":\"1\"},{\"Char\":\"2\"},{\"Short\":\"4\"},"
        "{\"UShort\":\"5\"},{\"Int\":\"6\"},{\"UInt\":\"7\"},{\"Long\":\"8\"},{\"ULong\":\"9\"},"
        "{\"Float\":\"10\"},{\"Double\":\"11\"},{\"CharString\":\"12\"},{\"BinaryData\":\"13\"},"
        "{\"ValueArray\":\"14\"},{\"LongLong\":\"15\"},{\"BinaryDataPtr\":\"16\"}],"
        "\"scene\":{\"type\":\"2\",\"uid\":\"h\",\"name\":\"Home\",\"children\":["
        "{\"type\":\"9\",\"uid\":\"k\",\"name\":\"Kitchen\",\"children\":["
        "{\"type\":\"3\",\"valuetype\":\"10\",\"uid\":\"v\",\"name\":\"Temp\",\"value\":\"1.5000\"}]},"
        "{\"type\":\"1\",\"uid\":\"e\",\"name\":\"Empty\"}]}}",
        scene);
    // Skips the "x" put there above, which is not part of the JSON.
    EXPECT_TRUE(IsJson(scene.substr(1)));
    EXPECT_EQ("{\"type\":\"2\",\"uid\":\"h\",\"name\":\"Home\"}", Json(home))
        << "a node's own JSON leaves the children out";
}

TEST_F(VorplexTree, RemovingTheLastChildReleasesTheList)
{
    // Stops the test on failure, because the unique_ptr below would otherwise own a node that the
    // tree also destroys.
    ASSERT_EQ(0, kitchen->RemoveChild(temp));
    std::unique_ptr<kavVorplexValue> removed(temp);   // given back to the caller
    EXPECT_EQ(nullptr, temp->GetParent());
    // A node without children has a null list, not an empty one, so callers must check the pointer
    // before using it.
    EXPECT_EQ(nullptr, kitchen->GetChildren());
    EXPECT_EQ("> [Home]\n-- [Kitchen]\n-- [Empty]\n", Outline(home));
    EXPECT_EQ("{\"type\":\"2\",\"uid\":\"h\",\"name\":\"Home\",\"children\":["
              "{\"type\":\"9\",\"uid\":\"k\",\"name\":\"Kitchen\"},"
              "{\"type\":\"1\",\"uid\":\"e\",\"name\":\"Empty\"}]}",
              Scene(home));

    // A node that is not its child: nothing changes, nothing is reported.
    EXPECT_NE(0, kitchen->RemoveChild(temp));
    // Kitchen has no list at all by now, while Home has one that lacks Temp; both cases end in the
    // same refusal.
    EXPECT_NE(0, home.RemoveChild(temp));
    EXPECT_EQ(2u, home.GetChildren()->size());
    // A node that is not a child is an ordinary answer. A null argument, in contrast, is reported
    // with code 7.
    EXPECT_EQ(0u, reports.Count());
}

TEST_F(VorplexTree, AddingMovesANodeAndItsSubtree)
{
    // A child of another node moves, with what hangs below it.
    ASSERT_EQ(0, empty->AddChild(kitchen));
    EXPECT_EQ(empty, kitchen->GetParent());
    // Temp still hangs below Kitchen, and climbing from it now passes through Empty before
    // reaching Home.
    EXPECT_EQ(&home, temp->GetRoot());
    EXPECT_EQ("> [Home]\n-> [Empty]\n--> [Kitchen]\n---- [Temp][1.5000]\n", Outline(home));

    // Adding a node's own child again moves it to the end.
    kavVorplexNode* last = new kavVorplexNode("Last", "l");
    ASSERT_EQ(0, home.AddChild(last));
    // Home holds Empty and Last at this point. Empty is taken out and put back at the end, which
    // gives Last, Empty.
    ASSERT_EQ(0, home.AddChild(empty));
    EXPECT_EQ((kav::kavVorplexNodeList{last, empty}), *home.GetChildren());

    // Its only child added again: the child and the list stay.
    ASSERT_EQ(0, kitchen->AddChild(temp));
    // Taking out the last child releases the list, so adding an only child again must still leave
    // the parent with a list that holds it.
    ASSERT_NE(nullptr, kitchen->GetChildren());
    EXPECT_EQ(kav::kavVorplexNodeList{temp}, *kitchen->GetChildren());

    // SetParent does the same, and null takes the node out.
    ASSERT_EQ(0, temp->SetParent(&home));
    EXPECT_EQ(nullptr, kitchen->GetChildren());
    // From here no tree owns Temp, so the unique_ptr on the next line takes it over.
    ASSERT_EQ(0, temp->SetParent(nullptr));
    std::unique_ptr<kavVorplexValue> removed(temp);
    EXPECT_EQ(0, temp->SetParent(nullptr)) << "a root has nothing to leave";
    EXPECT_EQ(0u, reports.Count());
}

TEST_F(VorplexTree, NullChildIsRefusedAndMakesNoList)
{
    // The refusal must come before a list is made; the checks below find the pointer still null
    // and the node still drawn and written as childless.
    EXPECT_EQ(7, empty->AddChild(nullptr));
    EXPECT_EQ(7, empty->RemoveChild(nullptr));
    EXPECT_EQ(nullptr, empty->GetChildren());
    EXPECT_EQ("- [Empty]\n", Outline(*empty));
    EXPECT_EQ("{\"type\":\"1\",\"uid\":\"e\",\"name\":\"Empty\"}", Scene(*empty));
    EXPECT_EQ(1u, reports.Count(7, kAddChild, "pNode == 0"));
    // Both refusals carry the same condition text, so the function name is what tells their
    // reports apart.
    EXPECT_EQ(1u, reports.Count(7, "kav::kavVorplexNode::RemoveChild", "pNode == 0"));
}

TEST_F(VorplexTree, NodeCannotBecomeItsOwnDescendant)
{
    // Each would make a cycle: the outline, the JSON and the destruction
    // would never end.
    const struct {
        const char* name;
        kavVorplexNode* parent;
        kavVorplexNode* child;
    } cases[] = {
        {"itself", kitchen, kitchen},
        {"under its child", temp, kitchen},
        {"under its grandchild", temp, &home},
        {"root under its child", kitchen, &home},
    };
    // The outline from before the first case serves for them all, since no refused call may move
    // anything.
    const std::string before = Outline(home);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reports add up over the loop; without clearing, the second case would count two and
        // fail.
        kavtest::ReportCapture::Clear();
        EXPECT_EQ(7, c.parent->AddChild(c.child));
        // One condition covers a node added to itself and a node added below its own descendant.
        EXPECT_EQ(1u, reports.Count(7, kAddChild, "pNode is this node or one of its ancestors"));
        EXPECT_EQ(before, Outline(home)) << "nothing moved";
    }
    EXPECT_EQ(&home, temp->GetRoot());
}

TEST_F(VorplexTree, DestroyedNodeLeavesItsParentFirst)
{
    // Temp has to go before Kitchen: deleting Kitchen destroys its children, and Temp could not be
    // deleted after that.
    delete temp;
    EXPECT_EQ(nullptr, kitchen->GetChildren()) << "the parent holds no pointer to it";
    delete kitchen;
    ASSERT_NE(nullptr, home.GetChildren());
    // Kitchen has left the list while its sibling stays. The fixture's pointers to Temp and
    // Kitchen dangle from here on.
    EXPECT_EQ(kav::kavVorplexNodeList{empty}, *home.GetChildren());
    EXPECT_EQ("> [Home]\n-- [Empty]\n", Outline(home));
}

TEST_F(VorplexTree, DestroyingANodeDestroysItsSubtreeDepthFirst)
{
    kavVorplexApplication* other = new kavVorplexApplication("Other", "o");
    // Kitchen moves out of Home and brings Temp along, so destroying the other tree takes both.
    ASSERT_EQ(0, other->AddChild(kitchen));
    ASSERT_EQ(0, other->AddChild(new kavVorplexNode("Second", "s")));
    // The capture starts right before the delete, because the destructors print and the expected
    // text holds just their lines.
    CaptureStdout();
    delete other;
    // A node prints its line before its children are destroyed, and children go in list order.
    // Temp therefore comes after Kitchen but before Kitchen's sibling Second.
    EXPECT_EQ("[Vorplex][Destroy Other]\n[Vorplex][Destroy Kitchen]\n[Vorplex][Destroy Temp]\n"
              "[Vorplex][Destroy Second]\n",
              GetCapturedStdout());
    EXPECT_EQ(kav::kavVorplexNodeList{empty}, *home.GetChildren());

    // Detached children are the caller's and survive their old parent.
    kavVorplexNode* parent = new kavVorplexNode("Parent", "p");
    kavVorplexNode* child = new kavVorplexNode("Child", "c");
    ASSERT_EQ(0, parent->AddChild(child));
    // Detaching clears both sides, the parent's list and the child's parent pointer, so the delete
    // below does not reach the child.
    parent->DetachChildren();
    EXPECT_EQ(nullptr, parent->GetChildren());
    EXPECT_EQ(nullptr, child->GetParent());
    delete parent;
    EXPECT_EQ("- [Child]\n", Outline(*child));
    delete child;
}

// ------------------------------------------------------------ values in JSON

TEST(VorplexValue, ValuesAreWrittenAsTheirTexts)
{
    // In JSON an array alternates the tag and the text of its elements: 5 has tag 6 and the string
    // has tag 12, which gives "6","5","12" and then the escaped string.
    kav::kavValueArray array;
    array.push_back(kavValue(5));
    array.push_back(kavValue("a\"b"));
    const struct {
        const char* name;
        kavValue value;
        // The members between the type and the closing brace; the loop adds both ends.
        std::string json;
        // What ToString shows in its second brackets. Quotes stay unescaped there, unlike in the
        // JSON.
        std::string text;
    } cases[] = {
        {"float with four decimals", kavValue(1.5f),
         "\"valuetype\":\"10\",\"uid\":\"v\",\"name\":\"n\",\"value\":\"1.5000\"", "1.5000"},
        {"double", kavValue(-2.0), "\"valuetype\":\"11\",\"uid\":\"v\",\"name\":\"n\",\"value\":\"-2.0000\"",
         "-2.0000"},
        {"int", kavValue(42), "\"valuetype\":\"6\",\"uid\":\"v\",\"name\":\"n\",\"value\":\"42\"", "42"},
        {"empty", kavValue(), "\"valuetype\":\"0\",\"uid\":\"v\",\"name\":\"n\",\"value\":\"\"", ""},
        {"text with a quote", kavValue("say \"hi\""),
         "\"valuetype\":\"12\",\"uid\":\"v\",\"name\":\"n\",\"value\":\"say \\\"hi\\\"\"",
         "say \"hi\""},
        {"array of tag and element texts", kavValue(array),
         "\"valuetype\":\"14\",\"uid\":\"v\",\"name\":\"n\",\"value\":[\"6\",\"5\",\"12\",\"a\\\"b\"]",
         "\"6\",\"5\",\"12\",\"a\"b\""},
        {"empty array", kavValue(kav::kavValueArray()),
         "\"valuetype\":\"14\",\"uid\":\"v\",\"name\":\"n\",\"value\":[]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<kavVorplexValue> node(NewValue("n", "v", c.value));
        const std::string json = Json(*node);
        // Compares the raw output and not a reprint by cJSON, so the escapes are checked just as
        // ToJson wrote them.
        EXPECT_EQ("{\"type\":\"3\"," + c.json + "}", json);
        EXPECT_TRUE(IsJson(json)) << json;
        EXPECT_EQ("[n][" + c.text + "]", node->ToString());
    }
}

TEST(VorplexValue, NamesAndIdsAreEscapedInTheJson)
{
    kavVorplexApplication app("My \"big\" home\\", "id\n1");
    app.AddChild(new kavVorplexNode("tab\there", "c"));
    std::string scene;
    app.GetSceneJson(scene);
    // Checks the raw text. Scene below prints through cJSON, which does its own escaping and would
    // not show how the original was written.
    EXPECT_TRUE(IsJson(scene)) << scene;
    EXPECT_EQ("{\"type\":\"2\",\"uid\":\"id\\n1\",\"name\":\"My \\\"big\\\" home\\\\\","
              "\"children\":[{\"type\":\"1\",\"uid\":\"c\",\"name\":\"tab\\there\"}]}",
              Scene(app));
}

// ------------------------------------------------------------ value holders

struct HolderEvent {
    // One of "init", "change", "added" or "removed", after the callback that made the entry.
    std::string kind;
    std::string a;
    std::string b;   // the value's text, or the second node's name
};

class VorplexHolders : public ::testing::Test {
protected:
    // Watched holders write to the same vector, so the order of events between holders can be
    // checked. Holders declared in a test body die before the fixture does, so callbacks during
    // their destruction still find the vector.
    void Watch(kavVorplexValueHolder& holder)
    {
        holder.SetCallbacks(&events, &VorplexHolders::Init, &VorplexHolders::Change,
                            &VorplexHolders::Added, &VorplexHolders::Removed);
    }
    // The context must be the address given in Watch; the cast has no way to check it.
    static std::vector<HolderEvent>* Of(void* context)
    {
        return static_cast<std::vector<HolderEvent>*>(context);
    }
    static void Init(kavVorplexNode* node, const kavValue& value, void* context)
    {
        // The name and the value are kept as text at the moment of the call, so later changes or
        // destroyed nodes do not alter the record.
        Of(context)->push_back({"init", node->GetName(), value.ToString()});
    }
    static void Change(kavVorplexNode* node, const kavValue& value, void* context)
    {
        Of(context)->push_back({"change", node->GetName(), value.ToString()});
    }
    // The first node is the holder whose links change, the second the one it links to.
    static void Added(kavVorplexNode* a, kavVorplexNode* b, void* context)
    {
        Of(context)->push_back({"added", a->GetName(), b->GetName()});
    }
    static void Removed(kavVorplexNode* a, kavVorplexNode* b, void* context)
    {
        Of(context)->push_back({"removed", a->GetName(), b->GetName()});
    }
    // Joins an event into one string such as "init Temp 21.5000", which makes whole sequences easy
    // to compare.
    std::vector<std::string> Kinds() const
    {
        std::vector<std::string> kinds;
        for (const HolderEvent& e : events)
            kinds.push_back(e.kind + " " + e.a + " " + e.b);
        return kinds;
    }

    std::vector<HolderEvent> events;
    kavtest::ReportCapture reports;
};

TEST_F(VorplexHolders, FirstValueThenChangesThenEqualValuesDoNothing)
{
    kavVorplexValueHolder holder("Temp", "t");
    Watch(holder);
    // A holder has no value node until its first SetValue, and its JSON then leaves out
    // "valuetype" and "value".
    EXPECT_EQ(nullptr, holder.GetHeldValue());
    EXPECT_EQ("{\"type\":\"4\",\"uid\":\"t\",\"name\":\"Temp\"}", Json(holder));

    CaptureStdout();
    EXPECT_EQ(0, holder.SetValue(kavValue(21.5f)));
    // Kept to show below that later values are written into this node and do not replace it.
    const kavVorplexValue* held = holder.GetHeldValue();
    EXPECT_EQ(0, holder.SetValue(kavValue(21.5f)));
    EXPECT_EQ(0, holder.SetValue(kavValue(22.25f)));
    EXPECT_EQ(0, holder.SetValue(kavValue(22)));   // another tag is another value
    // The console line shows two decimals, while ToString, used for the recorded events, gives
    // four: 21.50 against 21.5000.
    EXPECT_EQ("_onValueInit ValueHolder Temp 21.50\n", GetCapturedStdout())
        << "a change without links prints nothing";

    EXPECT_EQ(held, holder.GetHeldValue()) << "the same value node throughout";
    ASSERT_NE(nullptr, held);
    EXPECT_EQ("Value", held->GetName());
    // The held node is not a child of the holder, so it does not show up in the tree.
    EXPECT_EQ(nullptr, held->GetParent());
    EXPECT_EQ((std::vector<std::string>{"init Temp 21.5000", "change Temp 22.2500",
                                        "change Temp 22"}),
              Kinds());
    EXPECT_EQ("[Temp][22]", holder.ToString());
    EXPECT_EQ("{\"type\":\"4\",\"valuetype\":\"6\",\"uid\":\"t\",\"name\":\"Temp\",\"value\":\"22\"}",
              Json(holder));
}

TEST_F(VorplexHolders, LinkedHoldersPassAValueRoundACycleOnce)
{
    kavVorplexValueHolder a("A", "a"), b("B", "b");
    Watch(a);
    Watch(b);
    CaptureStdout();
    // A link passes values one way, so it takes this one and the next to close the cycle.
    ASSERT_EQ(0, a.AddLink(&b));
    ASSERT_EQ(0, b.AddLink(&a));
    EXPECT_EQ(0, a.AddLink(&b)) << "an existing link is kept once";
    EXPECT_EQ(1u, a.GetLinks().size());
    // A stores 3 and passes it to B, which stores it and passes it back. A already holds an equal
    // value, so its SetValue does nothing and the cycle ends.
    a.SetValue(kavValue(3));
    a.SetValue(kavValue(4));
    EXPECT_EQ("_onLinkAdded ValueHolder A link with ValueHolder B\n"
              "_onLinkAdded ValueHolder B link with ValueHolder A\n"
              "_onValueInit ValueHolder A 3\n"
              "_onValueInit ValueHolder A set 3 to ValueHolder B\n"
              "_onValueInit ValueHolder B 3\n"
              "_onValueInit ValueHolder B set 3 to ValueHolder A\n"
              "_onValueChange ValueHolder A set 4 to ValueHolder B\n"
              "_onValueChange ValueHolder B set 4 to ValueHolder A\n",
              GetCapturedStdout());
    // A holder's callback runs after the value has been passed on, so B's event comes before A's
    // although A was set first.
    EXPECT_EQ((std::vector<std::string>{"added A B", "added B A", "init B 3", "init A 3",
                                        "change B 4", "change A 4"}),
              Kinds());
    ASSERT_NE(nullptr, b.GetHeldValue());
    EXPECT_EQ(kavValue(4), b.GetHeldValue()->GetValue());

    events.clear();
    EXPECT_EQ(0, a.RemoveLink(&b));
    // The link is already gone, which gives 1 and no second "removed" event.
    EXPECT_EQ(1, a.RemoveLink(&b));
    a.SetValue(kavValue(5));
    // B's own link to A remains, but it carries values from B to A and not the other way.
    EXPECT_EQ(kavValue(4), b.GetHeldValue()->GetValue());
    EXPECT_EQ((std::vector<std::string>{"removed A B", "change A 5"}), Kinds());
}

TEST_F(VorplexHolders, DisabledHolderTakesTheValueSilently)
{
    kavVorplexValueHolder a("A", "a"), b("B", "b");
    Watch(a);
    a.AddLink(&b);
    // Drops the "added" event from the link made while the holder was still enabled.
    events.clear();
    a.SetDisabled(true);
    CaptureStdout();
    a.SetValue(kavValue(7));
    a.AddLink(&b);
    // Links can still be removed while the holder is disabled; just the output and the callback
    // are left out.
    EXPECT_EQ(0, a.RemoveLink(&b));
    EXPECT_EQ("", GetCapturedStdout());
    EXPECT_TRUE(events.empty());
    ASSERT_NE(nullptr, a.GetHeldValue());
    EXPECT_EQ(kavValue(7), a.GetHeldValue()->GetValue());
    EXPECT_EQ(nullptr, b.GetHeldValue()) << "nothing passed on";
}

TEST_F(VorplexHolders, BadLinksAreRefused)
{
    kavVorplexValueHolder a("A", "a");
    EXPECT_EQ(7, a.AddLink(nullptr));
    EXPECT_EQ(7, a.AddLink(&a));
    EXPECT_TRUE(a.GetLinks().empty());
    EXPECT_EQ(1, a.RemoveLink(nullptr));
    // The two refused AddLink calls account for both reports, so RemoveLink with null answers 1
    // without one.
    EXPECT_EQ(2u, reports.Count());
}

TEST_F(VorplexHolders, DestroyedHolderIsUnlinkedOnBothSides)
{
    kavVorplexValueHolder a("A", "a"), c("C", "c");
    kavVorplexValueHolder* b = new kavVorplexValueHolder("B", "b");
    ASSERT_EQ(0, a.AddLink(b));
    ASSERT_EQ(0, b->AddLink(&c));
    // C and B are linked both ways, A and B one way, so the delete below has to clear links that B
    // holds and links that others hold to it.
    ASSERT_EQ(0, c.AddLink(b));
    // Watched after the links are made, so the record holds just what the destruction causes.
    Watch(a);
    // B must leave the link lists of A and C too, or they would pass values to a destroyed holder.
    delete b;
    EXPECT_TRUE(a.GetLinks().empty());
    EXPECT_TRUE(c.GetLinks().empty());
    EXPECT_EQ((std::vector<std::string>{"removed A B"}), Kinds());

    // Values still flow where links remain, and nowhere near the gone one.
    a.AddLink(&c);
    a.SetValue(kavValue(1));
    ASSERT_NE(nullptr, c.GetHeldValue());
    EXPECT_EQ(kavValue(1), c.GetHeldValue()->GetValue());
}

TEST_F(VorplexHolders, CallbackThatDestroysALinkedHolderStopsThePassingThere)
{
    kavVorplexValueHolder a("A", "a");
    kavVorplexValueHolder* b = new kavVorplexValueHolder("B", "b");
    kavVorplexValueHolder* c = new kavVorplexValueHolder("C", "c");
    a.AddLink(b);
    // The order matters: B is served first, so its callback runs while A still has C ahead of it.
    a.AddLink(c);
    struct Doomed {
        kavVorplexValueHolder* victim;
    } doomed{c};
    // Runs inside A's SetValue, while A is passing the value on. Destroying C there shortens A's
    // links in the middle of the walk, and A must not go on to C.
    b->SetCallbacks(&doomed,
                    [](kavVorplexNode*, const kavValue&, void* context) {
                        Doomed* d = static_cast<Doomed*>(context);
                        delete d->victim;
                        // Lets the test see that the callback ran, and makes a second delete
                        // harmless.
                        d->victim = nullptr;
                    },
                    nullptr, nullptr, nullptr);
    a.SetValue(kavValue(2));
    EXPECT_EQ(nullptr, doomed.victim);
    EXPECT_EQ((std::deque<kavVorplexValueHolder*>{b}), a.GetLinks());
    // C was already destroyed by the callback, so B is the one holder left to delete here.
    delete b;
    EXPECT_TRUE(a.GetLinks().empty());
}

} // namespace
