// The compiled-in description of each removable edition of PDF Vexlo: everything that differs
// from one edition to the next is data here, selected at compile time by the ProductID template
// argument of ProductTraits. Nothing changes the catalogue after start-up.
#pragma once

#include <map>
#include <string>
#include <vector>

// The removable editions; the values are the option values of the "#product" select.
enum class ProductID : int {
    PdfVexlo2016 = 9,
    PdfVexlo2017 = 16,
    PdfVexlo2018 = 17,
    PdfVexlo2019 = 24,
    PdfVexlo2020 = 25,
    PdfVexlo2021 = 30,
    PdfVexlo20 = 36,
};

inline constexpr ProductID AllProductIDs[] = {
    ProductID::PdfVexlo2016, ProductID::PdfVexlo2017, ProductID::PdfVexlo2018, ProductID::PdfVexlo2019,
    ProductID::PdfVexlo2020, ProductID::PdfVexlo2021, ProductID::PdfVexlo20,
};

using ModuleMap = std::map<int, std::wstring>;          // module key -> UpgradeCode or display name
using ServiceMap = std::map<std::wstring, std::wstring>;  // service name -> executable file name
using ServiceKeyList = std::vector<std::wstring>;
// An edition's own first removal step; it is given the edition's program folders (where its own
// programs may run from), which the removal has worked out already.
using ExtraRemovalStep = void (*)(const std::vector<std::wstring>& programFolders);

// HKEY_LOCAL_MACHINE root of the service keys; a service's key is "%1%\%2%" of this and its name.
inline const std::wstring ServicesRootKey = L"SYSTEM\\CurrentControlSet\\Services";

namespace RemovalTool {
// The shut-down command of "PDF Vexlo 20", run by its extra removal step; part of the removal
// engine.
void ShutdownProductApps(const std::vector<std::wstring>& programFolders);
}  // namespace RemovalTool

namespace Catalogue {

// File names shared by several editions.
inline constexpr const wchar_t* kMainExe = L"vexlo.exe";
inline constexpr const wchar_t* kStatisticsExe = L"VexloStatistics.exe";
inline constexpr const wchar_t* kCreatorExe = L"VexloCreator.exe";
inline constexpr const wchar_t* kMainServiceExe = L"VexloService.exe";           // editions 9 to 30
inline constexpr const wchar_t* kCreatorServiceExe = L"VexloCreatorService.exe"; // all editions
inline constexpr const wchar_t* kUpdateServiceExe = L"VexloUpdateService.exe";   // 24, 25, 30
inline constexpr const wchar_t* kUninstallRoot = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

inline void NoExtraStep(const std::vector<std::wstring>&) {}

// The single-valued fields of one edition.
struct EditionRecord {
    const wchar_t* productName;
    const wchar_t* managerName;
    const wchar_t* launcherExe;
    const wchar_t* trayExe;
    const wchar_t* installerExe;
    const wchar_t* uninstallKeyLeaf;
    const wchar_t* publisherName;
    const wchar_t* installationKey;
    ExtraRemovalStep extraRemovalStep;
};

constexpr bool IsEdition(ProductID id) {
    for (ProductID known : AllProductIDs)
        if (known == id) return true;
    return false;
}

constexpr EditionRecord Record(ProductID id) {
    switch (id) {
    case ProductID::PdfVexlo2016:
        return {L"PDF Vexlo 2016", L"PDF Vexlo 2016 Manager", L"", L"", L"PDF_Vexlo_2016_Installer.exe",
                L"vexlo2016", L"Qentara", L"", &NoExtraStep};
    case ProductID::PdfVexlo2017:
        return {L"PDF Vexlo 2017", L"PDF Vexlo 2017 Manager", L"", L"", L"PDF_Vexlo_2017_Installer.exe",
                L"vexlo2017", L"Qentara", L"", &NoExtraStep};
    case ProductID::PdfVexlo2018:
        return {L"PDF Vexlo 2018", L"PDF Vexlo 2018 Manager", L"", L"", L"PDF_Vexlo_2018_Installer.exe",
                L"vexlo2018", L"Qentara", L"", &NoExtraStep};
    case ProductID::PdfVexlo2019:
        return {L"PDF Vexlo 2019", L"", L"", L"", L"PDF_Vexlo_2019_Installer.exe",
                L"vexlo2019", L"Qentara", L"", &NoExtraStep};
    case ProductID::PdfVexlo2020:
        return {L"PDF Vexlo 2020", L"", L"", L"", L"PDF_Vexlo_2020_Installer.exe",
                L"vexlo2020", L"Qentara", L"", &NoExtraStep};
    case ProductID::PdfVexlo2021:
        return {L"PDF Vexlo 2021", L"", L"", L"", L"PDF_Vexlo_2021_Installer.exe",
                L"vexlo2021", L"Qentara", L"", &NoExtraStep};
    case ProductID::PdfVexlo20:
        return {L"PDF Vexlo 20", L"", L"vexlo-launcher.exe", L"VexloTray.exe", L"PDFVexlo20.exe",
                L"PDF Vexlo 20", L"Halvoria Software", L"Software\\PDF Vexlo 20\\Installation",
                &RemovalTool::ShutdownProductApps};
    }
    return {L"", L"", L"", L"", L"", L"", L"", L"", &NoExtraStep};
}

// Variant B editions (2016 to 2018) carry the shared "Manager" module; variant A ones do not.
constexpr bool HasManagerModule(ProductID id) { return Record(id).managerName[0] != L'\0'; }

// The keyed fields, built from fixed tables (Catalogue.cpp).
ModuleMap UpgradeCodes(ProductID id);
ModuleMap ModuleNames(ProductID id);
ServiceMap Services(ProductID id);
ServiceKeyList ServiceKeyNames(ProductID id);

}  // namespace Catalogue

// The record of one edition: class-level constants only, never instantiated.
template <ProductID N>
struct ProductTraits {
    static_assert(Catalogue::IsEdition(N), "not a removable edition");

    static inline const std::wstring productName{Catalogue::Record(N).productName};
    static inline const std::wstring managerName{Catalogue::Record(N).managerName};
    static inline const std::wstring mainExe{Catalogue::kMainExe};
    static inline const std::wstring launcherExe{Catalogue::Record(N).launcherExe};
    static inline const std::wstring trayExe{Catalogue::Record(N).trayExe};
    static inline const std::wstring statsExe{Catalogue::kStatisticsExe};
    static inline const std::wstring creatorExe{Catalogue::kCreatorExe};
    static inline const std::wstring installerExe{Catalogue::Record(N).installerExe};
    static inline const std::wstring uninstallKey =
        std::wstring(Catalogue::kUninstallRoot) + Catalogue::Record(N).uninstallKeyLeaf;
    static inline const std::wstring publisherName{Catalogue::Record(N).publisherName};
    static inline const std::wstring installationKey{Catalogue::Record(N).installationKey};
    static inline const ModuleMap upgradeCodes = Catalogue::UpgradeCodes(N);
    static inline const ModuleMap moduleNames = Catalogue::ModuleNames(N);
    static inline const ServiceMap services = Catalogue::Services(N);
    static inline const ServiceKeyList serviceKeyNames = Catalogue::ServiceKeyNames(N);
    static constexpr ExtraRemovalStep extraRemovalStep = Catalogue::Record(N).extraRemovalStep;
};
