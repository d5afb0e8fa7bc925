// Invariants of the edition catalogue that the search and the removal rely on.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "finder/Catalogue.h"

namespace {

// One edition's record as plain values, so the seven can sit in one table.
struct Edition {
    ProductID id;
    std::wstring productName, managerName, launcherExe, trayExe, statsExe, creatorExe, installerExe, uninstallKey,
        publisherName, installationKey;
    // Both maps are keyed by module number, and the first test requires the same keys in each.
    ModuleMap upgradeCodes, moduleNames;
    ServiceMap services;
    ServiceKeyList serviceKeyNames;
    ExtraRemovalStep extraRemovalStep;
};

// Builds the Edition positionally from ProductTraits<N>, so the initializer must follow the field
// order of Edition.
template <ProductID N>
Edition Describe() {
    using T = ProductTraits<N>;
    return {N, T::productName, T::managerName, T::launcherExe, T::trayExe, T::statsExe, T::creatorExe,
            T::installerExe, T::uninstallKey, T::publisherName, T::installationKey, T::upgradeCodes,
            T::moduleNames, T::services, T::serviceKeyNames, T::extraRemovalStep};
}

// The later tests index this list, 0 as 2016, 3 as 2019 and 6 as PdfVexlo20, so its order must
// stay.
std::vector<Edition> AllEditions() {
    return {Describe<ProductID::PdfVexlo2016>(), Describe<ProductID::PdfVexlo2017>(),
            Describe<ProductID::PdfVexlo2018>(), Describe<ProductID::PdfVexlo2019>(),
            Describe<ProductID::PdfVexlo2020>(), Describe<ProductID::PdfVexlo2021>(),
            Describe<ProductID::PdfVexlo20>()};
}

// The three editions that carry a Manager module.
bool IsVariantB(ProductID id) {
    return id == ProductID::PdfVexlo2016 || id == ProductID::PdfVexlo2017 || id == ProductID::PdfVexlo2018;
}

TEST(Catalogue, ModuleMapsShareKeysFromZeroAndEndInTheEmptyModule) {
    const std::map<ProductID, std::size_t> modulesFound = {
        {ProductID::PdfVexlo2016, 5}, {ProductID::PdfVexlo2017, 5}, {ProductID::PdfVexlo2018, 5},
        {ProductID::PdfVexlo2019, 4}, {ProductID::PdfVexlo2020, 4}, {ProductID::PdfVexlo2021, 4},
        {ProductID::PdfVexlo20, 6}};
    // Only upper-case hexadecimal digits inside braces pass.
    const std::wregex guid(L"\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    std::set<std::wstring> allCodes;
    for (const Edition& e : AllEditions()) {
        SCOPED_TRACE(static_cast<int>(e.id));
        // One entry per module plus one empty terminator: 2016 has five modules, so its keys run
        // from 0 to 5, with key 5 empty.
        ASSERT_EQ(e.upgradeCodes.size(), modulesFound.at(e.id) + 1);
        ASSERT_EQ(e.moduleNames.size(), e.upgradeCodes.size());
        int expectedKey = 0;
        for (const auto& [key, code] : e.upgradeCodes) {
            EXPECT_EQ(key, expectedKey++);
            EXPECT_EQ(e.moduleNames.count(key), 1u);
            // Only the highest key may hold the empty code and name; every other code must be a
            // GUID.
            const bool last = key == static_cast<int>(e.upgradeCodes.size()) - 1;
            EXPECT_EQ(code.empty(), last);
            EXPECT_EQ(e.moduleNames.at(key).empty(), last);
            if (!last) {
                EXPECT_TRUE(std::regex_match(code, guid)) << std::string(code.begin(), code.end());
                allCodes.insert(code);
            }
        }
    }
    // 33 is 5+5+5+4+4+4+6, the non-empty codes of the seven editions, so no code is repeated
    // within or across editions.
    EXPECT_EQ(allCodes.size(), 33u);  // all distinct
}

TEST(Catalogue, ModuleNamesByVariant) {
    for (const Edition& e : AllEditions()) {
        SCOPED_TRACE(static_cast<int>(e.id));
        // Only variant B editions name a Manager, and the catalogue reports a Manager module for
        // exactly those.
        EXPECT_EQ(e.managerName.empty(), !IsVariantB(e.id));
        EXPECT_EQ(Catalogue::HasManagerModule(e.id), IsVariantB(e.id));
        std::vector<std::wstring> names;
        for (const auto& entry : e.moduleNames) names.push_back(entry.second);
        if (e.id == ProductID::PdfVexlo20) {
            EXPECT_EQ(names, (std::vector<std::wstring>{L"Main module", L"Edit module", L"OCR module",
                                                        L"Main module X64", L"Edit module X64", L"OCR module X64",
                                                        L""}));
        } else if (IsVariantB(e.id)) {
            EXPECT_EQ(names, (std::vector<std::wstring>{L"Main module", L"OCR module", L"Main module X64",
                                                        L"OCR module X64", e.productName + L" Manager", L""}));
            EXPECT_EQ(e.managerName, e.productName + L" Manager");
        } else {
            EXPECT_EQ(names, (std::vector<std::wstring>{L"Main module", L"OCR module", L"Main module X64",
                                                        L"OCR module X64", L""}));
        }
        if (!IsVariantB(e.id)) {
            // No module name of the other editions contains " Manager", so IsManagerModuleName
            // never treats one of their modules as a Manager.
            for (const auto& entry : e.moduleNames) EXPECT_EQ(entry.second.find(L" Manager"), std::wstring::npos);
        }
    }
}

TEST(Catalogue, SingleValuedFields) {
    const std::wstring uninstallRoot = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    const std::vector<Edition> editions = AllEditions();
    for (const Edition& e : editions) {
        SCOPED_TRACE(static_cast<int>(e.id));
        const bool is20 = e.id == ProductID::PdfVexlo20;
        // Launcher, tray and installation key are set only for PdfVexlo20.
        EXPECT_EQ(e.launcherExe.empty(), !is20);
        EXPECT_EQ(e.trayExe.empty(), !is20);
        EXPECT_EQ(e.installationKey.empty(), !is20);
        EXPECT_EQ(e.publisherName, is20 ? L"Halvoria Software" : L"Qentara");
        // rfind from position 0 tests that the key starts with the uninstall root.
        EXPECT_EQ(e.uninstallKey.rfind(uninstallRoot, 0), 0u);
        EXPECT_EQ(e.statsExe, editions.front().statsExe);  // one name shared by all
        EXPECT_EQ(e.creatorExe, editions.front().creatorExe);
        EXPECT_FALSE(e.statsExe.empty());
        EXPECT_FALSE(e.creatorExe.empty());
        // The creator is a bare file name, with no folder part.
        EXPECT_EQ(e.creatorExe.find(L'\\'), std::wstring::npos);
        EXPECT_NE(e.extraRemovalStep, nullptr);
        // PdfVexlo20 alone has a removal step other than NoExtraStep; the others still hold a
        // non-null pointer to it.
        EXPECT_EQ(e.extraRemovalStep == &Catalogue::NoExtraStep, !is20);
    }
    EXPECT_EQ(editions[0].uninstallKey, uninstallRoot + L"vexlo2016");
    EXPECT_EQ(editions[6].uninstallKey, uninstallRoot + L"PDF Vexlo 20");
    EXPECT_EQ(editions[6].installerExe, L"PDFVexlo20.exe");
    EXPECT_EQ(editions[6].installationKey, L"Software\\PDF Vexlo 20\\Installation");
    EXPECT_EQ(editions[3].installerExe, L"PDF_Vexlo_2019_Installer.exe");
    EXPECT_EQ(ServicesRootKey, L"SYSTEM\\CurrentControlSet\\Services");
}

TEST(Catalogue, ServicesAndServiceKeys) {
    const std::vector<Edition> editions = AllEditions();
    const Edition& e2016 = editions[0];
    std::vector<std::wstring> order2016;
    // Taken in the map's iteration order.
    for (const auto& entry : e2016.services) order2016.push_back(entry.first);
    EXPECT_EQ(order2016, (std::vector<std::wstring>{L"PDF Vexlo 2016", L"PDF Vexlo 2016 Creator",
                                                    L"Qentara CrashHandler"}));
    // 2016 lists no service key names at all.
    EXPECT_TRUE(e2016.serviceKeyNames.empty());

    const std::wstring mainService = e2016.services.at(L"PDF Vexlo 2016");
    const std::wstring creatorService = e2016.services.at(L"PDF Vexlo 2016 Creator");
    std::set<std::wstring> updateServices;
    for (const Edition& e : editions) {
        SCOPED_TRACE(static_cast<int>(e.id));
        const std::wstring& p = e.productName;
        EXPECT_EQ(e.services.at(p + L" Creator"), creatorService);
        // Every edition but PdfVexlo20 shares the 2016 main service value, and all of them share
        // its Creator value.
        EXPECT_EQ(e.services.at(p) == mainService, e.id != ProductID::PdfVexlo20);
        EXPECT_EQ(e.services.count(L"Qentara CrashHandler"), e.id == ProductID::PdfVexlo2016 ? 1u : 0u);
        if (e.id == ProductID::PdfVexlo2017 || e.id == ProductID::PdfVexlo2018) {
            // 2017 and 2018 have only the main and Creator services, and their service keys begin
            // with the Manager's name.
            EXPECT_EQ(e.services.size(), 2u);
            EXPECT_EQ(e.serviceKeyNames, (ServiceKeyList{e.managerName, p, p + L" Creator"}));
        } else if (e.id != ProductID::PdfVexlo2016) {
            EXPECT_EQ(e.services.size(), 3u);
            // 2019, 2020, 2021 and PdfVexlo20 each add an Update Service, collected here to count
            // the distinct values.
            updateServices.insert(e.services.at(p + L" Update Service"));
            EXPECT_EQ(e.serviceKeyNames, (ServiceKeyList{p, p + L" Creator", p + L" Update Service"}));
        }
    }
    EXPECT_EQ(updateServices.size(), 2u);  // 2019 to 2021 share one, PDF Vexlo 20 has its own
}

}  // namespace
