/*
 * Builds the keyed parts of each edition's catalogue. Upgrade codes are filtered from one
 * compiled-in table, module names are numbered from one of three name lists, and the services and
 * service keys are chosen per edition. Each call builds a new container from fixed data;
 * ProductTraits stores the results in its static members.
 */
#include "finder/Catalogue.h"

namespace Catalogue {
namespace {

struct UpgradeCodeEntry {
    int edition;
    int moduleKey;
    const wchar_t* upgradeCode;
};

// Each row is edition value, module key and upgrade code; the rows of every edition sit together,
// and UpgradeCodes picks out those of one edition.
const UpgradeCodeEntry kUpgradeCodes[] = {
#include "finder/UpgradeCodes.inc"
};

// Module names by key; an empty name marks the trailing key that has no module.
const wchar_t* const kModulesWithManager[] = {L"Main module", L"OCR module", L"Main module X64", L"OCR module X64",
                                              nullptr /* managerName */, L""};
// Without a Manager the names take keys 0 to 4, and key 4 is the empty trailing name.
const wchar_t* const kModulesPlain[] = {L"Main module", L"OCR module", L"Main module X64", L"OCR module X64", L""};
// Edition 20 adds an edit module, which puts Main module X64 at key 3 rather than 2.
const wchar_t* const kModulesEdition20[] = {L"Main module",     L"Edit module",    L"OCR module", L"Main module X64",
                                            L"Edit module X64", L"OCR module X64", L""};

}  // namespace

ModuleMap UpgradeCodes(ProductID id) {
    ModuleMap codes;
    for (const UpgradeCodeEntry& entry : kUpgradeCodes)
        if (entry.edition == static_cast<int>(id)) codes.emplace(entry.moduleKey, entry.upgradeCode);
    return codes;
}

ModuleMap ModuleNames(ProductID id) {
    ModuleMap names;
    auto fill = [&names](const auto& table, const wchar_t* managerName) {
        int key = 0;
        // Keys follow table position, and a null entry takes managerName: in 2017, key 4 becomes
        // "PDF Vexlo 2017 Manager".
        for (const wchar_t* name : table) names.emplace(key++, name ? name : managerName);
    };
    // Edition 20 is tested first; it has no Manager, so it would otherwise fall through to the
    // plain list.
    if (id == ProductID::PdfVexlo20)
        fill(kModulesEdition20, L"");
    else if (HasManagerModule(id))
        fill(kModulesWithManager, Record(id).managerName);
    else
        fill(kModulesPlain, L"");
    return names;
}

ServiceMap Services(ProductID id) {
    const std::wstring product = Record(id).productName;
    switch (id) {
    // Only 2016 lists the crash handler, under a fixed name rather than one built from the product
    // name.
    case ProductID::PdfVexlo2016:
        return {{product, kMainServiceExe},
                {product + L" Creator", kCreatorServiceExe},
                {L"Qentara CrashHandler", L"QentaraCrashHandler.exe"}};
    case ProductID::PdfVexlo2017:
    case ProductID::PdfVexlo2018:
        return {{product, kMainServiceExe}, {product + L" Creator", kCreatorServiceExe}};
    case ProductID::PdfVexlo2019:
    case ProductID::PdfVexlo2020:
    case ProductID::PdfVexlo2021:
        return {{product, kMainServiceExe},
                {product + L" Creator", kCreatorServiceExe},
                {product + L" Update Service", kUpdateServiceExe}};
    case ProductID::PdfVexlo20:
        return {{product, L"Vexlo20Service.exe"},
                {product + L" Creator", kCreatorServiceExe},
                {product + L" Update Service", L"Vexlo20UpdateService.exe"}};
    }
    // Reached only by a value outside the enum, which gets an empty map.
    return {};
}

ServiceKeyList ServiceKeyNames(ProductID id) {
    const std::wstring product = Record(id).productName;
    switch (id) {
    case ProductID::PdfVexlo2016:
        return {};
    case ProductID::PdfVexlo2017:
    case ProductID::PdfVexlo2018:
        // 2017 and 2018 list the Manager's service key before the product's own keys.
        return {Record(id).managerName, product, product + L" Creator"};
    case ProductID::PdfVexlo2019:
    case ProductID::PdfVexlo2020:
    case ProductID::PdfVexlo2021:
    case ProductID::PdfVexlo20:
        return {product, product + L" Creator", product + L" Update Service"};
    }
    return {};
}

}  // namespace Catalogue
