// The HTML that the main window puts into ".remove-list": the references a Find found, and the
// paths a removal could not delete. Every name, code, path and key is escaped, so that it shows
// as it is named and never becomes markup.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace App {

// "&", "<", ">" and the double quote as character references.
std::wstring EscapeHtml(const std::wstring& text);

// One paragraph per product, then the files and the keys blocks when not empty. A row with
// fewer than three strings throws std::out_of_range.
// Each product row: name from the edition's description, product code, version "a.b.c.d".
std::wstring BuildFoundReferencesHtml(const std::vector<std::vector<std::wstring>>& products,
                                      const std::vector<std::wstring>& files, const std::vector<std::wstring>& keys);

// The heading, then one line per path in key order with its error code; the Windows Installer
// modules follow by their display names, under their own headings: first those left installed
// (msiexec's code), then those whose uninstall the restart completes.
std::wstring BuildNotDeletedHtml(const std::map<std::wstring, DWORD>& failures);

}  // namespace App
