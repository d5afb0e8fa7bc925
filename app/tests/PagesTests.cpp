// The embedded pages: each page, style sheet, image and font that a page names is served from
// the program's own RT_HTML resources, under the storage's naming rule, with no file on disk.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// RT_HTML resource by storage path ("styles/popup.css"); empty when absent.
std::string Resource(const std::string& path) {
    // Resource names are the storage path under "/vexlo/" with each char widened one to one, so
    // only ASCII paths map; FindResourceW matches string names without regard to case, which the
    // letter-case check in the first test relies on.
    std::wstring name = L"/vexlo/";
    for (char c : path) name += static_cast<wchar_t>(c);
    // Type 23 is RT_HTML; a missing resource, or a failed load or lock, gives an empty string,
    // which callers treat as absent.
    HRSRC found = ::FindResourceW(nullptr, name.c_str(), MAKEINTRESOURCEW(23));
    if (!found) return {};
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    const DWORD size = ::SizeofResource(nullptr, found);
    const char* data = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
    return data ? std::string(data, size) : std::string();
}

// Keeps the trailing slash so a relative reference can be appended directly: "styles/popup.css"
// gives "styles/", and a name with no slash gives an empty folder.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "styles/../images/a.png" -> "images/a.png"
std::string Normalise(const std::string& path) {
    // Splits on every slash, the last segment included; empty and "." parts are dropped and ".."
    // removes the previous part, or nothing when there is none, so "../a.png" becomes "a.png".
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        // end is at most size(), so after the last part start becomes size()+1 and the loop ends;
        // a trailing slash only adds one empty part, which is skipped.
        start = end + 1;
    }
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

// Every file a page pulls in: its style sheets, and what they name with url().
void CollectReferences(const std::string& path, std::set<std::string>& seen) {
    // The set both collects the result and stops revisiting a file, so sheets that name each other
    // cannot recurse forever; the starting page is included too.
    if (!seen.insert(path).second) return;
    const std::string text = Resource(path);
    // An ASSERT here returns from this call only; the caller keeps walking its other references.
    ASSERT_FALSE(text.empty()) << path;
    // Group 1 takes a double-quoted href ending in .css with no '#' or ':', so anchors and
    // absolute URLs are skipped; group 2 takes the inside of url(...), minus optional single
    // quotes and surrounding spaces.
    static const std::regex reference(R"re((?:href="([^"#:]+\.css)")|(?:url\(\s*'?([^')]+?)'?\s*\)))re");
    for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it) {
        const std::string target = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        // References resolve against the referring file's folder: url(../images/a.png) inside
        // styles/popup.css becomes images/a.png.
        CollectReferences(Normalise(FolderOf(path) + target), seen);
    }
}

struct PngSize {
    uint32_t width = 0, height = 0;
};
PngSize SizeOfPng(const std::string& bytes) {
    PngSize size;
    // 24 bytes cover the 8-byte signature and the IHDR length, type, width and height; anything
    // shorter or without PNG at bytes 1 to 3 gives 0 x 0, which fails the size checks.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return size;
    auto be32 = [&](std::size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    // IHDR keeps width at byte 16 and height at 20, big-endian, so bytes 00 00 00 C0 read as 192.
    size.width = be32(16);
    size.height = be32(20);
    return size;
}

// The roots of every walk; style sheets, images and fonts are reached only through what these
// pages name.
const char* const kPages[] = {"removal-tool-dialog.htm", "popup-exit.htm", "popup-restart.htm",
                              "popup-common-error.htm", "popup-common-confirmable-error.htm"};

TEST(Pages, EveryPageAndWhatItNamesIsEmbedded) {
    std::set<std::string> files;
    // After this loop files holds every page plus everything reachable from it.
    for (const char* page : kPages) CollectReferences(page, files);
    for (const char* expected : {"styles/removal-tool-dialog.css", "styles/dropdown-select.css",
                                 "styles/my-v-scrollbar.css", "styles/popup.css", "images/vexlo-logo.png",
                                 "images/close-btn.png", "images/minimize-btn.png", "images/atention.png",
                                 "fonts/opensans-regular.ttf", "fonts/opensans-light.ttf",
                                 "fonts/liberationsans-regular.ttf",
                                 "images/scroll-identity/sb-v-scroll-bg-press.png"}) {
        EXPECT_TRUE(files.count(expected)) << expected << " is not reached from any page";
    }
    // Names are found whatever their letter case, as the storage asks in lower case.
    EXPECT_EQ(Resource("STYLES/POPUP.CSS"), Resource("styles/popup.css"));
}

TEST(Pages, TextFilesAreUtf8WithByteOrderMarkAndPagesDeclareXhtml) {
    std::set<std::string> files;
    for (const char* page : kPages) CollectReferences(page, files);
    for (const auto& file : files) {
        // Only pages and style sheets are text; images and fonts carry no byte order mark. A name
        // containing ".htm" also matches ".html".
        if (file.find(".htm") == std::string::npos && file.find(".css") == std::string::npos) continue;
        // compare(0, 3, ...) on an empty or shorter resource is nonzero, so an absent file fails
        // here as well.
        EXPECT_EQ(Resource(file).compare(0, 3, "\xEF\xBB\xBF"), 0) << file;
    }
    for (const char* page : kPages) {
        const std::string text = Resource(page);
        EXPECT_NE(text.find("XHTML 1.0 Transitional"), std::string::npos) << page;
        EXPECT_NE(text.find("content=\"text/html; charset=utf-8\""), std::string::npos) << page;
    }
}

TEST(Pages, ImagesHaveTheSizesTheStyleSheetsExpect) {
    struct Case {
        const char* path;
        uint32_t width, height;
    } const cases[] = {
        {"images/vexlo-logo.png", 192, 68},
        {"images/close-btn.png", 21, 66},
        {"images/minimize-btn.png", 21, 66},
        {"images/atention.png", 67, 67},
        {"images/dropdown/combo-arrows-down-normal.png", 7, 7},
        {"images/dropdown/combo-arrows-down-hover.png", 7, 7},
        {"images/scroll-identity/sb-scroll-back.png", 8, 17},
        {"images/scroll-identity/sb-v-scroll-bg.png", 8, 17},
        {"images/scroll-identity/sb-v-scroll-bg-press.png", 8, 17},
    };
    // A missing resource yields 0 x 0, so an absent image shows as a size mismatch.
    for (const auto& c : cases) {
        const PngSize size = SizeOfPng(Resource(c.path));
        EXPECT_EQ(size.width, c.width) << c.path;
        EXPECT_EQ(size.height, c.height) << c.path;
    }
}

// The elements the code addresses, in the order the page must hold them.
TEST(Pages, PagesCarryTheElementsTheWindowsAddress) {
    struct Case {
        const char* page;
        std::vector<std::string> inOrder;
    } const cases[] = {
        {"removal-tool-dialog.htm",
         {"<title>PDF Vexlo</title>", "class=\"close-btn\"", "Select PDF Vexlo Version:",
          "<select id=\"product\" type=\"select-dropdown\">", "value=\"9\" localize>PDF Vexlo 2016<",
          "value=\"16\" localize>PDF Vexlo 2017<", "value=\"17\" localize>PDF Vexlo 2018<",
          "value=\"24\" localize>PDF Vexlo 2019<", "value=\"25\" localize>PDF Vexlo 2020<",
          "value=\"30\" localize>PDF Vexlo 2021<", "value=\"36\" localize>PDF Vexlo 20<",
          "<div class=\"remove-list\"></div>", "<p id=\"state\"></p>",
          "id=\"find-reference\" localize>FIND REFERENCES<", "id=\"remove-all\" localize>REMOVE ALL<"}},
        {"popup-exit.htm",
         {"<title>PDF Vexlo 2016</title>", "class=\"close-btn\"",
          ">Do you want to exit PDF Vexlo Removal Tool?<", "id=\"yes\" localize>Yes<", "id=\"no\" localize>No<"}},
        {"popup-restart.htm",
         {"class=\"close-btn\"",
          ">The uninstall has successfully completed. However, some files will be removed only after "
          "restarting your PC. Do you want restart now?<",
          "id=\"yes\"", "id=\"no\""}},
        {"popup-common-error.htm", {"class=\"close-btn\"", "<span id=\"message\"></span>", "id=\"close\" localize>CLOSE<"}},
        {"popup-common-confirmable-error.htm",
         {"class=\"close-btn\"", "<span id=\"message\"></span>", ">Do you want to force remove?<",
          "<button type=\"checkbox\" id=\"sendlogs\" checked localize>Send uninstall logs to our support to "
          "analyze the issue<",
          "id=\"yes\"", "id=\"no\""}},
    };
    for (const auto& c : cases) {
        const std::string text = Resource(c.page);
        std::size_t at = 0;
        for (const auto& piece : c.inOrder) {
            // Each piece is searched from just past the previous match, so the pieces must appear
            // in this order.
            const auto found = text.find(piece, at);
            EXPECT_NE(found, std::string::npos) << c.page << ": " << piece;
            // A missing piece leaves the position unchanged, so the pieces after it are still
            // checked from the last match.
            if (found != std::string::npos) at = found + piece.size();
        }
    }
}

}  // namespace
