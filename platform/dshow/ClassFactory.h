// The module's class table (CFactoryTemplate rows), the class factory that
// creates objects from a row, and the DllGetClassObject / DllCanUnloadNow /
// entry logic over such a table, for the module to export.
//
//   const CFactoryTemplate g_Templates[] = {
//       {u"My Filter", &CLSID_MyFilter, CMyFilter::CreateInstance, nullptr, &sudMyFilter},
//   };
//   NDX_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, void** ppv)
//   { return DllGetClassObjectFromTable(g_Templates, 1, c, i, ppv); }
//   NDX_EXPORT HRESULT DllCanUnloadNow() { return DllCanUnloadNowFromCounts(); }
#pragma once

#include "platform/com/UnknownImpl.h"
#include "platform/dshow/BaseObject.h"
#include "platform/dshow/Setup.h"

// Creates an object for the table: returns its CUnknown part (whose
// non-delegating IUnknown the factory hands out), or null when memory is
// short. May set *phr to a failure, in which case a returned object is
// deleted again.
typedef CUnknown* (*LPFNNewCOMObject)(IUnknown* outer, HRESULT* phr);
// Called with TRUE at process attach and FALSE at detach.
typedef void (*LPFNInitRoutine)(BOOL loading, const CLSID* clsid);

struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    bool IsClassID(REFCLSID clsid) const { return m_ClsID != nullptr && *m_ClsID == clsid; }
    CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) const
    {
        return m_lpfnNew != nullptr ? m_lpfnNew(outer, phr) : nullptr;
    }
};

// IUnknown and IClassFactory only. Made with no reference (the caller takes
// the first); the Release that reaches 0 deletes the factory, and a Release
// at 0 is refused and reported, like CUnknown's.
class CClassFactory final : public CUnknownImpl<CClassFactory, InterfaceEntry<IClassFactory, IID_IClassFactory>>,
                            public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate* row);

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    // Raises or lowers the module's server lock count (never below 0).
    STDMETHODIMP LockServer(BOOL lock) override;

    // The module's server lock count.
    static LONG ServerLocks();

private:
    friend CUnknownImpl;
    ~CClassFactory() override = default;
    static void OnReleaseRefused() { ReportReleaseUnderflow(); }

    const CFactoryTemplate* row;
};

// E_NOINTERFACE unless riid is IUnknown or IClassFactory;
// CLASS_E_CLASSNOTAVAILABLE for a class not in the table; E_OUTOFMEMORY
// (with *ppv null) when the factory cannot be made.
HRESULT DllGetClassObjectFromTable(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid,
                                   void** ppv);

// S_FALSE while a server lock is held or an object built on CBaseObject
// lives in this module, else S_OK.
HRESULT DllCanUnloadNowFromCounts();

// The base layer's part of the module entry: at process attach (1) it keeps
// the module handle and calls each row's initialisation with TRUE; at process
// detach (0) with FALSE. Thread notifications (2, 3) do nothing.
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;
BOOL DShowModuleEntry(void* module, DWORD reason, const CFactoryTemplate* templates, int count);
// The handle stored at process attach (null before).
void* DShowModuleHandle();
