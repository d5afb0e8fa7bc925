// Deletes a large footprint (20,000 files in nested folders and 5,000 registry keys) through the
// removal's own deletion (DeleteTree, DeleteRegistryKeyRecursive) and an identical copy through
// the bare API (FindFirstFileW/DeleteFileW/RemoveDirectoryW, RegDeleteTreeW), in the same run,
// alternating which goes first. Prints both times and their ratio.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "common/Registry.h"
#include "common/UniqueResource.h"
#include "removal/FileTree.h"

namespace {

// 20 × 10 × 100 = 20,000 files per copy.
constexpr int kTopFolders = 20, kSubFolders = 10, kFilesPerFolder = 100;  // 20,000 files
// Each group holds 99 keys plus the group key itself, so 100 keys per group. Fifty groups make
// 5,000, and the base key brings the printed count to 5,001.
constexpr int kKeyGroups = 50, kKeysPerGroup = 99;                         // 5,000 keys with groups

// GetTempPathW's result ends with a backslash, so main appends the folder name directly.
std::wstring TempFolder() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return temp;
}

// Builds folder\tN\sM\fK.dat files, each holding 5 bytes, and HKCU keys key\gN\kM, each with a
// string value v. The size 4 covers the wide characters of L"x" and its terminator.
void MakeFootprint(const std::wstring& folder, const std::wstring& key) {
    ::CreateDirectoryW(folder.c_str(), nullptr);
    for (int top = 0; top < kTopFolders; ++top) {
        const std::wstring topFolder = folder + L"\\t" + std::to_wstring(top);
        ::CreateDirectoryW(topFolder.c_str(), nullptr);
        for (int sub = 0; sub < kSubFolders; ++sub) {
            const std::wstring subFolder = topFolder + L"\\s" + std::to_wstring(sub);
            ::CreateDirectoryW(subFolder.c_str(), nullptr);
            for (int file = 0; file < kFilesPerFolder; ++file) {
                WinCommon::UniqueFileHandle handle(::CreateFileW((subFolder + L"\\f" + std::to_wstring(file) + L".dat").c_str(),
                                                                 GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
                DWORD written = 0;
                ::WriteFile(handle.get(), "vexlo", 5, &written, nullptr);
            }
        }
    }
    for (int group = 0; group < kKeyGroups; ++group) {
        for (int index = 0; index < kKeysPerGroup; ++index) {
            WinCommon::UniqueRegKey created;
            const std::wstring path = key + L"\\g" + std::to_wstring(group) + L"\\k" + std::to_wstring(index);
            ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, created.put(), nullptr);
            ::RegSetValueExW(created.get(), L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4);
        }
    }
}

// Recursive baseline: deletes files, recurses into subfolders, then removes the folder once its
// contents are gone.
void BareDeleteTree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    WinCommon::UniqueFindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (find) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                BareDeleteTree(path);
            else
                ::DeleteFileW(path.c_str());
        } while (::FindNextFileW(find.get(), &data));
    }
    // Closes the search handle before removing the folder, so no handle into it remains open.
    find.reset();
    ::RemoveDirectoryW(folder.c_str());
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
    // The process id in each name keeps concurrent runs from using the same folders and keys.
    const std::wstring base = TempFolder() + L"vexlo-remove-bench-" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring keyBase = L"Software\\VexloRemoveBench-" + std::to_wstring(::GetCurrentProcessId());
    double product = 0, bare = 0;
    size_t failures = 0;
    // Each round plants two fresh, identical copies, named -p and -b with the round number.
    for (int round = 0; round < 2; ++round) {
        const std::wstring productFolder = base + L"-p" + std::to_wstring(round);
        const std::wstring bareFolder = base + L"-b" + std::to_wstring(round);
        const std::wstring productKey = keyBase + L"-p" + std::to_wstring(round);
        const std::wstring bareKey = keyBase + L"-b" + std::to_wstring(round);
        MakeFootprint(productFolder, productKey);
        MakeFootprint(bareFolder, bareKey);

        auto runProduct = [&] {
            const auto start = std::chrono::steady_clock::now();
            FailureMap failed;
            // DeleteTree receives the folder with a trailing backslash; BareDeleteTree receives it
            // without one. Paths that could not be deleted are collected in failed.
            RemovalTool::DeleteTree(productFolder + L"\\", failed, false);
            WinCommon::DeleteRegistryKeyRecursive(HKEY_CURRENT_USER, productKey);
            // Times add up across rounds, so the printed figures are the sums of both rounds.
            product += Seconds(std::chrono::steady_clock::now() - start);
            failures += failed.size();
        };
        auto runBare = [&] {
            const auto start = std::chrono::steady_clock::now();
            BareDeleteTree(bareFolder);
            ::RegDeleteTreeW(HKEY_CURRENT_USER, bareKey.c_str());
            bare += Seconds(std::chrono::steady_clock::now() - start);
        };
        // Round 0 runs the bare deletion first and round 1 runs the removal first, so order
        // effects such as caching fall on both alike.
        if (round % 2 == 0) {
            runBare();
            runProduct();
        } else {
            runProduct();
            runBare();
        }
    }
    // The printed counts come from the same constants MakeFootprint uses.
    std::printf("footprint: %d files in nested folders, %d registry keys; 2 rounds each\n",
                kTopFolders * kSubFolders * kFilesPerFolder, kKeyGroups * (kKeysPerGroup + 1) + 1);
    // The ratio prints as 0 when the bare time is not positive, which avoids dividing by zero.
    std::printf("removal deletion: %.3f s\nbare API baseline: %.3f s\nratio: %.3f (goal <= 1.2)\n", product, bare,
                bare > 0 ? product / bare : 0.0);
    std::printf("failed paths: %u\n", static_cast<unsigned>(failures));
    return 0;
}
