// The XML layer of the library: wrappers over tinyxml2's document model with
// typed attribute and text access, navigation that throws a descriptive
// ticpp::Exception for a missing node (or yields null when asked to), and
// ownership of the wrappers that navigation hands out.
//
// Reference records: every tinyxml2 object that a wrapper refers to has one
// TiCppRCImp, kept by the wrapper layer in a registry of the object's
// document (every document is made by this layer). The record counts the
// wrappers plus, for an object linked into a tree, the tree. When the tree
// destroys the object (its document dies, it is removed or cleared through a
// wrapper, its document is parsed or loaded anew) the record is cleared, and
// every wrapper still holding it fails with "Internal TiXml Pointer is NULL"
// instead of touching freed memory.
//
// A node or attribute that a wrapper creates on its own (Element("tag"),
// Comment(...), Attribute(...)) lives in a private document that belongs to
// that wrapper alone; linking it into a tree moves it (with every wrapper that
// refers into it) into the tree's document.
//
// Parsing condenses white space in texts as TinyXML did: leading and
// trailing white space is dropped and inner runs become one blank (so a text
// never holds a line break after reading).
//
// Documents are parsed and loaded through Document::Parse and LoadFile, so
// the wrappers learn that the old tree is gone; tinyxml2 operations on
// getPtr() that delete nodes bypass that bookkeeping.
#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace ticpp {

class Exception : public std::exception
{
public:
    explicit Exception(const std::string& details);
    ~Exception() override;
    const char* what() const noexcept override;

    std::string m_details;
};

namespace detail {
class TrackedDocument;
// Throws Exception with the text, "; ", the file's base name, ":" and the line.
[[noreturn]] void throwException(const std::string& text, const char* file, int line);
} // namespace detail

#define TICPPTHROW(message)                                                                                            \
    do {                                                                                                               \
        std::ostringstream ticppFullMessage;                                                                           \
        ticppFullMessage << message;                                                                                   \
        ::ticpp::detail::throwException(ticppFullMessage.str(), __FILE__, __LINE__);                                   \
    } while (false)

class Attribute;
class Document;
class Element;
class Comment;
class Text;
class Declaration;
class StylesheetReference;

// The reference record of one tinyxml2 node or attribute.
class TiCppRCImp
{
public:
    TiCppRCImp(const TiCppRCImp&) = delete;
    TiCppRCImp& operator=(const TiCppRCImp&) = delete;

    void IncRef();
    // When the count goes from 1 to 0 the object is deleted (when it still
    // exists) and then the record.
    void DecRef();
    void InitRef();
    void Nullify();
    // The node or the attribute; null once the object is gone.
    void* Get() const;
    bool IsNull() const;

    tinyxml2::XMLNode* node() const { return m_node; }
    const tinyxml2::XMLAttribute* attribute() const { return m_attribute; }
    // The element that holds the attribute.
    tinyxml2::XMLElement* owner() const { return m_owner; }
    std::int32_t count() const { return m_count; }

private:
    friend class detail::TrackedDocument;
    friend class Node;
    TiCppRCImp(detail::TrackedDocument* home, bool ownsHome);
    ~TiCppRCImp();

    std::int32_t m_count;
    tinyxml2::XMLNode* m_node;
    const tinyxml2::XMLAttribute* m_attribute;
    tinyxml2::XMLElement* m_owner;
    // The document whose registry holds the record; null once cleared.
    detail::TrackedDocument* m_home;
    // The object is a document, or a private document's only content: at
    // count 0 the document is deleted.
    bool m_ownsHome;
    // The tree holds one of the references.
    bool m_inTree;
};

class Base
{
public:
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
    virtual ~Base();

    // The wrapped object (a tinyxml2 node or attribute).
    virtual const void* GetBasePointer() const = 0;

    // "Internal TiXml Pointer is NULL" once the object is gone.
    void ValidatePointer() const;

    std::string ToString(const std::string& value) const { return value; }
    template <class T>
    std::string ToString(const T& value) const
    {
        std::stringstream convert(std::ios_base::in | std::ios_base::out);
        convert << value;
        if (convert.fail()) {
            TICPPTHROW("Could not convert value to text");
        }
        return convert.str();
    }

    void FromString(const std::string& text, std::string* value) const { *value = text; }
    template <class T>
    void FromString(const std::string& text, T* value) const
    {
        std::istringstream convert(text, std::ios_base::in);
        convert >> *value;
        if (convert.fail()) {
            TICPPTHROW("Could not convert \"" << text << "\" to target type");
        }
    }

protected:
    Base() = default;

    // Takes the record without changing its count.
    void SetImpRC(TiCppRCImp* record) { m_impRC = record; }
    // Last handed out, first deleted.
    void DeleteSpawnedWrappers();
    void Spawn(Base* wrapper) const { m_spawnedWrappers.push_back(wrapper); }

    TiCppRCImp* m_impRC = nullptr;

private:
    mutable std::vector<Base*> m_spawnedWrappers;
};

class Node : public Base
{
public:
    ~Node() override;

    const void* GetBasePointer() const override { return GetTiXmlPointer(); }
    // Attributes: elements only.
    virtual void IterateFirst(const std::string& value, Attribute** first) const;
    virtual tinyxml2::XMLNode* GetTiXmlPointer() const = 0;

    // An element's tag, a text's or comment's text, a document's name.
    std::string Value() const;
    // 0 document, 1 element, 2 comment, 3 unknown, 4 text, 5 declaration,
    // 6 stylesheet reference.
    int Type() const;
    bool NoChildren() const;
    // Removes and destroys every child.
    void Clear();

    // Navigation: the result is owned by this wrapper. Not found: null, or
    // an Exception when `throwIfNotFound` is set. An empty value means any.
    Node* Parent(bool throwIfNoParent = true) const;
    Node* FirstChild(bool throwIfNoChildren = true) const;
    Node* FirstChild(const char* value, bool throwIfNoChildren = true) const;
    Node* FirstChild(const std::string& value, bool throwIfNoChildren = true) const;
    Node* LastChild(bool throwIfNoChildren = true) const;
    Node* LastChild(const char* value, bool throwIfNoChildren = true) const;
    Node* LastChild(const std::string& value, bool throwIfNoChildren = true) const;
    Node* PreviousSibling(bool throwIfNoSiblings = true) const;
    Node* PreviousSibling(const char* value, bool throwIfNoSiblings = true) const;
    Node* PreviousSibling(const std::string& value, bool throwIfNoSiblings = true) const;
    Node* NextSibling(bool throwIfNoSiblings = true) const;
    Node* NextSibling(const char* value, bool throwIfNoSiblings = true) const;
    Node* NextSibling(const std::string& value, bool throwIfNoSiblings = true) const;
    Element* NextSiblingElement(bool throwIfNoSiblings = true) const;
    Element* NextSiblingElement(const char* value, bool throwIfNoSiblings = true) const;
    Element* NextSiblingElement(const std::string& value, bool throwIfNoSiblings = true) const;
    Element* FirstChildElement(bool throwIfNoChildren = true) const;
    Element* FirstChildElement(const char* value, bool throwIfNoChildren = true) const;
    Element* FirstChildElement(const std::string& value, bool throwIfNoChildren = true) const;
    Document* GetDocument(bool throwIfNoDocument = true) const;
    // The child after `previous` (the first one for null); never throws.
    Node* IterateChildren(Node* previous) const;
    Node* IterateChildren(const std::string& value, Node* previous) const;

    Document* ToDocument() const;
    Element* ToElement() const;
    Comment* ToComment() const;
    Text* ToText() const;
    Declaration* ToDeclaration() const;
    StylesheetReference* ToStylesheetReference() const;

    // A deep copy that belongs to the caller alone.
    std::unique_ptr<Node> Clone() const;
    bool Accept(tinyxml2::XMLVisitor* visitor) const;

    // Appends the child's own object (the tree then holds it) and returns
    // `child`. Only an object without a parent can be linked.
    Node* LinkEndChild(Node* child);
    // These insert a copy and return a wrapper of the copy, owned by this one.
    Node* InsertEndChild(Node& addThis);
    Node* InsertBeforeChild(Node* beforeThis, Node& addThis);
    Node* InsertAfterChild(Node* afterThis, Node& addThis);
    Node* ReplaceChild(Node* replaceThis, Node& withThis);
    void RemoveChild(Node* removeThis);

protected:
    Node() = default;
    // The wrapper class of the node's type, holding one reference on it.
    Node* NodeFactory(tinyxml2::XMLNode* node, bool throwIfNull = true, bool rememberSpawnedWrapper = true) const;
};

namespace detail {
// The node's record with one reference added for a new wrapper.
TiCppRCImp* acquireNodeRecord(tinyxml2::XMLNode* node);
} // namespace detail

template <class T>
class NodeImp : public Node
{
public:
    NodeImp(const NodeImp&) = delete;
    ~NodeImp() override
    {
        DeleteSpawnedWrappers();
        if (m_impRC != nullptr) {
            m_impRC->DecRef();
        }
    }

    const void* GetBasePointer() const override { return GetTiXmlPointer(); }
    void IterateFirst(const std::string& value, Attribute** first) const override { Node::IterateFirst(value, first); }
    T* GetTiXmlPointer() const override
    {
        ValidatePointer();
        return static_cast<T*>(m_impRC->node());
    }

    virtual NodeImp& operator=(const NodeImp& copy)
    {
        if (this == &copy || m_impRC == copy.m_impRC) {
            return *this;
        }
        DeleteSpawnedWrappers();
        if (m_impRC != nullptr) {
            m_impRC->DecRef();
        }
        SetImpRC(copy.m_impRC);
        if (m_impRC != nullptr) {
            m_impRC->IncRef();
        }
        return *this;
    }

protected:
    // For the creating constructors, which then take their new record.
    NodeImp() = default;
    explicit NodeImp(T* object)
    {
        if (object == nullptr) {
            TICPPTHROW("Can not create a " << typeid(T).name());
        }
        SetTiXmlPointer(detail::acquireNodeRecord(object));
    }
    void SetTiXmlPointer(TiCppRCImp* record) { SetImpRC(record); }
};

class Attribute : public Base
{
public:
    // A new attribute owned by this wrapper.
    Attribute();
    Attribute(const std::string& name, const std::string& value);
    // Wraps an attribute of `owner`.
    Attribute(const tinyxml2::XMLAttribute* attribute, const tinyxml2::XMLElement* owner);
    Attribute(const Attribute& copy);
    Attribute& operator=(const Attribute& copy);
    ~Attribute() override;

    const void* GetBasePointer() const override;
    // name="value"
    virtual void Print(FILE* file, int depth) const;

    std::string Value() const;
    std::string Name() const;
    Attribute* Next(bool throwIfNoAttribute = true) const;
    Attribute* Previous(bool throwIfNoAttribute = true) const;
    void IterateNext(const std::string& value, Attribute** next) const;
    void IteratePrevious(const std::string& value, Attribute** previous) const;

    const tinyxml2::XMLAttribute* GetTiXmlPointer() const;

private:
    void SetTiXmlPointer(TiCppRCImp* record) { SetImpRC(record); }
};

class Document : public NodeImp<tinyxml2::XMLDocument>
{
public:
    Document();
    explicit Document(tinyxml2::XMLDocument* document);
    // The name is the file that LoadFile() and SaveFile() use.
    explicit Document(const char* documentName);
    explicit Document(const std::string& documentName);

    using NodeImp::operator=;

    // tinyxml2 reads UTF-8 only: `encoding` is accepted and not used.
    void LoadFile(int encoding = 0);
    void LoadFile(const std::string& filename, int encoding = 0);
    void LoadFile(const char* filename, int encoding = 0);
    void SaveFile() const;
    void SaveFile(const std::string& filename) const;
    // With `throwIfParseError` false a syntax error stays in getPtr()'s
    // error state.
    void Parse(const std::string& xml, bool throwIfParseError = true, int encoding = 0);

    // Not validated.
    tinyxml2::XMLDocument* getPtr() const;
};

class Element : public NodeImp<tinyxml2::XMLElement>
{
public:
    Element();
    explicit Element(const std::string& value);
    explicit Element(const char* value);
    explicit Element(tinyxml2::XMLElement* element);

    using NodeImp::operator=;

    Attribute* FirstAttribute(bool throwIfNoAttributes = true) const;
    Attribute* LastAttribute(bool throwIfNoAttributes = true) const;
    void IterateFirst(const std::string& value, Attribute** first) const override;

    template <class T>
    void SetAttribute(const std::string& name, const T& value)
    {
        ValidatePointer();
        setAttributeText(name, ToString(value));
    }

    std::string GetText(bool throwIfNotFound = true) const;
    std::string GetTextOrDefault(const std::string& defaultValue) const;
    template <class T>
    void GetText(T* value, bool throwIfNotFound = true) const
    {
        std::string text;
        if (!GetTextImp(&text)) {
            if (throwIfNotFound) {
                TICPPTHROW("Text does not exists in the current element");
            }
            return;
        }
        FromString(text, value);
    }
    template <class T>
    void SetText(const T& value)
    {
        ValidatePointer();
        setTextText(ToString(value));
    }

    // Missing: `*value` = defaultValue by plain assignment.
    template <class T, class D>
    void GetAttributeOrDefault(const std::string& name, T* value, const D& defaultValue) const
    {
        std::string text;
        if (!GetAttributeImp(name, &text)) {
            *value = defaultValue;
            return;
        }
        FromString(text, value);
    }
    std::string GetAttributeOrDefault(const std::string& name, const std::string& defaultValue) const;

    template <class T>
    void GetAttribute(const std::string& name, T* value, bool throwIfNotFound = true) const
    {
        std::string text;
        if (!GetAttributeImp(name, &text)) {
            if (throwIfNotFound) {
                TICPPTHROW("Attribute \"" << name << "\" does not exist in element \"" << Value() << "\"");
            }
            return;
        }
        FromString(text, value);
    }
    // Empty when missing.
    std::string GetAttribute(const std::string& name) const;

    bool GetAttributeImp(const std::string& name, std::string* value) const;
    bool GetTextImp(std::string* value) const;

private:
    void setAttributeText(const std::string& name, const std::string& text);
    void setTextText(const std::string& text);
};

class Comment : public NodeImp<tinyxml2::XMLComment>
{
public:
    Comment();
    explicit Comment(const std::string& comment);
    explicit Comment(tinyxml2::XMLComment* comment);
    using NodeImp::operator=;
};

class Text : public NodeImp<tinyxml2::XMLText>
{
public:
    Text();
    explicit Text(const std::string& value);
    explicit Text(tinyxml2::XMLText* text);
    using NodeImp::operator=;
};

// The "<?xml ...?>" declaration.
class Declaration : public NodeImp<tinyxml2::XMLDeclaration>
{
public:
    Declaration();
    Declaration(const std::string& version, const std::string& encoding, const std::string& standalone);
    explicit Declaration(tinyxml2::XMLDeclaration* declaration);
    using NodeImp::operator=;

    std::string Version() const;
    std::string Encoding() const;
    std::string Standalone() const;
};

// "<?xml-stylesheet ...?>", held by tinyxml2 as a declaration node.
class StylesheetReference : public NodeImp<tinyxml2::XMLDeclaration>
{
public:
    StylesheetReference();
    StylesheetReference(const std::string& type, const std::string& href);
    explicit StylesheetReference(tinyxml2::XMLDeclaration* stylesheetReference);
    using NodeImp::operator=;

    std::string Type() const;
    std::string Href() const;
};

// Visits with wrappers: each tinyxml2 callback wraps its node (and the first
// attribute) in a temporary wrapper and calls the callback of the same kind.
class Visitor : public tinyxml2::XMLVisitor
{
public:
    ~Visitor() override;

    using tinyxml2::XMLVisitor::Visit;
    using tinyxml2::XMLVisitor::VisitEnter;
    using tinyxml2::XMLVisitor::VisitExit;

    bool VisitEnter(const tinyxml2::XMLDocument& doc) override;
    bool VisitExit(const tinyxml2::XMLDocument& doc) override;
    bool VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute* firstAttribute) override;
    bool VisitExit(const tinyxml2::XMLElement& element) override;
    // A declaration, or a stylesheet reference.
    bool Visit(const tinyxml2::XMLDeclaration& declaration) override;
    bool Visit(const tinyxml2::XMLText& text) override;
    bool Visit(const tinyxml2::XMLComment& comment) override;

    virtual bool VisitEnter(const Document& /*doc*/) { return true; }
    virtual bool VisitExit(const Document& /*doc*/) { return true; }
    virtual bool VisitEnter(const Element& /*element*/, const Attribute* /*firstAttribute*/) { return true; }
    virtual bool VisitExit(const Element& /*element*/) { return true; }
    virtual bool Visit(const Declaration& /*declaration*/) { return true; }
    virtual bool Visit(const StylesheetReference& /*stylesheet*/) { return true; }
    virtual bool Visit(const Text& /*text*/) { return true; }
    virtual bool Visit(const Comment& /*comment*/) { return true; }
};

} // namespace ticpp
