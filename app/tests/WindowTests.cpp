// The main window and the popups with real windows under Wine: the tool's own application
// object, pages and kit, clicked through posted mouse input and read back from the page.
#include "app/MainFrame.h"
#include "app/Popups.h"
#include "app/SystemActions.h"
#include "app/ViewHolder.h"
#include "app/tests/ProgramImage.h"
#include "app/tests/ToolOnScreen.h"
#include "app/tests/UiDriver.h"
#include "common/UniqueResource.h"
#include "common/WinException.h"
#include "finder/FolderBuilders.h"
#include "finder/IProductFinder.h"
#include "removal/MsiFallback.h"
#include "removal/MsiexecRunner.h"
#include "gui/HtmlDialog.h"
#include "gui/HtmlEventHandler.h"
#include "report/tests/LoopbackServers.h"
#include "removal/RemovalPrompts.h"
#include "removal/tests/RemovalTestUtil.h"
#include "testsupport/SystemOnlyKey.h"
#include "testsupport/TestSupport.h"
#include "testsupport/fixture/EditionFixture.h"

#include <msi.h>

#include "RemovalTestPackages.inc"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <tuple>

using UiTest::PumpUntil;

namespace {

// A footprint of one edition made by hand: a folder under the common application data with
// files, and a key under HKEY_CURRENT_USER\Software. Removed again at the end, whatever is left.
template <ProductID N>
class Footprint {
public:
    explicit Footprint(int files = 3) {
        folder = RemovalTool::GetProductCommonAppDataFolder<N>();
        ::CreateDirectoryW(folder.c_str(), nullptr);
        ::CreateDirectoryW((folder + L"Data").c_str(), nullptr);
        for (int i = 0; i < files; ++i) {
            TestSupport::WriteFileText(folder + L"Data\\file" + std::to_wstring(i) + L".dat", "data");
        }
        key = L"Software\\" + ProductTraits<N>::productName;
        TestSupport::CreateKey(HKEY_CURRENT_USER, key + L"\\Settings");
    }
    ~Footprint() {
        TestSupport::RemoveTree(folder.substr(0, folder.size() - 1));
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    }
    Footprint(const Footprint&) = delete;
    Footprint& operator=(const Footprint&) = delete;

    std::wstring folder;  // ends with a backslash
    std::wstring key;     // under HKEY_CURRENT_USER
};

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Never the real restart on a test machine.
        App::SetRebootAction([this] {
            ++reboots;
            return rebootAnswer;
        });
        ::SetEnvironmentVariableW(L"TMP", temp.path().c_str());
        ::SetEnvironmentVariableW(L"TEMP", temp.path().c_str());

        GetViewHolder().SetInstance(::GetModuleHandleW(nullptr));
        GetViewHolder().Init();
        frame = GetViewHolder().GetMainFrame();
        ASSERT_TRUE(frame);
        window = frame->GetHwnd();
        ASSERT_TRUE(window);
        UiTest::PumpFor(100);
    }

    void TearDown() override {
        if (!frame) return;
        if (frame->GetHwnd()) ::DestroyWindow(frame->GetHwnd());
        frame->WaitForWorkers();
        UiTest::PumpFor(50);
    }

    void Choose(ProductID id) {
        UiTest::ChooseEdition(window, static_cast<int>(id), [this] {
            KitControlEventParams record{};
            record.cmd = KitSelectionChanged;
            ElementSet product = jquery::host(window).Select("#product");
            record.source = record.target = product.elements.at(0);
            frame->OnControlEvent(record.source, &record);
        });
    }

    // Clicks and waits until the worker has ended and its completion has run.
    bool ClickAndWait(const char* selector) {
        const int started = frame->StartedWorkers();
        UiTest::Click(window, selector);
        return PumpUntil([this, started] { return frame->StartedWorkers() > started; }) &&
               PumpUntil([this] { return !frame->IsBusy() && !UiTest::IsDisabled(window, "#find-reference"); });
    }

    std::vector<std::wstring> ListTexts() {
        std::vector<std::wstring> texts;
        for (const auto& child : UiTest::ChildrenOf(window, ".remove-list")) texts.push_back(child.text);
        return texts;
    }

    TestSupport::ScratchFolder temp;
    std::shared_ptr<MainFrame> frame;
    HWND window = nullptr;
    std::atomic<int> reboots{0};
    DWORD rebootAnswer = ERROR_SUCCESS;
};

TEST_F(MainWindowTest, StartsReadyWithoutSystemFrame) {
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_TRUE(UiTest::IsDisabled(window, "#remove-all"));
    EXPECT_FALSE(UiTest::IsDisabled(window, "#find-reference"));
    EXPECT_FALSE(UiTest::IsDisabled(window, "#product"));
    EXPECT_EQ(UiTest::TextOf(window, "#state"), L"");
    EXPECT_TRUE(UiTest::ChildrenOf(window, ".remove-list").empty());
    const LONG style = ::GetWindowLongW(window, GWL_STYLE);
    EXPECT_EQ(style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
    RECT rect{};
    ::GetWindowRect(window, &rect);
    // ".main-container" with its 1 px border.
    EXPECT_EQ(rect.right - rect.left, 882);
    EXPECT_EQ(rect.bottom - rect.top, 581);
}

TEST_F(MainWindowTest, FindWithNothingInstalledSaysSo) {
    Choose(ProductID::PdfVexlo2016);
    ASSERT_TRUE(ClickAndWait("#find-reference"));
    EXPECT_EQ(UiTest::TextOf(window, "#state"), L"No references found.");
    EXPECT_TRUE(UiTest::ChildrenOf(window, ".remove-list").empty());
    EXPECT_TRUE(UiTest::IsDisabled(window, "#remove-all"));
    EXPECT_FALSE(UiTest::IsDisabled(window, "#product"));
}

// The list shows exactly what the finder finds, one line per path, and a name that looks like
// markup stays text.
TEST_F(MainWindowTest, FindListsTheFootprintAndNamesStayText) {
    Footprint<ProductID::PdfVexlo2020> footprint;
    TestSupport::CreateKey(HKEY_CURRENT_USER, footprint.key + L"\\<b>x&y");

    Choose(ProductID::PdfVexlo2020);
    ASSERT_TRUE(ClickAndWait("#find-reference"));

    ProductFinderRef reference = RemovalTool::CreateProductFinder(
        ProductID::PdfVexlo2020, [](const std::wstring&) {}, [](bool, FailureMap&) {});
    reference->Find();
    FoundFileList files;
    FoundKeyList keys;
    reference->GetFoundFiles(files);
    reference->GetFoundRegistryKeys(keys);
    ASSERT_FALSE(files.empty());
    std::vector<std::wstring> expected{L"Files and folders found:"};
    expected.insert(expected.end(), files.begin(), files.end());
    expected.push_back(L"Registry keys found:");
    expected.insert(expected.end(), keys.begin(), keys.end());

    const auto children = UiTest::ChildrenOf(window, ".remove-list");
    EXPECT_EQ(ListTexts(), expected);
    for (const auto& child : children) {
        EXPECT_EQ(child.tag, "p");
        if (child.className == L"path") {
            EXPECT_EQ(child.childCount, 0u) << "markup in a path line";
        }
    }
    EXPECT_NE(std::find(expected.begin(), expected.end(),
                        L"HKEY_CURRENT_USER\\Software\\PDF Vexlo 2020\\<b>x&y"),
              expected.end());
    EXPECT_EQ(UiTest::TextOf(window, "#state"), L"");
    EXPECT_FALSE(UiTest::IsDisabled(window, "#remove-all"));

    // Another edition empties the list and needs a new search.
    Choose(ProductID::PdfVexlo2021);
    EXPECT_TRUE(UiTest::ChildrenOf(window, ".remove-list").empty());
    EXPECT_TRUE(UiTest::IsDisabled(window, "#remove-all"));
}

TEST_F(MainWindowTest, RemoveWithoutFailuresCompletes) {
    Footprint<ProductID::PdfVexlo2021> footprint;
    Choose(ProductID::PdfVexlo2021);
    ASSERT_TRUE(ClickAndWait("#find-reference"));
    ASSERT_TRUE(ClickAndWait("#remove-all"));

    EXPECT_EQ(UiTest::TextOf(window, "#state"), L"Removing completed.");
    EXPECT_TRUE(UiTest::ChildrenOf(window, ".remove-list").empty());
    EXPECT_TRUE(UiTest::IsDisabled(window, "#remove-all"));
    EXPECT_FALSE(Exists(footprint.folder));
    EXPECT_FALSE(TestSupport::KeyExists(HKEY_CURRENT_USER, footprint.key));
    EXPECT_TRUE(UiTest::SeenPopups().empty());
    EXPECT_EQ(reboots, 0);
}

// Failures are listed in path order; only a file that waits for the restart (refused with access
// denied and scheduled) offers the restart, and only "Yes" restarts. A restart that Windows
// refuses is told in the status line.
TEST_F(MainWindowTest, RemoveWithFailuresListsThemAndOffersRestartOnlyForAccessDenied) {
    struct Case {
        const char* name;
        bool readOnly;                    // refused with 5, then scheduled for the restart
        bool locked;                      // open without delete sharing: 32
        std::vector<std::string> answer;  // restart popup script; empty: no popup expected
        DWORD rebootResult;
        int expectedReboots;
    } const cases[] = {
        {"sharing violation only", false, true, {}, ERROR_SUCCESS, 0},
        {"access denied, No", true, false, {"#no"}, ERROR_SUCCESS, 0},
        {"access denied, close button", true, true, {".close-btn"}, ERROR_SUCCESS, 0},
        {"access denied, Yes", true, false, {"#yes"}, ERROR_SUCCESS, 1},
        {"access denied, Yes, refused", true, false, {"#yes"}, ERROR_PRIVILEGE_NOT_HELD, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reboots = 0;
        rebootAnswer = c.rebootResult;
        const size_t popupsBefore = UiTest::SeenPopups().size();
        Footprint<ProductID::PdfVexlo2019> footprint;
        const std::wstring readOnlyFile = footprint.folder + L"Data\\a-readonly.dat";
        const std::wstring lockedFile = footprint.folder + L"Data\\b-locked.dat";
        if (c.readOnly) {
            TestSupport::WriteFileText(readOnlyFile, "ro");
            ::SetFileAttributesW(readOnlyFile.c_str(), FILE_ATTRIBUTE_READONLY);
        }
        WinCommon::UniqueFileHandle lock;
        if (c.locked) {
            TestSupport::WriteFileText(lockedFile, "locked");
            lock.reset(::CreateFileW(lockedFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        }
        const RemovalTestUtil::OwnPendingRenames staged({readOnlyFile, lockedFile});
        // A popup that is not expected is closed, so that the test fails instead of hanging.
        UiTest::AnswerPopupsOnThisThread({c.answer.empty() ? std::vector<std::string>{".close-btn"} : c.answer});

        Choose(ProductID::PdfVexlo2019);
        ASSERT_TRUE(ClickAndWait("#find-reference"));
        ASSERT_TRUE(ClickAndWait("#remove-all"));

        std::vector<std::wstring> expected{L"Files which have not been deleted:"};
        if (c.readOnly)
            expected.push_back(readOnlyFile + L". Error code: " + std::to_wstring(RemovalTool::kDeletedAtRestart) + L".");
        if (c.locked) expected.push_back(lockedFile + L". Error code: 32.");
        const auto texts = ListTexts();
        ASSERT_GE(texts.size(), expected.size());
        EXPECT_EQ(texts.front(), expected.front());
        for (const auto& line : expected) EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << line.c_str();
        EXPECT_FALSE(UiTest::IsDisabled(window, "#remove-all"));
        EXPECT_FALSE(UiTest::IsDisabled(window, "#product"));

        const auto popups = UiTest::SeenPopups();
        EXPECT_EQ(popups.size() - popupsBefore, c.answer.empty() ? 0u : 1u);
        if (popups.size() > popupsBefore) {
            EXPECT_NE(popups.back().question.find(L"some files will be removed only after restarting"), std::wstring::npos);
        }
        EXPECT_EQ(reboots, c.expectedReboots);
        const std::wstring state = UiTest::TextOf(window, "#state");
        if (c.rebootResult == ERROR_SUCCESS) {
            EXPECT_EQ(state, L"Some files have not been deleted.");
        } else {
            EXPECT_NE(state.find(L"could not be restarted"), std::wstring::npos);
        }
        UiTest::ClearPopupAnswersOnThisThread();
        lock.reset();
        ::SetFileAttributesW(readOnlyFile.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// A key that Find listed and Remove cannot delete (a sub-key lets only SYSTEM in) is listed with
// its code, the removal does not say it completed, and no restart is offered for it; the edition's
// read-only desktop shortcut goes.
TEST_F(MainWindowTest, AKeyThatStaysIsListedAndOffersNoRestart) {
    constexpr ProductID kEdition = ProductID::PdfVexlo2017;
    TestSupport::EditionFixture edition(kEdition);
    edition.Install({false, true, true, false, {}});  // files and keys; no modules
    const std::wstring machineKey = L"Software\\" + ProductTraits<kEdition>::productName;
    const TestSupport::SystemOnlyKey licence(HKEY_LOCAL_MACHINE, machineKey + L"\\Licence");
    const std::wstring shortcut = edition.Places().desktopShortcut;
    ASSERT_TRUE(::SetFileAttributesW(shortcut.c_str(), FILE_ATTRIBUTE_READONLY));
    // A restart question, which is not expected, is closed, so that the test fails instead of hanging.
    UiTest::AnswerPopupsOnThisThread({{".close-btn"}});
    const size_t popupsBefore = UiTest::SeenPopups().size();

    Choose(kEdition);
    ASSERT_TRUE(ClickAndWait("#find-reference"));
    const std::wstring listedKey = L"HKEY_LOCAL_MACHINE\\" + machineKey;
    auto texts = ListTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), listedKey), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), shortcut), texts.end());
    ASSERT_TRUE(ClickAndWait("#remove-all"));

    texts = ListTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), listedKey + L". Error code: 5."), texts.end());
    EXPECT_NE(UiTest::TextOf(window, "#state"), L"Removing completed.");
    EXPECT_EQ(UiTest::SeenPopups().size(), popupsBefore);
    EXPECT_EQ(reboots, 0);
    EXPECT_FALSE(UiTest::IsDisabled(window, "#remove-all"));  // what stays can be removed again
    EXPECT_FALSE(Exists(shortcut));
    UiTest::ClearPopupAnswersOnThisThread();
    ::SetFileAttributesW(shortcut.c_str(), FILE_ATTRIBUTE_NORMAL);  // for the fixture's clean-up
}

TEST_F(MainWindowTest, ExitAsksAndOnYesDeletesTheLogFolder) {
    const std::wstring logs = temp.path() + L"\\Vexlo PDF Remover";
    ::CreateDirectoryW(logs.c_str(), nullptr);
    TestSupport::WriteFileText(logs + L"\\Uninstall.log", "log");

    UiTest::AnswerPopupsOnThisThread({{"#no"}, {".close-btn"}, {"#yes"}});
    UiTest::Click(window, ".close-btn");
    ASSERT_TRUE(PumpUntil([] { return UiTest::SeenPopups().size() == 1; }));
    UiTest::PumpFor(300);
    EXPECT_TRUE(::IsWindow(window));
    UiTest::Click(window, ".close-btn");
    ASSERT_TRUE(PumpUntil([] { return UiTest::SeenPopups().size() == 2; }));
    UiTest::PumpFor(300);
    EXPECT_TRUE(::IsWindow(window));
    EXPECT_TRUE(Exists(logs));

    UiTest::Click(window, ".close-btn");
    ASSERT_TRUE(PumpUntil([this] { return !::IsWindow(window); }));
    EXPECT_EQ(UiTest::SeenPopups().front().question, L"Do you want to exit PDF Vexlo Removal Tool?");
    EXPECT_FALSE(Exists(logs));
}

// Puts a replacement behind one of the program's seams for one test, and the previous one back
// after it.
template <typename Value, Value (*Set)(Value)>
class ScopedSeam {
public:
    explicit ScopedSeam(Value value) : previous(Set(std::move(value))) {}
    ~ScopedSeam() { Set(std::move(previous)); }
    ScopedSeam(const ScopedSeam&) = delete;
    ScopedSeam& operator=(const ScopedSeam&) = delete;

private:
    Value previous;
};

using ScopedFinderFactory = ScopedSeam<App::FinderFactory, &App::SetFinderFactory>;

// Makes every modal dialog fail to be created for the length of a test, as when the system has
// no window objects left.
INT_PTR WINAPI DialogThatCannotBeCreated(HINSTANCE, LPCDLGTEMPLATEW, HWND, DLGPROC, LPARAM) {
    ::SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return -1;
}

class NoDialogs {
public:
    NoDialogs() : previous(GuiFramework::SetDialogBoxCall(&DialogThatCannotBeCreated)) {}
    ~NoDialogs() { GuiFramework::SetDialogBoxCall(previous); }
    NoDialogs(const NoDialogs&) = delete;
    NoDialogs& operator=(const NoDialogs&) = delete;

private:
    GuiFramework::DialogBoxCall previous;
};

// A search that fails as a disk that went away would: the error popup it raises on the worker
// thread is closed there.
class FailingFinder : public RemovalTool::IProductFinder {
public:
    void Find() override {
        UiTest::AnswerPopupsOnThisThread({{"#close"}});
        WINCOMMON_THROW_WIN_ERROR(ERROR_NOT_READY);
    }
    void GetFoundProducts(FoundProductList&) override {}
    void GetFoundFiles(FoundFileList&) override {}
    void GetFoundRegistryKeys(FoundKeyList&) override {}
    void Remove() override {}
};

// The search's exception shows the error popup with its code, or the status line when even the
// popup cannot be made, and the window is ready for the next click instead of the process
// ending or the controls staying disabled.
TEST_F(MainWindowTest, FailedFindTellsTheErrorAndGivesTheControlsBack) {
    ScopedFinderFactory failing([](ProductID, const ProgressCallback&, const FinishedCallback&) {
        return ProductFinderRef(new Common::DerivedIntrusive<FailingFinder>());
    });
    for (const bool dialogsWork : {true, false}) {
        SCOPED_TRACE(dialogsWork ? "popup" : "no popup can be made");
        std::unique_ptr<NoDialogs> noDialogs(dialogsWork ? nullptr : new NoDialogs());
        const size_t popupsBefore = UiTest::SeenPopups().size();
        Choose(ProductID::PdfVexlo2019);
        ASSERT_TRUE(ClickAndWait("#find-reference"));

        const auto popups = UiTest::SeenPopups();
        const std::wstring state = UiTest::TextOf(window, "#state");
        if (dialogsWork) {
            ASSERT_EQ(popups.size(), popupsBefore + 1);
            EXPECT_NE(popups.back().message.find(L"Code: " + std::to_wstring(ERROR_NOT_READY)), std::wstring::npos)
                << popups.back().message;
            EXPECT_EQ(state, L"");
        } else {
            EXPECT_EQ(popups.size(), popupsBefore);
            EXPECT_EQ(state, L"The search failed. Installation error. Code: " + std::to_wstring(ERROR_NOT_READY));
        }
        EXPECT_FALSE(UiTest::IsDisabled(window, "#product"));
        EXPECT_FALSE(UiTest::IsDisabled(window, "#find-reference"));
        EXPECT_TRUE(UiTest::IsDisabled(window, "#remove-all"));
        EXPECT_TRUE(::IsWindow(window));
    }
}

using ScopedPrompts = ScopedSeam<RemovalTool::RemovalPrompts, &RemovalTool::SetRemovalPrompts>;

// A removal that leaves an access-denied failure when no popup can be made: the status line asks
// for the restart in place of the question, and the window goes on.
TEST_F(MainWindowTest, WithoutTheRestartQuestionTheStatusLineAsksForTheRestart) {
    Footprint<ProductID::PdfVexlo2016> footprint;
    const std::wstring readOnlyFile = footprint.folder + L"Data\\readonly.dat";
    TestSupport::WriteFileText(readOnlyFile, "ro");
    ::SetFileAttributesW(readOnlyFile.c_str(), FILE_ATTRIBUTE_READONLY);
    const RemovalTestUtil::OwnPendingRenames staged({readOnlyFile});
    Choose(ProductID::PdfVexlo2016);
    ASSERT_TRUE(ClickAndWait("#find-reference"));
    {
        NoDialogs noDialogs;
        ASSERT_TRUE(ClickAndWait("#remove-all"));
    }
    ::SetFileAttributesW(readOnlyFile.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(UiTest::TextOf(window, "#state"), MainFrame::kRestartNeededText);
    EXPECT_EQ(ListTexts().front(), L"Files which have not been deleted:");
    EXPECT_FALSE(UiTest::IsDisabled(window, "#remove-all"));
    EXPECT_EQ(reboots, 0);
    EXPECT_TRUE(::IsWindow(window));
}

// How a removal cannot go on: msiexec's exit code after the user's "No", a Win32 error, or the
// user's "No" in the confirmable-error popup that the removal itself opens.
enum class RemoveFailure { ExitCode, Win32Error, AnsweredNo };
const char* const kRemoveFailureNames[] = {"ExitCode", "Win32Error", "AnsweredNo"};
void PrintTo(RemoveFailure failure, std::ostream* out) { *out << kRemoveFailureNames[static_cast<int>(failure)]; }

// Finds one file, then fails the removal in the given way.
class FailingRemoveFinder : public RemovalTool::IProductFinder {
public:
    explicit FailingRemoveFinder(RemoveFailure failure) : failure(failure) {}
    void Find() override {}
    void GetFoundProducts(FoundProductList&) override {}
    void GetFoundFiles(FoundFileList& files) override { files = {L"C:\\ProgramData\\PDF Vexlo 2019\\a.dat"}; }
    void GetFoundRegistryKeys(FoundKeyList&) override {}
    void Remove() override {
        if (failure == RemoveFailure::AnsweredNo) UiTest::AnswerPopupsOnThisThread({{"#no"}});
        UiTest::AnswerPopupsOnThisThread({{"#close"}});
        switch (failure) {
        case RemoveFailure::ExitCode: throw 1603u;
        case RemoveFailure::Win32Error: WINCOMMON_THROW_WIN_ERROR(ERROR_NOT_READY);
        case RemoveFailure::AnsweredNo:
            // As the removal asks about a module that failed to uninstall.
            if (RemovalTool::ShowConfirmableErrorPopup(1603).answer != IDYES) throw 1603u;
            break;
        }
    }

private:
    RemoveFailure failure;
};

// A removal that cannot go on shows the error popup with its code, then the tool ends. When no
// popup can be made, the status line tells the error, the controls come back and the tool stays.
class AbortedRemoveTest : public MainWindowTest,
                          public ::testing::WithParamInterface<std::tuple<RemoveFailure, bool>> {};

TEST_P(AbortedRemoveTest, TellsTheError) {
    const RemoveFailure failure = std::get<0>(GetParam());
    const bool dialogsWork = std::get<1>(GetParam());
    ScopedPrompts prompts(App::MakeRemovalPrompts(
        BugTrackerConfig(), [](const BugTrackerConfig&, std::wstring, std::wstring, std::wstring) {}));
    ScopedFinderFactory failing([failure](ProductID, const ProgressCallback&, const FinishedCallback&) {
        return ProductFinderRef(new Common::DerivedIntrusive<FailingRemoveFinder>(failure));
    });
    Choose(ProductID::PdfVexlo2019);
    ASSERT_TRUE(ClickAndWait("#find-reference"));
    ASSERT_FALSE(UiTest::IsDisabled(window, "#remove-all"));
    std::unique_ptr<NoDialogs> noDialogs(dialogsWork ? nullptr : new NoDialogs());
    const size_t popupsBefore = UiTest::SeenPopups().size();

    if (dialogsWork) {
        UiTest::Click(window, "#remove-all");
        ASSERT_TRUE(PumpUntil([this] { return !::IsWindow(window); }));
        frame->WaitForWorkers();
        const auto popups = UiTest::SeenPopups();
        ASSERT_EQ(popups.size(), popupsBefore + (failure == RemoveFailure::AnsweredNo ? 2 : 1));
        const unsigned long code = failure == RemoveFailure::Win32Error ? ERROR_NOT_READY : 1603;
        EXPECT_NE(popups.back().message.find(L"Code: " + std::to_wstring(code)), std::wstring::npos)
            << popups.back().message;
        return;
    }
    ASSERT_TRUE(ClickAndWait("#remove-all"));
    EXPECT_EQ(UiTest::SeenPopups().size(), popupsBefore);
    const std::wstring expected[] = {
        L"The removal stopped. Fatal error during installation. Code: 1603",
        L"The removal stopped. Installation error. Code: " + std::to_wstring(ERROR_NOT_READY),
        // The confirmable-error popup itself could not be made.
        L"The removal stopped. Installation error. Code: " + std::to_wstring(ERROR_NOT_ENOUGH_QUOTA),
    };
    EXPECT_EQ(UiTest::TextOf(window, "#state"), expected[static_cast<int>(failure)]);
    EXPECT_FALSE(UiTest::IsDisabled(window, "#product"));
    EXPECT_FALSE(UiTest::IsDisabled(window, "#find-reference"));
    EXPECT_FALSE(UiTest::IsDisabled(window, "#remove-all"));
    // Everything the worker posted has run, and a close among it would have been handled.
    ASSERT_TRUE(PumpUntil([this] { return frame->PendingCount() == 0; }));
    UiTest::PumpFor(100);
    EXPECT_TRUE(::IsWindow(window));
}

std::string AbortedRemoveName(const ::testing::TestParamInfo<std::tuple<RemoveFailure, bool>>& info) {
    return std::string(kRemoveFailureNames[static_cast<int>(std::get<0>(info.param))]) +
           (std::get<1>(info.param) ? "WithPopup" : "WithoutPopup");
}

INSTANTIATE_TEST_SUITE_P(
    FailuresWithAndWithoutPopups, AbortedRemoveTest,
    ::testing::Combine(::testing::Values(RemoveFailure::ExitCode, RemoveFailure::Win32Error, RemoveFailure::AnsweredNo),
                       ::testing::Bool()),
    AbortedRemoveName);

// Holds the search or the removal of the real finder until the test lets it go.
class GatedFinder : public RemovalTool::IProductFinder {
public:
    GatedFinder(ProductFinderRef inner, HANDLE findGate, HANDLE removeGate)
        : inner(std::move(inner)), findGate(findGate), removeGate(removeGate) {}
    void Find() override {
        if (findGate) ::WaitForSingleObject(findGate, INFINITE);
        inner->Find();
    }
    void GetFoundProducts(FoundProductList& products) override { inner->GetFoundProducts(products); }
    void GetFoundFiles(FoundFileList& files) override { inner->GetFoundFiles(files); }
    void GetFoundRegistryKeys(FoundKeyList& keys) override { inner->GetFoundRegistryKeys(keys); }
    void Remove() override {
        if (removeGate) ::WaitForSingleObject(removeGate, INFINITE);
        inner->Remove();
    }

private:
    ProductFinderRef inner;
    HANDLE findGate;
    HANDLE removeGate;
};

// A gate for a worker, opened at the latest when the test ends: a worker never waits forever.
class Gate {
public:
    Gate() : event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Gate() { Open(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    void Open() { ::SetEvent(event.get()); }
    HANDLE get() const { return event.get(); }

private:
    WinCommon::UniqueHandle event;
};

// Real finders whose Find or Remove wait at the given gate.
ScopedFinderFactory GatedFinders(HANDLE findGate, HANDLE removeGate) {
    return ScopedFinderFactory(
        [findGate, removeGate](ProductID id, const ProgressCallback& progress, const FinishedCallback& finished) {
            ProductFinderRef inner = RemovalTool::CreateProductFinder(id, progress, finished);
            return ProductFinderRef(new Common::DerivedIntrusive<GatedFinder>(inner, findGate, removeGate));
        });
}

bool StartsWith(const std::wstring& text, const std::wstring& start) { return text.compare(0, start.size(), start) == 0; }

// An exit confirmed while a Find runs waits for it: the window and the log folder stay until the
// worker has ended, then both go; meanwhile "#state" says that the tool will close.
TEST_F(MainWindowTest, ExitDuringFindWaitsForTheWorker) {
    Footprint<ProductID::PdfVexlo2017> footprint;
    const std::wstring logs = temp.path() + L"\\Vexlo PDF Remover";
    ::CreateDirectoryW(logs.c_str(), nullptr);
    Gate gate;
    ScopedFinderFactory gated = GatedFinders(gate.get(), nullptr);

    UiTest::AnswerPopupsOnThisThread({{"#yes"}});
    Choose(ProductID::PdfVexlo2017);
    UiTest::Click(window, "#find-reference");
    ASSERT_TRUE(PumpUntil([this] { return frame->IsBusy(); }, 10000));
    UiTest::Click(window, ".close-btn");
    ASSERT_TRUE(PumpUntil([] { return UiTest::SeenPopups().size() == 1; }));

    // Confirmed, but the search still runs: nothing is taken away under it, and the user is told.
    ASSERT_TRUE(PumpUntil([this] { return UiTest::TextOf(window, "#state") == MainFrame::kClosingNotice; }));
    EXPECT_TRUE(::IsWindow(window));
    EXPECT_TRUE(frame->IsBusy());
    EXPECT_TRUE(Exists(logs));

    gate.Open();
    ASSERT_TRUE(PumpUntil([this] { return !::IsWindow(window); }));
    frame->WaitForWorkers();
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_FALSE(Exists(logs));
}

// A read-only file that the removal is refused with "access denied", made writable again at the
// end so that the footprint can go.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(std::wstring path) : path_(std::move(path)) {
        TestSupport::WriteFileText(path_, "ro");
        ::SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY);
    }
    ~ReadOnlyFile() { ::SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

private:
    std::wstring path_;
};

// A restart declined, then REMOVE ALL again: the staged file is no longer where it was, yet it
// still waits for the restart. The later removal lists it again and offers the restart again.
TEST_F(MainWindowTest, ARemovalAfterADeclinedRestartStillListsWhatWaitsAndOffersTheRestart) {
    Footprint<ProductID::PdfVexlo2019> footprint;
    const std::wstring readOnlyFile = footprint.folder + L"Data\\readonly.dat";
    const ReadOnlyFile readOnly(readOnlyFile);
    const RemovalTestUtil::OwnPendingRenames staged({readOnlyFile});
    const std::vector<std::wstring> expected{
        L"Files which have not been deleted:",
        readOnlyFile + L". Error code: " + std::to_wstring(RemovalTool::kDeletedAtRestart) + L"."};
    const size_t popupsBefore = UiTest::SeenPopups().size();
    UiTest::AnswerPopupsOnThisThread({{"#no"}, {"#no"}});

    Choose(ProductID::PdfVexlo2019);
    ASSERT_TRUE(ClickAndWait("#find-reference"));
    ASSERT_TRUE(ClickAndWait("#remove-all"));
    EXPECT_EQ(ListTexts(), expected);
    EXPECT_FALSE(Exists(readOnlyFile));  // staged
    ASSERT_FALSE(UiTest::IsDisabled(window, "#remove-all"));
    ASSERT_TRUE(ClickAndWait("#remove-all"));
    UiTest::ClearPopupAnswersOnThisThread();

    EXPECT_EQ(ListTexts(), expected);
    EXPECT_EQ(UiTest::TextOf(window, "#state"), L"Some files have not been deleted.");
    const auto popups = UiTest::SeenPopups();
    EXPECT_EQ(popups.size() - popupsBefore, 2u) << "the restart was not offered again";
    if (popups.size() > popupsBefore) {
        EXPECT_NE(popups.back().question.find(L"some files will be removed only after restarting"), std::wstring::npos);
    }
    EXPECT_EQ(reboots, 0);
}

// A close during a removal, by the exit question or by the system's close command, is held and
// told in "#state"; the removal ends with an access-denied failure, and the restart question it
// raises stays open after the worker has ended until the user answers it; then the window closes.
class CloseDuringRemoveTest : public MainWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CloseDuringRemoveTest, TheRestartQuestionStaysUntilAnsweredThenTheWindowCloses) {
    const bool byExitQuestion = GetParam();
    Footprint<ProductID::PdfVexlo2018> footprint;
    const ReadOnlyFile readOnly(footprint.folder + L"Data\\readonly.dat");
    const RemovalTestUtil::OwnPendingRenames staged({footprint.folder + L"Data\\readonly.dat"});
    const std::wstring logs = temp.path() + L"\\Vexlo PDF Remover";
    ::CreateDirectoryW(logs.c_str(), nullptr);
    Gate gate;
    ScopedFinderFactory gated = GatedFinders(nullptr, gate.get());

    Choose(ProductID::PdfVexlo2018);
    ASSERT_TRUE(ClickAndWait("#find-reference"));
    ASSERT_FALSE(UiTest::IsDisabled(window, "#remove-all"));
    const size_t popupsBefore = UiTest::SeenPopups().size();
    UiTest::Click(window, "#remove-all");
    ASSERT_TRUE(PumpUntil([this] { return frame->IsBusy(); }, 10000));
    if (byExitQuestion) {
        UiTest::AnswerPopupsOnThisThread({{"#yes"}});
        UiTest::Click(window, ".close-btn");
        ASSERT_TRUE(PumpUntil([popupsBefore] { return UiTest::SeenPopups().size() == popupsBefore + 1; }));
    } else {
        ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    ASSERT_TRUE(PumpUntil([this] { return StartsWith(UiTest::TextOf(window, "#state"), MainFrame::kClosingNotice); }));
    EXPECT_TRUE(::IsWindow(window));
    EXPECT_TRUE(frame->IsBusy());

    // The restart question is answered only when the worker has ended and everything it posted,
    // the held close included, has run on this thread.
    std::wstring stateWhileAsked;
    UiTest::HoldPopupAnswersOnThisThreadUntil([this, &stateWhileAsked] {
        if (frame->IsBusy() || frame->PendingCount() != 0) return false;
        stateWhileAsked = UiTest::TextOf(window, "#state");
        return true;
    });
    UiTest::AnswerPopupsOnThisThread({{"#yes"}});
    gate.Open();
    const bool closed = PumpUntil([this] { return !::IsWindow(window); });
    UiTest::HoldPopupAnswersOnThisThreadUntil({});
    ASSERT_TRUE(closed);
    frame->WaitForWorkers();

    const auto popups = UiTest::SeenPopups();
    ASSERT_EQ(popups.size(), popupsBefore + (byExitQuestion ? 2 : 1)) << "the restart question was not there to answer";
    EXPECT_NE(popups.back().question.find(L"some files will be removed only after restarting"), std::wstring::npos);
    EXPECT_EQ(popups.back().owner, window);
    EXPECT_EQ(stateWhileAsked, std::wstring(MainFrame::kClosingNotice) + L" Some files have not been deleted.");
    EXPECT_EQ(reboots, 1);
    // Only the exit question's "Yes" takes the log folder away.
    EXPECT_EQ(Exists(logs), !byExitQuestion);
}

INSTANTIATE_TEST_SUITE_P(ExitQuestionOrSystemClose, CloseDuringRemoveTest, ::testing::Bool());

// The real finder, whose removal answers the popups it raises on its worker thread with the given
// script: a popup that should not come is seen, and does not hold the test.
class AnsweringFinder : public RemovalTool::IProductFinder {
public:
    AnsweringFinder(ProductFinderRef inner, std::vector<std::string> script)
        : inner(std::move(inner)), script(std::move(script)) {}
    void Find() override { inner->Find(); }
    void GetFoundProducts(FoundProductList& products) override { inner->GetFoundProducts(products); }
    void GetFoundFiles(FoundFileList& files) override { inner->GetFoundFiles(files); }
    void GetFoundRegistryKeys(FoundKeyList& keys) override { inner->GetFoundRegistryKeys(keys); }
    void Remove() override {
        UiTest::AnswerPopupsOnThisThread({script});
        inner->Remove();
        UiTest::ClearPopupAnswersOnThisThread();
    }

private:
    ProductFinderRef inner;
    std::vector<std::string> script;
};

// Module 1 of "PDF Vexlo 2019" from the removal tests' package whose uninstall asks for the restart
// (ScheduleReboot: msiexec removes it and answers 3010), taken away at the end whatever is left.
class RestartingModule {
public:
    RestartingModule() {
        Remove();
        installed = Msiexec(L"/i \"" + std::wstring(REMOVAL_TEST_PACKAGES) + L"\\e24_m1_reboot.msi\" /qn") == 0;
    }
    ~RestartingModule() { Remove(); }
    RestartingModule(const RestartingModule&) = delete;
    RestartingModule& operator=(const RestartingModule&) = delete;
    static bool Installed() { return ::MsiQueryProductStateW(k_e24_m1_reboot_ProductCode) == INSTALLSTATE_DEFAULT; }
    bool installed = false;

private:
    static DWORD Msiexec(const std::wstring& arguments) { return TestSupport::EditionFixture::RunMsiexec(arguments); }
    static void Remove() {
        if (Installed()) Msiexec(L"/x " + std::wstring(k_e24_m1_reboot_ProductCode) + L" /qn");
        RemovalTool::DeleteProductUninstallEntry(k_e24_m1_reboot_ProductCode);
        TestSupport::RemoveTree(L"C:\\ProgramData\\Vexlo Fixture\\Removal Restarting");
        ::RemoveDirectoryW(L"C:\\ProgramData\\Vexlo Fixture");  // when nothing else of the fixtures is left there
    }
};

// A module whose uninstall asks for the restart is uninstalled without the error popup; the list
// names it among what waits for the restart, and the restart is offered.
TEST_F(MainWindowTest, AModuleWhoseUninstallAsksForTheRestartIsListedAndTheRestartOffered) {
    Footprint<ProductID::PdfVexlo2019> footprint;
    RestartingModule module;
    ASSERT_TRUE(module.installed);
    // The tool's own popups; an error popup, were one to come, is answered "Yes" and the removal
    // goes on (its report goes nowhere).
    ScopedPrompts prompts(App::MakeRemovalPrompts(
        BugTrackerConfig(), [](const BugTrackerConfig&, std::wstring, std::wstring, std::wstring) {}));
    ScopedFinderFactory answering([](ProductID id, const ProgressCallback& progress, const FinishedCallback& finished) {
        return ProductFinderRef(new Common::DerivedIntrusive<AnsweringFinder>(
            RemovalTool::CreateProductFinder(id, progress, finished), std::vector<std::string>{"#yes"}));
    });
    Choose(ProductID::PdfVexlo2019);
    ASSERT_TRUE(ClickAndWait("#find-reference"));
    const size_t popupsBefore = UiTest::SeenPopups().size();
    UiTest::AnswerPopupsOnThisThread({{"#yes"}});
    ASSERT_TRUE(ClickAndWait("#remove-all"));
    UiTest::ClearPopupAnswersOnThisThread();

    const auto popups = UiTest::SeenPopups();
    ASSERT_EQ(popups.size(), popupsBefore + 1);
    EXPECT_NE(popups.back().question.find(L"after restarting"), std::wstring::npos) << popups.back().message;
    EXPECT_EQ(reboots, 1);
    EXPECT_EQ(ListTexts(), (std::vector<std::wstring>{L"Modules which finish uninstalling after restarting:",
                                                      L"OCR module. Error code: 3010."}));
    EXPECT_FALSE(RestartingModule::Installed());
    EXPECT_FALSE(Exists(footprint.folder));
}

// A %TEMP% longer than MAX_PATH: GetTempPathW cannot report it, so the tool's folder cannot be
// looked up.
std::wstring TempBeyondMaxPath(const std::wstring& base) { return base + L"\\" + std::wstring(300, L'T'); }

// A queued call on the main window that throws is told in "#state" and the window goes on with
// the next one.
TEST_F(MainWindowTest, AQueuedCallThatThrowsIsToldInTheStatusLineAndTheWindowGoesOn) {
    bool after = false;
    std::thread([this, &after] {
        frame->InvokeAsync([] { WINCOMMON_THROW_WIN_ERROR(ERROR_NOT_READY); });
        frame->InvokeAsync([&after] { after = true; });
    }).join();
    ASSERT_TRUE(PumpUntil([&] { return after; }, 30000));
    const std::wstring state = UiTest::TextOf(window, "#state");
    EXPECT_TRUE(StartsWith(state, std::wstring(MainFrame::kFailedStepText) + L" ")) << state;
    EXPECT_NE(state.find(L"(error " + std::to_wstring(ERROR_NOT_READY) + L")"), std::wstring::npos) << state;
    EXPECT_TRUE(::IsWindow(window));
    EXPECT_FALSE(UiTest::IsDisabled(window, "#find-reference"));
    EXPECT_FALSE(UiTest::IsDisabled(window, "#product"));
}

// With a %TEMP% longer than MAX_PATH the exit confirmed after a removal, or during one and carried
// out when it ends, still closes the window: the failed lookup of the tool's folder leaves the
// folder alone and the exit goes on (SetUp points %TEMP% back at a scratch folder for each test).
class LongTempExitTest : public MainWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LongTempExitTest, ClosesTheWindow) {
    const bool duringRemoval = GetParam();
    Footprint<ProductID::PdfVexlo2020> footprint;
    Gate gate;
    ScopedFinderFactory gated = GatedFinders(nullptr, duringRemoval ? gate.get() : nullptr);
    const std::wstring longTemp = TempBeyondMaxPath(temp.path());
    ::SetEnvironmentVariableW(L"TMP", longTemp.c_str());
    ::SetEnvironmentVariableW(L"TEMP", longTemp.c_str());
    ASSERT_THROW(App::GetToolTempFolder(), WinCommon::WinException);

    Choose(ProductID::PdfVexlo2020);
    ASSERT_TRUE(ClickAndWait("#find-reference"));
    if (duringRemoval) {
        UiTest::Click(window, "#remove-all");
        ASSERT_TRUE(PumpUntil([this] { return frame->IsBusy(); }, 10000));
    } else {
        ASSERT_TRUE(ClickAndWait("#remove-all"));
    }
    UiTest::AnswerPopupsOnThisThread({{"#yes"}});
    UiTest::Click(window, ".close-btn");
    if (duringRemoval) {
        ASSERT_TRUE(PumpUntil([this] { return StartsWith(UiTest::TextOf(window, "#state"), MainFrame::kClosingNotice); }));
        gate.Open();
    }
    EXPECT_TRUE(PumpUntil([this] { return !::IsWindow(window); }, 30000)) << UiTest::TextOf(window, "#state");
    frame->WaitForWorkers();
    EXPECT_FALSE(Exists(footprint.folder));
}

INSTANTIATE_TEST_SUITE_P(ConfirmedAfterOrDuringTheRemoval, LongTempExitTest, ::testing::Bool());

// When the exit question's page cannot be shown, a plain message box owned by the main window asks
// the same question: "No" keeps the tool, "Yes" ends it and takes the log folder away.
TEST_F(MainWindowTest, WithoutTheExitQuestionAPlainMessageBoxAsksIt) {
    const std::wstring logs = temp.path() + L"\\Vexlo PDF Remover";
    ::CreateDirectoryW(logs.c_str(), nullptr);
    NoDialogs noDialogs;
    const size_t popupsBefore = UiTest::SeenPopups().size();
    const size_t boxesBefore = UiTest::SeenMessageBoxes().size();

    UiTest::AnswerMessageBoxesOnThisThread(IDNO);
    UiTest::Click(window, ".close-btn");
    ASSERT_TRUE(PumpUntil([boxesBefore] { return UiTest::SeenMessageBoxes().size() == boxesBefore + 1; }, 30000));
    UiTest::PumpFor(300);
    EXPECT_TRUE(::IsWindow(window));
    EXPECT_TRUE(Exists(logs));
    const auto box = UiTest::SeenMessageBoxes().back();
    EXPECT_EQ(box.text, L"Do you want to exit PDF Vexlo Removal Tool?");
    EXPECT_EQ(box.title, L"PDF Vexlo Removal Tool");
    EXPECT_EQ(box.owner, window);

    UiTest::AnswerMessageBoxesOnThisThread(IDYES);
    UiTest::Click(window, ".close-btn");
    EXPECT_TRUE(PumpUntil([this] { return !::IsWindow(window); }, 30000));
    UiTest::AnswerMessageBoxesOnThisThread(IDOK);
    EXPECT_EQ(UiTest::SeenMessageBoxes().size(), boxesBefore + 2);
    EXPECT_EQ(UiTest::SeenPopups().size(), popupsBefore);
    EXPECT_FALSE(Exists(logs));
}

using ScopedWorkerExitHook = ScopedSeam<App::WorkerExitHook, &App::SetWorkerExitHook>;

// A close that waited for a Find: once the exit has stopped waiting for the worker, the worker
// holds no reference to the window any more, even while its thread has not ended yet, so the last
// reference, and with it the window's objects, is released on the window's thread.
TEST_F(MainWindowTest, AWorkerLetsGoOfTheWindowBeforeTheExitStopsWaitingForIt) {
    Gate findGate;
    Gate endGate;
    std::atomic<DWORD> endedOn{0};
    ScopedFinderFactory gated = GatedFinders(findGate.get(), nullptr);
    ScopedWorkerExitHook delayedEnd([&endedOn, endHandle = endGate.get()] {
        ::WaitForSingleObject(endHandle, INFINITE);
        endedOn = ::GetCurrentThreadId();
    });
    Choose(ProductID::PdfVexlo2017);
    const long referencesOfThisThread = frame.use_count();

    UiTest::AnswerPopupsOnThisThread({{"#yes"}});
    UiTest::Click(window, "#find-reference");
    ASSERT_TRUE(PumpUntil([this] { return frame->IsBusy(); }, 10000));
    UiTest::Click(window, ".close-btn");
    ASSERT_TRUE(PumpUntil([this] { return UiTest::TextOf(window, "#state") == MainFrame::kClosingNotice; }));
    findGate.Open();
    ASSERT_TRUE(PumpUntil([this] { return !::IsWindow(window); }));
    // As the exit does: the loop has ended, then it waits for the workers.
    frame->WaitForWorkers();
    EXPECT_EQ(frame.use_count(), referencesOfThisThread) << "the ended worker still holds the window";
    EXPECT_EQ(endedOn, 0u);
    endGate.Open();
    ASSERT_TRUE(PumpUntil([&endedOn] { return endedOn != 0; }, 30000));
    EXPECT_NE(endedOn, ::GetCurrentThreadId());
}

// A removal that leaves an access-denied failure while a close waits: the restart question is
// answered "Yes" and Windows refuses the restart. The user is told so in a box owned by the still
// open window, and only then does the held close take the window away.
TEST_F(MainWindowTest, AFailedRestartDuringAHeldCloseIsToldBeforeTheWindowCloses) {
    rebootAnswer = ERROR_PRIVILEGE_NOT_HELD;
    Footprint<ProductID::PdfVexlo2018> footprint;
    const ReadOnlyFile readOnly(footprint.folder + L"Data\\readonly.dat");
    const RemovalTestUtil::OwnPendingRenames staged({footprint.folder + L"Data\\readonly.dat"});
    Gate gate;
    ScopedFinderFactory gated = GatedFinders(nullptr, gate.get());

    Choose(ProductID::PdfVexlo2018);
    ASSERT_TRUE(ClickAndWait("#find-reference"));
    UiTest::Click(window, "#remove-all");
    ASSERT_TRUE(PumpUntil([this] { return frame->IsBusy(); }, 10000));
    ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(PumpUntil([this] { return StartsWith(UiTest::TextOf(window, "#state"), MainFrame::kClosingNotice); }));

    const size_t boxesBefore = UiTest::SeenMessageBoxes().size();
    UiTest::AnswerPopupsOnThisThread({{"#yes"}});
    UiTest::AnswerMessageBoxesOnThisThread(IDOK);
    gate.Open();
    const bool closed = PumpUntil([this] { return !::IsWindow(window); });
    UiTest::ClearPopupAnswersOnThisThread();
    ASSERT_TRUE(closed);
    frame->WaitForWorkers();

    EXPECT_EQ(reboots, 1);
    const auto boxes = UiTest::SeenMessageBoxes();
    ASSERT_EQ(boxes.size(), boxesBefore + 1) << "the failed restart was not told before the window closed";
    EXPECT_EQ(boxes.back().text, L"The computer could not be restarted (error " +
                                     std::to_wstring(ERROR_PRIVILEGE_NOT_HELD) + L"). Restart it to finish the removal.");
    EXPECT_EQ(boxes.back().title, L"PDF Vexlo Removal Tool");
    EXPECT_EQ(boxes.back().owner, window);
}

// A module that fails to uninstall, as the removal meets it: the confirmable-error popup, answered
// "Yes" with the logs ticked, the bug report, then the rest of the removal.
class ReportingFinder : public RemovalTool::IProductFinder {
public:
    ReportingFinder(ProgressCallback progress, FinishedCallback finished)
        : progress(std::move(progress)), finished(std::move(finished)) {}
    void Find() override {}
    void GetFoundProducts(FoundProductList&) override {}
    void GetFoundFiles(FoundFileList& files) override { files = {L"C:\\ProgramData\\PDF Vexlo 2021\\a.dat"}; }
    void GetFoundRegistryKeys(FoundKeyList&) override {}
    void Remove() override {
        UiTest::AnswerPopupsOnThisThread({{"#yes"}});
        progress(L"Uninstalling: OCR module");
        const ConfirmableErrorResult answer = RemovalTool::ShowConfirmableErrorPopup(1603);
        if (answer.answer != IDYES) throw 1603u;
        if (answer.sendLogs) RemovalTool::SendBugReport(L"Error during uninstall modules", L"21.0.0.7", L"C:\\u.log");
        progress(L"Removing component's references for OCR module");
        FailureMap none;
        finished(true, none);
    }

private:
    ProgressCallback progress;
    FinishedCallback finished;
};

// The bug report may take minutes: while it is sent, the status line says so. A build without a
// bug-tracking service sends nothing, and the status line keeps the removal's step instead.
TEST_F(MainWindowTest, TheStatusLineShowsThatTheBugReportIsSentOnlyWhenAServiceIsConfigured) {
    BugTrackerConfig configured;
    configured.serviceUrl = L"https://bugs.vexlo.example";
    configured.serviceNamespace = "https://bugs.vexlo.example/ServiceBugTracking/";
    struct Case {
        const char* name;
        BugTrackerConfig config;
        std::wstring stateWhileReporting;
    } const cases[] = {
        {"a service is configured", configured, App::kSendingReportText},
        {"no service is configured", BugTrackerConfig(), L"Uninstalling: OCR module"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        std::atomic<int> reports{0};
        std::atomic<bool> reportStarted{false};
        const HANDLE gateHandle = gate.get();
        ScopedPrompts prompts(App::MakeRemovalPrompts(
            c.config, [&c, gateHandle, &reports, &reportStarted](const BugTrackerConfig& config, std::wstring description,
                                                                 std::wstring version, std::wstring attachment) {
                EXPECT_EQ(config.serviceUrl, c.config.serviceUrl);
                EXPECT_EQ(description, L"Error during uninstall modules");
                EXPECT_EQ(version, L"21.0.0.7");
                EXPECT_EQ(attachment, L"C:\\u.log");
                reportStarted = true;
                ::WaitForSingleObject(gateHandle, INFINITE);
                ++reports;
            }));
        ScopedFinderFactory reporting([](ProductID, const ProgressCallback& progress, const FinishedCallback& finished) {
            return ProductFinderRef(new Common::DerivedIntrusive<ReportingFinder>(progress, finished));
        });
        Choose(ProductID::PdfVexlo2021);
        ASSERT_TRUE(ClickAndWait("#find-reference"));
        UiTest::Click(window, "#remove-all");

        // The report is under way and everything the worker posted before it has run.
        ASSERT_TRUE(PumpUntil([&] { return reportStarted && frame->PendingCount() == 0; }));
        EXPECT_EQ(UiTest::TextOf(window, "#state"), c.stateWhileReporting);
        EXPECT_EQ(reports, 0);
        EXPECT_TRUE(frame->IsBusy());
        gate.Open();
        ASSERT_TRUE(PumpUntil([this] { return !frame->IsBusy() && !UiTest::IsDisabled(window, "#find-reference"); }));
        EXPECT_EQ(reports, 1);
        EXPECT_EQ(UiTest::TextOf(window, "#state"), L"Removing completed.");
    }
}

// The four popups, each answered in every way, twice in a row where it matters: nothing of one
// popup remains in the next.
TEST_F(MainWindowTest, PopupsAnswerAsTheUserClicked) {
    struct Answer {
        std::vector<std::string> script;
        int answer;
        bool sendLogs;
    };
    const std::vector<Answer> twoButtonAnswers = {
        {{"#yes"}, IDYES, true}, {{"#no"}, IDNO, true}, {{".close-btn"}, IDCLOSE, true}, {{"WM_CLOSE"}, -1, true}};
    for (const auto& a : twoButtonAnswers) {
        UiTest::AnswerPopupsOnThisThread({a.script});
        EXPECT_EQ(ShowConfirmExitPopup(), a.answer) << a.script[0];
        UiTest::AnswerPopupsOnThisThread({a.script});
        EXPECT_EQ(ShowRestartPopup(), a.answer) << a.script[0];
    }

    const std::vector<Answer> confirmable = {
        {{"#yes"}, IDYES, true},
        {{"#sendlogs", "#yes"}, IDYES, false},
        {{"#sendlogs", "#sendlogs", "#no"}, IDNO, true},
        {{"#sendlogs", ".close-btn"}, IDCLOSE, false},
        {{"WM_CLOSE"}, -1, true},
    };
    for (const auto& a : confirmable) {
        UiTest::AnswerPopupsOnThisThread({a.script});
        const ConfirmableErrorResult result = ShowConfirmableErrorPopup(1603);
        EXPECT_EQ(result.answer, a.answer) << a.script.back();
        EXPECT_EQ(result.sendLogs, a.sendLogs) << a.script.back();
        const auto seen = UiTest::SeenPopups().back();
        EXPECT_TRUE(seen.hadSendLogs);
        EXPECT_TRUE(seen.sendLogsChecked) << "the checkbox starts ticked";
        EXPECT_EQ(seen.message.find(L"Fatal error during installation."), 0u);
        EXPECT_NE(seen.message.find(L"Code: 1603"), std::wstring::npos);
    }

    for (const char* close : {"#close", ".close-btn"}) {
        UiTest::AnswerPopupsOnThisThread({{close}});
        EXPECT_EQ(ShowErrorPopup(0), 0);
        const auto seen = UiTest::SeenPopups().back();
        EXPECT_EQ(seen.message.find(L"Installation error."), 0u);
        EXPECT_NE(seen.message.find(L"Code: 0"), std::wstring::npos);
    }
    EXPECT_TRUE(::IsWindow(window));
    // Every popup is ".popup" with its 1 px border: 470 wide, at least 260 high.
    for (const auto& seen : UiTest::SeenPopups()) {
        EXPECT_EQ(seen.dialogRect.right - seen.dialogRect.left, 472) << seen.question << seen.message;
        EXPECT_GE(seen.dialogRect.bottom - seen.dialogRect.top, 262) << seen.question << seen.message;
    }
}

// A popup is centred on the main window when it is shown; on the work area when the main window
// is minimised or hidden; and pushed back inside the work area, right and bottom edges first,
// when the main window lies partly off the screen.
TEST_F(MainWindowTest, PopupsAreCentredOnTheMainWindowAndKeptInsideTheWorkArea) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor));
    const RECT work = monitor.rcWork;
    RECT home{};
    ::GetWindowRect(window, &home);

    enum class Owner { Shown, Minimised, Hidden };
    enum class Expected { OnOwner, OnWorkArea, AtRightBottom, AtLeftTop };
    struct Case {
        const char* name;
        Owner owner;
        POINT at;  // the main window's top left corner
        Expected expected;
    } const cases[] = {
        {"main window shown", Owner::Shown, {home.left, home.top}, Expected::OnOwner},
        {"main window shown elsewhere", Owner::Shown, {work.left + 10, work.top + 20}, Expected::OnOwner},
        {"main window minimised", Owner::Minimised, {home.left, home.top}, Expected::OnWorkArea},
        {"main window hidden", Owner::Hidden, {home.left, home.top}, Expected::OnWorkArea},
        {"main window partly off right and bottom", Owner::Shown, {work.right - 300, work.bottom - 200},
         Expected::AtRightBottom},
        {"main window partly off left and top", Owner::Shown, {work.left - 700, work.top - 500}, Expected::AtLeftTop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::SetWindowPos(window, nullptr, c.at.x, c.at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (c.owner == Owner::Minimised) ::ShowWindow(window, SW_MINIMIZE);
        if (c.owner == Owner::Hidden) ::ShowWindow(window, SW_HIDE);
        RECT owner{};
        ::GetWindowRect(window, &owner);

        UiTest::AnswerPopupsOnThisThread({{"#no"}});
        EXPECT_EQ(ShowConfirmExitPopup(), IDNO);
        const RECT popup = UiTest::SeenPopups().back().dialogRect;
        const int width = popup.right - popup.left;
        const int height = popup.bottom - popup.top;
        EXPECT_EQ(width, 472);
        EXPECT_GE(height, 262);

        POINT expected{};
        switch (c.expected) {
        case Expected::OnOwner:
            expected = {(owner.left + owner.right) / 2 - width / 2, (owner.top + owner.bottom) / 2 - height / 2};
            break;
        case Expected::OnWorkArea:
            expected = {(work.left + work.right) / 2 - width / 2, (work.top + work.bottom) / 2 - height / 2};
            break;
        case Expected::AtRightBottom: expected = {work.right - width, work.bottom - height}; break;
        case Expected::AtLeftTop: expected = {work.left, work.top}; break;
        }
        EXPECT_EQ(popup.left, expected.x);
        EXPECT_EQ(popup.top, expected.y);

        ::ShowWindow(window, c.owner == Owner::Minimised ? SW_RESTORE : SW_SHOW);
        ::SetWindowPos(window, nullptr, home.left, home.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        UiTest::PumpFor(50);
    }
}

// Finds one path too long for its line and enough short ones to fill the list several times.
class ManyPathsFinder : public RemovalTool::IProductFinder {
public:
    static std::wstring LongPath() {
        return L"C:\\ProgramData\\PDF Vexlo 2021\\" + std::wstring(120, L'M') + L"\\" + std::wstring(40, L'M');
    }
    void Find() override {}
    void GetFoundProducts(FoundProductList&) override {}
    void GetFoundFiles(FoundFileList& files) override {
        files = {LongPath()};
        for (int i = 0; i < 40; ++i) files.push_back(L"C:\\ProgramData\\PDF Vexlo 2021\\file" + std::to_wstring(i));
    }
    void GetFoundRegistryKeys(FoundKeyList&) override {}
    void Remove() override {}
};

// An ellipsis in a line of text: three small marks side by side, low in the line, where the
// letters around them fill its height.
bool ShowsAnEllipsis(const UiTest::GreyImage& image, const RECT& line) {
    const auto dark = [&](int x, int y) { return image.At(x, y) < 160; };
    int top = line.bottom, bottom = line.top;  // the text's own height
    for (int y = line.top; y < line.bottom; ++y)
        for (int x = line.left; x < line.right; ++x)
            if (dark(x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (bottom - top < 6) return false;
    const int low = top + (bottom - top) * 6 / 10;
    // Runs of columns with ink, each marked whether all its ink lies low.
    struct Run {
        int left, right;
        bool low;
    };
    std::vector<Run> runs;
    for (int x = line.left; x < line.right; ++x) {
        int inkTop = -1;
        for (int y = top; y <= bottom && inkTop < 0; ++y)
            if (dark(x, y)) inkTop = y;
        if (inkTop < 0) continue;
        if (!runs.empty() && runs.back().right == x - 1) {
            runs.back().right = x;
            runs.back().low = runs.back().low && inkTop >= low;
        } else {
            runs.push_back({x, x, inkTop >= low});
        }
    }
    for (size_t i = 0; i + 2 < runs.size(); ++i) {
        bool dots = true;
        for (size_t k = i; k < i + 3; ++k) dots = dots && runs[k].low && runs[k].right - runs[k].left <= 3;
        if (dots && runs[i + 2].left - runs[i].right <= 12) return true;
    }
    return false;
}

int HeightOf(const RECT& rect) { return rect.bottom - rect.top; }

// What the main page shows a user: a path too long for its line stays on one line, cut with an
// ellipsis; the list keeps its height and scrolls its rows; REMOVE ALL is drawn dark when it can
// be used and light grey when it cannot.
TEST_F(MainWindowTest, ResultListCutsLongPathsAndScrollsAndDisabledRemoveAllIsGrey) {
    ScopedFinderFactory many([](ProductID, const ProgressCallback&, const FinishedCallback&) {
        return ProductFinderRef(new Common::DerivedIntrusive<ManyPathsFinder>());
    });
    Choose(ProductID::PdfVexlo2021);
    ASSERT_TRUE(ClickAndWait("#find-reference"));

    const RECT list = UiTest::RectOf(window, ".remove-list");
    auto rows = UiTest::ChildrenOf(window, ".remove-list");
    ASSERT_EQ(rows.size(), 42u);
    ASSERT_EQ(rows[1].text, ManyPathsFinder::LongPath());
    EXPECT_EQ(HeightOf(list), 285);
    RECT frameRect{};
    ::GetWindowRect(window, &frameRect);
    EXPECT_EQ(HeightOf(frameRect), 581);

    const RECT longLine = rows[1].rect;
    const RECT shortLine = rows[2].rect;
    EXPECT_EQ(HeightOf(longLine), HeightOf(shortLine)) << "the long path is not on one line";
    EXPECT_LE(longLine.right, list.right);
    const UiTest::GreyImage page(window);
    EXPECT_TRUE(ShowsAnEllipsis(page, longLine));
    EXPECT_FALSE(ShowsAnEllipsis(page, shortLine));
    // Nothing of the long path is drawn beyond its line's box.
    EXPECT_GE(page.Darkest({longLine.right, longLine.top, list.right - 8, longLine.bottom}), 160);

    // The rows go on below the list's bottom; a turn of the wheel over the list brings them up.
    EXPECT_GT(rows.back().rect.bottom, list.bottom);
    POINT over{(list.left + list.right) / 2, (list.top + list.bottom) / 2};
    ::ClientToScreen(window, &over);
    ::PostMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(over.x, over.y));
    ASSERT_TRUE(PumpUntil([&] { return UiTest::ChildrenOf(window, ".remove-list")[0].rect.top < rows[0].rect.top; }, 10000));
    EXPECT_EQ(UiTest::RectOf(window, ".remove-list").top, list.top);

    // REMOVE ALL: dark text when enabled, light grey (#d5d5d5) text and border when disabled.
    const RECT removeAll = UiTest::RectOf(window, "#remove-all");
    ASSERT_FALSE(UiTest::IsDisabled(window, "#remove-all"));
    EXPECT_LT(UiTest::GreyImage(window).Darkest(removeAll), 0x70);
    Choose(ProductID::PdfVexlo2020);
    ASSERT_TRUE(UiTest::IsDisabled(window, "#remove-all"));
    const int disabled = UiTest::GreyImage(window).Darkest(removeAll);
    EXPECT_GE(disabled, 0xC8);
    EXPECT_LE(disabled, 0xE0);
}

// On the remove worker, as the removal opens it: owned by the main window, which is disabled
// while the popup is open and goes on handling its messages.
TEST_F(MainWindowTest, ConfirmableErrorPopupOnAWorkerIsOwnedByTheMainWindow) {
    std::atomic<bool> done{false};
    std::atomic<bool> ownerDisabled{false};
    ConfirmableErrorResult result;
    std::thread worker([&] {
        UiTest::AnswerPopupsOnThisThread({{"#no"}});
        result = ShowConfirmableErrorPopup(1605);
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] {
        if (!::IsWindowEnabled(window)) ownerDisabled = true;
        return done.load();
    }));
    worker.join();
    EXPECT_EQ(result.answer, IDNO);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_NE(UiTest::SeenPopups().back().message.find(L"This action is only valid for products"), std::wstring::npos);
    UiTest::PumpFor(100);
    EXPECT_TRUE(::IsWindowEnabled(window));
}

// Queues a step on the main window from its Remove that throws, as a completion that fails half-way
// does, and ends only after the test has seen the step fail, so that the step fails while its
// worker still counts as running. When asked, the removal then reports that one file is left,
// whose completion sets the controls itself.
class FailedStepFinder : public RemovalTool::IProductFinder {
public:
    FailedStepFinder(MainFrame* frame, HANDLE failureSeen, bool thenFinishes, FinishedCallback finished)
        : frame(frame), failureSeen(failureSeen), thenFinishes(thenFinishes), finished(std::move(finished)) {}
    static std::wstring File() { return L"C:\\ProgramData\\PDF Vexlo 2019\\a.dat"; }
    void Find() override {}
    void GetFoundProducts(FoundProductList&) override {}
    void GetFoundFiles(FoundFileList& files) override { files = {File()}; }
    void GetFoundRegistryKeys(FoundKeyList&) override {}
    void Remove() override {
        frame->InvokeAsync([] { WINCOMMON_THROW_WIN_ERROR(ERROR_NOT_READY); });
        ::WaitForSingleObject(failureSeen, INFINITE);
        if (!thenFinishes) return;
        FailureMap left{{File(), ERROR_SHARING_VIOLATION}};
        finished(true, left);
    }

private:
    MainFrame* frame;
    HANDLE failureSeen;
    bool thenFinishes;
    FinishedCallback finished;
};

// A step that fails while its worker still runs leaves the controls disabled only as long as the
// worker runs: they come back when it has ended, unless a later completion of the same worker has
// set them, which then stands.
TEST_F(MainWindowTest, AStepThatFailsWhileItsWorkerRunsGivesTheControlsBackWhenTheWorkerEnds) {
    struct Case {
        const char* name;
        bool thenFinishes;
        bool removeAllAfter;
        std::wstring stateAfter;
    } const cases[] = {
        {"nothing after the failed step", false, false, L""},
        {"a completion after the failed step", true, true, L"Some files have not been deleted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate failureSeen;
        ScopedFinderFactory failing([this, &c, seen = failureSeen.get()](ProductID, const ProgressCallback&,
                                                                         const FinishedCallback& finished) {
            return ProductFinderRef(
                new Common::DerivedIntrusive<FailedStepFinder>(frame.get(), seen, c.thenFinishes, finished));
        });
        Choose(ProductID::PdfVexlo2019);
        ASSERT_TRUE(ClickAndWait("#find-reference"));
        ASSERT_FALSE(UiTest::IsDisabled(window, "#remove-all"));

        UiTest::Click(window, "#remove-all");
        ASSERT_TRUE(PumpUntil(
            [this] { return StartsWith(UiTest::TextOf(window, "#state"), MainFrame::kFailedStepText); }, 30000));
        // The removal still runs: nothing may be clicked yet.
        EXPECT_TRUE(frame->IsBusy());
        EXPECT_TRUE(UiTest::IsDisabled(window, "#product"));
        EXPECT_TRUE(UiTest::IsDisabled(window, "#find-reference"));
        EXPECT_TRUE(UiTest::IsDisabled(window, "#remove-all"));

        failureSeen.Open();
        ASSERT_TRUE(PumpUntil([this] { return !frame->IsBusy() && frame->PendingCount() == 0; }, 30000));
        UiTest::PumpFor(100);
        EXPECT_FALSE(UiTest::IsDisabled(window, "#product"));
        EXPECT_FALSE(UiTest::IsDisabled(window, "#find-reference"));
        EXPECT_EQ(UiTest::IsDisabled(window, "#remove-all"), !c.removeAllAfter);
        if (!c.stateAfter.empty()) {
            EXPECT_EQ(UiTest::TextOf(window, "#state"), c.stateAfter);
        }
        EXPECT_TRUE(::IsWindow(window));
    }
}

// Sits in front of the main window's own notification sink and throws from the first
// notification for a new control, as a handler called during a paint may.
struct FailingControlSink {
    GuiFramework::HtmlView* view;
    int throwsLeft = 1;

    static LRESULT CALLBACK Notify(UINT message, WPARAM wParam, LPARAM record, LPVOID parameter) {
        auto* self = static_cast<FailingControlSink*>(parameter);
        if (reinterpret_cast<NMHDR*>(record)->code == KitNotifyCreateControl && self->throwsLeft > 0) {
            --self->throwsLeft;
            throw std::runtime_error("no window for the control");
        }
        return HtmlNotificationHandler<GuiFramework::HtmlView>::NotifyProc(
            message, wParam, record, static_cast<HtmlNotificationHandler<GuiFramework::HtmlView>*>(self->view));
    }
};

// A paint of the main window that fails is told in "#state" as a failed step is; the controls
// stay as the last step set them, and the paint that follows draws the page, the new status
// line included.
TEST_F(MainWindowTest, AFailedPaintIsToldInTheStatusLineAndTheNextPaintDrawsThePage) {
    ScopedFinderFactory many([](ProductID, const ProgressCallback&, const FinishedCallback&) {
        return ProductFinderRef(new Common::DerivedIntrusive<ManyPathsFinder>());
    });
    Choose(ProductID::PdfVexlo2021);
    ASSERT_TRUE(ClickAndWait("#find-reference"));
    ASSERT_FALSE(UiTest::IsDisabled(window, "#remove-all"));
    ASSERT_EQ(UiTest::TextOf(window, "#state"), L"");

    FailingControlSink sink{frame.get()};
    KitSetNotifySink(window, &FailingControlSink::Notify, &sink);
    // The new element's control is asked for by the next paint.
    jquery::host(window).Select(".remove-list").AppendHtml(L"<widget></widget>");
    ::UpdateWindow(window);
    const std::wstring told = std::wstring(MainFrame::kFailedStepText) + L" no window for the control";
    const bool toldInTheStatusLine = PumpUntil([&] { return UiTest::TextOf(window, "#state") == told; }, 10000);
    KitSetNotifySink(window, &HtmlNotificationHandler<GuiFramework::HtmlView>::NotifyProc,
                     static_cast<HtmlNotificationHandler<GuiFramework::HtmlView>*>(frame.get()));
    EXPECT_EQ(sink.throwsLeft, 0);
    ASSERT_TRUE(toldInTheStatusLine) << UiTest::TextOf(window, "#state");
    EXPECT_FALSE(UiTest::IsDisabled(window, "#product"));
    EXPECT_FALSE(UiTest::IsDisabled(window, "#find-reference"));
    EXPECT_FALSE(UiTest::IsDisabled(window, "#remove-all"));

    // The status line, set after the failed paint, is on the screen.
    UiTest::PumpFor(100);
    const RECT state = UiTest::RectOf(window, "#state");
    ASSERT_GT(state.right - state.left, 20);
    EXPECT_LT(UiTest::GreyImage(window).Darkest(state), 0x90);
    EXPECT_TRUE(::IsWindow(window));
}

// ---- the tool's own program ----

using TestSupport::PostClick;
using TestSupport::PostKey;
using TestSupport::WaitUntil;
using TestSupport::ClickUntil;

// A visible top-level window of the process other than those given; null after the time limit.
HWND WaitForNewWindow(DWORD processId, const std::vector<HWND>& known, DWORD timeoutMs = 60000) {
    HWND found = nullptr;
    WaitUntil(
        [&] {
            for (HWND window : TestSupport::VisibleWindowsOf(processId))
                if (std::find(known.begin(), known.end(), window) == known.end()) found = window;
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

// The tool itself, started with a %TEMP% longer than MAX_PATH, as a user runs it: chooses the
// first edition, finds and removes its footprint, and confirms the exit. The program ends with
// exit code 0, where it used to keep its window (or end abnormally) when it could not look up
// its folder under %TEMP%. Positions are those of the pages' layout at 96 DPI.
TEST(ToolProgram, ExitsAfterARemovalWithATempPathBeyondMaxPath) {
    Footprint<ProductID::PdfVexlo2016> footprint;
    TestSupport::ScratchFolder scratch;
    TestSupport::StartedProgram started;
    {
        // The program inherits the environment; the test's own comes back at once.
        wchar_t previousTmp[MAX_PATH + 1] = {}, previousTemp[MAX_PATH + 1] = {};
        ::GetEnvironmentVariableW(L"TMP", previousTmp, MAX_PATH + 1);
        ::GetEnvironmentVariableW(L"TEMP", previousTemp, MAX_PATH + 1);
        const std::wstring longTemp = TempBeyondMaxPath(scratch.path());
        ::SetEnvironmentVariableW(L"TMP", longTemp.c_str());
        ::SetEnvironmentVariableW(L"TEMP", longTemp.c_str());
        started = TestSupport::StartProgram(L"\"" + TestSupport::BesideThisProgram(L"..\\VexloPdfRemover.exe") + L"\"");
        ::SetEnvironmentVariableW(L"TMP", previousTmp);
        ::SetEnvironmentVariableW(L"TEMP", previousTemp);
    }
    ASSERT_TRUE(started.process);
    const TestSupport::EndsAtLast endAtLast(started.process.get());

    const HWND main = WaitForNewWindow(started.id, {});
    ASSERT_TRUE(main) << "no main window";
    // What a user sees: the page drawn, and each button drawn usable or disabled.
    using ToolOnScreen::ButtonLook;
    auto looks = [main](POINT button, ButtonLook look) {
        return ToolOnScreen::ButtonAt(ToolOnScreen::ScreenImage(main), button) == look;
    };
    auto seen = [main] {
        const ToolOnScreen::ScreenImage image(main);
        return "the page: [" + ToolOnScreen::MainPageProblems(image) + "], FIND REFERENCES " +
               ToolOnScreen::DescribeButtonAt(image, ToolOnScreen::kFindReferences) + ", REMOVE ALL " +
               ToolOnScreen::DescribeButtonAt(image, ToolOnScreen::kRemoveAll);
    };
    ASSERT_EQ(ToolOnScreen::WaitForMainPage(main, 60000), "") << "the window was not drawn";
    ASSERT_TRUE(WaitUntil([&] { return looks(ToolOnScreen::kFindReferences, ButtonLook::Usable); }, 10000) &&
                looks(ToolOnScreen::kRemoveAll, ButtonLook::Disabled))
        << "at the start: " << seen();

    // A click posted from outside can be lost (Wine may move the mouse capture of the other
    // process between the press and the release), so each step is clicked again until the window
    // shows that it has begun; a click on a button that its step has disabled does nothing.
    // The drop-down opens on a click and closes with Escape, keeping the focus; Home chooses its
    // first edition. Then FIND REFERENCES, until REMOVE ALL can be used.
    ASSERT_TRUE(ClickUntil(
        [main] {
            PostClick(main, 226, 160);
            PostKey(main, VK_ESCAPE);
            PostKey(main, VK_HOME);
            PostClick(main, ToolOnScreen::kFindReferences.x, ToolOnScreen::kFindReferences.y);
        },
        [&] { return looks(ToolOnScreen::kRemoveAll, ButtonLook::Usable); }, 30000))
        << "nothing was found: " << seen();
    EXPECT_EQ(ToolOnScreen::WaitForMainPage(main, 10000), "") << "after FIND REFERENCES";
    ASSERT_TRUE(ClickUntil([main] { PostClick(main, ToolOnScreen::kRemoveAll.x, ToolOnScreen::kRemoveAll.y); },
                           [&] { return !Exists(footprint.folder) || looks(ToolOnScreen::kFindReferences, ButtonLook::Disabled); },
                           10000))
        << "the removal did not start: " << seen();
    ASSERT_TRUE(WaitUntil([&] { return !Exists(footprint.folder) && looks(ToolOnScreen::kFindReferences, ButtonLook::Usable); },
                          120000))
        << "the removal did not end: the footprint " << (Exists(footprint.folder) ? "stays" : "is gone") << ", "
        << seen();
    EXPECT_EQ(ToolOnScreen::WaitForMainPage(main, 10000), "") << "after the removal";
    EXPECT_TRUE(WaitUntil([&] { return looks(ToolOnScreen::kRemoveAll, ButtonLook::Disabled); }, 10000))
        << "after the removal: " << seen();

    HWND popup = nullptr;
    ASSERT_TRUE(ClickUntil([main] { PostClick(main, 864, 18); },
                           [&] { return (popup = WaitForNewWindow(started.id, {main}, 0)) != nullptr; }, 15000))
        << "no exit question";
    RECT popupRect{};
    ::GetWindowRect(popup, &popupRect);
    const HWND question = ::FindWindowExW(popup, nullptr, L"GuiFramework::HtmlView", nullptr);
    ASSERT_TRUE(question);
    EXPECT_EQ(ToolOnScreen::WaitForPopup(popup, 10000), "") << "the exit question is not drawn";
    // "Yes"; a click after the question has gone reaches no window.
    ClickUntil([&] { PostClick(question, 179, popupRect.bottom - popupRect.top - 59); },
               [&] { return ::WaitForSingleObject(started.process.get(), 0) == WAIT_OBJECT_0; }, 10000);
    ASSERT_EQ(::WaitForSingleObject(started.process.get(), 60000), WAIT_OBJECT_0) << "the tool did not end";
    DWORD exitCode = 1;
    ::GetExitCodeProcess(started.process.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
}


// ---- the tool's own program, built to report to loopback servers ----

namespace configured {

constexpr ProductID kEdition = ProductID::PdfVexlo2019;

// Whether the area shows text: dark ink on the page's light ground (a window that is not drawn
// yet reads black).
bool ShowsText(const UiTest::GreyImage& image, const RECT& area) {
    int pixels = 0, light = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x, ++pixels)
            if (image.At(x, y) > 0xC0) ++light;
    return pixels > 0 && light * 2 > pixels && image.Darkest(area) < 0x90;
}

// The status line of the main page while the report is sent, as the kit draws it at this size:
// the page made in this process with that text, read back from the screen once it is drawn; an
// empty area when it is not drawn within the limit.
struct StatusLine {
    RECT area{};
    UiTest::GreyImage image;
};
StatusLine ExpectedSendingStatusLine() {
    GetViewHolder().SetInstance(::GetModuleHandleW(nullptr));
    GetViewHolder().Init();
    const auto frame = GetViewHolder().GetMainFrame();
    const HWND window = frame->GetHwnd();
    frame->SetStateText(App::kSendingReportText);
    StatusLine expected{{}, UiTest::GreyImage(window)};
    PumpUntil(
        [&] {
            const RECT area = UiTest::RectOf(window, "#state");
            expected.image = UiTest::GreyImage(window);
            if (!ShowsText(expected.image, area)) return false;
            expected.area = area;
            return true;
        },
        30000);
    ::DestroyWindow(window);
    UiTest::PumpFor(200);
    return expected;
}

// How many pixels of the area differ by more than a small tolerance between two images.
int DifferingPixels(const UiTest::GreyImage& a, const UiTest::GreyImage& b, const RECT& area) {
    int differing = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            if (std::abs(a.At(x, y) - b.At(x, y)) > 24) ++differing;
    return differing;
}

bool ProductInstalled(const wchar_t* productCode) {
    return ::MsiQueryProductStateW(productCode) == INSTALLSTATE_DEFAULT;
}

// The module of the edition that refuses its uninstall (1603), installed for the case and taken
// away afterwards whatever the tool left of it.
class RefusingModule {
public:
    RefusingModule() {
        Remove();
        installed = TestSupport::EditionFixture::RunMsiexec(L"/i \"" + std::wstring(kPackages) +
                                                            L"\\e24_m3_refuses.msi\" /qn") == 0;
    }
    ~RefusingModule() { Remove(); }
    RefusingModule(const RefusingModule&) = delete;
    RefusingModule& operator=(const RefusingModule&) = delete;
    bool installed = false;

private:
    // The forced removal takes the module's registration, not its file: both go here.
    static void Remove() {
        if (ProductInstalled(k_e24_m3_refuses_ProductCode))
            TestSupport::EditionFixture::RunMsiexec(L"/x " + std::wstring(k_e24_m3_refuses_ProductCode) +
                                                    L" /qn VEXLOALLOW=1");
        RemovalTool::DeleteProductUninstallEntry(k_e24_m3_refuses_ProductCode);
        wchar_t data[MAX_PATH] = {};
        ::GetEnvironmentVariableW(L"ProgramData", data, MAX_PATH);
        const std::wstring fixture = std::wstring(data) + L"\\Vexlo Fixture";
        TestSupport::RemoveTree(fixture + L"\\Removal Refusing");
        ::RemoveDirectoryW(fixture.c_str());  // when nothing else of the fixtures is left there
        TestSupport::EditionFixture(kEdition).Uninstall();
    }
    static constexpr const wchar_t* kPackages = REMOVAL_TEST_PACKAGES;
};

}  // namespace configured

// The program as a configured build ships it, its bug-tracking service on a loopback HTTPS server
// ("localhost", a test CA): choose, Find, Remove; the refusing module's uninstall fails, and the
// forced removal sends its log. Through the program's own imports, the SOAP call reaches the
// service and the log is uploaded, while the status line says that the log is being sent. With a
// CA that the machine does not trust, the server is refused, nothing is uploaded, and the
// removal goes on to its end.
class ConfiguredToolProgram : public ::testing::TestWithParam<bool> {};

TEST_P(ConfiguredToolProgram, SendsTheLogOnlyToAServerTheMachineTrusts) {
    const bool trusted = GetParam();
    using namespace configured;
    const StatusLine sending = ExpectedSendingStatusLine();
    ASSERT_GT(sending.area.right, sending.area.left) << "the status line of the page made here was not drawn";

    LoopbackServers servers(VEXLO_TEST_BUGTRACKER_PORT);
    ScopedConnectionSettings direct(ScopedConnectionSettings::Direct, "", "", "");
    // Before the program starts: Wine's chain engine reads the Root store once per process.
    std::unique_ptr<ScopedTrustedRoot> root;
    if (trusted) root = std::make_unique<ScopedTrustedRoot>(servers.CaFile());
    RefusingModule module;
    ASSERT_TRUE(module.installed);

    const std::wstring program = TestSupport::BesideThisProgram(L"VexloPdfRemoverConfigured.exe");
    // A %TEMP% of its own, inherited by the program: it deletes its folder there when it ends,
    // and other tests use the folder under the shared one.
    const TestSupport::ScratchFolder temp;
    TestSupport::StartedProgram started;
    {
        const TestSupport::ScopedEnvironmentVariable tmpVariable(L"TMP", temp.path().c_str()),
            tempVariable(L"TEMP", temp.path().c_str());
        started = TestSupport::StartProgram(L"\"" + program + L"\"");
    }
    ASSERT_TRUE(started.process);
    const TestSupport::EndsAtLast endAtLast(started.process.get());

    const HWND main = WaitForNewWindow(started.id, {});
    ASSERT_TRUE(main) << "no main window";
    const POINT findText = ToolOnScreen::kFindReferences;
    const POINT removeText = ToolOnScreen::kRemoveAll;
    auto usable = [main](POINT button) {
        return ToolOnScreen::ButtonAt(ToolOnScreen::ScreenImage(main), button) == ToolOnScreen::ButtonLook::Usable;
    };
    ASSERT_EQ(ToolOnScreen::WaitForMainPage(main, 60000), "") << "the window was not drawn";
    ASSERT_TRUE(WaitUntil([&] { return usable(findText); }, 10000)) << "FIND REFERENCES is not usable";

    // A popup of the tool: a new window that holds a page (the drop-down's list holds none).
    auto newPopup = [&started, main]() -> HWND {
        for (HWND window : TestSupport::VisibleWindowsOf(started.id))
            if (window != main && ::FindWindowExW(window, nullptr, L"GuiFramework::HtmlView", nullptr)) return window;
        return nullptr;
    };

    // "PDF Vexlo 2019" is the fourth edition of the drop-down.
    ASSERT_TRUE(ClickUntil(
        [main] {
            PostClick(main, 226, 160);
            PostKey(main, VK_ESCAPE);
            PostKey(main, VK_HOME);
            for (int i = 0; i < 3; ++i) PostKey(main, VK_DOWN);
            PostClick(main, 615, 540);
        },
        [&] { return usable(removeText); }, 30000))
        << "nothing was found";
    HWND popup = nullptr;
    ASSERT_TRUE(ClickUntil([main] { PostClick(main, 740, 540); }, [&] { return (popup = newPopup()) != nullptr; }, 60000))
        << "the refused uninstall was not asked about";

    // "Yes" forces the module out; sending the logs is ticked from the start.
    // "Yes" of a popup, at its place above the popup's bottom edge as laid out at the moment
    // (the buttons' row lies lower in the question about the refused module than in the exit
    // question).
    auto clickYes = [](HWND dialog, int aboveBottom) {
        RECT rect{};
        ::GetWindowRect(dialog, &rect);
        PostClick(::FindWindowExW(dialog, nullptr, L"GuiFramework::HtmlView", nullptr), 179,
                  rect.bottom - rect.top - aboveBottom);
    };
    ASSERT_EQ(ToolOnScreen::WaitForPopup(popup, 30000), "") << "the question about the refused module is not drawn";
    ASSERT_TRUE(ClickUntil([&] { clickYes(popup, 17); }, [&] { return !::IsWindowVisible(popup); }, 5000))
        << "the question did not take the answer";

    if (trusted) {
        // The service holds its answer while the status line is read.
        ASSERT_TRUE(WaitUntil([&] { return !servers.Record(L"soap.txt").empty(); }, 60000)) << "no SOAP call came";
        const int allowed = (sending.area.right - sending.area.left) * (sending.area.bottom - sending.area.top) / 50;
        int differing = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                differing = DifferingPixels(sending.image, UiTest::GreyImage(main), sending.area);
                return differing < allowed;
            },
            30000))
            << "the status line does not say that the log is being sent: " << differing << " pixels differ, "
            << allowed << " allowed";
        servers.Release();
    }
    ASSERT_TRUE(WaitUntil([&] { return usable(findText); }, 180000)) << "the removal did not end";

    const std::string soap = servers.Record(L"soap.txt");
    const std::string upload = servers.Record(L"upload.txt");
    if (trusted) {
        EXPECT_EQ(0u, soap.find("POST /held/service.asmx HTTP/1.0\n")) << soap;
        EXPECT_NE(std::string::npos, soap.find("<Description>Error during uninstall modules</Description>")) << soap;
        EXPECT_EQ(0u, upload.find("POST /held/AttachManager.ashx\nUser-Agent: Vexlo PDF Remover\nVia-TLS: yes\n"))
            << upload;
        EXPECT_NE(std::string::npos, upload.find("part bugId: 4711\n")) << upload;
        EXPECT_NE(std::string::npos, upload.find("part sendfile[] filename=")) << upload;
        // The report went through the DLLs that only it uses, each from the system folder: the
        // proxy settings (winhttp), the SOAP call (wininet), the server check (crypt32), and the
        // upload's TLS (secur32) and its form boundary (bcrypt's random).
        const ProgramImage::RunningProgram running(program, started.process.get(), started.id);
        ASSERT_TRUE(running.file().valid()) << "not a 32-bit PE file";
        running.ExpectCalledFromTheSystemFolder(
            {"winhttp.dll", "wininet.dll", "crypt32.dll", "secur32.dll", "bcrypt.dll"});
    } else {
        EXPECT_EQ("", soap);
        EXPECT_EQ("", upload);
    }
    // The removal went on past the report: the module is gone.
    EXPECT_FALSE(ProductInstalled(k_e24_m3_refuses_ProductCode));

    ASSERT_TRUE(ClickUntil([main] { PostClick(main, 864, 18); }, [&] { return (popup = newPopup()) != nullptr; }, 15000))
        << "no exit question";
    EXPECT_EQ(ToolOnScreen::WaitForPopup(popup, 10000), "") << "the exit question is not drawn";
    ClickUntil([&] { clickYes(popup, 59); },
               [&] { return ::WaitForSingleObject(started.process.get(), 0) == WAIT_OBJECT_0; }, 10000);
    ASSERT_EQ(::WaitForSingleObject(started.process.get(), 60000), WAIT_OBJECT_0) << "the tool did not end";
    root.reset();
    EXPECT_FALSE(ScopedTrustedRoot::Holds(servers.CaFile()));  // the prefix as it was
}

INSTANTIATE_TEST_SUITE_P(TrustedOrUnknownCa, ConfiguredToolProgram, ::testing::Bool());

}  // namespace
