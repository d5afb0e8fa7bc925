// Find over a large installed footprint against a bare walk of the same folders and keys.
//
// Plants 20,000 files in nested folders (two of the edition's folders) and 5,100 registry keys
// (HKLM and HKCU) for "PDF Vexlo 2019", then times Find and, in the same run, a baseline that
// only walks those folders with FindFirstFileExW (basic information, large fetch) and those keys
// with RegEnumKeyExW. Prints both times and their ratio (goal: at most 1.2), then removes all.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/UniqueResource.h"
#include "finder/FolderBuilders.h"
#include "finder/IProductFinder.h"
#include "testsupport/fixture/EditionFixture.h"

namespace {

constexpr ProductID kEdition = ProductID::PdfVexlo2019;
constexpr int kTopFolders = 10, kSubFolders = 10, kFilesPerFolder = 100;  // per planted folder: 10,000 files
constexpr int kKeysPerLevel = 50;                                          // per root: 2,550 keys
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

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
            for (int file = 0; file < kFilesPerFolder; ++file, ++files)
                CreateEmptyFile(subFolder + L"file" + std::to_wstring(file) + L".dat");
        }
    }
    return files;
}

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

// The baseline: the same walks with the bare API, keeping nothing but a count.
std::size_t WalkFolder(const std::wstring& folder) {
    std::size_t entries = 1;
    WIN32_FIND_DATAW data;
    WinCommon::UniqueFindHandle find(::FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &data,
                                                        FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return entries;
    do {
        const wchar_t* name = data.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            entries += WalkFolder(folder + name + L"\\");
        else
            ++entries;
    } while (::FindNextFileW(find.get(), &data));
    return entries;
}

std::size_t WalkKey(HKEY key) {
    std::size_t keys = 1;
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = 256;
        if (::RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        WinCommon::UniqueRegKey child;
        if (::RegOpenKeyExW(key, name, 0, KEY_READ, child.put()) == ERROR_SUCCESS) keys += WalkKey(child.get());
    }
    return keys;
}

std::size_t WalkKeyTree(HKEY root, const std::wstring& path) {
    WinCommon::UniqueRegKey key;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return 0;
    return WalkKey(key.get());
}

template <typename Work>
double Seconds(Work work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    TestSupport::EditionFixture edition(kEdition);
    edition.Uninstall();  // start clean

    const std::wstring productKey = L"Software\\" + ProductTraits<kEdition>::productName;
    const std::vector<std::wstring> folders = {RemovalTool::GetProductProgramFilesFolder<kEdition>(),
                                               RemovalTool::GetProductCommonAppDataFolder<kEdition>()};
    std::size_t files = 0, keys = 0;
    for (const std::wstring& folder : folders) files += PlantFolder(folder);
    keys += PlantKeys(HKEY_LOCAL_MACHINE, productKey);
    keys += PlantKeys(HKEY_CURRENT_USER, productKey);
    std::printf("footprint: %zu files in nested folders, %zu registry keys\n", files, keys);

    ProductFinderRef finder = RemovalTool::CreateProductFinder(kEdition, [](const std::wstring&) {}, FinishedCallback());
    std::size_t walked = 0;
    auto find = [&] { finder->Find(); };
    auto baseline = [&] {
        walked = 0;
        for (const std::wstring& folder : folders) walked += WalkFolder(folder);
        walked += WalkKeyTree(HKEY_CURRENT_USER, productKey) + WalkKeyTree(HKEY_LOCAL_MACHINE, productKey);
    };

    find();  // warm both up once
    baseline();
    std::vector<double> findTimes, baselineTimes;
    for (int round = 0; round < kRounds; ++round) {  // alternate, so drift hits both alike
        baselineTimes.push_back(Seconds(baseline));
        findTimes.push_back(Seconds(find));
    }
    const double findSeconds = Median(findTimes), baselineSeconds = Median(baselineTimes);
    FoundFileList foundFiles;
    FoundKeyList foundKeys;
    finder->GetFoundFiles(foundFiles);
    finder->GetFoundRegistryKeys(foundKeys);
    const std::size_t found = foundFiles.size() + foundKeys.size();
    std::printf("entries: Find %zu, baseline %zu\n", found, walked);
    std::printf("Find:     %.3f s (median of %d)\n", findSeconds, kRounds);
    std::printf("baseline: %.3f s (median of %d)\n", baselineSeconds, kRounds);
    std::printf("ratio Find/baseline: %.2f (goal <= 1.2)\n", findSeconds / baselineSeconds);

    finder.reset();
    edition.Uninstall();
    return found == walked ? 0 : 1;
}
