// The program loads the DLLs outside Windows' KnownDLLs on their first use, through the delay-load
// slots of its file, each of which starts out pointing at the stub that loads its DLL from the
// system folder. A slot that holds anything else makes the first call into its function jump
// there. These tests read the linked program's own import tables, and watch the running program
// fill its slots with the functions of the system folder's DLLs.
#include "app/tests/ProgramImage.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace ProgramImage;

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
    EXPECT_EQ(dlls, std::set<std::string>(kDelayedDlls.begin(), kDelayedDlls.end()));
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

// ---- the running program ----

using TestSupport::PostClick;
using TestSupport::PostKey;
using TestSupport::WaitUntil;

// The tool as a user starts it, with nothing planted beside it: its first paint calls msimg32 and
// FIND REFERENCES calls msi. Each must come from the system folder, and each slot the program has
// called must hold the DLL's function. (winhttp, wininet, crypt32 and secur32 serve only the bug
// report, which a build without a bug-tracking service never sends: the configured program's test
// in WindowTests.cpp checks them.)
TEST(ProgramImports, TheToolCallsItsDelayedDllsFromTheSystemFolder) {
    const TestSupport::StartedProgram started = TestSupport::StartProgram(L"\"" + ProgramPath() + L"\"");
    ASSERT_TRUE(started.process) << ::GetLastError();
    const TestSupport::EndsAtLast endAtLast(started.process.get());
    const RunningProgram program(ProgramPath(), started.process.get(), started.id);
    ASSERT_TRUE(program.file().valid()) << "not a 32-bit PE file";

    HWND main = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<HWND> windows = TestSupport::VisibleWindowsOf(started.id);
            if (!windows.empty()) main = windows.front();
            return main != nullptr || ::WaitForSingleObject(started.process.get(), 0) != WAIT_TIMEOUT;
        },
        60000));
    ASSERT_TRUE(main) << "the tool showed no window";

    // Choose the first edition in the drop-down (opened by a click, closed with Escape, Home
    // chooses), then FIND REFERENCES; a click posted from outside can be lost, so again until Find
    // has called msi. Positions are those of the pages' layout at 96 DPI.
    ::RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    for (int attempt = 0; attempt < 5 && !program.CalledAny("msi.dll"); ++attempt) {
        PostClick(main, 226, 160);
        PostKey(main, VK_ESCAPE);
        PostKey(main, VK_HOME);
        PostClick(main, 615, 540);
        WaitUntil([&] { return program.CalledAny("msi.dll"); }, 10000);
    }
    ASSERT_EQ(::WaitForSingleObject(started.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the tool ended";

    program.ExpectCalledFromTheSystemFolder({"msimg32.dll", "msi.dll"});
}

}  // namespace
