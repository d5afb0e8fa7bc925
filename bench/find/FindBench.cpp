// Find over a large installed footprint against a bare walk of the same folders and keys.
//
// Plants the large footprint (20,000 files and 5,100 keys of "PDF Vexlo 2019"), then times Find
// and, in the same run, a baseline that only walks those folders with FindFirstFileExW (basic
// information, large fetch) and those keys with RegEnumKeyExW. Prints both times and their ratio (goal: at most 1.2), then removes all.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/footprint/LargeFootprint.h"
#include "common/UniqueResource.h"
#include "finder/IProductFinder.h"

namespace {

constexpr ProductID kEdition = Bench::LargeFootprint::kEdition;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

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
    Bench::LargeFootprint footprint;
    const std::vector<std::wstring>& folders = footprint.Folders();
    const std::wstring& productKey = footprint.ProductKey();
    std::printf("footprint: %zu files in nested folders, %zu registry keys\n", footprint.Files(), footprint.Keys());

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
    return found == walked ? 0 : 1;
}
