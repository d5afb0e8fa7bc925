/*
 * Turns an AddBugParameter into a SOAP request envelope and reads an AddBugResult back from the
 * response body, through the Soap writer and lookup helpers. MakeAddBugEnvelope writes every
 * field, in a fixed order, inside the AddBug operation and its param wrapper. ParseAddBugResponse
 * fills a scratch result and moves it into the caller's only when every check passes, so a failed
 * parse leaves *result as it was.
 */
#include "report/ServiceBugTracking.h"

namespace ServiceBugTracking {

// The explicit length copies the whole text, and an empty text still gives a non-null empty
// string, so a null return can only mean no memory.
UniqueBstr MakeBstr(const std::wstring& text) {
    UniqueBstr value(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    if (!value) throw std::bad_alloc();
    return value;
}

namespace {

// A null string is passed with length 0, and EnvelopeWriter::String then writes it as an xsi:nil
// element.
void WriteString(Soap::EnvelopeWriter& writer, const char* name, const UniqueBstr& text) {
    writer.String(name, text.get(), text ? ::SysStringLen(text.get()) : 0);
}

// strtol skips leading whitespace and the loop skips trailing whitespace, so " 42\n" gives 42,
// while "", "4x" and values outside int fail. errno is cleared first because strtol only sets it
// on overflow.
bool ParseInt(const char* text, int* value) {
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    while (end && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')) ++end;
    // end == text means no digits were read; the INT_MIN/INT_MAX check matters where long is wider
    // than int.
    if (end == text || *end != '\0' || errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
    *value = static_cast<int>(number);
    return true;
}

}  // namespace

std::string MakeAddBugEnvelope(const AddBugParameter& p, const std::string& serviceNamespace) {
    std::string envelope;
    Soap::EnvelopeWriter writer(envelope, "AddBug", serviceNamespace.c_str(), "param");
    WriteString(writer, "Title", p.Title);
    WriteString(writer, "Description", p.Description);
    WriteString(writer, "ProductName", p.ProductName);
    WriteString(writer, "ProductVersion", p.ProductVersion);
    WriteString(writer, "TesterName", p.TesterName);
    WriteString(writer, "TesterEmail", p.TesterEmail);
    WriteString(writer, "WindowsVersion", p.WindowsVersion);
    WriteString(writer, "MSOffice", p.MSOffice);
    WriteString(writer, "IEVersion", p.IEVersion);
    WriteString(writer, "FirefoxVersion", p.FirefoxVersion);
    WriteString(writer, "DefaultBrowser", p.DefaultBrowser);
    WriteString(writer, "CPU", p.CPU);
    writer.Int("RAM", p.RAM);
    WriteString(writer, "InstalledPath", p.InstalledPath);
    writer.Int("AvailableSpace", p.AvailableSpace);
    WriteString(writer, "LicenseKey", p.LicenseKey);
    WriteString(writer, "AttachName", p.AttachName);
    // A null data pointer is written as nil; otherwise size bytes are written as Base64.
    writer.Blob("Data", p.Data.data, p.Data.size);
    writer.Int("RegistrySize", p.RegistrySize);
    WriteString(writer, "CurrLan", p.CurrLan);
    writer.Finish();
    return envelope;
}

bool ParseAddBugResponse(const std::string& body, const std::string& serviceNamespace, AddBugResult* result) {
    pugi::xml_document document;
    if (!document.load_buffer(body.data(), body.size())) return false;
    const pugi::xml_node response = Soap::BodyContent(document);
    // The response element must be the first element in Body, named AddBugResponse in the
    // service's namespace, whatever prefix it uses.
    if (!response || Soap::LocalName(response) != "AddBugResponse" || Soap::NamespaceOf(response) != serviceNamespace)
        return false;
    const pugi::xml_node answer = Soap::Child(response, "AddBugResult");
    if (!answer) return false;

    AddBugResult parsed;
    // Id and Result are optional: a missing one keeps 0 or false, but one that is present and
    // unreadable fails the whole response.
    if (const pugi::xml_node id = Soap::Child(answer, "Id")) {
        if (!ParseInt(id.child_value(), &parsed.Id)) return false;
    }
    if (const pugi::xml_node flag = Soap::Child(answer, "Result")) {
        const std::string value = flag.child_value();
        // Only the xsd:boolean spellings are accepted; anything else, such as "True", fails.
        if (value == "true" || value == "1") parsed.Result = true;
        else if (value != "false" && value != "0") return false;
    }
    const pugi::xml_node message = Soap::Child(answer, "Message");
    // A missing or nil Message leaves the result's Message null.
    if (message && !Soap::IsNil(message)) {
        parsed.Message = MakeBstr(WinCommon::ToWide(message.child_value()));
    }
    *result = std::move(parsed);
    return true;
}

}  // namespace ServiceBugTracking
