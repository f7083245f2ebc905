/*
 * Turns XML bytes into a flat vector of elements that refer to their children by index. parse_xml
 * registers the callbacks with expat and feeds it the input in chunks, and the callbacks share one
 * Builder through expat's user data. A start tag appends an element and pushes its index on the
 * open stack, text goes to the element on top, and an end tag pops it. A refusal inside a callback
 * stops the parser and sets a flag, and parse_xml turns either sign of failure into XmlError.
 */
#include "app/catalysts/feeds/xml_tree.h"

#include <expat.h>

#include <climits>
#include <memory>

namespace kelvoro::feeds {

namespace {

// Expat reports a namespaced name as "uri" SEPARATOR "local".
constexpr char NAMESPACE_SEPARATOR = '\x01';

// The parser pointer is borrowed from parse_xml, which owns it. Open elements are kept as indices
// because the element vector may reallocate as it grows, which would leave pointers dangling.
struct Builder {
    XML_Parser parser = nullptr;
    XmlDocument document;
    std::vector<std::uint32_t> open; // stack of open element indices
    bool refused = false;

    // XML_FALSE makes the stop final and not a pause. Expat may still deliver some callbacks after
    // it, which is why the start and text handlers test `refused` first.
    void refuse() {
        refused = true;
        XML_StopParser(parser, XML_FALSE);
    }
};

std::string tag_of(const XML_Char* name) {
    const std::string_view raw(name);
    const auto sep = raw.find(NAMESPACE_SEPARATOR);
    if (sep == std::string_view::npos)
        return std::string(raw);
    std::string tag;
    // Two braces take the place of one separator, hence one extra character: "urn:x", separator,
    // "item" becomes "{urn:x}item".
    tag.reserve(raw.size() + 1);
    tag += '{';
    tag.append(raw.substr(0, sep));
    tag += '}';
    tag.append(raw.substr(sep + 1));
    return tag;
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char**) {
    auto& b = *static_cast<Builder*>(data);
    if (b.refused)
        return;
    // Tested before the push, so 256 elements may be open at once and a 257th level is refused.
    if (b.open.size() >= MAX_XML_DEPTH) {
        b.refuse();
        return;
    }
    // The index is the position the new element is about to take, so the parent link and the push
    // on the stack must use this value from before the append.
    const auto index = static_cast<std::uint32_t>(b.document.elements.size());
    if (!b.open.empty())
        b.document.elements[b.open.back()].children.push_back(index);
    XmlElement element;
    element.tag = tag_of(name);
    b.document.elements.push_back(std::move(element));
    b.open.push_back(index);
}

void XMLCALL on_end(void* data, const XML_Char*) {
    auto& b = *static_cast<Builder*>(data);
    if (!b.open.empty())
        b.open.pop_back();
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
    auto& b = *static_cast<Builder*>(data);
    if (b.refused || b.open.empty() || len <= 0)
        return;
    XmlElement& element = b.document.elements[b.open.back()];
    // Text after the first child is a child's tail, which the readers never use.
    if (!element.children.empty())
        return;
    // Expat may hand over one run of text in several calls, so the pieces are appended and not
    // assigned.
    element.text.append(s, static_cast<std::size_t>(len));
    element.has_text = true;
}

void XMLCALL on_entity_declaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Builder*>(data)->refuse();
}

void XMLCALL on_skipped_entity(void* data, const XML_Char*, int) {
    static_cast<Builder*>(data)->refuse();
}

struct ParserDeleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

} // namespace

std::string_view XmlDocument::local_name(std::string_view tag) {
    // "{urn:x}item" gives "item", and a tag whose brace never closes comes back whole. The result
    // is a view into the caller's text and must not outlive it.
    if (!tag.empty() && tag.front() == '{') {
        const auto close = tag.find('}');
        if (close != std::string_view::npos)
            return tag.substr(close + 1);
    }
    return tag;
}

XmlDocument parse_xml(std::string_view bytes) {
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS(nullptr, NAMESPACE_SEPARATOR));
    if (!parser)
        throw XmlError("XML parser unavailable.");
    Builder builder;
    builder.parser = parser.get();
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetEntityDeclHandler(parser.get(), on_entity_declaration);
    XML_SetSkippedEntityHandler(parser.get(), on_skipped_entity);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // XML_Parse takes its length as an int, so feeding at most 1 MiB at a time keeps the cast in
    // range for input of any size.
    constexpr std::size_t CHUNK = 1 << 20;
    std::size_t offset = 0;
    // The body runs once even for empty input, so expat gets a final call and can report the
    // absent root. An input of 2.5 MiB takes three calls, the third marked as last.
    do {
        const std::size_t n = std::min(CHUNK, bytes.size() - offset);
        const bool last = offset + n == bytes.size();
        if (XML_Parse(parser.get(), bytes.data() + offset, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
                XML_STATUS_OK ||
            builder.refused)
            throw XmlError("Malformed XML.");
        offset += n;
    } while (offset < bytes.size());
    if (builder.document.elements.empty())
        throw XmlError("Malformed XML.");
    return std::move(builder.document);
}

} // namespace kelvoro::feeds
