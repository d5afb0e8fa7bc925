/*
 * Turns the removal's findings and failures into HTML paragraphs for the main window. Every string
 * from the machine goes through EscapeHtml, while headings and labels are added as literals.
 * BuildFoundReferencesHtml lists the products, then the path blocks through AppendPathBlock;
 * BuildNotDeletedHtml sorts the failures into three headed blocks.
 */
#include "app/ResultHtml.h"

#include <boost/format.hpp>

#include "removal/FileTree.h"
#include "removal/MsiexecRunner.h"

namespace App {

std::wstring EscapeHtml(const std::wstring& text) {
    std::wstring escaped;
    // The unescaped length is only a floor: each replaced character adds up to five more, so "a<b"
    // becomes "a&lt;b".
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

// An empty list writes nothing, not even its heading. The heading is a literal and is not escaped.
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
    // Fields 0, 1 and 2 are the name, the product code and the version. Any strings after the
    // third are ignored.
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
    // The blocks in the order they show; a block without lines shows nothing.
    struct Block {
        const wchar_t* heading;
        std::wstring lines;
    } blocks[] = {
        {L"Files which have not been deleted:", {}},
        {L"Modules which have not been uninstalled:", {}},
        {L"Modules which finish uninstalling after restarting:", {}},
    };
    Block& files = blocks[0];
    Block& modulesLeft = blocks[1];
    Block& modulesAtRestart = blocks[2];
    // The map iterates in key order, so lines within a block follow the entries' keys, not the
    // display names shown.
    for (const auto& [entry, code] : failures) {
        const std::wstring module = RemovalTool::ModuleOfEntry(entry);
        // An entry with no module name is a plain path and goes to the files block whatever its
        // code, so "C:\a.txt" with 3010 still lists as a file. A module with kDeletedAtRestart
        // waits for the restart; any other code leaves it installed.
        Block& block = module.empty() ? files : code == RemovalTool::kDeletedAtRestart ? modulesAtRestart : modulesLeft;
        block.lines +=
            (boost::wformat(L"<p><span class=\"path\">%1%.</span> <span class=\"error-code\">Error code: %2%.</span></p>") %
             EscapeHtml(module.empty() ? entry : module) % code)
                .str();
    }
    std::wstring html;
    for (const Block& block : blocks)
        if (!block.lines.empty()) html += L"<p>" + std::wstring(block.heading) + L"</p>" + block.lines;
    // An empty map still yields the files heading on its own.
    return html.empty() ? L"<p>" + std::wstring(files.heading) + L"</p>" : html;
}

}  // namespace App
