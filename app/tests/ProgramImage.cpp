/*
 * Reads a 32-bit x86 program file to list the slots of its delay-loaded imports, then checks in a
 * running copy which slots are bound and where they point. ProgramFile parses the headers and
 * section table in its constructor, finds delay-import descriptors through COFF symbols named
 * __DELAY_IMPORT_DESCRIPTOR_, and turns each descriptor's name and address tables into ImportSlot
 * records. RunningProgram builds those slots once; each query takes a fresh module snapshot, reads
 * a slot at the program's load base plus its RVA, and treats a slot still holding its relocated
 * file value as not called. Bound slots are compared with where this test process finds the same
 * function in the System32 DLL.
 */
#include "app/tests/ProgramImage.h"

#include "common/UniqueResource.h"

#include <gtest/gtest.h>
#include <delayimp.h>
#include <tlhelp32.h>

#include <cstddef>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <iterator>

namespace ProgramImage {

// Lower-case names; IsDelayed lower-cases its argument before comparing against them.
const std::vector<std::string> kDelayedDlls = {"msimg32.dll", "msi.dll",     "winhttp.dll", "wininet.dll",
                                               "crypt32.dll", "bcrypt.dll", "secur32.dll"};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// DLL and function names are ASCII.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring LowerWide(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

bool IsDelayed(const std::string& dll) {
    return std::find(kDelayedDlls.begin(), kDelayedDlls.end(), Lower(dll)) != kDelayedDlls.end();
}

// ---- the file ----

ProgramFile::ProgramFile(const std::wstring& path) {
    // The whole file is read into bytes_; nt_ stays null after any failed check below, and the
    // methods that read nt_ are only meaningful once it is set.
    std::ifstream in(path.c_str(), std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto* dos = Raw<IMAGE_DOS_HEADER>(0);
    if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    nt_ = Raw<IMAGE_NT_HEADERS32>(static_cast<DWORD>(dos->e_lfanew));
    // Only a PE image for 32-bit x86 with a PE32 optional header is accepted.
    if (!nt_ || nt_->Signature != IMAGE_NT_SIGNATURE || nt_->FileHeader.Machine != IMAGE_FILE_MACHINE_I386 ||
        nt_->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        nt_ = nullptr;
        return;
    }
    // The section table follows the optional header at its declared size: with e_lfanew 0x80 and
    // SizeOfOptionalHeader 224 it starts at 0x80 + 24 + 224 = 0x178.
    const DWORD sectionsAt = static_cast<DWORD>(dos->e_lfanew) + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                             nt_->FileHeader.SizeOfOptionalHeader;
    for (WORD i = 0; i < nt_->FileHeader.NumberOfSections; ++i) {
        const auto* section = Raw<IMAGE_SECTION_HEADER>(sectionsAt + i * sizeof(IMAGE_SECTION_HEADER));
        // A section table cut short by the end of the file drops the headers, though sections read
        // so far stay in sections_.
        if (!section) {
            nt_ = nullptr;
            return;
        }
        sections_.push_back(*section);
    }
}

const IMAGE_SECTION_HEADER* ProgramFile::SectionOf(DWORD rva) const {
    for (const IMAGE_SECTION_HEADER& section : sections_)
        if (rva >= section.VirtualAddress && rva - section.VirtualAddress < section.Misc.VirtualSize) return &section;
    return nullptr;
}

std::optional<std::string> ProgramFile::StringAt(DWORD rva) const {
    std::string text;
    // Reads one byte at a time until a NUL; a string that runs past what At can reach gives
    // nullopt rather than a partial name.
    for (;; ++rva) {
        const char* c = At<char>(rva);
        if (!c) return std::nullopt;
        if (!*c) return text;
        text += *c;
    }
}

std::vector<DWORD> ProgramFile::DelayDescriptorRvas() const {
    std::vector<DWORD> rvas;
    const DWORD symbolsAt = nt_->FileHeader.PointerToSymbolTable;
    const DWORD count = nt_->FileHeader.NumberOfSymbols;
    // Each symbol record is IMAGE_SIZEOF_SYMBOL (18) bytes and the string table follows the last
    // one; a file with no symbols gives an empty list.
    const DWORD stringsAt = symbolsAt + count * IMAGE_SIZEOF_SYMBOL;
    for (DWORD i = 0; i < count; ++i) {
        const auto* symbol = Raw<IMAGE_SYMBOL>(symbolsAt + i * IMAGE_SIZEOF_SYMBOL);
        if (!symbol) break;
        std::string name;
        // A zero first half means the name is long and Long is its offset in the string table; a
        // short name fills up to 8 bytes without a NUL, hence strnlen.
        if (symbol->N.Name.Short == 0) {
            for (DWORD at = stringsAt + symbol->N.Name.Long; at < bytes_.size() && bytes_[at]; ++at)
                name += static_cast<char>(bytes_[at]);
        } else {
            name.assign(reinterpret_cast<const char*>(symbol->N.ShortName),
                        strnlen(reinterpret_cast<const char*>(symbol->N.ShortName), 8));
        }
        // SectionNumber is 1-based and positive only for symbols defined in a section; Value is
        // the offset inside it, so section 2 at VA 0x3000 with Value 0x40 gives RVA 0x3040.
        if (name.rfind("__DELAY_IMPORT_DESCRIPTOR_", 0) == 0 && symbol->SectionNumber > 0 &&
            static_cast<size_t>(symbol->SectionNumber) <= sections_.size())
            rvas.push_back(sections_[symbol->SectionNumber - 1].VirtualAddress + symbol->Value);
        // Auxiliary records follow their symbol and are not symbols themselves, so the index skips
        // them.
        i += symbol->NumberOfAuxSymbols;
    }
    return rvas;
}

std::vector<IMAGE_IMPORT_DESCRIPTOR> ProgramFile::ImportDescriptors() const {
    std::vector<IMAGE_IMPORT_DESCRIPTOR> descriptors;
    DWORD rva = nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (;; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* descriptor = At<IMAGE_IMPORT_DESCRIPTOR>(rva);
        if (!descriptor) {
            ADD_FAILURE() << "the import table runs out of the file at RVA " << std::hex << rva;
            break;
        }
        // The table ends with an all-zero descriptor, detected here by a zero Name and FirstThunk.
        if (descriptor->Name == 0 && descriptor->FirstThunk == 0) break;
        descriptors.push_back(*descriptor);
    }
    return descriptors;
}

std::vector<ImportSlot> ProgramFile::Slots(const std::string& dll, DWORD nameTableRva, DWORD addressTableRva) const {
    std::vector<ImportSlot> slots;
    // The name and address tables are walked in parallel, four bytes per entry, until a zero name
    // entry.
    for (DWORD i = 0;; ++i) {
        const auto* entry = At<DWORD>(nameTableRva + i * sizeof(DWORD));
        const auto* slot = At<DWORD>(addressTableRva + i * sizeof(DWORD));
        if (!entry || !slot) {
            ADD_FAILURE() << dll << ": its name or address table runs out of the file";
            break;
        }
        if (*entry == 0) break;
        // slotRva is the slot's place in the address table and initial its value in the file, used
        // later to tell whether the slot has been bound.
        ImportSlot import{Lower(dll), "", addressTableRva + i * static_cast<DWORD>(sizeof(DWORD)), *slot};
        // An entry with the ordinal flag set names an ordinal, written as "#16" for 0x80000010;
        // otherwise it is the RVA of a hint-and-name record whose name follows the two-byte hint.
        if (IMAGE_SNAP_BY_ORDINAL32(*entry)) {
            import.function = "#" + std::to_string(IMAGE_ORDINAL32(*entry));
        } else if (const auto name = StringAt(*entry + offsetof(IMAGE_IMPORT_BY_NAME, Name))) {
            import.function = *name;
        } else {
            ADD_FAILURE() << dll << ": slot " << i << " names no function inside the file";
        }
        // A slot whose name cannot be read is still kept, with an empty function, after the
        // failure is recorded.
        slots.push_back(import);
    }
    return slots;
}

std::vector<ImportSlot> ProgramFile::DelaySlots() const {
    std::vector<ImportSlot> slots;
    for (const DWORD rva : DelayDescriptorRvas()) {
        const auto* descriptor = At<ImgDelayDescr>(rva);
        if (!descriptor) {
            ADD_FAILURE() << "a delay-import descriptor lies outside the file at RVA " << std::hex << rva;
            continue;
        }
        const auto dll = StringAt(descriptor->rvaDLLName);
        // Only descriptors whose fields are RVAs are read; any other descriptor is reported and
        // skipped.
        if (!(descriptor->grAttrs & dlattrRva) || !dll) {
            ADD_FAILURE() << "the delay-import descriptor at RVA " << std::hex << rva << " is not one of RVAs";
            continue;
        }
        const std::vector<ImportSlot> ofDll = Slots(*dll, descriptor->rvaINT, descriptor->rvaIAT);
        slots.insert(slots.end(), ofDll.begin(), ofDll.end());
    }
    return slots;
}

// ---- the running program ----

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    // GetSystemDirectoryW returns 0 on failure, giving an empty folder.
    return std::wstring(folder, length);
}

std::map<std::wstring, LoadedModule> ModulesOf(DWORD processId) {
    std::map<std::wstring, LoadedModule> modules;
    const WinCommon::UniqueFileHandle snapshot(
        ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, processId));
    if (!snapshot) return modules;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Module32FirstW(snapshot.get(), &entry); more; more = ::Module32NextW(snapshot.get(), &entry)) {
        // Keyed by lower-case file name, so a later module of the same name replaces an earlier
        // one.
        modules[LowerWide(entry.szModule)] = {entry.szExePath, reinterpret_cast<DWORD_PTR>(entry.modBaseAddr)};
    }
    return modules;
}

namespace {

// Where the function lands in the other process: the same place of the module that exports it
// (the DLL itself, or the one its export forwards to) as in this process.
struct FunctionPlace {
    std::wstring module;  // lower-case file name
    DWORD_PTR offset = 0;
};
std::optional<FunctionPlace> PlaceOf(const std::string& dll, const std::string& function) {
    // The DLL is loaded into this test process from System32 only, so the place found is that of
    // the system copy.
    const HMODULE library = ::LoadLibraryExA(dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) return std::nullopt;
    const FARPROC address = function[0] == '#'
                                ? ::GetProcAddress(library, MAKEINTRESOURCEA(std::stoi(function.substr(1))))
                                : ::GetProcAddress(library, function.c_str());
    HMODULE owner = nullptr;
    // The module that owns the address is the one that exports the code; for a forwarded export it
    // differs from dll.
    if (!address || !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                          reinterpret_cast<LPCWSTR>(address), &owner))
        return std::nullopt;
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(owner, path, MAX_PATH);
    std::wstring name = path;
    // With no backslash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
    // kept.
    name.erase(0, name.find_last_of(L'\\') + 1);
    return FunctionPlace{LowerWide(name), reinterpret_cast<DWORD_PTR>(address) - reinterpret_cast<DWORD_PTR>(owner)};
}

}  // namespace

RunningProgram::RunningProgram(const std::wstring& path, HANDLE process, DWORD processId)
    : file_(path), slots_(file_.valid() ? file_.DelaySlots() : std::vector<ImportSlot>{}), process_(process),
      processId_(processId), module_(LowerWide(path.substr(path.find_last_of(L"\\/") + 1))) {}

std::optional<DWORD> RunningProgram::CalledAddress(const ImportSlot& slot) const {
    // A fresh snapshot on every call, so a program that moved or ended since the last query is
    // seen.
    const auto modules = ModulesOf(processId_);
    const auto program = modules.find(module_);
    if (program == modules.end()) return std::nullopt;
    DWORD value = 0;
    SIZE_T read = 0;
    if (!::ReadProcessMemory(process_, reinterpret_cast<const void*>(program->second.base + slot.slotRva), &value,
                             sizeof value, &read) ||
        read != sizeof value)
        return std::nullopt;
    // An unbound slot holds its file value shifted by the same amount as the image: with ImageBase
    // 0x400000, initial 0x401234 and base 0x1000000 it holds 0x1001234, and both sides give
    // 0x1234, so 0 means not called.
    if (value - static_cast<DWORD>(program->second.base) == slot.initial - file_.imageBase()) return 0;
    return value;
}

bool RunningProgram::CalledAny(const std::string& dll) const {
    return std::any_of(slots_.begin(), slots_.end(), [&](const ImportSlot& slot) {
        // slot.dll is lower case, so dll must be passed in lower case to match.
        if (slot.dll != dll) return false;
        const auto value = CalledAddress(slot);
        return value && *value != 0;
    });
}

void RunningProgram::ExpectCalledFromTheSystemFolder(const std::vector<std::string>& dlls) const {
    for (const std::string& dll : dlls) {
        // Each DLL goes through its own call so that an ASSERT failure for one DLL still lets the
        // others be checked.
        SCOPED_TRACE(dll);
        ExpectDllCalledFromTheSystemFolder(dll);
    }
}

void RunningProgram::ExpectDllCalledFromTheSystemFolder(const std::string& dll) const {
    const auto modules = ModulesOf(processId_);
    // The key must be lower case, as ModulesOf lower-cases its keys.
    const auto module = modules.find(Widen(dll));
    ASSERT_NE(module, modules.end()) << "not loaded";
    EXPECT_EQ(LowerWide(module->second.path), LowerWide(SystemFolder() + L"\\" + Widen(dll)));
    int called = 0;
    for (const ImportSlot& slot : slots_) {
        if (slot.dll != dll) continue;
        const auto value = CalledAddress(slot);
        ASSERT_TRUE(value) << "cannot read the slot of " << slot.function;
        // Zero means the slot still holds its file value.
        if (*value == 0) continue;  // not called yet
        ++called;
        const auto place = PlaceOf(dll, slot.function);
        ASSERT_TRUE(place) << slot.function << " is not exported";
        const auto owner = modules.find(place->module);
        ASSERT_NE(owner, modules.end()) << slot.function;
        // Both the test process and the tool are expected to hold the function at the same offset
        // of its owning module, so only the base differs.
        EXPECT_EQ(*value, owner->second.base + place->offset) << slot.function;
    }
    // Requires at least one bound slot, so the checks above cannot pass with nothing called.
    EXPECT_GT(called, 0) << "no function called";
}

}  // namespace ProgramImage
