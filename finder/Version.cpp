/*
 * Turns four-part version text into a Version of numbers and back into dotted text, and uses it to
 * build the product rows a finder reports. AppendFoundProducts and RecordedManagerMatches walk the
 * found products in key order, look each key up in the module names, ask versionOf for the
 * product's version text, and judge Manager modules by their major number. versionOf is passed in
 * so that a caller can replace the installed-product query.
 */
#include "finder/Version.h"

#include <locale>
#include <sstream>
#include <vector>

#include "finder/FindSteps.h"

namespace RemovalTool {

const boost::wregex VersionPattern(L"(\\d+).(\\d+).(\\d+).(\\d+)", boost::regex::perl);

Version::Version(std::wstring text) {
    try {
        if (!boost::regex_match(text, VersionPattern)) return;
        std::wistringstream stream(text);
        // The classic locale reads the digits without any grouping, whatever the global locale is.
        stream.imbue(std::locale::classic());
        wchar_t separator = 0;
        // Each read skips white space first; the first failed read ends the parsing.
        stream >> major >> separator >> minor >> separator >> build >> separator >> revision;
    } catch (...) {
        // A text the pattern cannot handle keeps the parts read so far.
    }
}

std::wstring Version::ToString() const {
    std::wostringstream stream;
    // Written with the classic locale, a build of 1234 stays "1234" whatever grouping the global
    // locale uses.
    stream.imbue(std::locale::classic());
    stream << major << L'.' << minor << L'.' << build << L'.' << revision;
    return stream.str();
}

bool IsManagerModuleName(const std::wstring& name) { return name.find(L" Manager") != std::wstring::npos; }

std::wstring GetProductVersionString(const std::wstring& productCode) {
    return GetInstalledProductProperty(productCode, L"VersionString");
}

bool IsEditionsManagerVersion(const std::wstring& versionText, std::uint32_t managerMajorVersion) {
    return Version(versionText).major == managerMajorVersion;
}

bool RecordedManagerMatches(const std::map<int, std::wstring>& foundProducts, const ModuleMap& moduleNames,
                            std::uint32_t managerMajorVersion, VersionStringQuery versionOf) {
    bool matches = true;
    for (const auto& [key, code] : foundProducts) {
        const auto module = moduleNames.find(key);
        if (module != moduleNames.end() && IsManagerModuleName(module->second))
            matches = IsEditionsManagerVersion(versionOf(code), managerMajorVersion);
    }
    return matches;
}

void AppendFoundProducts(const std::map<int, std::wstring>& foundProducts, const ModuleMap& moduleNames,
                         std::uint32_t managerMajorVersion, FoundProductList& rows, bool& managerMatches,
                         VersionStringQuery versionOf) {
    for (const auto& [key, code] : foundProducts) {
        const auto module = moduleNames.find(key);
        if (module == moduleNames.end()) continue;
        const std::wstring& name = module->second;

        const std::wstring versionText = versionOf(code);
        const std::wstring text = versionText.empty() ? Version().ToString() : Version(versionText).ToString();

        if (IsManagerModuleName(name)) {
            // managerMatches is written only for a Manager module, so when none is found the
            // caller's value stays as it was.
            managerMatches = IsEditionsManagerVersion(text, managerMajorVersion);
            if (!managerMatches) continue;  // another edition's Manager: not this edition's own
        }
        rows.push_back({name, code, text});
    }
}

}  // namespace RemovalTool
