// Where views find their pages and everything a page refers to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace GuiFramework {

// One opened entry. Size 0 stands for "not found"; its bytes are never read.
class IStorageItem {
public:
    virtual ~IStorageItem() = default;
    virtual std::uint32_t GetSize() const = 0;
    virtual const unsigned char* GetData() const = 0;
};

class IStorage {
public:
    virtual ~IStorage() = default;
    // The caller keeps the item alive as long as it reads the bytes.
    virtual std::shared_ptr<IStorageItem> Open(const std::wstring& path) = 0;
};

}  // namespace GuiFramework
