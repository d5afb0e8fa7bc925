#include "app/ResultHtml.h"

#include <boost/format.hpp>

#include "removal/MsiexecRunner.h"

namespace App {

std::wstring EscapeHtml(const std::wstring& text) {
    std::wstring escaped;
    escaped.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
            case L'&': escaped += L"&amp;"; break;
            case L'<': escaped += L"&lt;"; break;
            case L'>': escaped += L"&gt;"; break;
            case L'"': escaped += L"&quot;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

namespace {

void AppendPathBlock(std::wstring& html, const wchar_t* heading, const std::vector<std::wstring>& paths) {
    if (paths.empty()) return;
    html += L"<p>";
    html += heading;
    html += L"</p>";
    for (const auto& path : paths) html += (boost::wformat(L"<p class=\"path\">%1%</p>") % EscapeHtml(path)).str();
}

}  // namespace

std::wstring BuildFoundReferencesHtml(const std::vector<std::vector<std::wstring>>& products,
                                      const std::vector<std::wstring>& files, const std::vector<std::wstring>& keys) {
    std::wstring html;
    for (const auto& row : products) {
        html += L"<p><span>" + EscapeHtml(row.at(0)) + L" found:" + L"</span>" + L"<span>" + L"product code:" +
                L"</span>" + EscapeHtml(row.at(1)) + L" " + L"<span>" + L"version" + L"</span> " +
                EscapeHtml(row.at(2)) + L"</p>";
    }
    AppendPathBlock(html, L"Files and folders found:", files);
    AppendPathBlock(html, L"Registry keys found:", keys);
    return html;
}

std::wstring BuildNotDeletedHtml(const std::map<std::wstring, DWORD>& failures) {
    std::wstring files, modules;
    for (const auto& [entry, code] : failures) {
        const std::wstring module = RemovalTool::ModuleOfRestartEntry(entry);
        (module.empty() ? files : modules) +=
            (boost::wformat(L"<p><span class=\"path\">%1%.</span> <span class=\"error-code\">Error code: %2%.</span></p>") %
             EscapeHtml(module.empty() ? entry : module) % code)
                .str();
    }
    std::wstring html;
    if (!files.empty() || modules.empty()) html += L"<p>Files which have not been deleted:</p>" + files;
    if (!modules.empty()) html += L"<p>Modules which finish uninstalling after restarting:</p>" + modules;
    return html;
}

}  // namespace App
