// COM activation for in-process servers. The runtime's own classes (the
// table the runtime installs when it is loaded) are served first; any other
// class is found under
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, whose default value names
// the server module. Each module is opened once (one dlopen per file) and
// stays loaded until CoFreeUnusedLibraries finds its DllCanUnloadNow
// answering S_OK.
//
// Only an absolute path is loaded: a relative one would depend on the
// current folder (and dlopen would search the library path for a bare name),
// so what the registry names could change with the caller's surroundings.
// Load failures are told to the runtime presenter once per path, with the
// loader's own text, because the HRESULT alone cannot say which dependency
// is missing.
#include "platform/com/Activation.h"

#include "platform/com/ComPtr.h"
#include "platform/com/TaskMem.h"
#include "platform/win32/MessagePresenter.h"
#include "platform/win32/Registry.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

typedef HRESULT (*DllGetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT (*DllCanUnloadNowFn)();

thread_local LONG threadInitCount = 0;
std::atomic<LONG> initialisedThreads{0};

bool IsInprocContext(DWORD context)
{
    return (context & CLSCTX_INPROC) != 0;
}

// Constant-initialised, so it is in place before any static constructor runs.
std::atomic<NdxRuntimeClassCreator> runtimeClassCreator{nullptr};

HRESULT CreateRuntimeInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv)
{
    const NdxRuntimeClassCreator creator = runtimeClassCreator.load(std::memory_order_acquire);
    if (creator == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    return creator(clsid, outer, iid, ppv);
}

struct CServerModule {
    std::string path;
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr; // absent: never unloaded
    int busy = 0;                             // calls into DllGetClassObject under way
};

class CServerTable {
public:
    static CServerTable& Instance()
    {
        // Never destroyed: modules stay loaded at exit, and their own static
        // destructors may still call into activation.
        static CServerTable* table = new CServerTable();
        return *table;
    }

    HRESULT GetClassObject(const std::string& path, REFCLSID clsid, REFIID iid, void** ppv)
    {
        CServerModule* module = nullptr;
        HRESULT hr = Acquire(path, module);
        if (FAILED(hr)) return hr;
        hr = module->getClassObject(clsid, iid, ppv);
        std::lock_guard<std::mutex> guard(mutex);
        --module->busy;
        return hr;
    }

    void FreeUnused()
    {
        std::vector<void*> closing;
        {
            // The answer and the removal happen under one lock: no activation
            // can reach a module between its S_OK and its dlclose.
            std::lock_guard<std::mutex> guard(mutex);
            for (auto it = modules.begin(); it != modules.end();) {
                CServerModule& m = **it;
                if (m.busy == 0 && m.canUnloadNow != nullptr && m.canUnloadNow() == S_OK) {
                    closing.push_back(m.handle);
                    it = modules.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (void* h : closing) ::dlclose(h);
    }

private:
    CServerModule* Find(const std::string& path, void* handle)
    {
        for (auto& m : modules)
            if (m->path == path || (handle != nullptr && m->handle == handle)) return m.get();
        return nullptr;
    }

    // Finds or loads the module and marks it busy.
    HRESULT Acquire(const std::string& path, CServerModule*& out)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (CServerModule* m = Find(path, nullptr)) {
                ++m->busy;
                out = m;
                return S_OK;
            }
        }
        // dlopen runs the module's constructors, which may call back into the
        // runtime, so the table lock is not held across it.
        ::dlerror();
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            struct stat st {};
            const bool missing = ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
            Report(path, why ? why : "the loader gave no reason");
            return missing ? CO_E_DLLNOTFOUND : CO_E_ERRORINDLL;
        }
        auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
        auto canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
        if (getClassObject == nullptr) {
            ::dlclose(handle);
            Report(path, "the module exports no DllGetClassObject");
            return CO_E_ERRORINDLL;
        }
        std::lock_guard<std::mutex> guard(mutex);
        reported.erase(path);
        // Another thread may have loaded it meanwhile (under this path or,
        // through a link, under another): keep one entry, drop the extra
        // reference our dlopen took.
        if (CServerModule* m = Find(path, handle)) {
            ++m->busy;
            out = m;
            ::dlclose(handle);
            return S_OK;
        }
        auto m = std::make_unique<CServerModule>();
        m->path = path;
        m->handle = handle;
        m->getClassObject = getClassObject;
        m->canUnloadNow = canUnloadNow;
        m->busy = 1;
        out = m.get();
        modules.push_back(std::move(m));
        return S_OK;
    }

    void Report(const std::string& path, const std::string& why)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (!reported.insert(path).second) return;
        }
        const std::string text = "The COM server " + path + " cannot be loaded: " + why;
        NdxPresentMessage(text.c_str(), "Nodrix runtime", MB_OK | MB_ICONEXCLAMATION);
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<CServerModule>> modules;
    std::set<std::string> reported;
};

// The registered server path of clsid.
HRESULT ServerPath(REFCLSID clsid, std::string& path)
{
    WCHAR wide[39];
    if (StringFromGUID2(clsid, wide, 39) != 39) return E_UNEXPECTED;
    std::string key = "CLSID\\";
    for (int i = 0; i < 38; ++i) key += static_cast<char>(wide[i]);
    key += "\\InprocServer32";

    HKEY server = nullptr;
    LONG r = RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &server);
    if (r == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
    if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<uint32_t>(r));
    DWORD type = 0;
    std::vector<BYTE> data(260);
    DWORD size;
    do {
        // Another process may lengthen the value between two calls.
        size = static_cast<DWORD>(data.size());
        r = RegQueryValueExA(server, nullptr, nullptr, &type, data.data(), &size);
        data.resize(size);
    } while (r == ERROR_MORE_DATA);
    RegCloseKey(server);
    if (r == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
    if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<uint32_t>(r));
    // Only a plain string: an expandable one would let the environment
    // decide which file is loaded.
    if (type != REG_SZ) return REGDB_E_INVALIDVALUE;
    while (!data.empty() && data.back() == 0) data.pop_back();
    path.assign(data.begin(), data.end());
    if (path.find('\0') != std::string::npos) return REGDB_E_INVALIDVALUE;
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    if (path[0] != '/') return CO_E_BAD_PATH;
    return S_OK;
}

HRESULT GetRegisteredClassObject(REFCLSID clsid, REFIID iid, void** ppv)
{
    std::string path;
    HRESULT hr;
    try {
        hr = ServerPath(clsid, path);
        if (FAILED(hr)) return hr;
        return CServerTable::Instance().GetClassObject(path, clsid, iid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Serves a runtime class through CoGetClassObject.
class CRuntimeClassFactory final : public IClassFactory {
public:
    explicit CRuntimeClassFactory(REFCLSID clsid) : clsid(clsid) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override
    {
        return static_cast<ULONG>(refs.fetch_add(1, std::memory_order_acq_rel) + 1);
    }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG n = refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        return CreateRuntimeInstance(clsid, outer, riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; } // the runtime is never unloaded

private:
    CLSID clsid;
    std::atomic<LONG> refs{0};
};

// Whether clsid is one of the runtime's classes: the table answers by
// creating one, which is dropped again at once.
bool IsRuntimeClass(REFCLSID clsid)
{
    IUnknown* probe = nullptr;
    const HRESULT hr = CreateRuntimeInstance(clsid, nullptr, IID_IUnknown, reinterpret_cast<void**>(&probe));
    if (SUCCEEDED(hr) && probe != nullptr) probe->Release();
    return hr != CLASS_E_CLASSNOTAVAILABLE;
}

} // namespace

NDX_EXPORT void NdxSetRuntimeClassCreator(NdxRuntimeClassCreator creator)
{
    runtimeClassCreator.store(creator, std::memory_order_release);
}

NDX_EXPORT HRESULT CoInitialize(void*)
{
    if (threadInitCount++ > 0) return S_FALSE;
    initialisedThreads.fetch_add(1, std::memory_order_acq_rel);
    return S_OK;
}

NDX_EXPORT void CoUninitialize(void)
{
    // An unbalanced call is ignored rather than driving the count negative.
    if (threadInitCount == 0) return;
    if (--threadInitCount > 0) return;
    if (initialisedThreads.fetch_sub(1, std::memory_order_acq_rel) == 1) CoFreeUnusedLibraries();
}

// Neither call requires CoInitialize on the calling thread: hosts that
// forget it are served all the same.
NDX_EXPORT HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (context == 0) return E_INVALIDARG;
    if (!IsInprocContext(context)) return REGDB_E_CLASSNOTREG;
    if (IsRuntimeClass(clsid)) {
        auto* factory = NdxNew<CRuntimeClassFactory>(clsid);
        if (factory == nullptr) return E_OUTOFMEMORY;
        factory->AddRef();
        const HRESULT hr = factory->QueryInterface(iid, ppv);
        factory->Release();
        return hr;
    }
    return GetRegisteredClassObject(clsid, iid, ppv);
}

NDX_EXPORT HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (context == 0) return E_INVALIDARG;
    if (!IsInprocContext(context)) return REGDB_E_CLASSNOTREG;
    HRESULT hr = CreateRuntimeInstance(clsid, outer, iid, ppv);
    if (hr != CLASS_E_CLASSNOTAVAILABLE) return hr;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    hr = GetRegisteredClassObject(clsid, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr)) return hr;
    if (!factory) return E_UNEXPECTED;
    return factory->CreateInstance(outer, iid, ppv);
}

NDX_EXPORT void CoFreeUnusedLibraries(void)
{
    CServerTable::Instance().FreeUnused();
}
