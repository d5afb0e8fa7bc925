// The program loads the DLLs outside Windows' KnownDLLs on their first use, through the delay-load
// slots of its file, each of which starts out pointing at the stub that loads its DLL from the
// system folder. A slot that holds anything else makes the first call into its function jump
// there. These tests read the linked program's own import tables, and watch the running program
// fill its slots with the functions of the system folder's DLLs.
#include "common/UniqueResource.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <delayimp.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// The DLLs whose imports the program delays (app/CMakeLists.txt names the same).
const char* const kDelayedDlls[] = {"msimg32.dll", "msi.dll",     "winhttp.dll", "wininet.dll",
                                    "crypt32.dll", "bcrypt.dll", "secur32.dll"};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring LowerWide(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), ::towlower);
    return text;
}

bool IsDelayed(const std::string& dll) {
    return std::any_of(std::begin(kDelayedDlls), std::end(kDelayedDlls),
                       [&](const char* name) { return Lower(dll) == name; });
}

// One imported function as the program's file names it.
struct ImportSlot {
    std::string dll;       // lower case
    std::string function;  // "#<ordinal>" for an import by ordinal
    DWORD slotRva = 0;     // where the address of the function goes
    DWORD initial = 0;     // what the slot holds in the file
};

// A 32-bit PE file read whole. Every read checks that it lies inside the file's data of one
// section; a read that does not answers nothing, which the tests report as a fault of the file.
class ProgramFile {
public:
    explicit ProgramFile(const std::wstring& path) {
        std::ifstream in(path.c_str(), std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const auto* dos = Raw<IMAGE_DOS_HEADER>(0);
        if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE) return;
        nt_ = Raw<IMAGE_NT_HEADERS32>(static_cast<DWORD>(dos->e_lfanew));
        if (!nt_ || nt_->Signature != IMAGE_NT_SIGNATURE || nt_->FileHeader.Machine != IMAGE_FILE_MACHINE_I386 ||
            nt_->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
            nt_ = nullptr;
            return;
        }
        const DWORD sectionsAt = static_cast<DWORD>(dos->e_lfanew) + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                                 nt_->FileHeader.SizeOfOptionalHeader;
        for (WORD i = 0; i < nt_->FileHeader.NumberOfSections; ++i) {
            const auto* section = Raw<IMAGE_SECTION_HEADER>(sectionsAt + i * sizeof(IMAGE_SECTION_HEADER));
            if (!section) {
                nt_ = nullptr;
                return;
            }
            sections_.push_back(*section);
        }
    }

    bool valid() const { return nt_ != nullptr; }
    DWORD imageBase() const { return nt_->OptionalHeader.ImageBase; }

    // The section whose image holds the RVA.
    const IMAGE_SECTION_HEADER* SectionOf(DWORD rva) const {
        for (const IMAGE_SECTION_HEADER& section : sections_)
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < section.Misc.VirtualSize) return &section;
        return nullptr;
    }

    template <typename T>
    const T* At(DWORD rva) const {
        const IMAGE_SECTION_HEADER* section = SectionOf(rva);
        if (!section) return nullptr;
        const DWORD offset = rva - section->VirtualAddress;
        if (offset + sizeof(T) > std::min<DWORD>(section->SizeOfRawData, section->Misc.VirtualSize)) return nullptr;
        return Raw<T>(section->PointerToRawData + offset);
    }

    // A zero-ended string at the RVA; nothing when it runs out of its section's data.
    std::optional<std::string> StringAt(DWORD rva) const {
        std::string text;
        for (;; ++rva) {
            const char* c = At<char>(rva);
            if (!c) return std::nullopt;
            if (!*c) return text;
            text += *c;
        }
    }

    // The RVAs of the delay-import descriptors. GNU ld leaves the header's delay-import directory
    // empty: the helper finds each descriptor through the stubs, and the file's symbol table names
    // each (dlltool's __DELAY_IMPORT_DESCRIPTOR_<library>).
    std::vector<DWORD> DelayDescriptorRvas() const {
        std::vector<DWORD> rvas;
        const DWORD symbolsAt = nt_->FileHeader.PointerToSymbolTable;
        const DWORD count = nt_->FileHeader.NumberOfSymbols;
        const DWORD stringsAt = symbolsAt + count * IMAGE_SIZEOF_SYMBOL;
        for (DWORD i = 0; i < count; ++i) {
            const auto* symbol = Raw<IMAGE_SYMBOL>(symbolsAt + i * IMAGE_SIZEOF_SYMBOL);
            if (!symbol) break;
            std::string name;
            if (symbol->N.Name.Short == 0) {
                for (DWORD at = stringsAt + symbol->N.Name.Long; at < bytes_.size() && bytes_[at]; ++at)
                    name += static_cast<char>(bytes_[at]);
            } else {
                name.assign(reinterpret_cast<const char*>(symbol->N.ShortName),
                            strnlen(reinterpret_cast<const char*>(symbol->N.ShortName), 8));
            }
            if (name.rfind("__DELAY_IMPORT_DESCRIPTOR_", 0) == 0 && symbol->SectionNumber > 0 &&
                static_cast<size_t>(symbol->SectionNumber) <= sections_.size())
                rvas.push_back(sections_[symbol->SectionNumber - 1].VirtualAddress + symbol->Value);
            i += symbol->NumberOfAuxSymbols;
        }
        return rvas;
    }

    // The import table's descriptors, up to the zero one.
    std::vector<IMAGE_IMPORT_DESCRIPTOR> ImportDescriptors() const {
        std::vector<IMAGE_IMPORT_DESCRIPTOR> descriptors;
        DWORD rva = nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
        for (;; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            const auto* descriptor = At<IMAGE_IMPORT_DESCRIPTOR>(rva);
            if (!descriptor) {
                ADD_FAILURE() << "the import table runs out of the file at RVA " << std::hex << rva;
                break;
            }
            if (descriptor->Name == 0 && descriptor->FirstThunk == 0) break;
            descriptors.push_back(*descriptor);
        }
        return descriptors;
    }

    // The functions of one DLL's name table, each with its slot in the address table. A name
    // that lies outside the file is reported as a failure.
    std::vector<ImportSlot> Slots(const std::string& dll, DWORD nameTableRva, DWORD addressTableRva) const {
        std::vector<ImportSlot> slots;
        for (DWORD i = 0;; ++i) {
            const auto* entry = At<DWORD>(nameTableRva + i * sizeof(DWORD));
            const auto* slot = At<DWORD>(addressTableRva + i * sizeof(DWORD));
            if (!entry || !slot) {
                ADD_FAILURE() << dll << ": its name or address table runs out of the file";
                break;
            }
            if (*entry == 0) break;
            ImportSlot import{Lower(dll), "", addressTableRva + i * static_cast<DWORD>(sizeof(DWORD)), *slot};
            if (IMAGE_SNAP_BY_ORDINAL32(*entry)) {
                import.function = "#" + std::to_string(IMAGE_ORDINAL32(*entry));
            } else if (const auto name = StringAt(*entry + offsetof(IMAGE_IMPORT_BY_NAME, Name))) {
                import.function = *name;
            } else {
                ADD_FAILURE() << dll << ": slot " << i << " names no function inside the file";
            }
            slots.push_back(import);
        }
        return slots;
    }

    // Every delay-load slot, by the descriptors of the symbol table.
    std::vector<ImportSlot> DelaySlots() const {
        std::vector<ImportSlot> slots;
        for (const DWORD rva : DelayDescriptorRvas()) {
            const auto* descriptor = At<ImgDelayDescr>(rva);
            if (!descriptor) {
                ADD_FAILURE() << "a delay-import descriptor lies outside the file at RVA " << std::hex << rva;
                continue;
            }
            const auto dll = StringAt(descriptor->rvaDLLName);
            if (!(descriptor->grAttrs & dlattrRva) || !dll) {
                ADD_FAILURE() << "the delay-import descriptor at RVA " << std::hex << rva << " is not one of RVAs";
                continue;
            }
            const std::vector<ImportSlot> ofDll = Slots(*dll, descriptor->rvaINT, descriptor->rvaIAT);
            slots.insert(slots.end(), ofDll.begin(), ofDll.end());
        }
        return slots;
    }

private:
    template <typename T>
    const T* Raw(DWORD offset) const {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return nullptr;
        return reinterpret_cast<const T*>(bytes_.data() + offset);
    }

    std::vector<unsigned char> bytes_;
    const IMAGE_NT_HEADERS32* nt_ = nullptr;
    std::vector<IMAGE_SECTION_HEADER> sections_;
};

std::wstring ProgramPath() { return TestSupport::BesideThisProgram(L"..\\VexloPdfRemover.exe"); }

// Where a slot that has not been called yet leads: dlltool's stub for it, "mov eax, <slot>" and a
// jump to the code that loads the DLL, finds the function and writes it into the slot named in eax.
// Empty when the slot leads there; else what is wrong.
std::string FaultOfUncalledSlot(const ProgramFile& file, const ImportSlot& slot) {
    if (slot.initial == 0) return "holds 0";
    const DWORD target = slot.initial - file.imageBase();
    const IMAGE_SECTION_HEADER* section = file.SectionOf(target);
    if (slot.initial < file.imageBase() || !section) return "leads outside the program";
    if (!(section->Characteristics & IMAGE_SCN_MEM_EXECUTE)) return "leads outside the program's code";
    const auto* opcode = file.At<unsigned char>(target);
    const auto* operand = file.At<DWORD>(target + 1);
    if (!opcode || !operand || *opcode != 0xB8 || *operand != file.imageBase() + slot.slotRva)
        return "leads to code that is not the stub of this slot";
    return "";
}

TEST(ProgramImports, EveryDelayLoadSlotLeadsToTheStubThatLoadsItsFunction) {
    const ProgramFile file(ProgramPath());
    ASSERT_TRUE(file.valid()) << "not a 32-bit PE file";
    const std::vector<ImportSlot> slots = file.DelaySlots();
    std::set<std::string> dlls;
    for (const ImportSlot& slot : slots) {
        dlls.insert(slot.dll);
        const std::string fault = FaultOfUncalledSlot(file, slot);
        EXPECT_EQ(fault, "") << slot.dll << "!" << slot.function;
    }
    EXPECT_EQ(dlls, std::set<std::string>(std::begin(kDelayedDlls), std::end(kDelayedDlls)));
}

// The loader fills the import table at start, and looks for its DLLs beside the program first: the
// delayed DLLs must not be among them, and each slot must name a function.
TEST(ProgramImports, NoDelayedDllIsImportedAtStart) {
    const ProgramFile file(ProgramPath());
    ASSERT_TRUE(file.valid()) << "not a 32-bit PE file";
    const std::vector<IMAGE_IMPORT_DESCRIPTOR> descriptors = file.ImportDescriptors();
    EXPECT_FALSE(descriptors.empty());
    for (const IMAGE_IMPORT_DESCRIPTOR& descriptor : descriptors) {
        const auto dll = file.StringAt(descriptor.Name);
        ASSERT_TRUE(dll) << "an imported DLL's name lies outside the file";
        EXPECT_FALSE(IsDelayed(*dll)) << *dll << " is loaded at start";
        const DWORD names = descriptor.OriginalFirstThunk ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
        const std::vector<ImportSlot> slots = file.Slots(*dll, names, descriptor.FirstThunk);
        EXPECT_FALSE(slots.empty()) << *dll;
    }
}

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, length);
}

// ---- the running program ----

struct LoadedModule {
    std::wstring path;
    DWORD_PTR base = 0;
};

// The modules loaded in a process, by lower-case file name.
std::map<std::wstring, LoadedModule> ModulesOf(DWORD processId) {
    std::map<std::wstring, LoadedModule> modules;
    const WinCommon::UniqueFileHandle snapshot(
        ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, processId));
    if (!snapshot) return modules;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Module32FirstW(snapshot.get(), &entry); more; more = ::Module32NextW(snapshot.get(), &entry)) {
        modules[LowerWide(entry.szModule)] = {entry.szExePath, reinterpret_cast<DWORD_PTR>(entry.modBaseAddr)};
    }
    return modules;
}

// Where the function lands in the other process: the same place of the module that exports it
// (the DLL itself, or the one its export forwards to) as in this process.
struct FunctionPlace {
    std::wstring module;  // lower-case file name
    DWORD_PTR offset = 0;
};
std::optional<FunctionPlace> PlaceOf(const std::string& dll, const std::string& function) {
    const HMODULE library = ::LoadLibraryExA(dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) return std::nullopt;
    const FARPROC address = function[0] == '#'
                                ? ::GetProcAddress(library, MAKEINTRESOURCEA(std::stoi(function.substr(1))))
                                : ::GetProcAddress(library, function.c_str());
    HMODULE owner = nullptr;
    if (!address || !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                          reinterpret_cast<LPCWSTR>(address), &owner))
        return std::nullopt;
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(owner, path, MAX_PATH);
    std::wstring name = path;
    name.erase(0, name.find_last_of(L'\\') + 1);
    return FunctionPlace{LowerWide(name), reinterpret_cast<DWORD_PTR>(address) - reinterpret_cast<DWORD_PTR>(owner)};
}

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    while (!done()) {
        if (::GetTickCount64() > end) return false;
        ::Sleep(100);
    }
    return true;
}

// A left click posted at a point of the tool's window (it has no frame: window and client
// coordinates are the same), and a key.
void PostClick(HWND window, int x, int y) {
    const LPARAM at = MAKELPARAM(x, y);
    ::PostMessageW(window, WM_MOUSEMOVE, 0, at);
    ::PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageW(window, WM_LBUTTONUP, 0, at);
}
void PostKey(HWND window, UINT key) {
    ::PostMessageW(window, WM_KEYDOWN, key, 1);
    ::PostMessageW(window, WM_KEYUP, key, 0xC0000001);
}

// The tool as a user starts it, with nothing planted beside it: its first paint calls msimg32 and
// FIND REFERENCES calls msi. Each must come from the system folder, and each slot the program has
// called must hold the DLL's function. (winhttp, wininet, crypt32 and secur32 serve only the bug
// report, which a build without a bug-tracking service never sends; bcrypt names the views that a
// page hosts, which the tool's pages do not use. Their slots are checked in the file above.)
TEST(ProgramImports, TheToolCallsItsDelayedDllsFromTheSystemFolder) {
    const ProgramFile file(ProgramPath());
    ASSERT_TRUE(file.valid()) << "not a 32-bit PE file";
    const std::vector<ImportSlot> slots = file.DelaySlots();
    const char* const reached[] = {"msimg32.dll", "msi.dll"};

    const TestSupport::StartedProgram started = TestSupport::StartProgram(L"\"" + ProgramPath() + L"\"");
    ASSERT_TRUE(started.process) << ::GetLastError();
    struct EndAtLast {
        HANDLE process;
        ~EndAtLast() {
            ::TerminateProcess(process, 0);
            ::WaitForSingleObject(process, 20000);
        }
    } endAtLast{started.process.get()};

    HWND main = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<HWND> windows = TestSupport::VisibleWindowsOf(started.id);
            if (!windows.empty()) main = windows.front();
            return main != nullptr || ::WaitForSingleObject(started.process.get(), 0) != WAIT_TIMEOUT;
        },
        60000));
    ASSERT_TRUE(main) << "the tool showed no window";

    // What a slot of the running program holds now.
    const auto slotValue = [&](const ImportSlot& slot) -> std::optional<DWORD> {
        const auto modules = ModulesOf(started.id);
        const auto program = modules.find(L"vexlopdfremover.exe");
        if (program == modules.end()) return std::nullopt;
        DWORD value = 0;
        SIZE_T read = 0;
        if (!::ReadProcessMemory(started.process.get(), reinterpret_cast<const void*>(program->second.base + slot.slotRva),
                                 &value, sizeof value, &read) ||
            read != sizeof value)
            return std::nullopt;
        // Still the stub's address, moved as the image was.
        if (value - static_cast<DWORD>(program->second.base) == slot.initial - file.imageBase()) return 0;
        return value;
    };
    const auto calledAny = [&](const char* dll) {
        return std::any_of(slots.begin(), slots.end(), [&](const ImportSlot& slot) {
            const auto value = slotValue(slot);
            return slot.dll == dll && value && *value != 0;
        });
    };

    // Choose the first edition in the drop-down (opened by a click, closed with Escape, Home
    // chooses), then FIND REFERENCES; a click posted from outside can be lost, so again until Find
    // has called msi. Positions are those of the pages' layout at 96 DPI.
    ::RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    for (int attempt = 0; attempt < 5 && !calledAny("msi.dll"); ++attempt) {
        PostClick(main, 226, 160);
        PostKey(main, VK_ESCAPE);
        PostKey(main, VK_HOME);
        PostClick(main, 615, 540);
        WaitUntil([&] { return calledAny("msi.dll"); }, 10000);
    }
    ASSERT_EQ(::WaitForSingleObject(started.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the tool ended";

    const auto modules = ModulesOf(started.id);
    for (const char* dll : reached) {
        SCOPED_TRACE(dll);
        const auto module = modules.find(Widen(dll));
        ASSERT_NE(module, modules.end()) << "not loaded";
        EXPECT_EQ(LowerWide(module->second.path), LowerWide(SystemFolder() + L"\\" + Widen(dll)));
        int called = 0;
        for (const ImportSlot& slot : slots) {
            if (slot.dll != dll) continue;
            const auto value = slotValue(slot);
            ASSERT_TRUE(value) << "cannot read the slot of " << slot.function;
            if (*value == 0) continue;  // not called yet
            ++called;
            const auto place = PlaceOf(dll, slot.function);
            ASSERT_TRUE(place) << slot.function << " is not exported";
            const auto owner = modules.find(place->module);
            ASSERT_NE(owner, modules.end()) << slot.function;
            EXPECT_EQ(*value, owner->second.base + place->offset) << slot.function;
        }
        EXPECT_GT(called, 0) << "no function called";
    }
}

}  // namespace
