#pragma once
// A small element tree of an XML feed, built in one pass with expat, with the tag and text model
// the RSS readers rely on:
// - tags in namespace form: "{uri}local" for a namespaced element, the plain name otherwise;
// - an element's text is its character data and CDATA before its first child element;
// - elements are kept in document order (the order of their start tags), so a walk over
//   `elements` is a depth-first visit.
//
// Refused as malformed (XmlError): anything expat refuses as not well-formed (a second root, an
// undefined entity, a mismatched tag, a repeated attribute, invalid UTF-8, an unbound prefix),
// any entity declaration (feeds declare none, and refusing them rules out expansion bombs), an
// entity reference expat would skip, and nesting deeper than MAX_XML_DEPTH. No external entity
// or DTD is ever fetched: no handler for them is installed and parameter entities stay off.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::feeds {

inline constexpr std::size_t MAX_XML_DEPTH = 256;

class XmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct XmlElement {
    std::string tag;
    std::string text; // empty when the element had no text before its first child
    bool has_text = false;
    std::vector<std::uint32_t> children; // indices into XmlDocument::elements
};

struct XmlDocument {
    std::vector<XmlElement> elements; // document order; elements[0] is the root

    // The tag without a "{uri}" prefix.
    static std::string_view local_name(std::string_view tag);
};

XmlDocument parse_xml(std::string_view bytes);

} // namespace kelvoro::feeds
