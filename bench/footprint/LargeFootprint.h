// The large footprint that the find and window benchmarks search: 20,000 files in nested folders
// under two of the edition's folders and 5,100 keys under HKLM and HKCU, planted for
// "PDF Vexlo 2019" and taken away with the edition fixture when the object goes.
#pragma once

#include "finder/Catalogue.h"
#include "testsupport/fixture/EditionFixture.h"

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Bench {

class LargeFootprint {
public:
    static constexpr ProductID kEdition = ProductID::PdfVexlo2019;

    LargeFootprint();

    const std::vector<std::wstring>& Folders() const { return folders; }
    const std::wstring& ProductKey() const { return productKey; }  // under HKLM and HKCU
    std::size_t Files() const { return files; }
    std::size_t Keys() const { return keys; }

private:
    TestSupport::EditionFixture edition{kEdition};  // declared first: uninstalls last
    std::vector<std::wstring> folders;
    std::wstring productKey;
    std::size_t files = 0, keys = 0;
};

}  // namespace Bench
