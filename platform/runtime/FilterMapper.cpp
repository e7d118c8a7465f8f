// The first-generation filter mapper: a filter is registered in steps (the
// filter, then each pin, then each pin's media types) into the default
// category under its class identifier, and removed as a whole or pin by pin.
#include "platform/runtime/FilterMapper.h"
#include "platform/runtime/FilterMapperStore.h"

#include "platform/com/UnknownImpl.h"
#include "platform/win32/CodePage.h"

#include <exception>
#include <new>

namespace {

using namespace ndx::filtermapper;

// Runs one mapper operation under the mappers' lock, turning exceptions from
// string handling into HRESULTs at the interface.
template <class Operation>
HRESULT Locked(Operation operation)
{
    try {
        std::lock_guard<std::mutex> guard(Lock());
        return operation();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

// Never aggregated (the creation function refuses an outer object).
class CFilterMapper final : public CUnknownImpl<CFilterMapper, InterfaceEntry<IFilterMapper, IID_IFilterMapper>> {
public:
    // Starts the filter's entry afresh: pins from an earlier registration go.
    STDMETHODIMP RegisterFilter(CLSID clsid, LPCWSTR Name, DWORD dwMerit) override
    {
        if (Name == nullptr) return E_POINTER;
        return Locked([&] {
            std::string path;
            HRESULT hr = EntryPath(nullptr, nullptr, clsid, path);
            if (FAILED(hr)) return hr;
            {
                CRegKey entry;
                hr = CreateEntry(path, clsid, WideToAnsi(Name), dwMerit, entry);
            }
            if (FAILED(hr)) DiscardEntry(path);
            return hr;
        });
    }

    STDMETHODIMP RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override { return E_NOTIMPL; }

    // A pin of the same name is replaced, media types and all.
    STDMETHODIMP RegisterPin(CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput, BOOL bZero, BOOL bMany,
                             CLSID ConnectsToFilter, LPCWSTR ConnectsToPin) override
    {
        if (Name == nullptr) return E_POINTER;
        return Locked([&] {
            CRegKey entry;
            HRESULT hr = OpenFilter(Filter, entry);
            if (FAILED(hr)) return hr;
            PinFields f;
            f.name = WideToAnsi(Name);
            f.rendered = bRendered != 0;
            f.output = bOutput != 0;
            f.zero = bZero != 0;
            f.many = bMany != 0;
            f.connectsToFilter = ConnectsToFilter;
            f.connectsToPin = WideToAnsi(ConnectsToPin);
            // Re-registering a pin keeps its place among the filter's pins.
            std::string keyName;
            hr = FindPin(entry.Get(), f.name, keyName);
            if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
                DWORD index = 0;
                hr = NextPinIndex(entry.Get(), index);
                keyName = IndexKeyName(index);
            }
            if (FAILED(hr)) return hr;
            CRegKey pin;
            hr = WritePin(entry.Get(), keyName, f, pin);
            if (FAILED(hr)) {
                // A half-written pin key is worse than none.
                pin.Close();
                (void)RemovePin(entry.Get(), keyName);
            }
            return hr;
        });
    }

    STDMETHODIMP RegisterPinType(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType, CLSID clsSubType) override
    {
        if (strName == nullptr) return E_POINTER;
        return Locked([&] {
            CRegKey entry;
            HRESULT hr = OpenFilter(clsFilter, entry);
            if (FAILED(hr)) return hr;
            CRegKey pin;
            hr = OpenPin(entry.Get(), strName, pin);
            if (FAILED(hr)) return hr;
            return AddMediaType(pin.Get(), clsMajorType, clsSubType);
        });
    }

    STDMETHODIMP UnregisterFilter(CLSID Filter) override
    {
        return Locked([&] {
            std::string path;
            HRESULT hr = EntryPath(nullptr, nullptr, Filter, path);
            if (FAILED(hr)) return hr;
            return RemoveEntry(path);
        });
    }

    STDMETHODIMP UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }

    STDMETHODIMP UnregisterPin(CLSID Filter, LPCWSTR Name) override
    {
        if (Name == nullptr) return E_POINTER;
        return Locked([&] {
            CRegKey entry;
            HRESULT hr = OpenFilter(Filter, entry);
            if (FAILED(hr)) return hr;
            std::string keyName;
            hr = FindPin(entry.Get(), WideToAnsi(Name), keyName);
            if (FAILED(hr)) return hr;
            return RemovePin(entry.Get(), keyName);
        });
    }

    STDMETHODIMP EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID,
                                     CLSID) override
    {
        if (ppEnum != nullptr) *ppEnum = nullptr;
        return E_NOTIMPL;
    }

private:
    friend CUnknownImpl;
    ~CFilterMapper() = default;

    static HRESULT OpenFilter(REFCLSID filter, CRegKey& entry)
    {
        std::string path;
        const HRESULT hr = EntryPath(nullptr, nullptr, filter, path);
        if (FAILED(hr)) return hr;
        return OpenEntry(path, entry);
    }

    static HRESULT OpenPin(HKEY entry, LPCWSTR name, CRegKey& pin)
    {
        std::string keyName;
        const HRESULT hr = FindPin(entry, WideToAnsi(name), keyName);
        if (FAILED(hr)) return hr;
        return FromRegistry(RegOpenKeyExA(entry, ("Pins\\" + keyName).c_str(), 0, KEY_ALL_ACCESS, pin.Put()));
    }
};

} // namespace

NDX_EXPORT HRESULT NdxCreateFilterMapper(IUnknown* outer, REFIID iid, void** ppv)
{
    return CreateUnaggregated<CFilterMapper>(outer, iid, ppv);
}
