// The tool's program file read for its import tables, and a running process of it watched as it
// fills its delay-load slots. Shared by the tests that run the program as shipped and as a
// configured build links it.
#pragma once

#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ProgramImage {

// The DLLs whose imports the program delays (app/CMakeLists.txt names the same).
extern const std::vector<std::string> kDelayedDlls;

std::string Lower(std::string text);
std::wstring Widen(const std::string& text);
std::wstring LowerWide(std::wstring text);

bool IsDelayed(const std::string& dll);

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
    explicit ProgramFile(const std::wstring& path);

    bool valid() const { return nt_ != nullptr; }
    DWORD imageBase() const { return nt_->OptionalHeader.ImageBase; }

    // The section whose image holds the RVA.
    const IMAGE_SECTION_HEADER* SectionOf(DWORD rva) const;

    template <typename T>
    const T* At(DWORD rva) const {
        const IMAGE_SECTION_HEADER* section = SectionOf(rva);
        if (!section) return nullptr;
        const DWORD offset = rva - section->VirtualAddress;
        if (offset + sizeof(T) > std::min<DWORD>(section->SizeOfRawData, section->Misc.VirtualSize)) return nullptr;
        return Raw<T>(section->PointerToRawData + offset);
    }

    // A zero-ended string at the RVA; nothing when it runs out of its section's data.
    std::optional<std::string> StringAt(DWORD rva) const;

    // The RVAs of the delay-import descriptors. GNU ld leaves the header's delay-import directory
    // empty: the helper finds each descriptor through the stubs, and the file's symbol table names
    // each (dlltool's __DELAY_IMPORT_DESCRIPTOR_<library>).
    std::vector<DWORD> DelayDescriptorRvas() const;

    // The import table's descriptors, up to the zero one.
    std::vector<IMAGE_IMPORT_DESCRIPTOR> ImportDescriptors() const;

    // The functions of one DLL's name table, each with its slot in the address table. A name
    // that lies outside the file is reported as a failure.
    std::vector<ImportSlot> Slots(const std::string& dll, DWORD nameTableRva, DWORD addressTableRva) const;

    // Every delay-load slot, by the descriptors of the symbol table.
    std::vector<ImportSlot> DelaySlots() const;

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

std::wstring SystemFolder();

struct LoadedModule {
    std::wstring path;
    DWORD_PTR base = 0;
};

// The modules loaded in a process, by lower-case file name.
std::map<std::wstring, LoadedModule> ModulesOf(DWORD processId);

// A running process of the program file: what its delay-load slots hold now.
class RunningProgram {
public:
    // The file must be valid; its module in the process is known by its file name.
    RunningProgram(const std::wstring& path, HANDLE process, DWORD processId);

    const ProgramFile& file() const { return file_; }

    // The address a slot holds once its function has been called; 0 while the slot still leads to
    // its stub (moved as the image was); nothing when the slot cannot be read.
    std::optional<DWORD> CalledAddress(const ImportSlot& slot) const;
    bool CalledAny(const std::string& dll) const;

    // Test expectations for each DLL: loaded from the system folder, at least one of its slots
    // called, and each called slot holding that DLL's function (where the DLL's export leads).
    void ExpectCalledFromTheSystemFolder(const std::vector<std::string>& dlls) const;

private:
    void ExpectDllCalledFromTheSystemFolder(const std::string& dll) const;

    ProgramFile file_;
    std::vector<ImportSlot> slots_;
    HANDLE process_;
    DWORD processId_;
    std::wstring module_;  // lower-case file name
};

}  // namespace ProgramImage
