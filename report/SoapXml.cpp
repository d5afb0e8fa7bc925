/*
 * Writes SOAP 1.1 request envelopes as text and reads responses that pugixml has parsed, resolving
 * namespace prefixes by hand from xmlns attributes. EnvelopeWriter appends to a caller's string:
 * its constructor opens Envelope, Body, the operation element and the wrapper; String, Int and
 * Blob add child elements; Finish closes what the constructor opened, so it must come last and
 * only once. The readers match elements by local name and by the namespace their prefix resolves
 * to, so any prefix the server chooses is accepted.
 */
#include "report/SoapXml.h"

#include <cstdio>
#include <cstring>

namespace Soap {

const char kEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";

namespace {

const char kInstanceNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";

// The namespace that a prefix (empty: the default namespace) stands for at a node: the nearest
// declaration on it or its ancestors; empty when none is in scope.
std::string ResolvePrefix(const pugi::xml_node& node, const std::string& prefix) {
    // An empty prefix looks for the default namespace declaration, plain xmlns.
    const std::string declaration = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
    // Walks from the node up to the document; the nearest declaration wins, so a redeclaration on
    // a child shadows an ancestor's.
    for (pugi::xml_node scope = node; scope; scope = scope.parent()) {
        const pugi::xml_attribute attribute = scope.attribute(declaration.c_str());
        if (attribute) return attribute.value();
    }
    return std::string();
}

// These UTF-16 surrogate ranges let EscapeText join a pair of wchar_t units into one code point.
bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The characters XML 1.0 allows: below 0x20 only tab, LF and CR; no surrogate halves; not 0xFFFE
// or 0xFFFF. EscapeText writes U+FFFD for any other.
bool IsXmlChar(unsigned c) {
    if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return c != 0xFFFE && c != 0xFFFF;
}

void AppendReference(std::string& out, unsigned codePoint, int digits) {
    char reference[16];
    // %0*X pads to the given digit count, e.g. 0xE9 with 4 gives "&#x00E9;" and 0x1F600 with 6
    // gives "&#x01F600;".
    std::snprintf(reference, sizeof reference, "&#x%0*X;", digits, codePoint);
    out += reference;
}

}  // namespace

// The output is plain ASCII: printable ASCII is kept, the markup characters are escaped and
// everything else becomes a hex character reference. The loop stops at length or at the first NUL,
// whichever comes first.
std::string EscapeText(const wchar_t* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length && text[i] != L'\0'; ++i) {
        const wchar_t c = text[i];
        if (c == L'&') {
            out += "&amp;";
        } else if (c == L'<') {
            out += "&lt;";
        } else if (c == L'>') {
            out += "&gt;";
        } else if (c >= 32 && c <= 126) {
            out += static_cast<char>(c);
        } else if (IsHighSurrogate(c) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
            const unsigned codePoint = 0x10000 + ((static_cast<unsigned>(c) - 0xD800) << 10) +
                                       (static_cast<unsigned>(text[i + 1]) - 0xDC00);
            AppendReference(out, codePoint, 6);
            ++i;
        } else {
            const unsigned unit = static_cast<unsigned>(c);
            AppendReference(out, IsXmlChar(unit) ? unit : 0xFFFD, 4);
        }
    }
    return out;
}

// Standard Base64 with '=' padding; the output length is (size + 2) / 3 * 4, e.g. 5 bytes give 8
// characters ending in one '='. For size 0 the result is empty and data is never read.
std::string Base64(const unsigned char* data, size_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        // Bytes past the end count as zero; the two checks below turn their sextets into padding.
        const unsigned chunk = (data[i] << 16) | (i + 1 < size ? data[i + 1] << 8 : 0) | (i + 2 < size ? data[i + 2] : 0);
        out += kAlphabet[(chunk >> 18) & 63];
        out += kAlphabet[(chunk >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[chunk & 63] : '=';
    }
    return out;
}

// The operation element declares the service namespace as the default, so the unprefixed wrapper
// and its children all fall in it. Finish uses operation and wrapper again to close these
// elements.
EnvelopeWriter::EnvelopeWriter(std::string& out, const char* operation, const char* serviceNamespace,
                               const char* wrapper)
    : out_(out), operation_(operation), wrapper_(wrapper) {
    out_ += "<soap:Envelope xmlns:soap=\"";
    out_ += kEnvelopeNamespace;
    out_ += "\" xmlns:xsi=\"";
    out_ += kInstanceNamespace;
    out_ += "\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"><soap:Body><";
    out_ += operation_;
    out_ += " xmlns=\"";
    out_ += serviceNamespace;
    out_ += "\"><";
    out_ += wrapper_;
    out_ += ">";
}

// The xsi prefix used here is declared on the Envelope by the constructor.
void EnvelopeWriter::Nil(const char* name) {
    out_ += "<";
    out_ += name;
    out_ += " xsi:nil=\"1\"/>";
}

// content is inserted as it is, so callers must pass escaped or otherwise safe text.
void EnvelopeWriter::Element(const char* name, const std::string& content) {
    out_ += "<";
    out_ += name;
    out_ += ">";
    out_ += content;
    out_ += "</";
    out_ += name;
    out_ += ">";
}

void EnvelopeWriter::String(const char* name, const wchar_t* text, size_t length) {
    if (!text) return Nil(name);
    Element(name, EscapeText(text, length));
}

void EnvelopeWriter::Int(const char* name, int value) { Element(name, std::to_string(value)); }

void EnvelopeWriter::Blob(const char* name, const unsigned char* data, size_t size) {
    if (!data) return Nil(name);
    Element(name, Base64(data, size));
}

void EnvelopeWriter::Finish() {
    out_ += "</";
    out_ += wrapper_;
    out_ += "></";
    out_ += operation_;
    out_ += "></soap:Body></soap:Envelope>";
}

std::string LocalName(const pugi::xml_node& node) {
    const char* name = node.name();
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

// An unprefixed name resolves to the default namespace; "soap:Body" looks up xmlns:soap.
std::string NamespaceOf(const pugi::xml_node& node) {
    const std::string name = node.name();
    const size_t colon = name.find(':');
    return ResolvePrefix(node, colon == std::string::npos ? std::string() : name.substr(0, colon));
}

// Only element children count; the first one with this local name is returned, whatever its
// prefix, or a null node when there is none.
pugi::xml_node Child(const pugi::xml_node& parent, const char* localName) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && LocalName(child) == localName) return child;
    return pugi::xml_node();
}

// Only an attribute named prefix:nil counts; an unprefixed nil is ignored, and the first
// qualifying attribute decides.
bool IsNil(const pugi::xml_node& node) {
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
        const std::string name = attribute.name();
        const size_t colon = name.find(':');
        if (colon == std::string::npos || name.substr(colon + 1) != "nil") continue;
        // The prefix must stand for the schema-instance namespace.
        if (ResolvePrefix(node, name.substr(0, colon)) != kInstanceNamespace) continue;
        const std::string value = attribute.value();
        return value == "true" || value == "1";
    }
    return false;
}

// Returns the first element inside Body, skipping text such as whitespace, or a null node when
// Envelope or Body is missing or not in the SOAP 1.1 envelope namespace.
pugi::xml_node BodyContent(const pugi::xml_document& document) {
    const pugi::xml_node envelope = document.document_element();
    if (LocalName(envelope) != "Envelope" || NamespaceOf(envelope) != kEnvelopeNamespace) return pugi::xml_node();
    const pugi::xml_node body = Child(envelope, "Body");
    if (!body || NamespaceOf(body) != kEnvelopeNamespace) return pugi::xml_node();
    for (pugi::xml_node child = body.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element) return child;
    return pugi::xml_node();
}

}  // namespace Soap
