// The XML side of the SOAP calls: writing a document/literal request envelope and reading the
// elements of an answer or a fault.
#pragma once

#include <pugixml.hpp>

#include <string>

namespace Soap {

extern const char kEnvelopeNamespace[];  // SOAP 1.1

// Text of one element, escaped so that the envelope is plain ASCII and valid XML 1.0 whatever
// the input: &, < and > as entities, everything outside 32..126 as a character reference, a
// surrogate pair as one reference to its code point. Characters that XML 1.0 does not allow
// (control characters other than tab, CR and LF, lone surrogates, U+FFFE, U+FFFF) become
// U+FFFD. The text ends at its first zero character.
std::string EscapeText(const wchar_t* text, size_t length);
std::string Base64(const unsigned char* data, size_t size);

// Writes the envelope into a caller's UTF-8 text, without XML declaration or white space.
class EnvelopeWriter {
public:
    EnvelopeWriter(std::string& out, const char* operation, const char* serviceNamespace, const char* wrapper);
    void String(const char* name, const wchar_t* text, size_t length);  // null text: a nil element
    void Int(const char* name, int value);
    void Blob(const char* name, const unsigned char* data, size_t size);  // null data: a nil element
    void Finish();

private:
    void Nil(const char* name);
    void Element(const char* name, const std::string& content);
    std::string& out_;
    std::string operation_;
    std::string wrapper_;
};

// Namespace-aware lookups over pugixml, which keeps prefixes as written.
std::string LocalName(const pugi::xml_node& node);
std::string NamespaceOf(const pugi::xml_node& node);
pugi::xml_node Child(const pugi::xml_node& parent, const char* localName);
bool IsNil(const pugi::xml_node& node);

// The first element inside soap:Envelope/soap:Body, or an empty node.
pugi::xml_node BodyContent(const pugi::xml_document& document);

}  // namespace Soap
