/*
 * Wraps tinyxml2 trees in objects that throw, instead of following a dangling pointer, once their
 * node is gone. A wrapper reaches its node or attribute through a counted record, and the document
 * maps raw objects to records so that wrappers of one object share one. Code that destroys part of
 * a tree clears the records of that part first. A node created on its own lives in a private
 * document until LinkEndChild() copies it into a tree and moves its records. Wrappers returned by
 * navigation belong to the wrapper they were asked from and are deleted with it.
 */
#include "research/config/ticpp.hpp"

#include <cstring>
#include <unordered_map>
#include <utility>

namespace ticpp {

namespace detail {

// A document made by this layer, with the registry of the reference records
// of its objects. A private document holds one stand-alone node (or one
// element carrying a stand-alone attribute) and is never shown to callers.
class TrackedDocument : public tinyxml2::XMLDocument
{
public:
    // Entities are decoded and white space is collapsed while parsing: a line break between two
    // words is read as one blank, so loading and saving a file can change its white space.
    explicit TrackedDocument(bool isPrivate)
        : tinyxml2::XMLDocument(true, tinyxml2::COLLAPSE_WHITESPACE), m_isPrivate(isPrivate)
    {
    }
    // Runs before the base destructor frees the nodes, so records still held by wrappers are
    // cleared and do not point into freed memory.
    ~TrackedDocument() override { releaseAll(); }

    bool isPrivate() const { return m_isPrivate; }
    const std::string& name() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }

    // A new record of an object created for one wrapper (count 1).
    TiCppRCImp* newOwningRecord(tinyxml2::XMLNode* node, const tinyxml2::XMLAttribute* attribute,
                                tinyxml2::XMLElement* owner)
    {
        // The true makes the record own this document: when its count reaches zero, DecRef()
        // deletes the document and the object with it.
        TiCppRCImp* record = new TiCppRCImp(this, true);
        record->m_node = node;
        record->m_attribute = attribute;
        record->m_owner = owner;
        m_records[key(record)] = record;
        return record;
    }

    // The record of an object of the tree, made when first asked for; the
    // tree's reference is counted.
    TiCppRCImp* treeRecord(tinyxml2::XMLNode* node, const tinyxml2::XMLAttribute* attribute,
                           tinyxml2::XMLElement* owner)
    {
        const void* k = attribute != nullptr ? static_cast<const void*>(attribute) : static_cast<const void*>(node);
        auto found = m_records.find(k);
        if (found != m_records.end()) {
            return found->second;
        }
        // The count of 1 that a record starts with stands for the tree here. The acquire functions
        // add one for the wrapper, so a tree node with a single wrapper has a count of 2.
        TiCppRCImp* record = new TiCppRCImp(this, false);
        record->m_node = node;
        record->m_attribute = attribute;
        record->m_owner = owner;
        record->m_inTree = true;
        m_records[k] = record;
        return record;
    }

    TiCppRCImp* find(const void* object) const
    {
        auto found = m_records.find(object);
        return found == m_records.end() ? nullptr : found->second;
    }

    // The tree forgets a record that nothing else holds.
    void forget(TiCppRCImp* record) { m_records.erase(key(record)); }

    // The objects of the subtree are about to be destroyed: their records
    // are cleared and the tree's references dropped.
    void releaseSubtree(tinyxml2::XMLNode* root)
    {
        // An explicit stack replaces recursion, so the nesting depth of the document does not use
        // up the call stack.
        std::vector<tinyxml2::XMLNode*> pending{root};
        while (!pending.empty()) {
            tinyxml2::XMLNode* node = pending.back();
            pending.pop_back();
            if (const tinyxml2::XMLElement* element = node->ToElement()) {
                // Attributes are not among an element's children but can have records of their
                // own, so they are released along with their element.
                for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
                    release(a);
                }
            }
            release(node);
            for (tinyxml2::XMLNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
                pending.push_back(child);
            }
        }
    }

    // The whole tree is about to go (a new parse or load): every record but
    // the document's own, including those of nodes made on the document and
    // never linked, which tinyxml2 deletes then too.
    void releaseTree()
    {
        // Swapping the map out lets the loop put the document's own record back without changing
        // the container it is walking through.
        std::unordered_map<const void*, TiCppRCImp*> records;
        records.swap(m_records);
        for (auto& entry : records) {
            TiCppRCImp* record = entry.second;
            // The document object survives a new parse, and so must its record: wrappers of the
            // document go on working while those of its nodes are cleared.
            if (record->m_node == this && record->m_attribute == nullptr) {
                m_records[entry.first] = record;
                continue;
            }
            const bool treeHeld = record->m_inTree;
            // Nullify() comes before DecRef() because it also clears m_home. With one wrapper the
            // count drops from 2 to 1, and with m_home set DecRef() would then free the record
            // although the wrapper still holds it. This way the wrapper's own DecRef() frees it
            // later.
            record->Nullify();
            if (treeHeld) {
                record->DecRef();
            }
        }
    }

    void releaseChildren(tinyxml2::XMLNode* parent)
    {
        for (tinyxml2::XMLNode* child = parent->FirstChild(); child != nullptr; child = child->NextSibling()) {
            releaseSubtree(child);
        }
    }

    // Moves the records of `original`'s subtree to the same places of
    // `copy`'s subtree, a deep copy in `target`.
    void moveRecords(tinyxml2::XMLNode* original, tinyxml2::XMLNode* copy, TrackedDocument* target)
    {
        // Both trees are walked in step. A deep copy has the same children and attributes in the
        // same order, so equal positions stand for the same object.
        std::vector<std::pair<tinyxml2::XMLNode*, tinyxml2::XMLNode*>> pending{{original, copy}};
        while (!pending.empty()) {
            auto [from, to] = pending.back();
            pending.pop_back();
            moveRecord(from, to, nullptr, target);
            const tinyxml2::XMLElement* fromElement = from->ToElement();
            tinyxml2::XMLElement* toElement = to->ToElement();
            if (fromElement != nullptr && toElement != nullptr) {
                const tinyxml2::XMLAttribute* a = fromElement->FirstAttribute();
                const tinyxml2::XMLAttribute* b = toElement->FirstAttribute();
                for (; a != nullptr && b != nullptr; a = a->Next(), b = b->Next()) {
                    moveRecord(a, b, toElement, target);
                }
            }
            tinyxml2::XMLNode* a = from->FirstChild();
            tinyxml2::XMLNode* b = to->FirstChild();
            for (; a != nullptr && b != nullptr; a = a->NextSibling(), b = b->NextSibling()) {
                pending.emplace_back(a, b);
            }
        }
    }

private:
    static const void* key(const TiCppRCImp* record)
    {
        return record->m_attribute != nullptr ? static_cast<const void*>(record->m_attribute)
                                              : static_cast<const void*>(record->m_node);
    }

    void release(const void* object)
    {
        // Most objects of a large tree may never have been wrapped; finding no record is the
        // ordinary case and needs no action.
        auto found = m_records.find(object);
        if (found == m_records.end()) {
            return;
        }
        TiCppRCImp* record = found->second;
        // The entry goes first, while the key is at hand: Nullify() clears the pointers from which
        // key() would compute it.
        m_records.erase(found);
        const bool treeHeld = record->m_inTree;
        record->Nullify();
        if (treeHeld) {
            record->DecRef();
        }
    }

    void moveRecord(const void* from, const void* to, tinyxml2::XMLElement* owner, TrackedDocument* target)
    {
        auto found = m_records.find(from);
        if (found == m_records.end()) {
            return;
        }
        TiCppRCImp* record = found->second;
        m_records.erase(found);
        // An owner is passed for attributes alone, so it tells which type the untyped address has.
        // For an attribute the owner must change too, or Attribute::Previous() would walk the old
        // element.
        if (owner != nullptr) {
            record->m_attribute = static_cast<const tinyxml2::XMLAttribute*>(to);
            record->m_owner = owner;
        } else {
            record->m_node = static_cast<tinyxml2::XMLNode*>(const_cast<void*>(to));
        }
        // DecRef() asks the home to forget the record, so the home has to be the document whose
        // map now holds it.
        record->m_home = target;
        target->m_records[to] = record;
    }

    void releaseAll()
    {
        // Unlike releaseTree() this clears the document's own record as well, since the document
        // itself is going.
        std::unordered_map<const void*, TiCppRCImp*> records;
        records.swap(m_records);
        for (auto& entry : records) {
            TiCppRCImp* record = entry.second;
            const bool treeHeld = record->m_inTree;
            record->Nullify();
            if (treeHeld) {
                record->DecRef();
            }
        }
    }

    bool m_isPrivate;
    // The name given at creation or the file name last loaded. A tinyxml2 document has no value of
    // its own, so nodeValue() returns this.
    std::string m_name;
    // Keyed by the raw address of the node or attribute. An entry must be gone before its object
    // is freed, because a later object can get the same address and would be given the old record.
    std::unordered_map<const void*, TiCppRCImp*> m_records;
};

namespace {

TrackedDocument* trackedDocumentOf(const tinyxml2::XMLNode* node)
{
    // The cast gives null for a plain tinyxml2 document, which has no map to keep records in.
    return dynamic_cast<TrackedDocument*>(const_cast<tinyxml2::XMLDocument*>(node->GetDocument()));
}

TrackedDocument* requireTracked(const tinyxml2::XMLNode* node)
{
    TrackedDocument* document = trackedDocumentOf(node);
    if (document == nullptr) {
        TICPPTHROW("The document was not made by the XML wrapper");
    }
    return document;
}

// A node of a private document at its top: a stand-alone node.
bool isStandalone(const tinyxml2::XMLNode* node)
{
    const tinyxml2::XMLNode* parent = node->Parent();
    // A document has no parent and a nested node has an element above it; neither is stand-alone,
    // even inside a private document.
    if (parent == nullptr || parent->ToDocument() == nullptr) {
        return false;
    }
    const TrackedDocument* document = trackedDocumentOf(node);
    return document != nullptr && document->isPrivate();
}

// The parent as callers see it: a private document is none.
tinyxml2::XMLNode* visibleParent(const tinyxml2::XMLNode* node)
{
    tinyxml2::XMLNode* parent = const_cast<tinyxml2::XMLNode*>(node)->Parent();
    if (parent != nullptr && parent->ToDocument() != nullptr) {
        const TrackedDocument* document = trackedDocumentOf(parent);
        if (document == nullptr || document->isPrivate()) {
            return nullptr;
        }
    }
    return parent;
}

bool isStylesheet(const tinyxml2::XMLNode* node)
{
    const tinyxml2::XMLDeclaration* declaration = node->ToDeclaration();
    if (declaration == nullptr || declaration->Value() == nullptr) {
        return false;
    }
    // The 14 is the length of xml-stylesheet. Just the start is compared, because the type and
    // href texts follow in the same string.
    return std::strncmp(declaration->Value(), "xml-stylesheet", 14) == 0;
}

// The numbers are shared with NodeFactory() and the To...() methods: 0 document, 1 element, 2
// comment, 3 unknown, 4 text, 5 declaration, 6 stylesheet reference. tinyxml2 has one class for
// the last two, so the text of the declaration decides between them.
int nodeType(const tinyxml2::XMLNode* node)
{
    if (node->ToDocument() != nullptr) {
        return 0;
    }
    if (node->ToElement() != nullptr) {
        return 1;
    }
    if (node->ToComment() != nullptr) {
        return 2;
    }
    if (node->ToUnknown() != nullptr) {
        return 3;
    }
    if (node->ToText() != nullptr) {
        return 4;
    }
    if (node->ToDeclaration() != nullptr) {
        return isStylesheet(node) ? 6 : 5;
    }
    return 3;
}

std::string nodeValue(const tinyxml2::XMLNode* node)
{
    if (node->ToDocument() != nullptr) {
        const TrackedDocument* document = trackedDocumentOf(node);
        return document != nullptr ? document->name() : std::string();
    }
    const char* value = node->Value();
    return value != nullptr ? std::string(value) : std::string();
}

// An empty value matches every node; the overloads without a value rely on this to find the
// nearest node of whatever kind.
bool matches(const tinyxml2::XMLNode* node, const std::string& value)
{
    return value.empty() || nodeValue(node) == value;
}

// The start node itself is tested first, so callers pass the first child or the next sibling. A
// null start, as in an empty element, gives null.
tinyxml2::XMLNode* nextWithValue(tinyxml2::XMLNode* node, const std::string& value)
{
    while (node != nullptr && !matches(node, value)) {
        node = node->NextSibling();
    }
    return node;
}

tinyxml2::XMLNode* previousWithValue(tinyxml2::XMLNode* node, const std::string& value)
{
    while (node != nullptr && !matches(node, value)) {
        node = node->PreviousSibling();
    }
    return node;
}

// Unlike nextWithValue() this skips text and comments, even when their text equals the wanted
// value.
tinyxml2::XMLElement* nextElementWithValue(tinyxml2::XMLNode* node, const std::string& value)
{
    for (; node != nullptr; node = node->NextSibling()) {
        if (node->ToElement() != nullptr && matches(node, value)) {
            return node->ToElement();
        }
    }
    return nullptr;
}

// A new private document holding `node`, made there by `make`.
template <class Make>
TiCppRCImp* newStandalone(Make make)
{
    auto* holder = new TrackedDocument(true);
    tinyxml2::XMLNode* node = make(*holder);
    // The link to the holder matters: isStandalone() recognizes the node by a private document as
    // its direct parent.
    holder->InsertEndChild(node);
    // The record owns the holder, so when the last wrapper of the node lets go, the holder and the
    // whole subtree are deleted.
    return holder->newOwningRecord(node, nullptr, nullptr);
}

// The document is the node of its own record. It lives until the last Document wrapper is gone;
// wrappers of its inner nodes do not keep it alive and are cleared with it.
TiCppRCImp* newDocumentRecord(const std::string& name)
{
    auto* document = new TrackedDocument(false);
    document->setName(name);
    return document->newOwningRecord(document, nullptr, nullptr);
}

// The text of a pseudo-attribute (version="1.0") of a declaration's text.
std::string pseudoAttribute(const char* text, const std::string& name)
{
    if (text == nullptr) {
        return "";
    }
    const std::string all(text);
    std::size_t pos = 0;
    // For encoding in xml version="1.0" encoding="UTF-8" the name is found at 18, an equals sign
    // and a quote follow, and the text up to the matching quote is UTF-8. A hit that is part of a
    // longer word or lacks the equals sign is skipped and the search goes on.
    while ((pos = all.find(name, pos)) != std::string::npos) {
        // Keeps type from matching the end of a name such as subtype.
        const bool startsWord = pos == 0 || all[pos - 1] == ' ' || all[pos - 1] == '\t';
        std::size_t p = pos + name.size();
        while (p < all.size() && (all[p] == ' ' || all[p] == '\t')) {
            ++p;
        }
        if (startsWord && p < all.size() && all[p] == '=') {
            ++p;
            while (p < all.size() && (all[p] == ' ' || all[p] == '\t')) {
                ++p;
            }
            if (p < all.size() && (all[p] == '"' || all[p] == '\'')) {
                // The closing quote must be the same character as the opening one, so a value in
                // single quotes may hold double quotes.
                const std::size_t end = all.find(all[p], p + 1);
                if (end != std::string::npos) {
                    return all.substr(p + 1, end - p - 1);
                }
            }
            return "";
        }
        pos += name.size();
    }
    return "";
}

std::string declarationText(const std::string& head, const std::vector<std::pair<std::string, std::string>>& items)
{
    std::string text = head;
    for (const auto& [name, value] : items) {
        // Empty items are left out: a version of 1.0 with no encoding and no standalone gives xml
        // version="1.0", and three empty items give plain xml.
        if (!value.empty()) {
            text += " " + name + "=\"" + value + "\"";
        }
    }
    return text;
}

} // namespace

[[noreturn]] void throwException(const std::string& text, const char* file, int line)
{
    std::string base(file != nullptr ? file : "");
    const std::size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) {
        base = base.substr(slash + 1);
    }
    throw Exception(text + "; " + base + ":" + std::to_string(line));
}

// A document or stand-alone node already has its owning record, which find() returns; a tree node
// gets a record when it is first wrapped. The count is raised for the caller, who owes one
// DecRef().
TiCppRCImp* acquireNodeRecord(tinyxml2::XMLNode* node)
{
    TrackedDocument* document = requireTracked(node);
    TiCppRCImp* record = document->find(node);
    if (record == nullptr) {
        record = document->treeRecord(node, nullptr, nullptr);
    }
    record->IncRef();
    return record;
}

namespace {
// The owner has to be passed along because an attribute offers no way back to its element. It
// leads to the document here and lets the record serve Attribute::Previous() later.
TiCppRCImp* acquireAttributeRecord(const tinyxml2::XMLAttribute* attribute, const tinyxml2::XMLElement* owner)
{
    TrackedDocument* document = requireTracked(owner);
    TiCppRCImp* record =
        document->treeRecord(nullptr, attribute, const_cast<tinyxml2::XMLElement*>(owner));
    record->IncRef();
    return record;
}
} // namespace

} // namespace detail

// --- Exception ------------------------------------------------------------------

Exception::Exception(const std::string& details) : m_details(details) {}
Exception::~Exception() = default;
const char* Exception::what() const noexcept
{
    return m_details.c_str();
}

// --- TiCppRCImp -----------------------------------------------------------------

TiCppRCImp::TiCppRCImp(detail::TrackedDocument* home, bool ownsHome)
    : m_count(1), m_node(nullptr), m_attribute(nullptr), m_owner(nullptr), m_home(home), m_ownsHome(ownsHome),
      m_inTree(false)
{
}

TiCppRCImp::~TiCppRCImp() = default;

void TiCppRCImp::IncRef()
{
    ++m_count;
}

// Ends a record in one of two ways. At zero nobody holds it, and an owning record takes its
// document with it. At one, a record counted by the tree has lost its last wrapper and is dropped
// from the map. The object may be deleted on return, so a caller must not touch it again.
void TiCppRCImp::DecRef()
{
    --m_count;
    if (m_count == 0) {
        // After Nullify() the document is already gone or going, so it must not be deleted a
        // second time.
        if (!IsNull() && m_ownsHome) {
            // Deleting the document clears this record (and every other one
            // of that document) before it is freed here.
            delete m_home;
        }
        delete this;
        return;
    }
    // The test of m_home tells a live tree from a cleared record: after Nullify() the remaining
    // reference is a wrapper's and no longer the tree's.
    if (m_count == 1 && m_inTree && m_home != nullptr) {
        // Only the tree is left: the record is made again when a wrapper
        // asks for it.
        m_home->forget(this);
        delete this;
    }
}

// Sets the count for a record that was made with one reference and then wrapped once more; Clone()
// uses it to leave a single holder.
void TiCppRCImp::InitRef()
{
    m_count = 1;
}

// Wrappers keep their pointer to the record and find it empty from now on. The count and m_inTree
// stay, because the wrappers still have to give back their references.
void TiCppRCImp::Nullify()
{
    m_node = nullptr;
    m_attribute = nullptr;
    m_owner = nullptr;
    m_home = nullptr;
}

void* TiCppRCImp::Get() const
{
    // Attribute records have no node, so the attribute is looked at first; node records leave it
    // null.
    if (m_attribute != nullptr) {
        return const_cast<tinyxml2::XMLAttribute*>(m_attribute);
    }
    return m_node;
}

bool TiCppRCImp::IsNull() const
{
    return Get() == nullptr;
}

// --- Base -----------------------------------------------------------------------

Base::~Base()
{
    DeleteSpawnedWrappers();
}

// Fails both for a wrapper without a record and for one whose node was destroyed by a removal, a
// new parse or the end of its document.
void Base::ValidatePointer() const
{
    if (m_impRC == nullptr || m_impRC->IsNull()) {
        TICPPTHROW("Internal TiXml Pointer is NULL");
    }
}

void Base::DeleteSpawnedWrappers()
{
    // A walk over siblings makes each wrapper spawn the next, a chain as long
    // as the list: a wrapper's own spawned ones are taken over and deleted
    // first, in this loop, instead of by recursion through the destructors,
    // which would overflow the stack on a long list.
    while (!m_spawnedWrappers.empty()) {
        Base* wrapper = m_spawnedWrappers.back();
        // If A holds B and B holds C, the first pass moves C to the list of A, the second deletes
        // C and the third deletes B, which by then has an empty list. The inner list must be
        // cleared, or C would be deleted twice.
        if (!wrapper->m_spawnedWrappers.empty()) {
            m_spawnedWrappers.insert(m_spawnedWrappers.end(), wrapper->m_spawnedWrappers.begin(),
                                     wrapper->m_spawnedWrappers.end());
            wrapper->m_spawnedWrappers.clear();
            continue;
        }
        m_spawnedWrappers.pop_back();
        delete wrapper;
    }
}

// --- Node -----------------------------------------------------------------------

Node::~Node() = default;

void Node::IterateFirst(const std::string& /*value*/, Attribute** /*first*/) const
{
    // Plain nodes have no attributes; Element overrides this with the real start of the iteration.
    TICPPTHROW("Attributes can only be iterated with Elements.");
}

std::string Node::Value() const
{
    return detail::nodeValue(GetTiXmlPointer());
}

int Node::Type() const
{
    return detail::nodeType(GetTiXmlPointer());
}

bool Node::NoChildren() const
{
    return GetTiXmlPointer()->NoChildren();
}

void Node::Clear()
{
    tinyxml2::XMLNode* node = GetTiXmlPointer();
    // The records must be cleared while the children still exist, since finding them means walking
    // the subtree that DeleteChildren() frees.
    detail::requireTracked(node)->releaseChildren(node);
    node->DeleteChildren();
}

// Makes the wrapper class that fits the node's type. A remembered wrapper belongs to this one and
// must not be deleted by the caller; with rememberSpawnedWrapper false the caller owns it, as
// Clone() needs.
Node* Node::NodeFactory(tinyxml2::XMLNode* node, bool throwIfNull, bool rememberSpawnedWrapper) const
{
    if (node == nullptr) {
        if (throwIfNull) {
            TICPPTHROW("tiXmlNode is NULL");
        }
        return nullptr;
    }
    Node* wrapper = nullptr;
    switch (detail::nodeType(node)) {
    case 0:
        wrapper = new Document(node->ToDocument());
        break;
    case 1:
        wrapper = new Element(node->ToElement());
        break;
    case 2:
        wrapper = new Comment(node->ToComment());
        break;
    case 4:
        wrapper = new Text(node->ToText());
        break;
    case 5:
        wrapper = new Declaration(node->ToDeclaration());
        break;
    case 6:
        wrapper = new StylesheetReference(node->ToDeclaration());
        break;
    // Type 3, an unknown node, has no wrapper class, so navigation that lands on one ends in this
    // exception.
    default:
        TICPPTHROW("Type is unsupported");
    }
    if (rememberSpawnedWrapper) {
        Spawn(wrapper);
    }
    return wrapper;
}

Node* Node::Parent(bool throwIfNoParent) const
{
    // A stand-alone node does have a parent in tinyxml2, its private document, but that one is
    // hidden here and counts as no parent.
    tinyxml2::XMLNode* parent = detail::visibleParent(GetTiXmlPointer());
    if (parent == nullptr && throwIfNoParent) {
        TICPPTHROW("No parent exists");
    }
    return NodeFactory(parent, false);
}

Node* Node::FirstChild(bool throwIfNoChildren) const
{
    // The overloads lead to the one taking a std::string, where an empty value accepts the first
    // node there is.
    return FirstChild(std::string(), throwIfNoChildren);
}

Node* Node::FirstChild(const char* value, bool throwIfNoChildren) const
{
    // A null pointer would be undefined for std::string, so it is turned into the empty value,
    // which matches every node.
    return FirstChild(std::string(value != nullptr ? value : ""), throwIfNoChildren);
}

Node* Node::FirstChild(const std::string& value, bool throwIfNoChildren) const
{
    tinyxml2::XMLNode* child = detail::nextWithValue(GetTiXmlPointer()->FirstChild(), value);
    if (child == nullptr && throwIfNoChildren) {
        TICPPTHROW("Child with the value of \"" << value << "\" not found");
    }
    // A missing child was dealt with above, so the factory is told to return null quietly.
    return NodeFactory(child, false);
}

Node* Node::LastChild(bool throwIfNoChildren) const
{
    return LastChild(std::string(), throwIfNoChildren);
}

Node* Node::LastChild(const char* value, bool throwIfNoChildren) const
{
    return LastChild(std::string(value != nullptr ? value : ""), throwIfNoChildren);
}

Node* Node::LastChild(const std::string& value, bool throwIfNoChildren) const
{
    // Searches backwards from the end: among children a, b, a, c the value a finds the third one.
    tinyxml2::XMLNode* child = detail::previousWithValue(GetTiXmlPointer()->LastChild(), value);
    if (child == nullptr && throwIfNoChildren) {
        TICPPTHROW("Child with the value of \"" << value << "\" not found");
    }
    return NodeFactory(child, false);
}

Node* Node::PreviousSibling(bool throwIfNoSiblings) const
{
    return PreviousSibling(std::string(), throwIfNoSiblings);
}

Node* Node::PreviousSibling(const char* value, bool throwIfNoSiblings) const
{
    return PreviousSibling(std::string(value != nullptr ? value : ""), throwIfNoSiblings);
}

Node* Node::PreviousSibling(const std::string& value, bool throwIfNoSiblings) const
{
    tinyxml2::XMLNode* node = GetTiXmlPointer();
    tinyxml2::XMLNode* sibling = detail::previousWithValue(node->PreviousSibling(), value);
    if (sibling == nullptr && throwIfNoSiblings) {
        TICPPTHROW("No Siblings found with value, '" << value << "', Prior to this Node (" << Value() << ")");
    }
    return NodeFactory(sibling, false);
}

Node* Node::NextSibling(bool throwIfNoSiblings) const
{
    return NextSibling(std::string(), throwIfNoSiblings);
}

Node* Node::NextSibling(const char* value, bool throwIfNoSiblings) const
{
    return NextSibling(std::string(value != nullptr ? value : ""), throwIfNoSiblings);
}

Node* Node::NextSibling(const std::string& value, bool throwIfNoSiblings) const
{
    tinyxml2::XMLNode* node = GetTiXmlPointer();
    tinyxml2::XMLNode* sibling = detail::nextWithValue(node->NextSibling(), value);
    if (sibling == nullptr && throwIfNoSiblings) {
        TICPPTHROW("No Siblings found with value, '" << value << "', After this Node (" << Value() << ")");
    }
    return NodeFactory(sibling, false);
}

Element* Node::NextSiblingElement(bool throwIfNoSiblings) const
{
    return NextSiblingElement(std::string(), throwIfNoSiblings);
}

Element* Node::NextSiblingElement(const char* value, bool throwIfNoSiblings) const
{
    return NextSiblingElement(std::string(value != nullptr ? value : ""), throwIfNoSiblings);
}

Element* Node::NextSiblingElement(const std::string& value, bool throwIfNoSiblings) const
{
    tinyxml2::XMLNode* node = GetTiXmlPointer();
    tinyxml2::XMLElement* sibling = detail::nextElementWithValue(node->NextSibling(), value);
    if (sibling == nullptr) {
        if (throwIfNoSiblings) {
            TICPPTHROW("No Element Siblings found with value, '" << value << "', After this Node (" << Value()
                                                                  << ")");
        }
        return nullptr;
    }
    // The search returns elements alone, and the factory builds an Element for those, so the
    // downcast holds.
    return static_cast<Element*>(NodeFactory(sibling, false));
}

Element* Node::FirstChildElement(bool throwIfNoChildren) const
{
    return FirstChildElement(std::string(), throwIfNoChildren);
}

Element* Node::FirstChildElement(const char* value, bool throwIfNoChildren) const
{
    return FirstChildElement(std::string(value != nullptr ? value : ""), throwIfNoChildren);
}

Element* Node::FirstChildElement(const std::string& value, bool throwIfNoChildren) const
{
    tinyxml2::XMLNode* node = GetTiXmlPointer();
    tinyxml2::XMLElement* child = detail::nextElementWithValue(node->FirstChild(), value);
    if (child == nullptr) {
        if (throwIfNoChildren) {
            TICPPTHROW("Element (" << Value() << ") does NOT contain a child with the value of '" << value << "'");
        }
        return nullptr;
    }
    return static_cast<Element*>(NodeFactory(child, false));
}

// Climbs the parents as callers see them up to a document. For a node in a stand-alone subtree the
// climb ends in null, so the private document is not handed out.
Document* Node::GetDocument(bool throwIfNoDocument) const
{
    tinyxml2::XMLNode* node = GetTiXmlPointer();
    tinyxml2::XMLNode* top = node;
    while (top != nullptr && top->ToDocument() == nullptr) {
        top = detail::visibleParent(top);
    }
    if (top == nullptr) {
        if (throwIfNoDocument) {
            TICPPTHROW("This node (" << Value() << ") is not linked under a document");
        }
        return nullptr;
    }
    // The new wrapper shares the document's own record, so as long as it exists the tree stays
    // alive.
    return static_cast<Document*>(NodeFactory(top, false));
}

Node* Node::IterateChildren(Node* previous) const
{
    return IterateChildren(std::string(), previous);
}

// Meant for a loop that passes the last result back in: null starts at the first child, and a null
// result ends the loop.
Node* Node::IterateChildren(const std::string& value, Node* previous) const
{
    tinyxml2::XMLNode* node = GetTiXmlPointer();
    tinyxml2::XMLNode* next = nullptr;
    if (previous == nullptr) {
        next = detail::nextWithValue(node->FirstChild(), value);
    } else {
        tinyxml2::XMLNode* before = previous->GetTiXmlPointer();
        // A previous node that is no longer a child of this one, or never was, ends the iteration
        // with null instead of running on through another parent's children.
        if (before->Parent() == node) {
            next = detail::nextWithValue(before->NextSibling(), value);
        }
    }
    return NodeFactory(next, false);
}

namespace {
// The type must match exactly. A stylesheet reference is type 6, so ToDeclaration() throws for it
// although tinyxml2 stores a declaration.
void requireType(const Node& node, const tinyxml2::XMLNode* object, int type, const char* name)
{
    if (detail::nodeType(object) != type) {
        TICPPTHROW("This node (" << node.Value() << ") is not a " << name);
    }
}
} // namespace

Document* Node::ToDocument() const
{
    tinyxml2::XMLNode* node = GetTiXmlPointer();
    requireType(*this, node, 0, "Document");
    return static_cast<Document*>(NodeFactory(node));
}

Element* Node::ToElement() const
{
    tinyxml2::XMLNode* node = GetTiXmlPointer();
    requireType(*this, node, 1, "Element");
    return static_cast<Element*>(NodeFactory(node));
}

Comment* Node::ToComment() const
{
    tinyxml2::XMLNode* node = GetTiXmlPointer();
    requireType(*this, node, 2, "Comment");
    return static_cast<Comment*>(NodeFactory(node));
}

Text* Node::ToText() const
{
    tinyxml2::XMLNode* node = GetTiXmlPointer();
    requireType(*this, node, 4, "Text");
    return static_cast<Text*>(NodeFactory(node));
}

Declaration* Node::ToDeclaration() const
{
    tinyxml2::XMLNode* node = GetTiXmlPointer();
    requireType(*this, node, 5, "Declaration");
    return static_cast<Declaration*>(NodeFactory(node));
}

StylesheetReference* Node::ToStylesheetReference() const
{
    tinyxml2::XMLNode* node = GetTiXmlPointer();
    requireType(*this, node, 6, "StylesheetReference");
    return static_cast<StylesheetReference*>(NodeFactory(node));
}

// The copy is independent of this node's tree and belongs to the caller. A document becomes a new
// document of the same name; another node becomes stand-alone in a private document of its own,
// together with its whole subtree.
std::unique_ptr<Node> Node::Clone() const
{
    tinyxml2::XMLNode* node = GetTiXmlPointer();
    if (tinyxml2::XMLDocument* source = node->ToDocument()) {
        TiCppRCImp* record = detail::newDocumentRecord(detail::nodeValue(node));
        auto* copy = static_cast<detail::TrackedDocument*>(record->node());
        source->DeepCopy(copy);
        // Not remembered as spawned: the unique_ptr owns the wrapper, and this node's destructor
        // must not delete it too.
        std::unique_ptr<Node> result(NodeFactory(copy, false, false));
        // The record was born with a count of 1 for its first wrapper. Setting it back to 1 makes
        // the returned wrapper the sole holder, so deleting it frees the copy.
        record->InitRef();
        return result;
    }
    // Refused before anything is allocated, since the factory could not wrap the copy anyway.
    if (detail::nodeType(node) == 3) {
        TICPPTHROW("Node could not be cloned");
    }
    TiCppRCImp* record = detail::newStandalone([&](tinyxml2::XMLDocument& holder) {
        return node->DeepClone(&holder);
    });
    std::unique_ptr<Node> result(NodeFactory(record->node(), false, false));
    record->InitRef();
    return result;
}

bool Node::Accept(tinyxml2::XMLVisitor* visitor) const
{
    return GetTiXmlPointer()->Accept(visitor);
}

namespace {
bool canHoldChildren(const tinyxml2::XMLNode* node)
{
    return node->ToElement() != nullptr || node->ToDocument() != nullptr;
}

// Starts with the node itself, so linking a node under itself is caught as well as linking it
// under one of its descendants; either would close a cycle.
bool isAncestorOrSelf(const tinyxml2::XMLNode* candidate, const tinyxml2::XMLNode* node)
{
    for (; node != nullptr; node = node->Parent()) {
        if (node == candidate) {
            return true;
        }
    }
    return false;
}
} // namespace

// Puts the given node itself into this tree, in contrast to the Insert methods, which add a copy.
// childNode and the other wrappers of its subtree stay valid and afterwards show the linked nodes.
// The same pointer is returned.
Node* Node::LinkEndChild(Node* childNode)
{
    if (childNode == nullptr) {
        TICPPTHROW("Node can't be linked");
    }
    if (childNode->Type() == 0) {
        TICPPTHROW("Node is a Document and can't be linked");
    }
    tinyxml2::XMLNode* parent = GetTiXmlPointer();
    tinyxml2::XMLNode* child = childNode->GetTiXmlPointer();
    TiCppRCImp* record = childNode->m_impRC;
    detail::TrackedDocument* target = detail::requireTracked(parent);
    detail::TrackedDocument* source = detail::requireTracked(child);
    if (!canHoldChildren(parent) || isAncestorOrSelf(child, parent)) {
        TICPPTHROW("Node can't be linked");
    }
    if (source == target) {
        // A node made on getPtr() and not yet linked; it is already the tree's.
        if (child->Parent() != nullptr || parent->InsertEndChild(child) == nullptr) {
            TICPPTHROW("Node can't be linked");
        }
        return childNode;
    }
    // Only a stand-alone node moves between documents; one that is part of
    // another tree stays there.
    if (!detail::isStandalone(child)) {
        TICPPTHROW("Node can't be linked");
    }
    // tinyxml2 nodes belong to the document that allocated them and cannot be linked into another
    // one, so the subtree is copied into the target and the private original is given up.
    tinyxml2::XMLNode* copy = child->DeepClone(target);
    if (copy == nullptr || parent->InsertEndChild(copy) == nullptr) {
        // A copy that was not linked is deleted at once; the original and its records are still
        // untouched at this point.
        if (copy != nullptr) {
            target->DeleteNode(copy);
        }
        TICPPTHROW("Node can't be linked");
    }
    // Must come before the source is deleted: its destructor clears the records still in its map,
    // and after the move none of the subtree's are left there.
    source->moveRecords(child, copy, target);
    // From here on the tree owns the node. If the record still owned its home, the last wrapper to
    // go would delete the whole target document.
    record->m_ownsHome = false;
    record->m_inTree = true;
    // Adds the reference of the tree, which a stand-alone record lacks: with one wrapper the count
    // goes from 1 to 2, as for a record made by treeRecord().
    record->IncRef();
    delete source;
    return childNode;
}

namespace {
// Makes the copy the Insert and Replace methods link; addThis stays where it is. The copy is
// complete before it is linked, so even this node itself can be inserted under itself. Until it is
// linked the caller has to delete it on failure.
tinyxml2::XMLNode* copyFor(Node& addThis, tinyxml2::XMLNode* parent)
{
    if (addThis.Type() == 0) {
        TICPPTHROW("Node is a Document and can't be inserted");
    }
    if (!canHoldChildren(parent) || addThis.Type() == 3) {
        TICPPTHROW("Node can't be inserted");
    }
    tinyxml2::XMLNode* copy = addThis.GetTiXmlPointer()->DeepClone(parent->GetDocument());
    if (copy == nullptr) {
        TICPPTHROW("Node can't be inserted");
    }
    return copy;
}

void checkChild(const tinyxml2::XMLNode* parent, const Node* child, tinyxml2::XMLDocument* document,
                tinyxml2::XMLNode* copy)
{
    // The copy already exists when the position is checked, so it is deleted before the exception
    // leaves.
    if (child == nullptr || child->GetTiXmlPointer()->Parent() != parent) {
        document->DeleteNode(copy);
        TICPPTHROW("Node can't be inserted");
    }
}
} // namespace

Node* Node::InsertEndChild(Node& addThis)
{
    tinyxml2::XMLNode* parent = GetTiXmlPointer();
    tinyxml2::XMLNode* copy = copyFor(addThis, parent);
    if (parent->InsertEndChild(copy) == nullptr) {
        parent->GetDocument()->DeleteNode(copy);
        TICPPTHROW("Node can't be inserted");
    }
    return NodeFactory(copy);
}

Node* Node::InsertBeforeChild(Node* beforeThis, Node& addThis)
{
    tinyxml2::XMLNode* parent = GetTiXmlPointer();
    tinyxml2::XMLNode* copy = copyFor(addThis, parent);
    checkChild(parent, beforeThis, parent->GetDocument(), copy);
    tinyxml2::XMLNode* before = beforeThis->GetTiXmlPointer();
    // tinyxml2 can insert at the front or after a node, but not before one. To put x before b in
    // a, b it goes after a; before a, which has no previous sibling, it becomes the first child.
    tinyxml2::XMLNode* inserted = before->PreviousSibling() == nullptr
                                      ? parent->InsertFirstChild(copy)
                                      : parent->InsertAfterChild(before->PreviousSibling(), copy);
    if (inserted == nullptr) {
        parent->GetDocument()->DeleteNode(copy);
        TICPPTHROW("Node can't be inserted");
    }
    return NodeFactory(copy);
}

Node* Node::InsertAfterChild(Node* afterThis, Node& addThis)
{
    tinyxml2::XMLNode* parent = GetTiXmlPointer();
    tinyxml2::XMLNode* copy = copyFor(addThis, parent);
    checkChild(parent, afterThis, parent->GetDocument(), copy);
    if (parent->InsertAfterChild(afterThis->GetTiXmlPointer(), copy) == nullptr) {
        parent->GetDocument()->DeleteNode(copy);
        TICPPTHROW("Node can't be inserted");
    }
    return NodeFactory(copy);
}

Node* Node::ReplaceChild(Node* replaceThis, Node& withThis)
{
    tinyxml2::XMLNode* parent = GetTiXmlPointer();
    tinyxml2::XMLNode* copy = copyFor(withThis, parent);
    checkChild(parent, replaceThis, parent->GetDocument(), copy);
    tinyxml2::XMLNode* old = replaceThis->GetTiXmlPointer();
    // The copy goes in before the old node leaves, so it takes over its place: replacing b by x in
    // a, b, c gives a, b, x, c and then a, x, c. A failed insertion leaves the old node where it
    // was.
    if (parent->InsertAfterChild(old, copy) == nullptr) {
        parent->GetDocument()->DeleteNode(copy);
        TICPPTHROW("Node can't be inserted");
    }
    // After this replaceThis and the other wrappers of the old subtree throw when used.
    detail::requireTracked(parent)->releaseSubtree(old);
    parent->DeleteChild(old);
    return NodeFactory(copy);
}

void Node::RemoveChild(Node* removeThis)
{
    tinyxml2::XMLNode* parent = GetTiXmlPointer();
    tinyxml2::XMLNode* child = removeThis != nullptr ? removeThis->GetTiXmlPointer() : nullptr;
    // Direct children alone can be removed; a grandchild or a null pointer is refused before
    // anything changes.
    if (child == nullptr || child->Parent() != parent) {
        TICPPTHROW("Node to remove (" << (removeThis != nullptr ? removeThis->Value() : std::string())
                                      << ") is not a child of this Node (" << Value() << ")");
    }
    // Clears the records first, while the subtree can still be walked; removeThis itself stays a
    // valid object but throws from then on.
    detail::requireTracked(parent)->releaseSubtree(child);
    parent->DeleteChild(child);
}

// --- Document -------------------------------------------------------------------

Document::Document()
{
    SetTiXmlPointer(detail::newDocumentRecord(""));
}

Document::Document(tinyxml2::XMLDocument* document) : NodeImp(document) {}

Document::Document(const char* documentName)
{
    SetTiXmlPointer(detail::newDocumentRecord(documentName != nullptr ? documentName : ""));
}

Document::Document(const std::string& documentName)
{
    SetTiXmlPointer(detail::newDocumentRecord(documentName));
}

// Does not go through ValidatePointer(): a document without a live record gives null here and no
// exception.
tinyxml2::XMLDocument* Document::getPtr() const
{
    return m_impRC != nullptr ? static_cast<tinyxml2::XMLDocument*>(m_impRC->node()) : nullptr;
}

void Document::LoadFile(int encoding)
{
    // The document's name serves as the path, as given to the constructor or set by the last load.
    LoadFile(Value(), encoding);
}

void Document::LoadFile(const std::string& filename, int /*encoding*/)
{
    tinyxml2::XMLDocument* document = GetTiXmlPointer();
    auto* tracked = detail::requireTracked(document);
    // Loading discards the old nodes, so their records are cleared first. Wrappers from before the
    // call are dead afterwards, also when the load fails.
    tracked->releaseTree();
    // Set before the attempt, so after a failed load the document already carries the new name,
    // and SaveFile() without an argument would write to it.
    tracked->setName(filename);
    if (document->LoadFile(filename.c_str()) != tinyxml2::XML_SUCCESS) {
        TICPPTHROW("Couldn't load " << filename);
    }
}

void Document::LoadFile(const char* filename, int encoding)
{
    LoadFile(std::string(filename != nullptr ? filename : ""), encoding);
}

void Document::SaveFile() const
{
    SaveFile(Value());
}

// Leaves the document's name alone: a later SaveFile() without an argument still goes to the old
// path.
void Document::SaveFile(const std::string& filename) const
{
    if (GetTiXmlPointer()->SaveFile(filename.c_str()) != tinyxml2::XML_SUCCESS) {
        TICPPTHROW("Couldn't save " << filename);
    }
}

void Document::Parse(const std::string& xml, bool throwIfParseError, int /*encoding*/)
{
    tinyxml2::XMLDocument* document = GetTiXmlPointer();
    detail::requireTracked(document)->releaseTree();
    // The length is passed along, so the parser does not search for a terminating zero.
    document->Parse(xml.data(), xml.size());
    // With throwIfParseError false a bad text returns like a good one; the caller can still ask
    // the tinyxml2 document from getPtr() for its error.
    if (throwIfParseError && document->Error()) {
        TICPPTHROW("Error parsing xml: " << document->ErrorStr());
    }
}

// --- Element --------------------------------------------------------------------

Element::Element() : Element("DefaultValueCausedByCreatingAnElementWithNoParameters") {}

Element::Element(const std::string& value)
{
    // The new element is the top of a private document and is deleted with its last wrapper unless
    // LinkEndChild() puts it into a tree.
    SetTiXmlPointer(detail::newStandalone(
        [&](tinyxml2::XMLDocument& holder) { return holder.NewElement(value.c_str()); }));
}

Element::Element(const char* value) : Element(std::string(value != nullptr ? value : "")) {}

Element::Element(tinyxml2::XMLElement* element) : NodeImp(element) {}

Attribute* Element::FirstAttribute(bool throwIfNoAttributes) const
{
    ValidatePointer();
    const tinyxml2::XMLElement* element = GetTiXmlPointer();
    const tinyxml2::XMLAttribute* attribute = element->FirstAttribute();
    if (attribute == nullptr) {
        if (throwIfNoAttributes) {
            TICPPTHROW("This Element (" << Value() << ") has no attributes");
        }
        return nullptr;
    }
    auto* wrapper = new Attribute(attribute, element);
    Spawn(wrapper);
    return wrapper;
}

Attribute* Element::LastAttribute(bool throwIfNoAttributes) const
{
    ValidatePointer();
    const tinyxml2::XMLElement* element = GetTiXmlPointer();
    const tinyxml2::XMLAttribute* attribute = element->FirstAttribute();
    // tinyxml2 links attributes forward only, so the last one is found by walking the whole list.
    while (attribute != nullptr && attribute->Next() != nullptr) {
        attribute = attribute->Next();
    }
    if (attribute == nullptr) {
        if (throwIfNoAttributes) {
            TICPPTHROW("This Element (" << Value() << ") has no attributes");
        }
        return nullptr;
    }
    auto* wrapper = new Attribute(attribute, element);
    Spawn(wrapper);
    return wrapper;
}

// Stores null for an element without attributes, so that a loop over them ends before its first
// step.
void Element::IterateFirst(const std::string& /*value*/, Attribute** first) const
{
    *first = FirstAttribute(false);
}

std::string Element::GetText(bool throwIfNotFound) const
{
    std::string text;
    if (!GetTextImp(&text) && throwIfNotFound) {
        TICPPTHROW("Text does not exists in the current element");
    }
    return text;
}

std::string Element::GetTextOrDefault(const std::string& defaultValue) const
{
    std::string text;
    return GetTextImp(&text) ? text : defaultValue;
}

std::string Element::GetAttributeOrDefault(const std::string& name, const std::string& defaultValue) const
{
    std::string text;
    return GetAttributeImp(name, &text) ? text : defaultValue;
}

std::string Element::GetAttribute(const std::string& name) const
{
    // A missing attribute and one with an empty value both give an empty string;
    // GetAttributeOrDefault() with a distinct default tells them apart.
    return GetAttributeOrDefault(name, std::string());
}

bool Element::GetAttributeImp(const std::string& name, std::string* value) const
{
    ValidatePointer();
    const char* text = GetTiXmlPointer()->Attribute(name.c_str());
    if (text == nullptr) {
        return false;
    }
    *value = text;
    return true;
}

// Looks at the first child and nowhere else: for x followed by a child element and y the text is
// x, and for a child element followed by x there is none. On false the output string is not
// written.
bool Element::GetTextImp(std::string* value) const
{
    ValidatePointer();
    const tinyxml2::XMLNode* first = GetTiXmlPointer()->FirstChild();
    if (first == nullptr || first->ToText() == nullptr) {
        return false;
    }
    *value = first->Value() != nullptr ? first->Value() : "";
    return true;
}

void Element::setAttributeText(const std::string& name, const std::string& text)
{
    // An attribute of that name is changed in place, so wrappers of it remain valid and show the
    // new text; otherwise tinyxml2 adds one.
    GetTiXmlPointer()->SetAttribute(name.c_str(), text.c_str());
}

void Element::setTextText(const std::string& text)
{
    tinyxml2::XMLElement* element = GetTiXmlPointer();
    tinyxml2::XMLNode* first = element->FirstChild();
    if (first == nullptr) {
        element->InsertEndChild(element->GetDocument()->NewText(text.c_str()));
    } else if (first->ToText() != nullptr) {
        // Changing the node in place keeps wrappers of the text valid.
        first->SetValue(text.c_str());
    } else {
        // The new text goes in front of a child element or comment, because GetTextImp() reads the
        // first child alone. The other children are kept.
        element->InsertFirstChild(element->GetDocument()->NewText(text.c_str()));
    }
}

// --- Comment, Text, Declaration, StylesheetReference ------------------------------

Comment::Comment() : Comment(std::string()) {}

Comment::Comment(const std::string& comment)
{
    SetTiXmlPointer(detail::newStandalone(
        [&](tinyxml2::XMLDocument& holder) { return holder.NewComment(comment.c_str()); }));
}

Comment::Comment(tinyxml2::XMLComment* comment) : NodeImp(comment) {}

Text::Text() : Text(std::string()) {}

Text::Text(const std::string& value)
{
    SetTiXmlPointer(
        detail::newStandalone([&](tinyxml2::XMLDocument& holder) { return holder.NewText(value.c_str()); }));
}

Text::Text(tinyxml2::XMLText* text) : NodeImp(text) {}

Declaration::Declaration() : Declaration("", "", "") {}

// The three values are joined into the one string tinyxml2 keeps for a declaration; Version(),
// Encoding() and Standalone() pick them out again at each call.
Declaration::Declaration(const std::string& version, const std::string& encoding, const std::string& standalone)
{
    const std::string text =
        detail::declarationText("xml", {{"version", version}, {"encoding", encoding}, {"standalone", standalone}});
    SetTiXmlPointer(detail::newStandalone(
        [&](tinyxml2::XMLDocument& holder) { return holder.NewDeclaration(text.c_str()); }));
}

Declaration::Declaration(tinyxml2::XMLDeclaration* declaration) : NodeImp(declaration) {}

std::string Declaration::Version() const
{
    return detail::pseudoAttribute(GetTiXmlPointer()->Value(), "version");
}

std::string Declaration::Encoding() const
{
    return detail::pseudoAttribute(GetTiXmlPointer()->Value(), "encoding");
}

std::string Declaration::Standalone() const
{
    return detail::pseudoAttribute(GetTiXmlPointer()->Value(), "standalone");
}

StylesheetReference::StylesheetReference() : StylesheetReference("", "") {}

StylesheetReference::StylesheetReference(const std::string& type, const std::string& href)
{
    // A stylesheet reference is stored as a declaration too. Its first word is what isStylesheet()
    // later recognizes it by.
    const std::string text = detail::declarationText("xml-stylesheet", {{"type", type}, {"href", href}});
    SetTiXmlPointer(detail::newStandalone(
        [&](tinyxml2::XMLDocument& holder) { return holder.NewDeclaration(text.c_str()); }));
}

StylesheetReference::StylesheetReference(tinyxml2::XMLDeclaration* stylesheetReference)
    : NodeImp(stylesheetReference)
{
}

// Hides Node::Type(): called on this class it gives the type text, for instance text/css, while
// the same call through a Node gives the number 6.
std::string StylesheetReference::Type() const
{
    return detail::pseudoAttribute(GetTiXmlPointer()->Value(), "type");
}

std::string StylesheetReference::Href() const
{
    return detail::pseudoAttribute(GetTiXmlPointer()->Value(), "href");
}

// --- Attribute ------------------------------------------------------------------

Attribute::Attribute() : Attribute("", "") {}

Attribute::Attribute(const std::string& name, const std::string& value)
{
    auto* holder = new detail::TrackedDocument(true);
    // tinyxml2 attributes exist inside elements only, so a stand-alone one gets a helper element
    // in a private document. The record owns that document, and it goes with the last wrapper.
    tinyxml2::XMLElement* element = holder->NewElement("attribute");
    holder->InsertEndChild(element);
    // tinyxml2 keys attributes by name; an empty name is still one attribute.
    element->SetAttribute(name.c_str(), value.c_str());
    SetTiXmlPointer(holder->newOwningRecord(nullptr, element->FirstAttribute(), element));
}

Attribute::Attribute(const tinyxml2::XMLAttribute* attribute, const tinyxml2::XMLElement* owner)
{
    // Both are checked up front, because the owner is used at once to find the document that keeps
    // the record.
    if (attribute == nullptr || owner == nullptr) {
        TICPPTHROW("Can not create a " << typeid(tinyxml2::XMLAttribute).name());
    }
    SetTiXmlPointer(detail::acquireAttributeRecord(attribute, owner));
}

// The copy shares the record, so both wrappers show the same attribute and not two values. Spawned
// wrappers are not taken along; they stay with the original.
Attribute::Attribute(const Attribute& copy) : Base()
{
    SetTiXmlPointer(copy.m_impRC);
    if (m_impRC != nullptr) {
        m_impRC->IncRef();
    }
}

Attribute& Attribute::operator=(const Attribute& copy)
{
    if (this == &copy || m_impRC == copy.m_impRC) {
        return *this;
    }
    DeleteSpawnedWrappers();
    if (m_impRC != nullptr) {
        m_impRC->DecRef();
    }
    SetTiXmlPointer(copy.m_impRC);
    if (m_impRC != nullptr) {
        m_impRC->IncRef();
    }
    return *this;
}

Attribute::~Attribute()
{
    DeleteSpawnedWrappers();
    if (m_impRC != nullptr) {
        // For the last wrapper of a stand-alone attribute this also deletes the private document
        // with the helper element.
        m_impRC->DecRef();
    }
}

const tinyxml2::XMLAttribute* Attribute::GetTiXmlPointer() const
{
    ValidatePointer();
    return m_impRC->attribute();
}

const void* Attribute::GetBasePointer() const
{
    return GetTiXmlPointer();
}

void Attribute::Print(FILE* file, int /*depth*/) const
{
    const tinyxml2::XMLAttribute* attribute = GetTiXmlPointer();
    std::string value;
    // Works on single characters, so the ampersand of a replacement is not escaped again: a<b & c
    // comes out as a&lt;b &amp; c.
    for (const char* c = attribute->Value(); *c != '\0'; ++c) {
        switch (*c) {
        case '&': value += "&amp;"; break;
        case '<': value += "&lt;"; break;
        case '>': value += "&gt;"; break;
        case '"': value += "&quot;"; break;
        default: value += *c;
        }
    }
    std::fprintf(file, "%s=\"%s\"", attribute->Name(), value.c_str());
}

std::string Attribute::Value() const
{
    return GetTiXmlPointer()->Value();
}

std::string Attribute::Name() const
{
    return GetTiXmlPointer()->Name();
}

// The result belongs to this wrapper, so walking a list builds a chain in which each wrapper holds
// the next; the chain is freed when its first one goes.
Attribute* Attribute::Next(bool throwIfNoAttribute) const
{
    const tinyxml2::XMLAttribute* next = GetTiXmlPointer()->Next();
    if (next == nullptr) {
        if (throwIfNoAttribute) {
            TICPPTHROW("No more attributes found");
        }
        return nullptr;
    }
    auto* wrapper = new Attribute(next, m_impRC->owner());
    Spawn(wrapper);
    return wrapper;
}

Attribute* Attribute::Previous(bool throwIfNoAttribute) const
{
    const tinyxml2::XMLAttribute* self = GetTiXmlPointer();
    const tinyxml2::XMLAttribute* previous = nullptr;
    // There is no link backwards, so the list is walked from the front up to this attribute: for c
    // in a, b, c the walk passes a, then b, and stops. For the first attribute nothing was passed
    // and the result is null.
    for (const tinyxml2::XMLAttribute* a = m_impRC->owner()->FirstAttribute(); a != nullptr && a != self;
         a = a->Next()) {
        previous = a;
    }
    if (previous == nullptr) {
        if (throwIfNoAttribute) {
            TICPPTHROW("No more attributes found");
        }
        return nullptr;
    }
    auto* wrapper = new Attribute(previous, m_impRC->owner());
    Spawn(wrapper);
    return wrapper;
}

void Attribute::IterateNext(const std::string& /*value*/, Attribute** next) const
{
    *next = Next(false);
}

void Attribute::IteratePrevious(const std::string& /*value*/, Attribute** previous) const
{
    *previous = Previous(false);
}

// --- Visitor --------------------------------------------------------------------

Visitor::~Visitor() = default;

// Wraps the tinyxml2 object and passes it to the overload for wrappers. The wrapper lives on the
// stack of this call, so a visitor that wants to keep a node must not keep the reference; the same
// holds for the overloads below.
bool Visitor::VisitEnter(const tinyxml2::XMLDocument& doc)
{
    const Document wrapper(const_cast<tinyxml2::XMLDocument*>(&doc));
    return VisitEnter(wrapper);
}

bool Visitor::VisitExit(const tinyxml2::XMLDocument& doc)
{
    const Document wrapper(const_cast<tinyxml2::XMLDocument*>(&doc));
    return VisitExit(wrapper);
}

bool Visitor::VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute* firstAttribute)
{
    const Element wrapper(const_cast<tinyxml2::XMLElement*>(&element));
    // An element without attributes is reported with a null pointer, so an overriding visitor has
    // to test it. Further attributes are reached from the first through Next().
    if (firstAttribute != nullptr) {
        const Attribute attribute(firstAttribute, &element);
        return VisitEnter(wrapper, &attribute);
    }
    return VisitEnter(wrapper, nullptr);
}

bool Visitor::VisitExit(const tinyxml2::XMLElement& element)
{
    const Element wrapper(const_cast<tinyxml2::XMLElement*>(&element));
    return VisitExit(wrapper);
}

bool Visitor::Visit(const tinyxml2::XMLDeclaration& declaration)
{
    auto* node = const_cast<tinyxml2::XMLDeclaration*>(&declaration);
    // tinyxml2 reports both kinds through one callback; they are told apart here so that the
    // visitor gets the matching overload.
    if (detail::isStylesheet(node)) {
        const StylesheetReference wrapper(node);
        return Visit(wrapper);
    }
    const Declaration wrapper(node);
    return Visit(wrapper);
}

bool Visitor::Visit(const tinyxml2::XMLText& text)
{
    const Text wrapper(const_cast<tinyxml2::XMLText*>(&text));
    return Visit(wrapper);
}

bool Visitor::Visit(const tinyxml2::XMLComment& comment)
{
    const Comment wrapper(const_cast<tinyxml2::XMLComment*>(&comment));
    return Visit(wrapper);
}

} // namespace ticpp
