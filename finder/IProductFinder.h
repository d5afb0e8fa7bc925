// The finder of one edition as the main window sees it, its counted reference and its factory.
//
//   ProductFinderRef finder = RemovalTool::CreateProductFinder(ProductID::PdfVexlo2016, onProgress, onFinished);
//   finder->Find();                        // progress: "Searching in file system...", "Searching in registry..."
//   FoundProductList products;  finder->GetFoundProducts(products);   // appends
//   FoundFileList files;        finder->GetFoundFiles(files);          // replaces
//   FoundKeyList keys;          finder->GetFoundRegistryKeys(keys);    // replaces
//   finder->Remove();                      // later, on another worker
#pragma once

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <string>
#include <vector>

#include "finder/Catalogue.h"
#include "finder/Intrusive.h"
#include "removal/FileTree.h"

// Module display name, ProductCode, version text "a.b.c.d".
using FoundProductRow = std::vector<std::wstring>;
using FoundProductList = std::vector<FoundProductRow>;
// Full registry key names beginning with the root's name; each key before its parent.
using FoundKeyList = std::vector<std::wstring>;

using ProgressCallback = boost::function<void(const std::wstring&)>;
using FinishedCallback = boost::function<void(bool removed, FailureMap& failures)>;

namespace RemovalTool {

struct IProductFinder : public Common::IIntrusive {
    virtual void Find() = 0;
    virtual void GetFoundProducts(FoundProductList& products) = 0;
    virtual void GetFoundFiles(FoundFileList& files) = 0;
    virtual void GetFoundRegistryKeys(FoundKeyList& keys) = 0;
    virtual void Remove() = 0;

protected:
    ~IProductFinder() = default;
};

inline void intrusive_ptr_add_ref(IProductFinder* finder) { finder->AddRef(); }
inline void intrusive_ptr_release(IProductFinder* finder) { finder->Release(); }

}  // namespace RemovalTool

using ProductFinderRef = boost::intrusive_ptr<RemovalTool::IProductFinder>;

namespace RemovalTool {

// A new finder of edition id holding copies of both callbacks. Any value outside the seven
// editions throws std::runtime_error "\"<value>\" is not valid ProductID enumeration".
ProductFinderRef CreateProductFinder(ProductID id, const ProgressCallback& progress,
                                     const FinishedCallback& finished);

}  // namespace RemovalTool
