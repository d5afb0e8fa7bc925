// The finder factory, the finder's reference count and its result lists.
#include <gtest/gtest.h>

#include <boost/function.hpp>
#include <memory>

#include "finder/IProductFinder.h"
#include "finder/ProductFinder.h"

namespace {

using RemovalTool::CreateProductFinder;

TEST(CreateProductFinder, RejectsValuesOutsideTheSevenEditions) {
    for (int value : {5, 0, 10, 37, -1, 8}) {
        try {
            CreateProductFinder(static_cast<ProductID>(value), ProgressCallback(), FinishedCallback());
            ADD_FAILURE() << value;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "\"" + std::to_string(value) + "\" is not valid ProductID enumeration");
        }
    }
}

// A callable whose copies count themselves, to see when the finder lets its callbacks go.
struct CountedProgress {
    std::shared_ptr<int> live;
    void operator()(const std::wstring&) const {}
};

TEST(CreateProductFinder, MakesEachEditionWithItsOwnCountAndLifetime) {
    for (ProductID id : AllProductIDs) {
        auto token = std::make_shared<int>(0);
        ProductFinderRef first = CreateProductFinder(id, CountedProgress{token}, FinishedCallback());
        ASSERT_TRUE(first);
        EXPECT_EQ(token.use_count(), 2);  // the finder's copy of the callback
        {
            ProductFinderRef copy = first;
            first.reset();
            EXPECT_EQ(token.use_count(), 2);  // still held through the copy
        }
        EXPECT_EQ(token.use_count(), 1);  // last reference gone: finder and its callbacks destroyed
    }
}

TEST(ProductFinder, NewFinderHasEmptyResultsAndReplacesTheCallersLists) {
    ProductFinderRef finder = CreateProductFinder(ProductID::PdfVexlo2019, ProgressCallback(), FinishedCallback());
    FoundFileList files = {L"stale"};
    FoundKeyList keys = {L"stale"};
    FoundProductList products = {{L"kept", L"", L""}};
    finder->GetFoundFiles(files);
    finder->GetFoundRegistryKeys(keys);
    finder->GetFoundProducts(products);
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(products.size(), 1u);  // appended to, never emptied
    EXPECT_FALSE(static_cast<RemovalTool::ProductFinder<ProductID::PdfVexlo2019>*>(finder.get())->ManagerMatches());
}

TEST(ProductFinder, FindWithoutProgressCallbackFailsBeforeTheFileSearch) {
    ProductFinderRef finder = CreateProductFinder(ProductID::PdfVexlo2021, ProgressCallback(), FinishedCallback());
    EXPECT_THROW(finder->Find(), boost::bad_function_call);
    FoundFileList files = {L"stale"};
    finder->GetFoundFiles(files);
    EXPECT_TRUE(files.empty());
}

}  // namespace
