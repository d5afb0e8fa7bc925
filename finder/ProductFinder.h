// The finder of one edition: one class template, instantiated once per ProductID. Its member
// functions are defined in ProductFinderImpl.h (search) and removal/RemovePipeline.h (removal);
// CreateProductFinder.cpp instantiates the seven editions.
#pragma once

#include <windows.h>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "finder/IProductFinder.h"

namespace RemovalTool {

struct UninstallResult;  // msiexec's exit code and log path (removal engine)

template <ProductID N>
class ProductFinder : public IProductFinder {
public:
    using Traits = ProductTraits<N>;
    static constexpr ProductID productId = N;
    // Variant B editions (2016 to 2018) carry the shared Manager module.
    static constexpr bool hasManagerModule = Catalogue::HasManagerModule(N);
    // The major version that the edition's own Manager module has.
    static constexpr std::uint32_t managerMajorVersion = N == ProductID::PdfVexlo2016   ? 14
                                                         : N == ProductID::PdfVexlo2017 ? 15
                                                         : N == ProductID::PdfVexlo2018 ? 16
                                                                                        : 0;

    ProductFinder(ProgressCallback progress, FinishedCallback finished);

    void Find() override;
    void GetFoundProducts(FoundProductList& products) override;
    void GetFoundFiles(FoundFileList& files) override;
    void GetFoundRegistryKeys(FoundKeyList& keys) override;
    void Remove() override;

    bool ManagerMatches() const { return managerMatches; }

protected:
    ~ProductFinder() = default;

    // Steps of Find.
    void FindRelatedProducts();
    // What Remove keeps while another edition's Manager module stays installed is not listed.
    void SearchFileSystem(bool managerLeftAlone);
    void SearchRegistry(bool managerLeftAlone);
    void AddRegistryKeyTree(HKEY root, const std::wstring& path);

    // Steps of Remove, defined with the removal pipeline.
    UninstallResult RemoveComponentReferences(std::wstring productCode, std::wstring upgradeCode,
                                              std::wstring moduleName);
    void CleanMsiRegistration(const std::wstring& packedProductCode, const std::wstring& packedUpgradeCode,
                              const std::vector<std::wstring>& components);
    void UnregisterServices();
    void UnregisterDlls();

    std::map<int, std::wstring> foundProducts;  // module key -> installed ProductCode
    FoundFileList foundFiles;
    FoundKeyList foundRegistryKeys;
    bool managerMatches = false;
    ModuleMap moduleNames;
    ModuleMap upgradeCodes;
    ServiceMap services;
    ProgressCallback progressCallback;
    FinishedCallback finishedCallback;

private:
    void AppendKey(const std::wstring& fullName);  // without the duplicate test

    std::unordered_set<std::wstring> listedKeys_;  // foundRegistryKeys as a set, for the duplicate test
};

}  // namespace RemovalTool
