// The second-generation filter mapper: registers a whole filter from one
// REGFILTER2 record into a category, and removes it again.
#include "platform/runtime/FilterMapper.h"
#include "platform/runtime/FilterMapperStore.h"

#include "platform/com/UnknownImpl.h"
#include "platform/win32/CodePage.h"

#include <exception>
#include <new>

namespace {

using namespace ndx::filtermapper;

// Every pointer the record leads to is checked before anything is written,
// so bad input never leaves a partial entry.
HRESULT CheckRecord(const REGFILTER2& rf)
{
    if (rf.dwVersion == 1) {
        // A null array is accepted when its count is zero, because the writing loops then don't
        // touch it.
        if (rf.cPins > 0 && rf.rgPins == nullptr) return E_POINTER;
        for (ULONG i = 0; i < rf.cPins; ++i) {
            const REGFILTERPINS& p = rf.rgPins[i];
            // Version 1 pins are stored by name, so a name is required. Version 2 pins carry none,
            // and the branch below has no such check.
            if (p.strName == nullptr) return E_POINTER;
            if (p.nMediaTypes > 0 && p.lpMediaType == nullptr) return E_POINTER;
        }
        return S_OK;
    }
    if (rf.dwVersion == 2) {
        if (rf.cPins2 > 0 && rf.rgPins2 == nullptr) return E_POINTER;
        for (ULONG i = 0; i < rf.cPins2; ++i) {
            const REGFILTERPINS2& p = rf.rgPins2[i];
            if (p.nMediaTypes > 0 && p.lpMediaType == nullptr) return E_POINTER;
            if (p.nMediums > 0 && p.lpMedium == nullptr) return E_POINTER;
        }
        return S_OK;
    }
    // Versions other than 1 and 2 stop here. WritePins relies on that, as it treats whatever is
    // not version 1 as version 2.
    return E_INVALIDARG;
}

const GUID& OrNull(const GUID* g)
{
    // Returns a reference into the caller's record, or to the GUID_NULL constant, so nothing is
    // copied and the record must outlive its use.
    return g != nullptr ? *g : GUID_NULL;
}

HRESULT WriteTypes(HKEY pin, UINT count, const REGPINTYPES* types)
{
    HRESULT hr = S_OK;
    // The position in the array becomes the key's index. Writing stops at the first failure, and
    // that result is returned; with a count of 0 the result is S_OK.
    for (UINT t = 0; t < count && SUCCEEDED(hr); ++t)
        hr = WriteMediaType(pin, t, OrNull(types[t].clsMajorType), OrNull(types[t].clsMinorType));
    return hr;
}

HRESULT WritePins(HKEY entry, const REGFILTER2& rf)
{
    // The record must have passed CheckRecord, since the arrays are indexed here without further
    // tests. After a failure the pins already written stay, and the caller discards the whole
    // entry.
    HRESULT hr = S_OK;
    if (rf.dwVersion == 1) {
        for (ULONG i = 0; i < rf.cPins && SUCCEEDED(hr); ++i) {
            const REGFILTERPINS& p = rf.rgPins[i];
            PinFields f;
            f.name = WideToAnsi(p.strName);
            f.rendered = p.bRendered != 0;
            f.output = p.bOutput != 0;
            f.zero = p.bZero != 0;
            f.many = p.bMany != 0;
            f.connectsToFilter = OrNull(p.clsConnectsToFilter);
            f.connectsToPin = WideToAnsi(p.strConnectsToPin);
            CRegKey pin;
            // The pin's position gives its key name, at least four decimal digits: the first pin
            // is 0000, the fourth 0003.
            hr = WritePin(entry, IndexKeyName(i), f, pin);
            if (SUCCEEDED(hr)) hr = WriteTypes(pin.Get(), p.nMediaTypes, p.lpMediaType);
        }
        return hr;
    }
    for (ULONG i = 0; i < rf.cPins2 && SUCCEEDED(hr); ++i) {
        const REGFILTERPINS2& p = rf.rgPins2[i];
        PinFields f;
        // Tells WritePin to leave out the name and the two connection values, which only version 1
        // records supply.
        f.named = false;
        // The comparison with zero reduces the masked bit to true or false, so the stored value is
        // 0 or 1 and not the bit itself.
        f.rendered = (p.dwFlags & REG_PINFLAG_B_RENDERER) != 0;
        f.output = (p.dwFlags & REG_PINFLAG_B_OUTPUT) != 0;
        f.zero = (p.dwFlags & REG_PINFLAG_B_ZERO) != 0;
        f.many = (p.dwFlags & REG_PINFLAG_B_MANY) != 0;
        f.instances = p.cInstances;
        // Passed on as a pointer and not through OrNull, so that a pin without a category stays
        // distinct from one whose category is the null GUID.
        f.category = p.clsPinCategory;
        CRegKey pin;
        hr = WritePin(entry, IndexKeyName(i), f, pin);
        if (SUCCEEDED(hr)) hr = WriteTypes(pin.Get(), p.nMediaTypes, p.lpMediaType);
        // Mediums are written only when the pin and all its types succeeded. hr carries the first
        // failure out of both loops.
        for (UINT m = 0; m < p.nMediums && SUCCEEDED(hr); ++m) hr = WriteMedium(pin.Get(), m, p.lpMedium[m]);
    }
    return hr;
}

// Never aggregated (the creation function refuses an outer object).
class CFilterMapper2 final : public CUnknownImpl<CFilterMapper2, InterfaceEntry<IFilterMapper2, IID_IFilterMapper2>> {
public:
    STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }

    STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) override
    {
        try {
            std::string path;
            // Category, instance name and class identifier must be those used at registration, as
            // together they decide the path. A null category or instance name selects the same
            // defaults as there.
            HRESULT hr = EntryPath(pclsidCategory, szInstance, Filter, path);
            if (FAILED(hr)) return hr;
            std::lock_guard<std::mutex> guard(Lock());
            return RemoveEntry(path);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::exception&) {
            return E_FAIL;
        }
    }

    // ppMoniker is neither read nor written: the mapper hands out no monikers.
    STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker**, const CLSID* pclsidCategory,
                                LPCOLESTR szInstance, const REGFILTER2* prf2) override
    {
        if (Name == nullptr || prf2 == nullptr) return E_POINTER;
        HRESULT hr = CheckRecord(*prf2);
        if (FAILED(hr)) return hr;
        // Declared outside the try blocks so that the clean-up handler can still name the entry.
        std::string path;
        try {
            hr = EntryPath(pclsidCategory, szInstance, clsidFilter, path);
            if (FAILED(hr)) return hr;
            // Converted before the lock is taken and before CreateEntry replaces anything, so an
            // exception here leaves an earlier registration as it was.
            const std::string name = WideToAnsi(Name);
            std::lock_guard<std::mutex> guard(Lock());
            // The inner try cleans up while the lock is still held, so no other mapper operation
            // sees the partial entry. entry goes out of scope before DiscardEntry runs on either
            // failure path.
            try {
                CRegKey entry;
                hr = CreateEntry(path, clsidFilter, name, prf2->dwMerit, entry);
                if (SUCCEEDED(hr)) hr = WritePins(entry.Get(), *prf2);
            } catch (...) {
                DiscardEntry(path);
                // Passes the exception on to the outer handlers, which choose the HRESULT.
                throw;
            }
            if (FAILED(hr)) DiscardEntry(path);
            return hr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::exception&) {
            return E_FAIL;
        }
    }

    STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                     const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                     const REGPINMEDIUM*, const CLSID*) override
    {
        // Cleared even though the call fails, so a caller that looks only at the pointer finds
        // null and not an uninitialised value.
        if (ppEnum != nullptr) *ppEnum = nullptr;
        return E_NOTIMPL;
    }

private:
    // The destructor is private so that outside code can't delete the object past its reference
    // count; the base class needs this friendship to reach it.
    friend CUnknownImpl;
    ~CFilterMapper2() = default;
};

} // namespace

NDX_EXPORT HRESULT NdxCreateFilterMapper2(IUnknown* outer, REFIID iid, void** ppv)
{
    return CreateUnaggregated<CFilterMapper2>(outer, iid, ppv);
}
