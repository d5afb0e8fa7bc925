/*
 * Implements the two page storages. SelfStorage looks a path up among the module's RT_HTML
 * resources and wraps the resource bytes without copying them. FileSystemStorage checks that the
 * path stays under its root, joins and normalises the two, and maps the file read-only for the
 * item's lifetime.
 */
#include "gui/Storage.h"

#include "gui/AnsiText.h"

#include <boost/filesystem/path.hpp>
#include <boost/interprocess/file_mapping.hpp>
#include <boost/interprocess/mapped_region.hpp>

#include <stdexcept>

namespace GuiFramework {

namespace {

const auto kHtmlResourceType = MAKEINTRESOURCEW(23);  // RT_HTML

// Resolves "." and ".." in the text alone, without touching the disk: "a\.\b\..\c" gives "a\c".
std::wstring Normalised(const std::wstring& path) {
    return boost::filesystem::path(path).lexically_normal().wstring();
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A path inside the root: relative (one leading separator means "from the root"), with no
// drive or stream colon, no UNC or device prefix and no ".." element.
bool StaysInsideRoot(const std::wstring& path) {
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return false;
    if (path.find(L':') != std::wstring::npos) return false;
    std::size_t start = 0;
    // Splits at either separator, including a final empty element; "a/../b" is refused, while
    // "..." or "..a" pass.
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        if (path.compare(start, end - start, L"..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}


// Owns a read-only mapping of one whole file.
class FileSystemItem : public IStorageItem {
public:
    // The mapping is declared before the region, so the region is built on an open mapping and
    // destroyed first; either constructor throws when the file cannot be mapped.
    explicit FileSystemItem(const std::string& ansiPath)
        : mapping(ansiPath.c_str(), boost::interprocess::read_only),
          region(mapping, boost::interprocess::read_only) {}
    FileSystemItem(const FileSystemItem&) = delete;
    FileSystemItem& operator=(const FileSystemItem&) = delete;

    std::uint32_t GetSize() const override { return static_cast<std::uint32_t>(region.get_size()); }
    const unsigned char* GetData() const override {
        return static_cast<const unsigned char*>(region.get_address());
    }

private:
    boost::interprocess::file_mapping mapping;
    boost::interprocess::mapped_region region;
};

}  // namespace

// A null pointer forces the size to 0.
SelfStorageItem::SelfStorageItem(const void* data, std::uint32_t size)
    : data(static_cast<const unsigned char*>(data)), size(data ? size : 0) {}

SelfStorage::SelfStorage(HINSTANCE instance, const std::wstring& root) : instance(instance), root(root) {}

std::shared_ptr<IStorageItem> SelfStorage::Open(const std::wstring& path) {
    std::wstring relative = path;
    // With root "ui", both "index.html" and "/index.html" become "/ui/index.html".
    if (relative.empty() || relative[0] != L'/') relative.insert(0, L"/");
    const std::wstring name = L"/" + root + relative;
    // Windows compares string resource names without regard to case.
    if (HRSRC found = ::FindResourceW(instance, name.c_str(), kHtmlResourceType)) {
        if (HGLOBAL loaded = ::LoadResource(instance, found)) {
            const void* data = ::LockResource(loaded);
            const DWORD size = ::SizeofResource(instance, found);
            if (data && size) return std::make_shared<SelfStorageItem>(data, size);
        }
    }
    return std::make_shared<SelfStorageItem>(nullptr, 0);
}

void FileSystemStorage::SetRoot(const std::wstring& path) { root = Normalised(path); }

std::shared_ptr<IStorageItem> FileSystemStorage::Open(const std::wstring& path) {
    if (!StaysInsideRoot(path)) throw std::invalid_argument("path leaves the storage root");
    std::wstring full = root;
    // A separator goes in only when the root is not empty and ends in neither a separator nor a
    // colon, and the path does not start with a separator. For example, root "C:\pages" and
    // "css/a.css" give "C:\pages\css/a.css" before normalising.
    if (!full.empty() && !IsSeparator(full.back()) && full.back() != L':' && !(path.size() && IsSeparator(path[0])))
        full += L'\\';
    full += path;
    return std::make_shared<FileSystemItem>(ToAnsi(Normalised(full)));
}

}  // namespace GuiFramework
