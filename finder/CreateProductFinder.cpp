// The seven edition finders and the factory that picks one by ProductID.
#include <boost/format.hpp>
#include <cstring>
#include <new>
#include <stdexcept>

#include "finder/ProductFinderImpl.h"
#include "removal/RemovePipeline.h"

namespace RemovalTool {

// These explicit instantiations compile the members of ProductFinder once for each edition, in
// this file.
template class ProductFinder<ProductID::PdfVexlo2016>;
template class ProductFinder<ProductID::PdfVexlo2017>;
template class ProductFinder<ProductID::PdfVexlo2018>;
template class ProductFinder<ProductID::PdfVexlo2019>;
template class ProductFinder<ProductID::PdfVexlo2020>;
template class ProductFinder<ProductID::PdfVexlo2021>;
template class ProductFinder<ProductID::PdfVexlo20>;

namespace {

// A new finder with its reference count still 0. Its storage is zero-filled before it is built.
template <ProductID N>
IProductFinder* MakeProductFinder(ProgressCallback progress, FinishedCallback finished) {
    using Concrete = Common::DerivedIntrusive<ProductFinder<N>>;
    // The raw storage is zero-filled before construction, so any member the constructors leave
    // unset starts from zero bytes.
    void* storage = ::operator new(sizeof(Concrete));
    std::memset(storage, 0, sizeof(Concrete));
    try {
        // Placement new builds the finder in that storage, and the callbacks are moved into it.
        return new (storage) Concrete(std::move(progress), std::move(finished));
    } catch (...) {
        ::operator delete(storage);
        throw;
    }
}

}  // namespace

ProductFinderRef CreateProductFinder(ProductID id, const ProgressCallback& progress,
                                     const FinishedCallback& finished) {
    ProductFinderRef result;
    // Each case names its edition as a compile-time argument, because MakeProductFinder needs N as
    // a template parameter.
    switch (id) {
    case ProductID::PdfVexlo2016: result.reset(MakeProductFinder<ProductID::PdfVexlo2016>(progress, finished)); break;
    case ProductID::PdfVexlo2017: result.reset(MakeProductFinder<ProductID::PdfVexlo2017>(progress, finished)); break;
    case ProductID::PdfVexlo2018: result.reset(MakeProductFinder<ProductID::PdfVexlo2018>(progress, finished)); break;
    case ProductID::PdfVexlo2019: result.reset(MakeProductFinder<ProductID::PdfVexlo2019>(progress, finished)); break;
    case ProductID::PdfVexlo2020: result.reset(MakeProductFinder<ProductID::PdfVexlo2020>(progress, finished)); break;
    case ProductID::PdfVexlo2021: result.reset(MakeProductFinder<ProductID::PdfVexlo2021>(progress, finished)); break;
    case ProductID::PdfVexlo20: result.reset(MakeProductFinder<ProductID::PdfVexlo20>(progress, finished)); break;
    // A value outside the seven editions throws; for example, a cast 5 gives the message "\"5\" is
    // not valid ProductID enumeration".
    default:
        throw std::runtime_error(
            (boost::format("\"%1%\" is not valid ProductID enumeration") % static_cast<int>(id)).str());
    }
    return result;
}

}  // namespace RemovalTool
