// CCmdTarget: map lookups and the framework's reference count.
#include "platform/framework/CmdTarget.h"

// Messages and interfaces are looked up the same way: begin at the table the virtual getter
// returns, scan to its null entry, then follow baseMap. The root tables defined here are empty and
// have no base, which ends the walk. The External methods go to the outer unknown if one is set
// and otherwise use the Internal ones, which work on m_dwRef and the interface maps.
CCmdTarget::CCmdTarget() : m_pModuleState(AfxGetModuleState()) {}

CCmdTarget::~CCmdTarget() = default;

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = {{0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const
{
    return GetThisMessageMap();
}

const AFX_INTERFACEMAP* CCmdTarget::GetThisInterfaceMap()
{
    static const AFX_INTERFACEMAP_ENTRY entries[] = {{nullptr, nullptr}};
    static const AFX_INTERFACEMAP map = {nullptr, entries};
    return &map;
}

const AFX_INTERFACEMAP* CCmdTarget::GetInterfaceMap() const
{
    return GetThisInterfaceMap();
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message) const
{
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->baseMap ? map->baseMap() : nullptr)
        for (const AFX_MSGMAP_ENTRY* e = map->entries; e->handler; ++e)
            if (e->message == message) return e;
    return nullptr;
}

DWORD CCmdTarget::InternalAddRef()
{
    return static_cast<DWORD>(m_dwRef.fetch_add(1) + 1);
}

DWORD CCmdTarget::InternalRelease()
{
    LONG c = m_dwRef.load();
    // A failed exchange reloads c, so the test for a positive count is repeated on the current
    // value; a plain decrement could take the count below 0.
    while (c > 0) {
        if (m_dwRef.compare_exchange_weak(c, c - 1)) {
            // c still holds the old count: from 1, the exchange stores 0 and this call alone
            // destroys the object. After that only the local c may be used.
            if (c - 1 == 0) OnFinalRelease();
            return static_cast<DWORD>(c - 1);
        }
    }
    return 0;
}

void CCmdTarget::OnFinalRelease()
{
    // The default requires an object created with new.
    delete this;
}

IUnknown* CCmdTarget::GetInterface(const IID* iid)
{
    if (!iid) return nullptr;
    for (const AFX_INTERFACEMAP* map = GetInterfaceMap(); map; map = map->baseMap ? map->baseMap() : nullptr) {
        const AFX_INTERFACEMAP_ENTRY* e = map->entries;
        // IID_IUnknown needs no entry of its own; a map holding just the terminator is passed over
        // for its base.
        if (*iid == IID_IUnknown) {
            if (e->iid) return e->getter(this);
            continue;
        }
        for (; e->iid; ++e)
            if (*e->iid == *iid) return e->getter(this);
    }
    return nullptr;
}

HRESULT CCmdTarget::InternalQueryInterface(const IID* iid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IUnknown* unk = GetInterface(iid);
    if (!unk) return E_NOINTERFACE;
    // Through the interface itself: an aggregated object's interfaces count
    // on the outer object, whose IUnknown they answer to.
    unk->AddRef();
    *ppv = unk;
    return S_OK;
}

DWORD CCmdTarget::ExternalAddRef()
{
    return m_pOuterUnknown ? m_pOuterUnknown->AddRef() : InternalAddRef();
}

DWORD CCmdTarget::ExternalRelease()
{
    return m_pOuterUnknown ? m_pOuterUnknown->Release() : InternalRelease();
}

HRESULT CCmdTarget::ExternalQueryInterface(const IID* iid, void** ppv)
{
    // QueryInterface takes a reference, so a null iid must be stopped before it is dereferenced.
    if (m_pOuterUnknown) return iid ? m_pOuterUnknown->QueryInterface(*iid, ppv) : E_POINTER;
    return InternalQueryInterface(iid, ppv);
}
