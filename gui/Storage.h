// The two page storages: RT_HTML resources of a module, and files under a folder.
#pragma once

#include "gui/StorageInterfaces.h"

#include <windows.h>

#include <memory>
#include <string>

namespace GuiFramework {

// Serves the RT_HTML resources named "/" + root + path of one module. A missing or empty
// resource is answered with an empty item, never with an error.
class SelfStorage : public IStorage {
public:
    SelfStorage(HINSTANCE instance, const std::wstring& root);
    SelfStorage(const SelfStorage&) = delete;
    SelfStorage& operator=(const SelfStorage&) = delete;

    std::shared_ptr<IStorageItem> Open(const std::wstring& path) override;

private:
    HINSTANCE instance;
    std::wstring root;
};

// Bytes of one resource; they belong to the loaded module.
class SelfStorageItem : public IStorageItem {
public:
    SelfStorageItem(const void* data, std::uint32_t size);
    SelfStorageItem(const SelfStorageItem&) = delete;
    SelfStorageItem& operator=(const SelfStorageItem&) = delete;

    std::uint32_t GetSize() const override { return size; }
    const unsigned char* GetData() const override { return data; }

private:
    const unsigned char* data;
    std::uint32_t size;
};

// Serves files under a folder, each mapped read-only. Open throws for a file that is missing,
// cannot be opened or is empty, and for a path that would leave the root (a ".." element, a
// drive, a UNC or any other absolute path).
class FileSystemStorage : public IStorage {
public:
    FileSystemStorage() = default;

    // The root becomes the path with its "." and ".." elements resolved.
    void SetRoot(const std::wstring& path);
    std::shared_ptr<IStorageItem> Open(const std::wstring& path) override;

private:
    std::wstring root;
};

}  // namespace GuiFramework
