// Four-part version numbers of installed modules, and the rows that the finder shows for them.
#pragma once

#include <boost/regex.hpp>
#include <cstdint>
#include <map>
#include <string>

#include "finder/IProductFinder.h"

namespace RemovalTool {

// Matches four numbers separated by any single characters, e.g. "19.0.13.68" or "1-2-3-4".
extern const boost::wregex VersionPattern;

struct Version {
    std::uint32_t revision = 0;
    std::uint32_t build = 0;
    std::uint32_t minor = 0;
    std::uint32_t major = 0;

    Version() = default;
    // Parses "major.minor.build.revision"; a text that does not match VersionPattern as a whole
    // leaves every part 0, and a number that cannot be read stops the reading there.
    explicit Version(std::wstring text);

    std::wstring ToString() const;  // "major.minor.build.revision" in plain decimal
};

// A Manager module's display name contains " Manager" (case-sensitive).
bool IsManagerModuleName(const std::wstring& name);

// The installed product's "VersionString", or empty when it cannot be read.
std::wstring GetProductVersionString(const std::wstring& productCode);

using VersionStringQuery = std::wstring (*)(const std::wstring& productCode);

// The Manager rule: whether the Manager module of that installed version (empty when it cannot be
// read) is the edition's own, by its major version.
bool IsEditionsManagerVersion(const std::wstring& versionText, std::uint32_t managerMajorVersion);

// What AppendFoundProducts leaves in managerMatches, without the rows: whether the last recorded
// Manager module (in key order) is the edition's own; true when none is recorded.
bool RecordedManagerMatches(const std::map<int, std::wstring>& foundProducts, const ModuleMap& moduleNames,
                            std::uint32_t managerMajorVersion, VersionStringQuery versionOf = &GetProductVersionString);

// Appends one row [name, code, version] per found module in key order. A Manager module is
// listed only when its major version is managerMajorVersion; managerMatches keeps the outcome
// of the last Manager module examined.
void AppendFoundProducts(const std::map<int, std::wstring>& foundProducts, const ModuleMap& moduleNames,
                         std::uint32_t managerMajorVersion, FoundProductList& rows, bool& managerMatches,
                         VersionStringQuery versionOf = &GetProductVersionString);

}  // namespace RemovalTool
