// Module states: the guard, string lookup, the application object, the
// message box caption, the OLE lock count and the entry steps.
#include "platform/framework/WinApp.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Checks that module-level lookups follow the state current on the calling thread: strings, the
// application object, the message box caption, the lock count and the DLL entry steps.
// AFX_MANAGE_STATE makes a state current until its enclosing block ends, so the nested blocks in
// these tests decide which state an Afx call sees. Message boxes go to a presenter hook that
// appends text, caption and type to one shared list, which the caption test reads back once its
// boxes are done.
struct Presented {
    std::string text, caption;
    UINT type;
};
std::vector<Presented> presented;
int Record(const char* text, const char* caption, UINT type)
{
    presented.push_back({text, caption, type});
    return IDOK;
}

class RecordingPresenter {
public:
    // The shared list is emptied before the hook goes in, so indexes start at 0 for this test. The
    // replaced presenter is kept for the destructor to put back.
    RecordingPresenter()
    {
        presented.clear();
        previous = NdxSetMessagePresenter(&Record);
    }
    ~RecordingPresenter() { NdxSetMessagePresenter(previous); }

private:
    NdxMessagePresenter previous;
};

TEST(ModuleState, GuardMakesAStateCurrentForItsScopeAndNests)
{
    CModuleState a("a"), b("b");
    CModuleState* outside = AfxGetModuleState();
    EXPECT_FALSE(AfxHasCurrentModuleState());
    {
        AFX_MANAGE_STATE(&a);
        EXPECT_EQ(AfxGetModuleState(), &a);
        {
            AFX_MANAGE_STATE(&b);
            EXPECT_EQ(AfxGetModuleState(), &b);
            CModuleStateGuard none(nullptr); // keeps the current one
            EXPECT_EQ(AfxGetModuleState(), &b);
        }
        EXPECT_EQ(AfxGetModuleState(), &a);
        CModuleState* seenOnOtherThread = nullptr;
        // The new thread has no guard of its own although this one does. The join comes before the
        // comparison, so the captured variable has been written by then.
        std::thread([&] { seenOnOtherThread = AfxGetModuleState(); }).join();
        EXPECT_EQ(seenOnOtherThread, outside) << "the current state is per thread";
    }
    EXPECT_EQ(AfxGetModuleState(), outside);
    EXPECT_NE(outside, AfxGetStaticModuleState()) << "unguarded code sees the default state, not a module's";
}

TEST(ModuleState, StringsComeFromTheCurrentStateOnly)
{
    CModuleState mod("mod");
    const StringResource table[] = {{1, "Nodrix DXi2"}, {3, "Settings"}};
    ASSERT_TRUE(mod.AddStrings(table, 2));
    std::string s;
    EXPECT_FALSE(AfxLoadString(1, s)) << "not current: not found";
    AFX_MANAGE_STATE(&mod);
    ASSERT_TRUE(AfxLoadString(1, s));
    EXPECT_EQ(s, "Nodrix DXi2");
    EXPECT_FALSE(AfxLoadString(2, s));
    EXPECT_EQ(s, "Nodrix DXi2") << "a miss leaves the output alone";

    // Six bytes hold five characters and the terminator, so "Settings" is cut to "Setti". The
    // return value counts the copied characters without the terminator.
    char buf[6] = "xxxxx";
    EXPECT_EQ(AfxLoadString(3, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "Setti");
    // A miss empties the character buffer, unlike the std::string overload, which keeps its old
    // content.
    EXPECT_EQ(AfxLoadString(2, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(AfxLoadString(3, nullptr, 10), 0);
    mod.AddString(3, "Replaced");
    EXPECT_TRUE(AfxLoadString(3, s));
    EXPECT_EQ(s, "Replaced");
}

TEST(ModuleState, MessageBoxCaptionIsTheApplicationTitle)
{
    RecordingPresenter recorder;
    CModuleState mod("PqDxi2Nodrix");
    // This guard must come before the CWinApp objects, because an application attaches to the
    // state that is current while it is constructed.
    AFX_MANAGE_STATE(&mod);
    {
        CWinApp named("Named");
        EXPECT_EQ(AfxGetApp(), &named);
        EXPECT_EQ(AfxMessageBox("Looped!", MB_OK | MB_ICONEXCLAMATION), IDOK);
    }
    EXPECT_EQ(AfxGetApp(), nullptr) << "the application unregisters when destroyed";
    {
        CWinApp unnamed;
        EXPECT_EQ(unnamed.m_pszAppName, nullptr);
        // With no title string registered yet, this box falls back to the module's name; the
        // second call, after AddString, takes the string instead.
        AfxMessageBox("Looped!");
        mod.AddString(AFX_IDS_APP_TITLE, "Title from strings");
        AfxMessageBox("Looped!");
        EXPECT_TRUE(unnamed.InitInstance());
        EXPECT_EQ(unnamed.ExitInstance(), 0);
    }
    ASSERT_EQ(presented.size(), 3u);
    EXPECT_EQ(presented[0].caption, "Named");
    EXPECT_EQ(presented[0].text, "Looped!");
    EXPECT_EQ(presented[0].type, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(presented[1].caption, "PqDxi2Nodrix") << "no name: the module's name";
    EXPECT_EQ(presented[2].caption, "Title from strings");
}

TEST(ModuleState, LockCountBelongsToTheCurrentStateAndNeverGoesNegative)
{
    CModuleState a, b;
    {
        AFX_MANAGE_STATE(&a);
        AfxOleLockApp();
        AfxOleLockApp();
        EXPECT_FALSE(AfxOleCanExitApp());
    }
    {
        AFX_MANAGE_STATE(&b);
        EXPECT_TRUE(AfxOleCanExitApp());
        AfxOleUnlockApp(); // refused at 0
        EXPECT_EQ(b.LockCount(), 0);
    }
    EXPECT_EQ(a.LockCount(), 2);
    AFX_MANAGE_STATE(&a);
    AfxOleUnlockApp();
    AfxOleUnlockApp();
    EXPECT_TRUE(AfxOleCanExitApp());
}

// The result member lets the test pick the outcome of InitInstance, and the counters show that
// each entry step reached the application exactly once.
class CountingApp : public CWinApp {
public:
    int inits = 0, exits = 0;
    BOOL result = TRUE;
    BOOL InitInstance() override
    {
        ++inits;
        return result;
    }
    int ExitInstance() override
    {
        ++exits;
        return 0;
    }
};

TEST(ModuleState, EntryStepsUseTheModulesOwnState)
{
    CountingApp app; // constructed with nothing current: belongs to this module's own state
    EXPECT_EQ(app.ModuleState(), AfxGetStaticModuleState());
    EXPECT_EQ(AfxGetApp(), nullptr) << "unguarded, the module's app is not visible";

    // The raw attach leaves the module's state current after it returns, and the later steps rely
    // on that. Detach runs in the reverse order: AfxDllEntry(0) calls ExitInstance even after the
    // failed start, then the raw step drops the state.
    ASSERT_TRUE(AfxRawDllEntry(1));
    EXPECT_EQ(AfxGetModuleState(), AfxGetStaticModuleState());
    EXPECT_EQ(AfxGetApp(), &app);
    app.result = FALSE;
    EXPECT_FALSE(AfxDllEntry(1)) << "a failing InitInstance is reported";
    EXPECT_TRUE(AfxDllEntry(0));
    EXPECT_TRUE(AfxRawDllEntry(0));
    EXPECT_FALSE(AfxHasCurrentModuleState());
    EXPECT_EQ(app.inits, 1);
    EXPECT_EQ(app.exits, 1);
}

} // namespace
