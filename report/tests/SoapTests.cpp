// The XML of the AddBug call: the envelope's escaping and fields, and the reading of answers.
#include <gtest/gtest.h>

#include "report/ServiceBugTracking.h"
#include "report/SoapXml.h"

using namespace ServiceBugTracking;

namespace {

// The namespace handed to both the envelope writer and the answer reader: the envelope's body
// content carries it, and an answer in any other namespace is refused.
const std::string kNamespace = "urn:vexlo-test:bug-tracking/";

// The cases show the rules: & < > become entities, other non-ASCII code points become &#x
// references with at least four upper-case hex digits, characters XML 1.0 forbids and unpaired
// surrogates become FFFD, the text stops at the first zero, and quotes stay as they are.
TEST(SoapEnvelope, EscapesToPlainAsciiThatIsValidXml) {
    const struct {
        std::wstring text;
        std::string escaped;
    } cases[] = {
        {L"Tom & Jerry <b>", "Tom &amp; Jerry &lt;b&gt;"},
        {L"\u00E9t\u00E9", "&#x00E9;t&#x00E9;"},                 // four upper-case hex digits
        {L"line\r\nnext\ttab", "line&#x000D;&#x000A;next&#x0009;tab"},
        {L"\U0001F600", "&#x01F600;"},                           // a surrogate pair: one code point
        {L"a\x01" L"b\x1F", "a&#xFFFD;b&#xFFFD;"},               // not allowed in XML 1.0
        {std::wstring(L"x") + wchar_t(0xD800) + L"y", "x&#xFFFD;y"},   // lone high surrogate
        {std::wstring(L"x") + wchar_t(0xDC00), "x&#xFFFD;"},           // lone low surrogate
        {std::wstring(L"x") + wchar_t(0xD83D), "x&#xFFFD;"},           // high surrogate at the end
        {std::wstring(L"\uFFFE\uFFFF\u007F"), "&#xFFFD;&#xFFFD;&#x007F;"},
        {std::wstring(L"cut\0here", 8), "cut"},                  // ends at the first zero
        {L"\"quotes' stay\"", "\"quotes' stay\""},
    };
    for (const auto& c : cases) {
        // The length passed includes the embedded zero of the "cut" case, so stopping there is the
        // escaper's own doing.
        const std::string escaped = Soap::EscapeText(c.text.data(), c.text.size());
        EXPECT_EQ(c.escaped, escaped);
        // Every escaped text parses back as element content.
        pugi::xml_document document;
        // Each escaped text is wrapped in <a> and parsed back, so every case must be well-formed
        // element content.
        EXPECT_TRUE(document.load_string(("<a>" + escaped + "</a>").c_str())) << escaped;
    }
}

// A default parameter must still give all twenty fields, in this order: only the three int fields
// get a value (0), and every string field is nil.
TEST(SoapEnvelope, EmptyParameterGivesTwentyElementsWithNilStrings) {
    const AddBugParameter parameter;
    const std::string envelope = MakeAddBugEnvelope(parameter, kNamespace);
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(envelope.c_str()));
    EXPECT_EQ(kNamespace, Soap::NamespaceOf(Soap::BodyContent(document)));  // the service's own
    const pugi::xml_node param = Soap::Child(Soap::BodyContent(document), "param");
    const char* expected[] = {"Title", "Description", "ProductName", "ProductVersion", "TesterName",
                              "TesterEmail", "WindowsVersion", "MSOffice", "IEVersion", "FirefoxVersion",
                              "DefaultBrowser", "CPU", "RAM", "InstalledPath", "AvailableSpace",
                              "LicenseKey", "AttachName", "Data", "RegistrySize", "CurrLan"};
    size_t index = 0;
    for (pugi::xml_node child = param.first_child(); child; child = child.next_sibling(), ++index) {
        // Asserting first stops the loop before it reads past the table when the envelope holds
        // more than twenty children.
        ASSERT_LT(index, std::size(expected));
        EXPECT_STREQ(expected[index], child.name());
        // Indexes 12, 14 and 18 are RAM, AvailableSpace and RegistrySize in the table above, the
        // fields written as numbers.
        const bool isInt = index == 12 || index == 14 || index == 18;
        EXPECT_EQ(!isInt, Soap::IsNil(child)) << child.name();
        if (isInt) {
            EXPECT_STREQ("0", child.child_value());
        }
    }
    EXPECT_EQ(std::size(expected), index);
    // The envelope begins at offset 0 with the soap:Envelope element and carries no XML
    // declaration.
    EXPECT_EQ(0u, envelope.find("<soap:Envelope "));
    EXPECT_EQ(std::string::npos, envelope.find("<?xml"));
}

TEST(SoapEnvelope, WritesStringsIntsAndData) {
    AddBugParameter parameter;
    parameter.Title = MakeBstr(L"A & \u00C4");
    parameter.RAM = -5;
    parameter.RegistrySize = 2147483647;
    // The four bytes encode as TWFu/w==: "Man" fills one base64 group, and the lone 0xFF gives
    // "/w" plus two pads.
    unsigned char bytes[] = {'M', 'a', 'n', 0xFF};
    parameter.Data = {4, bytes};
    const std::string envelope = MakeAddBugEnvelope(parameter, kNamespace);
    // The match spans the Description element, so it also checks that Title is followed directly
    // by a nil Description.
    EXPECT_NE(std::string::npos, envelope.find("<param><Title>A &amp; &#x00C4;</Title><Description xsi:nil=\"1\"/>"));
    EXPECT_NE(std::string::npos, envelope.find("<RAM>-5</RAM>"));
    EXPECT_NE(std::string::npos, envelope.find("<Data>TWFu/w==</Data><RegistrySize>2147483647</RegistrySize>"));
}

// Builds an answer with its own prefixes s, i and r, whose response element is in ns, so a test
// can give a foreign namespace.
std::string Answer(const std::string& result, const std::string& ns = kNamespace) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><s:Body><r:AddBugResponse xmlns:r=\"" +
           ns + "\"><r:AddBugResult>" + result + "</r:AddBugResult></r:AddBugResponse></s:Body></s:Envelope>";
}

// Accepted: Id with surrounding spaces, a missing Id (read as 0), Result as true, 1, false or 0,
// and a UTF-8 Message. Refused: a non-numeric Id, an Id beyond int range, Result "yes", a foreign
// namespace, non-SOAP text and an empty body.
TEST(SoapAnswer, ReadsIdResultAndMessage) {
    const struct {
        std::string body;
        bool parsed;
        int id;
        bool result;
        const wchar_t* message;  // null: nil or absent
    } cases[] = {
        {Answer("<r:Id>12</r:Id><r:Result>true</r:Result><r:Message>fine \xC3\xA9</r:Message>"), true, 12, true,
         L"fine \u00E9"},
        {Answer("<r:Id>-3</r:Id><r:Result>1</r:Result><r:Message i:nil=\"true\"/>"), true, -3, true, nullptr},
        {Answer("<r:Result>false</r:Result>"), true, 0, false, nullptr},
        {Answer("<r:Id> 7 </r:Id><r:Result>0</r:Result><r:Message/>"), true, 7, false, L""},
        {Answer("<r:Id>x</r:Id><r:Result>true</r:Result>"), false, 0, false, nullptr},
        {Answer("<r:Id>99999999999</r:Id><r:Result>true</r:Result>"), false, 0, false, nullptr},
        {Answer("<r:Id>1</r:Id><r:Result>yes</r:Result>"), false, 0, false, nullptr},
        {Answer("<r:Id>1</r:Id><r:Result>true</r:Result>", "urn:someone-else"), false, 0, false, nullptr},
        {"<html><body>Not Found</body></html>", false, 0, false, nullptr},
        {"", false, 0, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        AddBugResult result;
        // 555 marks the result, so a refused answer can be shown to leave Id as it was.
        result.Id = 555;
        ASSERT_EQ(c.parsed, ParseAddBugResponse(c.body, kNamespace, &result));
        if (!c.parsed) {
            EXPECT_EQ(555, result.Id);  // untouched
            continue;
        }
        EXPECT_EQ(c.id, result.Id);
        EXPECT_EQ(c.result, result.Result);
        if (c.message) {
            ASSERT_TRUE(result.Message);
            // The BSTR is compared over its SysStringLen length, so an empty Message must be a
            // real empty string, not a null one.
            EXPECT_EQ(std::wstring(c.message), std::wstring(result.Message.get(), ::SysStringLen(result.Message.get())));
        } else {
            EXPECT_FALSE(result.Message);
        }
    }
}

}  // namespace
