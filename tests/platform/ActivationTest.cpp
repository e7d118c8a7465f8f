// COM activation through the registry and the fake server module, module
// loading and unloading, and module file names.
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/win32/Module.h"
#include "platform/win32/Registry.h"
#include "tests/platform/fakeserver/FakeServer.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TempRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These tests write a server path into a temporary registry, ask for an object or class factory,
// and check both the returned HRESULT and whether the module file is mapped in the process. Most
// of them share one fixture, whose static helpers do the writing and the creating. Mapped modules
// are state of the whole process, so objects must be released before a sweep with
// CoFreeUnusedLibraries can unmap their server, and the fixture sweeps once more after each test.
// The last two tests need no registry: they go from an address to a module handle and from there
// to a file name.
const std::string kServer = NDX_FAKESERVER_PATH;
const std::string kNoEntry = NDX_FAKENOENTRY_PATH;
// Must name the same class as CLSID_FakeServer, because Register writes below this key while
// Create asks by the constant.
const std::string kServerKey = "CLSID\\{5D1C7E2A-93B4-4C61-8F0E-2B7A6C9D4E13}\\InprocServer32";

// Whether the file is mapped in this process; asking adds no reference.
bool IsLoaded(const std::string& path)
{
    // RTLD_NOLOAD returns a handle only if the file is mapped already, so the question itself
    // cannot load it.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    // A successful dlopen counts a reference even with RTLD_NOLOAD. Without this close the module
    // would stay mapped and the later unload checks would fail.
    dlclose(h);
    return true;
}

// Compares device and inode instead of text, so a symbolic link or another spelling of the path
// still matches. If either file cannot be examined the answer is false.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat x {
    }, y{};
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Gives an empty string both on failure (0) and on truncation, which shows as a result equal to
// the buffer size. The longest path it can return therefore has 4095 characters.
std::string FileName(HMODULE module)
{
    char buf[4096];
    const DWORD n = GetModuleFileNameA(module, buf, sizeof buf);
    return n == 0 || n == sizeof buf ? std::string() : std::string(buf, n);
}

// The registry member has to stay declared before dir, whose initialiser calls Folder() on it.
class ActivationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(registry.Ready()); }
    // Runs after the test body's own ComPtrs are gone, so a server they kept alive can be unloaded
    // here and the next test starts with it unmapped.
    void TearDown() override { CoFreeUnusedLibraries(); }

    // Writes the key's default value, replacing what an earlier call stored. The type is a
    // parameter so that a test can store a valid path under an unsuitable type. A failed ASSERT
    // returns from this helper only; the calling test goes on.
    static void Register(const std::string& path, DWORD type = REG_SZ)
    {
        HKEY k = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_CLASSES_ROOT, kServerKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
        // A null value name means the default value. The byte count includes the terminating zero,
        // as registry strings require.
        ASSERT_EQ(RegSetValueExA(k, nullptr, 0, type, reinterpret_cast<const BYTE*>(path.c_str()),
                                 static_cast<DWORD>(path.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // Static, like Register, so that thread lambdas that capture nothing can call it.
    static HRESULT Create(ComPtr<IFakeObject>& out)
    {
        return CoCreateInstance(CLSID_FakeServer, nullptr, CLSCTX_INPROC_SERVER, IID_IFakeObject, out.PutVoid());
    }
    size_t MessageCount() const { return recorder.Count(); }

    testsupport::CTempRegistry registry;
    testsupport::CMessageRecorder recorder;
    const std::string& dir = registry.Folder();
};

TEST_F(ActivationTest, CreatesARegisteredClassAndUnloadsItWhenUnused)
{
    Register(kServer);
    // If the module were mapped already, finding it mapped after Create would prove nothing.
    ASSERT_FALSE(IsLoaded(kServer));
    ComPtr<IFakeObject> object;
    ASSERT_EQ(Create(object), S_OK);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->Answer(), 42);
    EXPECT_TRUE(IsLoaded(kServer));

    // A second object comes from the same loaded module.
    ComPtr<IFakeObject> second;
    ASSERT_EQ(Create(second), S_OK);
    void* h = dlopen(kServer.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    auto live = reinterpret_cast<FakeServerLiveObjectsFn>(dlsym(h, "FakeServerLiveObjects"));
    // The function pointer stays callable after this close because the runtime's own load keeps
    // the module mapped while the two objects live.
    dlclose(h);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live(), 2);

    // Objects alive: DllCanUnloadNow says S_FALSE and the module stays.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(kServer));
    // Both objects have to go before the sweep; one left alive would keep the module in place.
    object.Reset();
    second.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(kServer));

    // And it loads again on demand.
    ASSERT_EQ(Create(object), S_OK);
    object.Reset();
}

// Shows that a server lock alone holds the module: at the first sweep there is no object and no
// factory pointer left.
TEST_F(ActivationTest, AServerLockKeepsTheModuleLoaded)
{
    Register(kServer);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_FakeServer, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
              S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(kServer));

    // The unlock goes through a factory pointer obtained afresh, so the lock count must belong to
    // the server and not to the pointer that took the lock.
    ASSERT_EQ(CoGetClassObject(CLSID_FakeServer, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
              S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(kServer));
}

TEST_F(ActivationTest, RegistrationFaultsGiveClearErrors)
{
    ComPtr<IFakeObject> object;
    EXPECT_EQ(Create(object), REGDB_E_CLASSNOTREG); // nothing registered

    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, kServerKey.c_str(), &k), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(Create(object), REGDB_E_CLASSNOTREG); // a key without a server path

    // Failures are told once per path in a process: copy the module so that
    // its path is new to every run of this test.
    const std::string noEntry = dir + "/noentry.so";
    // The single quotes keep a path with spaces in one piece for the shell; cp reports success as
    // 0.
    ASSERT_EQ(std::system(("cp '" + kNoEntry + "' '" + noEntry + "'").c_str()), 0);
    // The cases run in order on one key, each replacing the last path. The REG_EXPAND_SZ case uses
    // the good server path, so only the value type can cause its error. The noentry copy can be
    // loaded but lacks the entry point, and registry.reg exists but is no module, so both differ
    // from the missing file.
    struct Case {
        std::string path;
        DWORD type;
        HRESULT hr;
    } cases[] = {
        {"", REG_SZ, REGDB_E_CLASSNOTREG},
        {kServer, REG_EXPAND_SZ, REGDB_E_INVALIDVALUE},
        {dir + "/missing.so", REG_SZ, CO_E_DLLNOTFOUND},
        {noEntry, REG_SZ, CO_E_ERRORINDLL},
        {dir + "/registry.reg", REG_SZ, CO_E_ERRORINDLL}, // not a shared object
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Register(c.path, c.type);
        EXPECT_EQ(Create(object), c.hr);
        EXPECT_FALSE(object);
    }
    // The loader's failures are told once per path, with its reason.
    EXPECT_EQ(Create(object), CO_E_ERRORINDLL);
    {
        const std::vector<std::string> messages = recorder.Texts();
        // Three loader failures, three messages: the missing file, the module without its entry
        // point and the file that is no module. The registry faults before them add none, and
        // neither does the repeated Create just above.
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_NE(messages[0].find("missing.so"), std::string::npos);
        EXPECT_NE(messages[1].find("DllGetClassObject"), std::string::npos);
    }
    CoFreeUnusedLibraries();
    // The copy had to be loaded to find out that its entry point is missing, and it must not stay
    // mapped after that failure.
    EXPECT_FALSE(IsLoaded(noEntry));

    // A broken registry file is an error, not "not registered".
    std::FILE* f = std::fopen((dir + "/registry.reg").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("garbage\n", f);
    std::fclose(f);
    // The same file was read successfully a moment ago, so this answer also shows that a changed
    // registry file is noticed within the process.
    EXPECT_EQ(Create(object), HRESULT_FROM_WIN32(ERROR_BADDB));
}

TEST_F(ActivationTest, RelativeServerPathIsRefused)
{
    // Even with the file right there in the current folder.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Splits at the last slash: "/a/b/fake.so" gives the folder "/a/b" and the base "fake.so".
    const std::string folder = kServer.substr(0, kServer.rfind('/'));
    const std::string base = kServer.substr(kServer.rfind('/') + 1);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    ComPtr<IFakeObject> object;
    // A bare name would send dlopen along the library search path, while "./" is resolved against
    // the current folder. Both depend on the surroundings, and both are refused.
    for (const std::string& p : {base, "./" + base}) {
        Register(p);
        EXPECT_EQ(Create(object), CO_E_BAD_PATH) << p;
    }
    // The current folder belongs to the whole process, so it is put back for later tests. The loop
    // above uses EXPECT, which does not leave the test early.
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_FALSE(IsLoaded(kServer));
}

TEST_F(ActivationTest, ArgumentsAndContexts)
{
    Register(kServer);
    // A non-null start value, never dereferenced, so that the null check below proves the failed
    // call cleared the output.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_FakeServer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(CoCreateInstance(CLSID_FakeServer, nullptr, 0, IID_IUnknown, &p), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
    // The class has only an in-process entry, so asking for a local server alone finds nothing.
    EXPECT_EQ(CoCreateInstance(CLSID_FakeServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    // The server's own answers pass through.
    EXPECT_EQ(CoCreateInstance(CLSID_FakeServer, nullptr, CLSCTX_ALL, IID_IClassFactory, &p), E_NOINTERFACE);
    ComPtr<IUnknown> outer;
    ASSERT_EQ(CoCreateInstance(CLSID_FakeServer, nullptr, CLSCTX_ALL, IID_IUnknown, outer.PutVoid()), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_FakeServer, outer.Get(), CLSCTX_ALL, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    // A class the registered module does not serve.
    constexpr CLSID kOther = MakeGuid("{5D1C7E2A-93B4-4C61-8F0E-2B7A6C9D4E14}");
    // The second class differs from the fake server's in its last digit only, and its key points
    // to the same module.
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{5D1C7E2A-93B4-4C61-8F0E-2B7A6C9D4E14}\\InprocServer32", &k),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(kServer.c_str()),
                             static_cast<DWORD>(kServer.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(k);
    // The module is found and loaded but declines the class, so the error differs from that of an
    // unregistered class.
    EXPECT_EQ(CoCreateInstance(kOther, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(ActivationTest, InitialisationCountsPerThreadAndIsNotRequired)
{
    Register(kServer);
    // This thread's count goes to 1 and then 2, and S_FALSE marks the repeat. The two
    // CoUninitialize calls after the join take it back to 1 and then 0.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    std::thread([] {
        // Another thread starts its own count, and an uninitialised thread
        // can create objects all the same.
        ComPtr<IFakeObject> object;
        EXPECT_EQ(Create(object), S_OK);
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    }).join();
    CoUninitialize();
    EXPECT_TRUE(IsLoaded(kServer)); // still initialised once on this thread
    CoUninitialize();
    // The last thread to uninitialise frees the unused modules.
    EXPECT_FALSE(IsLoaded(kServer));
    CoUninitialize(); // unbalanced: ignored
    // S_OK rather than S_FALSE: the surplus call left the count at 0, and a new first
    // initialisation works as usual.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}

// Loading, creating and unloading race each other on four threads. A last
// Release is kept apart from unloading: the thread that drops the module's
// last count is still returning through the module's code, and a module
// unloaded under it faults on every platform (the system's unload delay is
// there for that); what is tested is the server table under concurrent
// activation and unloading.
TEST_F(ActivationTest, ConcurrentActivationAndUnloading)
{
    Register(kServer);
    std::shared_mutex releasing;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&releasing] {
            for (int i = 0; i < 50; ++i) {
                ComPtr<IFakeObject> object;
                ASSERT_EQ(Create(object), S_OK);
                EXPECT_EQ(object->Answer(), 42);
                {
                    std::shared_lock<std::shared_mutex> lock(releasing);
                    object.Reset();
                }
                std::unique_lock<std::shared_mutex> lock(releasing);
                CoFreeUnusedLibraries();
            }
        });
    for (auto& th : threads) th.join();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(kServer));
}

TEST(ModuleFileName, NamesTheLoadedFiles)
{
    // The runtime itself, by its base address and by any address inside it.
    HMODULE runtime = NdxModuleFromAddress(reinterpret_cast<const void*>(&CoCreateInstance));
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(NdxModuleFromAddress(reinterpret_cast<const void*>(&RegCloseKey)), runtime);
    const std::string path = FileName(runtime);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    EXPECT_TRUE(SameFile(path, NDX_RUNTIME_PATH)) << path;
    // An address from the middle of the module is passed where a handle belongs and must still
    // lead to the same file.
    EXPECT_EQ(FileName(reinterpret_cast<HMODULE>(reinterpret_cast<uintptr_t>(&CoCreateInstance))), path);

    // Null and this program's own handle name the program.
    char exe[4096];
    // readlink adds no terminating zero, so the strings below are built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(FileName(nullptr), std::string(exe, static_cast<size_t>(n)));
    EXPECT_EQ(FileName(NdxThisModule()), std::string(exe, static_cast<size_t>(n)));

    // A module finds itself from inside, and a dlopen handle works too.
    void* h = dlopen(NDX_FAKESERVER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr);
    auto self = reinterpret_cast<FakeServerModuleFn>(dlsym(h, "FakeServerModule"));
    ASSERT_NE(self, nullptr);
    // Files are compared by identity because the loader may report the path in another spelling
    // than the build's constant. The next line passes the dlopen handle itself, a different kind
    // of value from a base address.
    EXPECT_TRUE(SameFile(FileName(static_cast<HMODULE>(self())), NDX_FAKESERVER_PATH));
    EXPECT_TRUE(SameFile(FileName(static_cast<HMODULE>(h)), NDX_FAKESERVER_PATH));
    dlclose(h);

    // Addresses outside every module.
    int onStack = 0;
    std::vector<int> onHeap(1000);
    // Cleared first, so that the error read below must come from the failing call.
    SetLastError(0);
    char buf[64];
    EXPECT_EQ(NdxModuleFromAddress(&onStack), nullptr);
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&onStack), buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(onHeap.data()), buf, sizeof buf), 0u);
}

TEST(ModuleFileName, TruncatesTerminatesAndSaysSo)
{
    HMODULE runtime = NdxModuleFromAddress(reinterpret_cast<const void*>(&CoCreateInstance));
    const std::string path = FileName(runtime);
    // Guarantees that the sizes 4 and 1 used below really are too small.
    ASSERT_GT(path.size(), 4u);
    const DWORD len = static_cast<DWORD>(path.size());
    // The 8 spare bytes keep buf[size] inside the vector for each size tried, and the X fill makes
    // a stray write visible.
    std::vector<char> buf(path.size() + 8, 'X');

    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(runtime, buf.data(), len + 1), len); // exactly enough
    EXPECT_EQ(std::string(buf.data()), path);
    EXPECT_EQ(GetLastError(), 0u);

    // Each size is too small, the first by just the terminator. The call returns the size itself
    // and stores size - 1 characters and a zero: for "/lib/x.so" and size 4 the buffer holds
    // "/li". Size 1 leaves an empty string.
    for (DWORD size : {len, DWORD{4}, DWORD{1}}) {
        std::fill(buf.begin(), buf.end(), 'X');
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameA(runtime, buf.data(), size), size);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(std::string(buf.data()), path.substr(0, size - 1));
        EXPECT_EQ(buf[size], 'X'); // nothing written past the buffer
    }
    SetLastError(0);
    // With no room even for a terminator the result is 0, which only the error code tells apart
    // from other failures.
    EXPECT_EQ(GetModuleFileNameA(runtime, buf.data(), 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

} // namespace
