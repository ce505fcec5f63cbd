/*
 * Exercises the ticpp wrappers over tinyxml2: finding nodes, typed attribute and text access,
 * building and editing trees, visiting, and loading and saving files. Tests typically parse a
 * short XML text, act through wrappers and compare the printed tree or the message of a
 * ticpp::Exception, which thrownText extracts. Much of it is about lifetime: a wrapper is separate
 * from the node it points to, nodes linked into a document stay there after their wrapper is gone,
 * and a wrapper whose node has been freed has to throw instead of touching it.
 */
#include "research/config/ticpp.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <unistd.h>

namespace {

// The text of the exception without its "; file:line" suffix (checked here).
std::string thrownText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ticpp::Exception& e) {
        const std::string what = e.what();
        EXPECT_TRUE(std::regex_search(what, std::regex("; ticpp\\.(cpp|hpp):[0-9]+$"))) << what;
        // Cuts at the last "; ", so one inside the message itself would stay.
        return what.substr(0, what.rfind("; "));
    }
    ADD_FAILURE() << "no ticpp::Exception";
    return "";
}

// The printer is in compact mode, so the result has no added line breaks or indentation and can be
// compared with a literal.
std::string print(const ticpp::Node& node)
{
    tinyxml2::XMLPrinter printer(nullptr, true);
    node.Accept(&printer);
    return printer.CStr();
}

// Gives the navigation tests one small tree. The root has five children in the order a, b, a,
// text, c, so b has a neighbour named a on both sides and the last child holds a further element.
// The element pointers are borrowed from the document and are not deleted here.
class TicppNavigation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_doc.Parse("<root><a id=\"1\"/><b/><a id=\"2\"/>text<c><d/></c></root>");
        m_root = m_doc.FirstChildElement("root");
        m_b = m_root->FirstChildElement("b");
    }

    ticpp::Document m_doc;
    ticpp::Element* m_root = nullptr;
    ticpp::Element* m_b = nullptr;
};


} // namespace

TEST_F(TicppNavigation, FindsNodesOrFailsAsAsked)
{
    struct Row
    {
        const char* what;
        std::function<ticpp::Node*(bool required)> find;
        const char* foundValue; // null: nothing to be found
        // Empty stands for an element without an id, since GetAttribute returns "" for a missing
        // name. Null skips the check, as for the text node, on which ToElement would throw.
        const char* foundId;
        const char* missingText;
    };
    ticpp::Element* root = m_root;
    ticpp::Element* b = m_b;
    const Row rows[] = {
        {"first child element a", [&](bool r) { return root->FirstChildElement("a", r); }, "a", "1", nullptr},
        {"first child any", [&](bool r) { return root->FirstChild(r); }, "a", "1", nullptr},
        {"last child c", [&](bool r) { return root->LastChild("c", r); }, "c", "", nullptr},
        {"last child any", [&](bool r) { return root->LastChild(r); }, "c", "", nullptr},
        {"next sibling a", [&](bool r) { return b->NextSibling("a", r); }, "a", "2", nullptr},
        {"next sibling any", [&](bool r) { return b->NextSibling(r); }, "a", "2", nullptr},
        {"previous sibling a", [&](bool r) { return b->PreviousSibling("a", r); }, "a", "1", nullptr},
        {"next sibling element c", [&](bool r) { return b->NextSiblingElement("c", r); }, "c", "", nullptr},
        {"parent", [&](bool r) { return b->Parent(r); }, "root", "", nullptr},
        {"text child", [&](bool r) { return root->FirstChild("text", r); }, "text", nullptr, nullptr},
        {"first child element x", [&](bool r) { return root->FirstChildElement("x", r); }, nullptr, nullptr,
         "Element (root) does NOT contain a child with the value of 'x'"},
        {"first child x", [&](bool r) { return root->FirstChild(std::string("x"), r); }, nullptr, nullptr,
         "Child with the value of \"x\" not found"},
        {"last child x", [&](bool r) { return root->LastChild("x", r); }, nullptr, nullptr,
         "Child with the value of \"x\" not found"},
        {"children of an empty element", [&](bool r) { return b->FirstChild(r); }, nullptr, nullptr,
         "Child with the value of \"\" not found"},
        {"previous sibling c", [&](bool r) { return b->PreviousSibling("c", r); }, nullptr, nullptr,
         "No Siblings found with value, 'c', Prior to this Node (b)"},
        {"next sibling x", [&](bool r) { return b->NextSibling("x", r); }, nullptr, nullptr,
         "No Siblings found with value, 'x', After this Node (b)"},
        {"next sibling element b", [&](bool r) { return b->NextSiblingElement("b", r); }, nullptr, nullptr,
         "No Element Siblings found with value, 'b', After this Node (b)"},
        {"parent of the document", [&](bool r) { return m_doc.Parent(r); }, nullptr, nullptr, "No parent exists"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.foundValue != nullptr) {
            for (bool required : {false, true}) {
                ticpp::Node* node = row.find(required);
                ASSERT_NE(node, nullptr);
                EXPECT_EQ(node->Value(), row.foundValue);
                if (row.foundId != nullptr) {
                    EXPECT_EQ(node->ToElement()->GetAttribute("id"), row.foundId);
                }
            }
        } else {
            EXPECT_EQ(row.find(false), nullptr);
            EXPECT_EQ(thrownText([&] { row.find(true); }), row.missingText);
        }
    }
}

TEST_F(TicppNavigation, IteratesChildrenAndElementsToTheEnd)
{
    std::string seen;
    // Null starts the walk, and passing the last child returned moves one further. After c the
    // call returns null rather than throwing, which ends the loop.
    for (ticpp::Node* child = m_root->IterateChildren(nullptr); child != nullptr;
         child = m_root->IterateChildren(child)) {
        seen += child->Value() + ",";
    }
    EXPECT_EQ(seen, "a,b,a,text,c,");

    std::string ids;
    for (ticpp::Element* a = m_root->FirstChildElement("a", false); a != nullptr;
         a = a->NextSiblingElement("a", false)) {
        ids += a->GetAttribute("id");
    }
    EXPECT_EQ(ids, "12");
    // Starting from the first a, the search goes on behind it and skips b, so it reaches the a
    // with id 2.
    EXPECT_EQ(m_root->IterateChildren("a", m_root->FirstChild())->ToElement()->GetAttribute("id"), "2");
}

// Each sibling's wrapper spawns the next one's: a walk over a million
// elements leaves a chain of a million wrappers, which the document deletes
// without recursing through them.
TEST(Ticpp, LongSiblingWalkIsDeletedWithoutRecursion)
{
    const int count = 1000000;
    std::string text = "<root>";
    for (int i = 0; i < count; ++i) {
        text += "<p/>";
    }
    text += "</root>";
    auto doc = std::make_unique<ticpp::Document>();
    doc->Parse(text);
    int seen = 0;
    for (ticpp::Element* p = doc->FirstChildElement("root")->FirstChildElement("p", false); p != nullptr;
         p = p->NextSiblingElement("p", false)) {
        ++seen;
    }
    EXPECT_EQ(seen, count);
    // Deletes the document inside the test body: a destructor that called itself once per wrapper
    // would be a million calls deep here and could exhaust the stack.
    doc.reset();
}

TEST_F(TicppNavigation, DocumentOfANodeAndOfAStandAloneElement)
{
    ticpp::Element* d = m_root->FirstChildElement("c")->FirstChildElement("d");
    EXPECT_EQ(d->GetDocument()->Type(), 0);
    ticpp::Element alone("alone");
    EXPECT_EQ(alone.GetDocument(false), nullptr);
    EXPECT_EQ(alone.Parent(false), nullptr);
    EXPECT_EQ(thrownText([&] { alone.GetDocument(true); }), "This node (alone) is not linked under a document");
}

TEST_F(TicppNavigation, ConversionsByKind)
{
    ticpp::Node* text = m_root->FirstChild("text");
    EXPECT_EQ(text->Type(), 4);
    EXPECT_EQ(text->ToText()->Value(), "text");
    EXPECT_EQ(thrownText([&] { text->ToElement(); }), "This node (text) is not a Element");
    EXPECT_EQ(thrownText([&] { m_b->ToDocument(); }), "This node (b) is not a Document");
    EXPECT_EQ(thrownText([&] { m_b->ToComment(); }), "This node (b) is not a Comment");
    EXPECT_EQ(thrownText([&] {
                  ticpp::Attribute* first = nullptr;
                  // IterateFirst can be called on a text node too, so the refusal comes at run
                  // time, as an exception.
                  text->IterateFirst("", &first);
              }),
              "Attributes can only be iterated with Elements.");
}

TEST(Ticpp, TypedAttributeAccess)
{
    ticpp::Document doc;
    doc.Parse("<e n=\"12abc\" bad=\"abc\" real=\" 2.5\" word=\"two words\"/>");
    ticpp::Element* e = doc.FirstChildElement("e");

    int n = 0;
    e->GetAttribute("n", &n);
    // Conversion reads the number at the start and ignores what follows, so "12abc" gives 12,
    // while "abc" has no leading number and throws.
    EXPECT_EQ(n, 12);
    EXPECT_EQ(thrownText([&] { e->GetAttribute("bad", &n, true); }), "Could not convert \"abc\" to target type");
    double real = 0;
    e->GetAttribute("real", &real);
    EXPECT_DOUBLE_EQ(real, 2.5);
    std::string word;
    e->GetAttribute("word", &word);
    // A string target receives the whole value and does not stop at the blank, as stream
    // extraction would.
    EXPECT_EQ(word, "two words");
    unsigned int big = 0;
    EXPECT_EQ(thrownText([&] { e->GetAttribute("bad", &big); }), "Could not convert \"abc\" to target type");

    // Missing: thrown when required, untouched otherwise.
    EXPECT_EQ(thrownText([&] { e->GetAttribute("missing", &n, true); }),
              "Attribute \"missing\" does not exist in element \"e\"");
    n = 7;
    e->GetAttribute("missing", &n, false);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(e->GetAttribute("missing"), "");

    int fallback = 0;
    e->GetAttributeOrDefault("missing", &fallback, 42);
    EXPECT_EQ(fallback, 42);
    // The existing attribute wins over the default: "12abc" is converted to 12 and 42 is not used.
    e->GetAttributeOrDefault("n", &fallback, 42);
    EXPECT_EQ(fallback, 12);
    EXPECT_EQ(e->GetAttributeOrDefault("missing", "dflt"), "dflt");
    std::string text;
    e->GetAttributeOrDefault("missing", &text, "literal");
    EXPECT_EQ(text, "literal");
    // A flag default given to a text target is one character of that code.
    e->GetAttributeOrDefault("missing", &text, true);
    EXPECT_EQ(text, std::string(1, '\x01'));

    e->SetAttribute("n", 5);
    e->SetAttribute("s", std::string("x y"));
    e->SetAttribute("c", "lit");
    const char* pointer = "ptr";
    e->SetAttribute("p", pointer);
    EXPECT_EQ(e->GetAttribute("n"), "5");
    EXPECT_EQ(e->GetAttribute("s"), "x y");
    // The attribute n is overwritten in its old place, while s, c and p are appended in the order
    // they were set. The literal and the const char* are both stored as text.
    EXPECT_EQ(print(*e), "<e n=\"5\" bad=\"abc\" real=\" 2.5\" word=\"two words\" s=\"x y\" c=\"lit\" p=\"ptr\"/>");
}

TEST(Ticpp, TypedTextAccess)
{
    ticpp::Document doc;
    doc.Parse("<r><u>65535</u><big>65536</big><d>1.5e3</d><none/><s>  two \r\n\t words&#10; </s></r>");
    ticpp::Element* r = doc.FirstChildElement("r");

    unsigned short u = 0;
    r->FirstChildElement("u")->GetText(&u);
    EXPECT_EQ(u, 65535);
    // 65535 is the largest value of a 16-bit unsigned short. One more is refused rather than
    // wrapped to 0.
    EXPECT_EQ(thrownText([&] { r->FirstChildElement("big")->GetText(&u); }),
              "Could not convert \"65536\" to target type");
    double d = 0;
    r->FirstChildElement("d")->GetText(&d);
    EXPECT_DOUBLE_EQ(d, 1500.0);
    // White space is condensed as TinyXML did.
    EXPECT_EQ(r->FirstChildElement("s")->GetText(), "two words");

    ticpp::Element* none = r->FirstChildElement("none");
    EXPECT_EQ(thrownText([&] { none->GetText(); }), "Text does not exists in the current element");
    EXPECT_EQ(thrownText([&] { none->GetText(&d); }), "Text does not exists in the current element");
    EXPECT_EQ(none->GetText(false), "");
    EXPECT_EQ(none->GetTextOrDefault("x"), "x");
    d = 3;
    none->GetText(&d, false);
    EXPECT_EQ(d, 3);
}

// The first child decides what SetText does: without a child the text is appended, a text child is
// replaced, and before another element the text is inserted, so x is kept behind it.
TEST(Ticpp, SetTextAppendsReplacesOrInsertsBefore)
{
    ticpp::Document doc;
    doc.Parse("<r><empty/><text>old</text><elem><x/></elem></r>");
    ticpp::Element* r = doc.FirstChildElement("r");
    r->FirstChildElement("empty")->SetText(std::string("new"));
    r->FirstChildElement("text")->SetText(std::string("replaced"));
    r->FirstChildElement("elem")->SetText(std::string("before"));
    EXPECT_EQ(print(*r), "<r><empty>new</empty><text>replaced</text><elem>before<x/></elem></r>");
}

TEST(Ticpp, WritingSequenceBuildsTheTree)
{
    ticpp::Document doc;
    // The wrapper dies at the end of this statement; the declaration stays in the document, as the
    // printed result shows.
    doc.LinkEndChild(std::make_unique<ticpp::Declaration>("1.0", "UTF-8", "").get());
    auto* root = new ticpp::Element("root");
    doc.LinkEndChild(root);
    {
        // Built stand-alone, linked, then the wrappers go away: the tree keeps it.
        ticpp::Element child("child");
        ticpp::Element grandChild("grand");
        // Linked before child itself is in the document, so linking child below has to carry the
        // whole subtree along, and the grandChild wrapper has to follow its node.
        child.LinkEndChild(&grandChild);
        grandChild.SetAttribute("k", 1);
        root->LinkEndChild(&child);
        // Still usable after the move into the document.
        grandChild.SetText(std::string("t"));
        EXPECT_EQ(grandChild.GetDocument()->Type(), 0);
        ticpp::Comment comment("note");
        root->LinkEndChild(&comment);
    }
    // Frees the wrapper alone; the root element now belongs to the document.
    delete root;
    EXPECT_EQ(print(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><child><grand k=\"1\">t</grand></child>"
                          "<!--note--></root>");
    ticpp::Declaration* declaration = doc.FirstChild()->ToDeclaration();
    EXPECT_EQ(declaration->Version(), "1.0");
    EXPECT_EQ(declaration->Encoding(), "UTF-8");
    EXPECT_EQ(declaration->Standalone(), "");
}

TEST(Ticpp, LinkingRefusals)
{
    ticpp::Document doc;
    doc.Parse("<root><in/></root>");
    ticpp::Document other;
    EXPECT_EQ(thrownText([&] { doc.LinkEndChild(&other); }), "Node is a Document and can't be linked");
    ticpp::Element* root = doc.FirstChildElement("root");
    // Part of another tree: not moved out of it.
    EXPECT_EQ(thrownText([&] { other.LinkEndChild(root->FirstChildElement("in")); }), "Node can't be linked");
    // Into its own subtree.
    ticpp::Element a("a");
    ticpp::Element b("b");
    a.LinkEndChild(&b);
    // Linking a under its own child b, or under itself, would make a ring without a root. The
    // refusal leaves a holding b, as the print below confirms.
    EXPECT_EQ(thrownText([&] { b.LinkEndChild(&a); }), "Node can't be linked");
    EXPECT_EQ(thrownText([&] { a.LinkEndChild(&a); }), "Node can't be linked");
    EXPECT_EQ(print(doc), "<root><in/></root>");
    EXPECT_EQ(print(a), "<a><b/></a>");
}

TEST(Ticpp, InsertingCopiesAndRemoving)
{
    ticpp::Document doc;
    doc.Parse("<r><a/><c/></r>");
    ticpp::Element* r = doc.FirstChildElement("r");
    ticpp::Element b("b");
    // Inserts a copy of b and returns that copy, so the attribute set through it shows up in r and
    // not in b.
    ticpp::Node* copy = r->InsertAfterChild(r->FirstChild("a"), b);
    copy->ToElement()->SetAttribute("copy", 1);
    EXPECT_EQ(print(b), "<b/>");
    r->InsertBeforeChild(r->FirstChild("a"), b);
    r->InsertEndChild(b);
    EXPECT_EQ(print(*r), "<r><b/><a/><b copy=\"1\"/><c/><b/></r>");
    ticpp::Element z("z");
    r->ReplaceChild(r->FirstChild("c"), z);
    EXPECT_EQ(print(*r), "<r><b/><a/><b copy=\"1\"/><z/><b/></r>");
    ticpp::Document other;
    EXPECT_EQ(thrownText([&] { r->InsertEndChild(other); }), "Node is a Document and can't be inserted");
    // The element r holds copies of b, not b itself, so b can serve neither as the position to
    // insert after nor as the child to remove.
    EXPECT_EQ(thrownText([&] { r->InsertAfterChild(&b, z); }), "Node can't be inserted");
    EXPECT_EQ(thrownText([&] { r->RemoveChild(&b); }), "Node to remove (b) is not a child of this Node (r)");
    r->RemoveChild(r->FirstChild("a"));
    r->Clear();
    EXPECT_TRUE(r->NoChildren());
}

TEST(Ticpp, CloneBelongsToTheCaller)
{
    ticpp::Document doc;
    doc.Parse("<r><a k=\"v\"/></r>");
    std::unique_ptr<ticpp::Node> clone = doc.FirstChildElement("r")->Clone();
    // The new parse frees the tree the clone was taken from; the clone still prints the old
    // content, so it shares no nodes with it.
    doc.Parse("<other/>");
    EXPECT_EQ(print(*clone), "<r><a k=\"v\"/></r>");
    std::unique_ptr<ticpp::Node> documentClone = doc.Clone();
    EXPECT_EQ(documentClone->Type(), 0);
    EXPECT_EQ(print(*documentClone), "<other/>");
}

// The wrappers below outlive their node; under AddressSanitizer any access
// to the freed node would be reported.
TEST(Ticpp, WrapperOutlivingItsNodeFailsCleanly)
{
    const std::string nullText = "Internal TiXml Pointer is NULL";

    auto* doc = new ticpp::Document();
    doc->Parse("<r a=\"1\"><c/></r>");
    // A separate wrapper on the same node, built from the raw pointer, so that it is not owned by
    // the document deleted below.
    ticpp::Element root(doc->FirstChildElement("r")->GetTiXmlPointer());
    ticpp::Attribute attribute(*root.FirstAttribute());
    // Taken through the local root and not through doc, since it is still called after doc is
    // gone.
    ticpp::Element* spawned = root.FirstChildElement("c");
    delete doc;
    EXPECT_EQ(thrownText([&] { root.Value(); }), nullText);
    EXPECT_EQ(thrownText([&] { root.GetAttribute("a"); }), nullText);
    EXPECT_EQ(thrownText([&] { spawned->Value(); }), nullText);
    EXPECT_EQ(thrownText([&] { attribute.Value(); }), nullText);

    ticpp::Document doc2;
    doc2.Parse("<r><c/><d/></r>");
    ticpp::Element* r = doc2.FirstChildElement("r");
    ticpp::Element c(r->FirstChildElement("c")->GetTiXmlPointer());
    r->RemoveChild(&c);
    EXPECT_EQ(thrownText([&] { c.Value(); }), nullText);
    ticpp::Element d(r->FirstChildElement("d")->GetTiXmlPointer());
    r->Clear();
    EXPECT_EQ(thrownText([&] { d.SetText(1); }), nullText);
    ticpp::Element again(doc2.FirstChildElement("r")->GetTiXmlPointer());
    doc2.Parse("<new/>");
    // The false excuses a missing child, not a missing node, so the call still throws.
    EXPECT_EQ(thrownText([&] { again.FirstChild(false); }), nullText);
    // The wrapper r was handed out by doc2 and can still be called after the new parse: the parse
    // freed its node but not the wrapper.
    EXPECT_EQ(thrownText([&] { r->Value(); }), nullText);

    // Nodes made on the document and never linked go with a new parse too.
    ticpp::Document doc3;
    ticpp::Element loose(doc3.getPtr()->NewElement("loose"));
    doc3.Parse("<x/>");
    EXPECT_EQ(thrownText([&] { loose.Value(); }), nullText);
    ticpp::Element made(doc3.getPtr()->NewElement("made"));
    doc3.FirstChildElement("x")->LinkEndChild(&made);
    EXPECT_EQ(print(doc3), "<x><made/></x>");

    // A stand-alone element dies with its wrapper; a child made inside it too.
    auto* parent = new ticpp::Element("p");
    ticpp::Element child("c");
    parent->LinkEndChild(&child);
    delete parent;
    EXPECT_EQ(thrownText([&] { child.Value(); }), nullText);
}

TEST(Ticpp, AssignmentRetargetsAndKeepsNodesAlive)
{
    ticpp::Element a("a");
    ticpp::Element b("b");
    // Here a gives up its own node and shares the one of b. The self-assignment that follows must
    // not release that node before taking it again.
    a = b;
    a = a;
    EXPECT_EQ(a.Value(), "b");
    ticpp::Element* held = new ticpp::Element("held");
    ticpp::Element other("other");
    // Both wrappers now share the node, so deleting held leaves it alive through other.
    other = *held;
    delete held;
    EXPECT_EQ(other.Value(), "held");
}

TEST(Ticpp, AttributesIterateBothWays)
{
    ticpp::Document doc;
    doc.Parse("<e x=\"1\" y=\"2\" z=\"3\"/><none/>");
    ticpp::Element* e = doc.FirstChildElement("e");
    std::string forward;
    ticpp::Attribute* attribute = nullptr;
    // The variable attribute is both the object iterated from and the target of the result. An
    // empty name matches any attribute, and behind z the pointer becomes null and ends the loop.
    for (e->IterateFirst("", &attribute); attribute != nullptr; attribute->IterateNext("", &attribute)) {
        forward += attribute->Name() + "=" + attribute->Value() + ";";
    }
    EXPECT_EQ(forward, "x=1;y=2;z=3;");
    ticpp::Attribute* last = e->LastAttribute();
    EXPECT_EQ(last->Previous()->Name(), "y");
    EXPECT_EQ(thrownText([&] { last->Next(); }), "No more attributes found");
    EXPECT_EQ(thrownText([&] { e->FirstAttribute()->Previous(); }), "No more attributes found");
    EXPECT_EQ(last->Next(false), nullptr);
    ticpp::Element* none = doc.FirstChildElement("none");
    EXPECT_EQ(thrownText([&] { none->FirstAttribute(); }), "This Element (none) has no attributes");
    EXPECT_EQ(none->LastAttribute(false), nullptr);

    ticpp::Attribute own("name", "va\"l");
    EXPECT_EQ(own.Name(), "name");
    char buffer[64] = {};
    // The stream writes into buffer, and closing it flushes the text, so the comparison has to
    // come after fclose. The quote inside the value is written as &quot;.
    FILE* file = fmemopen(buffer, sizeof buffer, "w");
    own.Print(file, 0);
    std::fclose(file);
    EXPECT_STREQ(buffer, "name=\"va&quot;l\"");
}

TEST(Ticpp, VisitorSeesWrappedNodes)
{
    struct Counting : ticpp::Visitor
    {
        std::string seen;
        // The comma operator appends to seen and then yields true, which tells the walk to go on.
        bool VisitEnter(const ticpp::Document&) override { return seen += "D(", true; }
        bool VisitExit(const ticpp::Document&) override { return seen += ")", true; }
        bool VisitEnter(const ticpp::Element& e, const ticpp::Attribute* a) override
        {
            // The pointer is the first attribute, or null for an element without any, so r gives
            // "r[k](" and e gives "e(".
            seen += e.Value() + (a != nullptr ? "[" + a->Name() + "]" : std::string()) + "(";
            return true;
        }
        bool VisitExit(const ticpp::Element&) override { return seen += ")", true; }
        bool Visit(const ticpp::Declaration&) override { return seen += "decl", true; }
        bool Visit(const ticpp::StylesheetReference& s) override { return seen += "css:" + s.Href(), true; }
        bool Visit(const ticpp::Text& t) override { return seen += "'" + t.Value() + "'", true; }
        bool Visit(const ticpp::Comment& c) override { return seen.append("!").append(c.Value()), true; }
    } visitor;
    ticpp::Document doc;
    doc.Parse("<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>"
              "<r k=\"1\"><!--c-->t<e/></r>");
    EXPECT_EQ(doc.FirstChild()->NextSibling()->Type(), 6);
    EXPECT_EQ(doc.FirstChild()->NextSibling()->ToStylesheetReference()->Type(), "text/xsl");
    EXPECT_TRUE(doc.Accept(&visitor));
    // Enter and exit calls nest: the three closing brackets at the end belong to e, r and the
    // document.
    EXPECT_EQ(visitor.seen, "D(declcss:s.xslr[k](!c't'e()))");
}

TEST(Ticpp, DocumentFilesAndParseErrors)
{
    // The process id keeps test processes running at the same time from using one file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("ticppTest." + std::to_string(::getpid()) + ".xml")).string();
    {
        // The constructor takes the path without reading the file; SaveFile without an argument
        // then writes to it.
        ticpp::Document doc(path);
        auto* root = new ticpp::Element("saved");
        doc.LinkEndChild(root);
        root->SetAttribute("v", 3);
        delete root;
        doc.SaveFile();
    }
    ticpp::Document loaded(path);
    loaded.LoadFile();
    EXPECT_EQ(loaded.Value(), path);
    EXPECT_EQ(loaded.FirstChildElement("saved")->GetAttribute("v"), "3");
    ticpp::Document byName;
    byName.LoadFile(path);
    EXPECT_EQ(byName.FirstChildElement()->Value(), "saved");
    std::filesystem::remove(path);

    EXPECT_EQ(thrownText([&] { byName.LoadFile("/nonexistent/none.xml"); }), "Couldn't load /nonexistent/none.xml");
    EXPECT_EQ(thrownText([&] { byName.SaveFile("/nonexistent/none.xml"); }), "Couldn't save /nonexistent/none.xml");
    // The prefix alone is compared, as the rest comes from the parser; rfind with position 0 tests
    // whether the message starts with it.
    EXPECT_EQ(thrownText([&] { byName.Parse("<a><b></a>"); }).rfind("Error parsing xml: ", 0), 0U);
    byName.Parse("<a><b></a>", false);
    // With false the failed parse does not throw, and the error is read from the underlying
    // tinyxml2 document instead.
    EXPECT_TRUE(byName.getPtr()->Error());
    EXPECT_EQ(byName.getPtr()->ErrorLineNum(), 1);
}
