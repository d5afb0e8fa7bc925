/*
 * Plants a synthetic installed footprint for one edition and counts what it creates. Under each of
 * the edition's program-files and common-application-data folders it builds 10 × 10 folders of 100
 * empty files. Under Software\<product name> it builds a two-level key tree in both HKLM and HKCU.
 * The counts are what Files() and Keys() report, so benchmarks can compare them with what their
 * walks or searches find.
 */
#include "bench/footprint/LargeFootprint.h"

#include "common/UniqueResource.h"
#include "finder/FolderBuilders.h"

namespace Bench {
namespace {

constexpr int kTopFolders = 10, kSubFolders = 10, kFilesPerFolder = 100;  // per planted folder: 10,000 files
constexpr int kKeysPerLevel = 50;                                          // per root: 2,550 keys

void CreateEmptyFile(const std::wstring& path) {
    WinCommon::UniqueFileHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::size_t PlantFolder(const std::wstring& folder) {
    std::size_t files = 0;
    ::CreateDirectoryW(folder.c_str(), nullptr);
    for (int top = 0; top < kTopFolders; ++top) {
        const std::wstring topFolder = folder + L"module" + std::to_wstring(top) + L"\\";
        ::CreateDirectoryW(topFolder.c_str(), nullptr);
        for (int sub = 0; sub < kSubFolders; ++sub) {
            const std::wstring subFolder = topFolder + L"part" + std::to_wstring(sub) + L"\\";
            ::CreateDirectoryW(subFolder.c_str(), nullptr);
            // 10 × 10 × 100 = 10,000 files per planted folder.
            for (int file = 0; file < kFilesPerFolder; ++file, ++files)
                CreateEmptyFile(subFolder + L"file" + std::to_wstring(file) + L".dat");
        }
    }
    return files;
}

// Counts the path key, 50 Group keys and 2,500 Item keys: 1 + 50 × (50 + 1) = 2,551. The Group and
// path keys are created implicitly as parents of each Item path. Return codes are not checked.
std::size_t PlantKeys(HKEY root, const std::wstring& path) {
    std::size_t keys = 1;
    for (int top = 0; top < kKeysPerLevel; ++top) {
        for (int sub = 0; sub < kKeysPerLevel; ++sub) {
            const std::wstring key = path + L"\\Group" + std::to_wstring(top) + L"\\Item" + std::to_wstring(sub);
            WinCommon::UniqueRegKey created;
            ::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, created.put(), nullptr);
            ++keys;
        }
        ++keys;
    }
    return keys;
}

}  // namespace

LargeFootprint::LargeFootprint()
    : folders{RemovalTool::GetProductProgramFilesFolder<kEdition>(),
              RemovalTool::GetProductCommonAppDataFolder<kEdition>()},
      productKey(L"Software\\" + ProductTraits<kEdition>::productName) {
    // Uninstalling first removes leftovers of earlier runs, so the planted counts match what
    // exists.
    edition.Uninstall();  // start clean
    for (const std::wstring& folder : folders) files += PlantFolder(folder);
    keys += PlantKeys(HKEY_LOCAL_MACHINE, productKey);
    keys += PlantKeys(HKEY_CURRENT_USER, productKey);
}

}  // namespace Bench
