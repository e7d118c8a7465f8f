// Fuzz target for the instrument-name provider and its name lists. The input
// is read as a script of host calls (any bank, patch and index numbers, any
// stated buffer sizes, real and forged positions, extra references, running
// out of memory at any allocation) and every answer is compared with a small
// model of what the provider and its lists must say. After every call the
// names' live-object count must equal the objects the model holds alive, and
// at the end, with every reference given back, nothing may remain.
#include "names/InstrumentNames.h"
#include "names/LiveObjectHooks.h"
#include "names/NameList.h"
#include "platform/com/TaskMem.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr INT kMaxHeapBuffer = 64 * 1024; // larger stated sizes get memory that refuses writes
constexpr unsigned char kFill = 0xA5;     // what an untouched byte holds
constexpr size_t kMaxOps = 512;
// Remember drops the oldest position once this many are kept, so a walk still finds the latest one
// its list gave.
constexpr size_t kMaxPositions = 64;
// Limits the references held, not the lists: one list held three times fills three places. Hold
// gives back the oldest when the limit is passed.
constexpr size_t kMaxHeld = 64;

// Aborting is how a broken promise reaches the fuzzer, which then keeps the input. Callers that
// check a reference count pass the count as the result, so the printed value can be a count and
// not a code.
[[noreturn]] void Fail(const char* what, HRESULT got = S_OK)
{
    std::fprintf(stderr, "fuzz_namelists: %s (result 0x%08x)\n", what, static_cast<unsigned>(got));
    std::abort();
}

// The do/while makes one statement of it, so it can stand unbraced after an if or else, as several
// checks below do. The hr argument is evaluated only when the check fails.
#define EXPECT(cond, what, hr)                                                                                         \
    do {                                                                                                               \
        if (!(cond)) Fail(what, hr);                                                                                   \
    } while (0)

// Shared by all inputs of the process and not reset between them. Finish insists on zero, so each
// input that passes leaves a clean count for the next.
int liveObjects = 0;
void OnCreate()
{
    ++liveObjects;
}
void OnDestroy()
{
    --liveObjects;
}

// Memory that must never be written through: a read-only run followed by an
// inaccessible page, and one writable page followed by an inaccessible one so
// that a buffer can end exactly at the edge. Mapped once for the process.
struct Pages {
    size_t page = 0;
    char* readOnly = nullptr; // kMaxHeapBuffer bytes, read-only
    char* edge = nullptr;     // one writable page

    Pages()
    {
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages, since mprotect works on pages. With 4096-byte pages, 65536 +
        // 4095 divided by 4096 gives 16, so exactly 65536 bytes; with a larger page the run grows
        // to fit.
        const size_t roBytes = (static_cast<size_t>(kMaxHeapBuffer) + page - 1) / page * page;
        void* ro = mmap(nullptr, roBytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        void* ed = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (ro == MAP_FAILED || ed == MAP_FAILED) Fail("cannot map the guard pages");
        readOnly = static_cast<char*>(ro);
        // The fill has to come before the next line takes write access away, otherwise this memset
        // itself would fault.
        std::memset(readOnly, kFill, roBytes);
        mprotect(readOnly, roBytes, PROT_READ);
        mprotect(readOnly + roBytes, page, PROT_NONE);
        edge = static_cast<char*>(ed);
        mprotect(edge + page, page, PROT_NONE);
    }
};

// The function-local static maps the pages on the first call and keeps them for the life of the
// process. LLVMFuzzerInitialize makes that first call, so the mapping is done before any input
// runs.
Pages& GuardPages()
{
    static Pages pages;
    return pages;
}

// One buffer as a call is given it: the pointer, the size the call is told,
// and what really lies behind the pointer.
struct Buffer {
    enum Kind { Null, Heap, ReadOnly, Edge } kind = Null;
    char* data = nullptr;
    INT stated = 0;
    // May differ from stated in both directions: an edge buffer can have 10 bytes behind it while
    // the call is told 11, and a heap buffer told 0 or less still has one byte to inspect.
    size_t real = 0;       // bytes behind data that may be inspected
    bool writable = false; // [data, data + stated) may be written
    std::unique_ptr<char[]> heap;

    // Compares every byte from the given offset with the fill pattern. A null buffer has real ==
    // 0, so the loop does not run and the answer is true. A write of the fill value itself would
    // go unnoticed.
    bool Untouched(size_t from = 0) const
    {
        if (kind == ReadOnly) return true; // nothing can have been written
        for (size_t i = from; i < real; ++i)
            if (static_cast<unsigned char>(data[i]) != kFill) return false;
        return true;
    }
    // The name cut to stated - 1 bytes and zeros up to stated; beyond, untouched.
    bool HoldsCopyOf(const std::string& name) const
    {
        // Needs stated >= 1: with 0, n - 1 would wrap to a huge number and the whole name would be
        // compared. Callers handle a size of 0 or less first.
        const size_t n = static_cast<size_t>(stated);
        // For the name "Piano" and a stated size of 5, cut is 4, so "Pian" and one zero are
        // expected. With a stated size of 8, cut is 5 and the bytes 5 to 7 must be zero.
        const size_t cut = std::min(name.size(), n - 1);
        if (std::memcmp(data, name.data(), cut) != 0) return false;
        for (size_t i = cut; i < n; ++i)
            if (data[i] != '\0') return false;
        // This matters for edge buffers, whose tail can be longer than the stated size. A heap
        // buffer ends at the stated size, so there the loop has nothing left to look at.
        return Untouched(n);
    }
};

// Half of the picks (0 to 3) land on the small sizes where a name is cut or just fits. The others
// cover negative sizes, larger real ones, the two extremes and any value at all.
INT ConsumeSize(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 4: return in.ConsumeIntegralInRange<INT>(-8, -1);
    case 5: return in.ConsumeIntegralInRange<INT>(41, kMaxHeapBuffer);
    case 6: return in.ConsumeBool() ? INT_MIN : INT_MAX;
    case 7: return in.ConsumeIntegral<INT>();
    default: return in.ConsumeIntegralInRange<INT>(0, 40); // around the names' lengths
    }
}

// Chooses what lies behind the pointer independently of the size the call is told, and records in
// writable what the callee may expect. The checks after each call derive the expected code from
// that flag, so it must match the memory really set up here.
void MakeBuffer(FuzzedDataProvider& in, INT stated, Buffer& b)
{
    // Starting from an empty Buffer also frees a heap block left from earlier use.
    b = Buffer{};
    b.stated = stated;
    Pages& pages = GuardPages();
    int kind = in.ConsumeIntegralInRange(0, 5);
    if (kind >= 3 && stated > kMaxHeapBuffer) kind = 1; // too large for the heap: refusing memory instead
    switch (kind) {
    case 0: b.kind = Buffer::Null; return;
    case 1:
        b.kind = Buffer::ReadOnly;
        b.data = pages.readOnly;
        b.real = static_cast<size_t>(kMaxHeapBuffer);
        // A size of zero asks for no write, so even read-only memory is a valid buffer then. A
        // negative size counts as unwritable here, as in the other kinds.
        b.writable = stated == 0;
        return;
    case 2: {
        b.kind = Buffer::Edge;
        // The buffer ends right where the inaccessible page starts. With 4096-byte pages and a
        // tail of 10, data is at edge + 4086: a stated size of 10 is writable, while 11 would
        // reach into the next page.
        const size_t tail = in.ConsumeIntegralInRange<size_t>(1, pages.page);
        // The one edge page serves every call, so what an earlier call wrote must be painted over
        // before Untouched can be relied on.
        std::memset(pages.edge, kFill, pages.page);
        b.data = pages.edge + pages.page - tail;
        b.real = tail;
        b.writable = stated >= 0 && static_cast<size_t>(stated) <= tail;
        return;
    }
    default: {
        // Exactly the stated size, so that the sanitizer sees any overrun.
        b.kind = Buffer::Heap;
        // A size of zero or less still gets one byte, which gives the call a real pointer and
        // leaves a byte that shows an unwanted write.
        b.real = stated > 0 ? static_cast<size_t>(stated) : 1;
        b.heap.reset(new char[b.real]);
        b.data = b.heap.get();
        std::memset(b.data, kFill, b.real);
        b.writable = stated >= 0;
        return;
    }
    }
}

// The cut keeps the model's string equal to what the code under test sees through c_str(). Without
// it, "ab\0cd" would be five characters here and two there.
std::string ConsumeName(FuzzedDataProvider& in, size_t maxLength)
{
    std::string s = in.ConsumeRandomLengthString(maxLength);
    return s.substr(0, s.find('\0')); // a C string stops at its first zero
}

// Nothing in the system defines names; this list lets the fuzzer give some.
class CFuzzNameList : public CNameList {
public:
    using CNameList::AddEntryForTest;
    using CNameList::CNameList;
};

// A provider whose Create operations may answer for themselves: a success
// that makes nothing (the Get methods must then report E_FAIL) or a failure
// that the Get methods must hand back unchanged.
class CFuzzNames : public CInstrumentNames {
public:
    enum class Mode { Real, Hollow, Failing };
    CFuzzNames(const char* name, Mode mode, HRESULT failure) : CInstrumentNames(name), mode(mode), failure(failure) {}

    HRESULT CreatePatchNames(INT bank) override
    {
        return Answer() ? *Answer() : CInstrumentNames::CreatePatchNames(bank);
    }
    HRESULT CreateNoteNames(INT bank, INT patch) override
    {
        return Answer() ? *Answer() : CInstrumentNames::CreateNoteNames(bank, patch);
    }
    HRESULT CreateControllerNames() override
    {
        return Answer() ? *Answer() : CInstrumentNames::CreateControllerNames();
    }
    HRESULT CreateRpnNames() override { return Answer() ? *Answer() : CInstrumentNames::CreateRpnNames(); }
    HRESULT CreateNrpnNames() override { return Answer() ? *Answer() : CInstrumentNames::CreateNrpnNames(); }

private:
    // An empty result means the override goes on to the real base class operation. Hollow gives
    // S_OK although no list was made, and Failing gives the stored code.
    std::optional<HRESULT> Answer() const
    {
        if (mode == Mode::Hollow) return S_OK;
        if (mode == Mode::Failing) return failure;
        return std::nullopt;
    }
    Mode mode;
    HRESULT failure;
};

// What the lists are expected to answer, kept per live list and updated in step with each call
// that changes something.
struct ListModel {
    // Tells lists apart even when a new one is placed at the address of one that was destroyed.
    // Track hands the numbers out from 1 up.
    unsigned serial = 0;
    std::string name;
    INT size = 0;
    // Sorted by index, and this is also the order in which a walk with GetNextName is expected to
    // give the entries.
    std::map<INT, std::string> entries;
    // Counts the provider's cache reference and the fuzzer's own together, so it should equal what
    // AddRef and Release return.
    LONG refs = 0;
};

// A position the fuzzer was handed, and which entry the model says it names.
struct KnownPosition {
    unsigned serial = 0; // the list it came from
    NAMELISTPOS pos = nullptr;
    std::optional<INT> index; // empty: the end position
};

// Runs the script. Each operation calls the real object, compares the answer with the model and
// then updates the model, so the two stay in step. The references in held and providerRefs are
// owned here and must all be given back in Finish.
class Session {
public:
    explicit Session(FuzzedDataProvider& in) : in(in) {}

    void Run()
    {
        // Ends when the input is used up or after kMaxOps steps, whichever comes first. Checking
        // after each step ties a leak or an early destruction to the step that caused it.
        for (size_t op = 0; op < kMaxOps && in.remaining_bytes() > 0; ++op) {
            Step();
            CheckLiveCount();
        }
        Finish();
    }

private:
    // --- allocation failure: whether the armed countdown fired during a call

    struct AllocWatch {
        LONG before;
    };
    AllocWatch Watch() const { return AllocWatch{NdxAllocationCount()}; }
    // True when the failing allocation fell between Watch and now. With armedAt 100 and armedAfter
    // 2, the third allocation (count 103) fails. A call that takes the count from 101 to 103 gives
    // 1 <= 2 and 3 > 2, so it fired; a later call starting at 103 has 3 > 2 and did not.
    bool Fired(const AllocWatch& w) const
    {
        if (!armed) return false;
        const LONG after = NdxAllocationCount();
        return w.before - armedAt <= armedAfter && after - armedAt > armedAfter;
    }
    // Records the count and the delay that Fired needs to work out which call was hit. Arming
    // again replaces an earlier countdown, and the failure may land several steps later.
    void Arm()
    {
        armedAfter = in.ConsumeIntegralInRange<LONG>(0, 12);
        armedAt = NdxAllocationCount();
        armed = true;
        NdxFailAllocationAfter(armedAfter);
    }

    // --- bookkeeping

    ListModel* Model(INameList* list)
    {
        auto it = lists.find(list);
        // Map nodes do not move, so this pointer stays good while other lists are added or
        // removed. It dies when Dropped erases this list's entry.
        return it == lists.end() ? nullptr : &it->second;
    }

    void Track(INameList* list, ListModel model)
    {
        // Overwrites whatever serial the caller filled in, which is why callers simply pass 0.
        model.serial = ++serials;
        lists.emplace(list, std::move(model));
    }

    // One reference on list went away; the model follows it to its end.
    void Dropped(INameList* list)
    {
        ListModel* m = Model(list);
        if (!m) Fail("a reference was dropped on a list the model does not know");
        // Erasing at zero lowers the count that CheckLiveCount expects, and lets a later list at
        // the same address be accepted as new.
        if (--m->refs == 0) lists.erase(list);
    }

    void CheckLiveCount() const
    {
        // A list counts once however many references it has. Lists kept alive by nothing but the
        // provider's cache are in the map too.
        const int expected = static_cast<int>(lists.size()) + (provider ? 1 : 0);
        if (liveObjects != expected) {
            std::fprintf(stderr, "fuzz_namelists: %d name objects alive, %d expected\n", liveObjects, expected);
            std::abort();
        }
    }

    // Gives null while nothing is held, and callers then make a list instead. A list held several
    // times is several times as likely to be picked.
    INameList* PickHeld()
    {
        if (held.empty()) return nullptr;
        return held[in.ConsumeIntegralInRange<size_t>(0, held.size() - 1)];
    }

    // Takes over one reference that the model must already have counted, because passing the limit
    // releases the oldest at once and compares its count with the model.
    void Hold(INameList* list)
    {
        held.push_back(list);
        if (held.size() > kMaxHeld) ReleaseHeld(0);
    }

    void ReleaseHeld(size_t at)
    {
        INameList* list = held[at];
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
        ListModel* m = Model(list);
        if (!m) Fail("the fuzzer holds a list the model does not know");
        // Read before the call, since the last Release destroys the list. From then on the pointer
        // serves only as a key into the map.
        const LONG expected = m->refs - 1;
        const ULONG got = list->Release();
        EXPECT(got == static_cast<ULONG>(expected), "Release gave the wrong count", static_cast<HRESULT>(got));
        Dropped(list);
    }

    // The erase and the push_back can both move the elements, so a pointer into positions must not
    // be used after this call.
    void Remember(unsigned serial, NAMELISTPOS pos, std::optional<INT> index)
    {
        if (positions.size() >= kMaxPositions) positions.erase(positions.begin());
        positions.push_back(KnownPosition{serial, pos, index});
    }

    // --- the provider

    void NewProvider()
    {
        // The model has room for one provider, so the old one gives up all its references first.
        // Lists still held survive it.
        DropProvider();
        const int mode = in.ConsumeIntegralInRange(0, 7);
        const CFuzzNames::Mode m = mode == 6   ? CFuzzNames::Mode::Hollow
                                   : mode == 7 ? CFuzzNames::Mode::Failing
                                               : CFuzzNames::Mode::Real;
        // Setting the top bit makes any number a failure code: 0x00000005 becomes 0x80000005.
        // Otherwise a provider in Failing mode could hand back a success.
        const HRESULT failure = static_cast<HRESULT>(0x80000000u | in.ConsumeIntegral<uint32_t>());
        std::string name = "Nodrix DXi2";
        const char* arg = name.c_str();
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            // A provider made with a null name is expected to behave as one with an empty name, so
            // the model's string is cleared.
            arg = nullptr;
            name.clear();
            break;
        case 1:
            name = ConsumeName(in, 300);
            // Taken again because the assignment may have moved the string's characters, leaving
            // the earlier pointer dangling.
            arg = name.c_str();
            break;
        default: break;
        }
        const AllocWatch w = Watch();
        CFuzzNames* created = NdxNew<CFuzzNames>(arg, m, failure);
        if (!created) {
            // Null is accepted only when the armed countdown ran out inside this call. The
            // provider member then stays null, and a later step makes another.
            EXPECT(Fired(w), "the provider could not be made though memory was there", E_OUTOFMEMORY);
            return;
        }
        EXPECT(created->AddRef() == 1, "a new provider must start with no reference", S_OK);
        provider = created;
        providerRefs = 1;
        providerMode = m;
        providerFailure = failure;
        providerName = name;
        patchLists.clear();
        noteLists.clear();
        singles.clear();
    }

    void DropProvider()
    {
        while (provider) ReleaseProvider();
    }

    void ReleaseProvider()
    {
        const ULONG got = provider->Release();
        EXPECT(got == static_cast<ULONG>(providerRefs - 1), "provider Release gave the wrong count",
               static_cast<HRESULT>(got));
        // While other references remain, the provider and its cached lists stay as they are.
        if (--providerRefs > 0) return;
        // Its last reference: every cached list loses the provider's reference.
        provider = nullptr;
        // A list the fuzzer also holds goes from 2 references to 1 and lives on. One held by the
        // cache alone goes to 0 and leaves the model. The live count checked after this step shows
        // whether the real provider did the same.
        for (auto& [bank, list] : patchLists) Dropped(list);
        for (auto& [key, list] : noteLists) Dropped(list);
        for (auto& [slot, list] : singles) Dropped(list);
        patchLists.clear();
        noteLists.clear();
        singles.clear();
    }

    // Only the low 16 bits of the patch count, so patches 5 and 0x10005 of bank 1 share the key
    // 0x10005 and must be given the same list. The work is done unsigned because bank may be -1,
    // which yields 0xFFFF0000 for patch 0.
    static INT NoteKey(INT bank, INT patch)
    {
        return static_cast<INT>((static_cast<uint32_t>(bank) << 16) | (static_cast<uint32_t>(patch) & 0xFFFFu));
    }

    // The first two ranges straddle the limits of a valid bank, -1 and 16383; the rest are
    // extremes and arbitrary numbers.
    INT ConsumeBank()
    {
        switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: return in.ConsumeIntegralInRange<INT>(-3, 3);
        case 1: return in.ConsumeIntegralInRange<INT>(16380, 16386);
        case 2: return in.ConsumeBool() ? INT_MIN : INT_MAX;
        default: return in.ConsumeIntegral<INT>();
        }
    }

    INT ConsumePatch()
    {
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: return in.ConsumeIntegralInRange<INT>(-3, 130);
        // Patches that differ by multiples of 0x10000 share a NoteKey, for example -1 and 0xFFFF,
        // so this case often asks for a list that is already cached.
        case 1: return in.ConsumeIntegralInRange<INT>(0, 2) * 0x10000 + in.ConsumeIntegralInRange<INT>(-1, 5);
        default: return in.ConsumeIntegral<INT>();
        }
    }

    // The common end of every list request: the code, and on success a list
    // that is the cached one (or a new one with the right name and size).
    void CheckHandOut(HRESULT hr, HRESULT success, INameList* got, std::map<INT, INameList*>* cache, INT key,
                      const char* suffix, INT size, bool fired)
    {
        // The expected code, from the arguments and the provider's mode.
        INameList* cached = nullptr;
        if (cache) {
            auto it = cache->find(key);
            if (it != cache->end()) cached = it->second;
        }
        // The provider's mode decides first. A failed allocation matters only when no list is
        // cached, because a cached list must be handed out even then.
        HRESULT expected = success;
        if (providerMode == CFuzzNames::Mode::Failing) expected = providerFailure;
        else if (providerMode == CFuzzNames::Mode::Hollow) expected = E_FAIL;
        else if (fired && !cached) expected = E_OUTOFMEMORY;
        EXPECT(hr == expected, "a list request gave an unexpected code", hr);
        if (FAILED(hr)) {
            // The caller's pointer starts as the value 1, so null here proves that the call
            // cleared it and did not merely leave it alone.
            EXPECT(got == nullptr, "a failed list request left a list behind", hr);
            return;
        }
        EXPECT(got != nullptr, "a successful list request gave no list", hr);
        if (cached) {
            EXPECT(got == cached, "a second request gave another list", hr);
            // A repeated request adds the caller's reference and nothing else; the cache's own was
            // counted when the list was first tracked.
            ++Model(got)->refs;
        } else {
            // If the model already knew this address, the provider would have handed out a list
            // cached under another key, or one of the fuzzer's own.
            EXPECT(Model(got) == nullptr, "a new list is one the model already knows", hr);
            Track(got, ListModel{0, providerName + suffix, size, {}, 2}); // the provider's and ours
            (*cache)[key] = got;
        }
        Hold(got);
    }

    void RequestList()
    {
        if (!provider) return NewProvider();
        INameList* got = reinterpret_cast<INameList*>(uintptr_t{1});
        const bool nullOut = in.ConsumeIntegralInRange(0, 15) == 0;
        INameList** out = nullOut ? nullptr : &got;
        const int which = in.ConsumeIntegralInRange(0, 4);
        const AllocWatch w = Watch();
        switch (which) {
        case 0: {
            const INT bank = ConsumeBank();
            const HRESULT hr = provider->GetPatchNames(bank, out);
            const bool fired = Fired(w);
            // The order of these two checks is part of what is tested: a bad bank together with a
            // null out pointer must give E_INVALIDARG, not E_POINTER. The patch is not range
            // checked in this call.
            if (bank < -1 || bank > 16383) return Expect(hr, E_INVALIDARG, fired);
            if (nullOut) return Expect(hr, E_POINTER, fired);
            return CheckHandOut(hr, S_OK, got, &patchLists, bank, " Patches", 128, fired);
        }
        case 1: {
            const INT bank = ConsumeBank();
            const INT patch = ConsumePatch();
            const HRESULT hr = provider->GetNoteNames(bank, patch, out);
            const bool fired = Fired(w);
            if (bank < -1 || bank > 16383) return Expect(hr, E_INVALIDARG, fired);
            if (nullOut) return Expect(hr, E_POINTER, fired);
            // Success is S_FALSE for note names, while the other list requests answer S_OK.
            return CheckHandOut(hr, S_FALSE, got, &noteLists, NoteKey(bank, patch), " Notes", 128, fired);
        }
        default: {
            static const char* const suffixes[] = {" Controllers", " RPNs", " NRPNs"};
            static const INT sizes[] = {128, 0x3FFF, 0x3FFF};
            // Serves three uses: it selects the method, indexes the two tables and is the key in
            // singles.
            const int s = which - 2;
            HRESULT hr = s == 0   ? provider->GetControllerNames(out)
                         : s == 1 ? provider->GetRpnNames(out)
                                  : provider->GetNrpnNames(out);
            const bool fired = Fired(w);
            if (nullOut) return Expect(hr, E_POINTER, fired);
            return CheckHandOut(hr, S_OK, got, &singles, s, suffixes[s], sizes[s], fired);
        }
        }
    }

    // For calls whose answer follows from the arguments alone. Callers that did not watch the
    // allocation count pass false for fired.
    void Expect(HRESULT hr, HRESULT expected, bool fired)
    {
        EXPECT(hr == expected, "a checked argument gave an unexpected code", hr);
        EXPECT(!fired, "a call refused on its arguments allocated memory", hr);
    }

    void ProviderCall()
    {
        if (!provider) return NewProvider();
        switch (in.ConsumeIntegralInRange(0, 6)) {
        case 0: { // GetInstrumentName: the size is unsigned, so negatives are huge
            Buffer b;
            const UINT size = static_cast<UINT>(ConsumeSize(in));
            // The call is told the full size, while the memory behind it is capped at
            // kMaxHeapBuffer. A size of -1 becomes 0xFFFFFFFF for the call and 65536 for the
            // buffer.
            const INT bounded = size > static_cast<UINT>(kMaxHeapBuffer) ? kMaxHeapBuffer : static_cast<INT>(size);
            MakeBuffer(in, bounded, b);
            const HRESULT hr = provider->GetInstrumentName(b.data, size);
            const size_t needed = providerName.size() + 1;
            if (!b.data) return Expect(hr, E_POINTER, false);
            // Only the bytes the name needs have to be writable here, not the whole stated size.
            // An 11-character name needs 12 bytes, so an edge buffer of 12 real bytes is accepted
            // even when the call is told 100.
            if (size < needed || b.real < needed || (b.kind == Buffer::ReadOnly)) {
                EXPECT(hr == E_POINTER, "GetInstrumentName took a buffer too small or unwritable", hr);
                EXPECT(b.Untouched(), "GetInstrumentName wrote into a buffer it refused", hr);
                return;
            }
            EXPECT(hr == S_OK, "GetInstrumentName refused room enough", hr);
            EXPECT(std::memcmp(b.data, providerName.c_str(), needed) == 0, "GetInstrumentName copied the wrong name",
                   hr);
            // Unlike the list methods, this call does not fill the rest of the buffer with zeros.
            EXPECT(b.Untouched(needed), "GetInstrumentName wrote past the name's terminator", hr);
            return;
        }
        case 1: { // GetBanks
            INT* banks = reinterpret_cast<INT*>(uintptr_t{1});
            INT count = -7;
            // Values 1, 2 and 3 pass a null for the banks, the count or both; the other five give
            // two good pointers.
            const int nulls = in.ConsumeIntegralInRange(0, 7);
            const bool noBanks = nulls == 1 || nulls == 3;
            const bool noCount = nulls == 2 || nulls == 3;
            const AllocWatch w = Watch();
            const HRESULT hr = provider->GetBanks(noBanks ? nullptr : &banks, noCount ? nullptr : &count);
            const bool fired = Fired(w);
            if (noBanks || noCount) return Expect(hr, E_POINTER, fired);
            if (fired) {
                EXPECT(hr == E_OUTOFMEMORY && banks == nullptr, "GetBanks without memory", hr);
                return;
            }
            EXPECT(hr == S_OK && banks != nullptr && count == 1 && banks[0] == 0, "GetBanks must give bank 0 alone",
                   hr);
            // A successful GetBanks leaves the array to the caller, and it is not among the
            // objects the live count covers.
            CoTaskMemFree(banks);
            return;
        }
        case 2:
        case 3: { // QueryPatchA / QueryPatchB
            const INT bank = ConsumeBank();
            const INT patch = ConsumePatch();
            const bool a = in.ConsumeBool();
            const HRESULT hr = a ? provider->QueryPatchA(bank, patch) : provider->QueryPatchB(bank, patch);
            // Here the patch is checked as well, from -1 to 127, unlike in GetNoteNames. Valid
            // arguments give S_FALSE from QueryPatchA and S_OK from QueryPatchB.
            const bool valid = bank >= -1 && bank <= 16383 && patch >= -1 && patch <= 127;
            return Expect(hr, !valid ? E_INVALIDARG : a ? S_FALSE : S_OK, false);
        }
        case 4: { // QueryInterface
            const IID iid = ConsumeIid();
            void* p = reinterpret_cast<void*>(uintptr_t{1});
            const bool nullOut = in.ConsumeIntegralInRange(0, 7) == 0;
            const HRESULT hr = provider->QueryInterface(iid, nullOut ? nullptr : &p);
            if (nullOut) return Expect(hr, E_POINTER, false);
            if (iid == IID_IUnknown || iid == IID_IInstrumentNames) {
                EXPECT(hr == S_OK && p == static_cast<IInstrumentNames*>(provider), "provider QueryInterface", hr);
                // No pointer is stored for this reference; the count is enough, since
                // ReleaseProvider gives them back one at a time.
                ++providerRefs;
            } else {
                EXPECT(hr == E_NOINTERFACE && p == nullptr, "provider answered a foreign identifier", hr);
            }
            return;
        }
        case 5: { // AddRef
            const ULONG got = provider->AddRef();
            EXPECT(got == static_cast<ULONG>(providerRefs + 1), "provider AddRef gave the wrong count",
                   static_cast<HRESULT>(got));
            ++providerRefs;
            return;
        }
        // This can be the last reference, after which provider is null and the next provider step
        // or list request creates a new one.
        default: ReleaseProvider(); return;
        }
    }

    IID ConsumeIid()
    {
        static const IID known[] = {IID_IUnknown, IID_INameList, IID_INameList2, IID_IInstrumentNames,
                                    IID_IClassFactory};
        const size_t pick = in.ConsumeIntegralInRange<size_t>(0, std::size(known));
        if (pick < std::size(known)) return known[pick];
        IID iid{};
        // May return fewer bytes than asked near the end of the input; the rest of the identifier
        // then stays zero.
        const auto bytes = in.ConsumeBytes<uint8_t>(sizeof iid);
        if (!bytes.empty()) std::memcpy(&iid, bytes.data(), bytes.size());
        return iid;
    }

    // A list of the fuzzer's own, with entries, so that lookups and walks
    // meet names.
    void NewOwnList()
    {
        const bool unnamed = in.ConsumeIntegralInRange(0, 7) == 0;
        const std::string name = unnamed ? std::string() : ConsumeName(in, 64);
        // Zero and negative sizes are wanted too: in such a list every index is out of range for
        // GetNameOfIndex, yet entries can still be added and found.
        const INT size = in.ConsumeBool() ? in.ConsumeIntegralInRange<INT>(-2, 200) : in.ConsumeIntegral<INT>();
        const AllocWatch w = Watch();
        CFuzzNameList* list = NdxNew<CFuzzNameList>(unnamed ? nullptr : name.c_str(), size);
        if (!list) {
            EXPECT(Fired(w), "a list could not be made though memory was there", E_OUTOFMEMORY);
            return;
        }
        EXPECT(list->AddRef() == 1, "a new list must start with no reference", S_OK);
        ListModel m{0, name, size, {}, 1};
        const size_t count = in.ConsumeIntegralInRange<size_t>(0, 12);
        for (size_t i = 0; i < count; ++i) {
            INT index = 0;
            switch (in.ConsumeIntegralInRange(0, 2)) {
            // Stays inside the list's range: size 128 gives 0 to 127, and larger sizes stop at
            // 200. The other cases may fall outside, which the list is expected to accept.
            case 0: index = size > 0 ? in.ConsumeIntegralInRange<INT>(0, std::min(size - 1, 200)) : 0; break;
            case 1: index = in.ConsumeIntegralInRange<INT>(-4, 140); break;
            default: index = in.ConsumeIntegral<INT>(); break;
            }
            const std::string entry = ConsumeName(in, 40);
            const AllocWatch ew = Watch();
            const HRESULT hr = list->AddEntryForTest(index, entry.c_str());
            // Adding an index twice replaces its name, so the number of entries does not grow.
            // After a failed add the model stays as it was.
            if (hr == S_OK) m.entries.insert_or_assign(index, entry);
            else EXPECT(hr == E_OUTOFMEMORY && Fired(ew), "adding an entry failed though memory was there", hr);
        }
        Track(list, std::move(m));
        Hold(list);
    }

    // Leans towards indexes where answers change: existing entries, both ends of the range and the
    // integer extremes. A list without entries falls through from the first case to the edges.
    INT ConsumeIndex(const ListModel& m)
    {
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            if (!m.entries.empty()) {
                auto it = m.entries.begin();
                std::advance(it, in.ConsumeIntegralInRange<size_t>(0, m.entries.size() - 1));
                return it->first;
            }
            [[fallthrough]];
        case 1: {
            // Wrapping, for a list made with a size of INT_MIN.
            const INT below = static_cast<INT>(static_cast<uint32_t>(m.size) - 1u);
            const INT edges[] = {-1, 0, below, m.size, INT_MIN, INT_MAX, 16382, 16383};
            return edges[in.ConsumeIntegralInRange<size_t>(0, std::size(edges) - 1)];
        }
        case 2: return in.ConsumeIntegralInRange<INT>(-2, 130);
        default: return in.ConsumeIntegral<INT>();
        }
    }

    void ListCall()
    {
        INameList* list = PickHeld();
        if (!list) return NewOwnList();
        // Each list in held has an entry in the model, so the pointer is not null here. The
        // reference stays good until the list's last reference is dropped.
        ListModel& m = *Model(list);
        switch (in.ConsumeIntegralInRange(0, 10)) {
        case 0: { // GetListName
            Buffer b;
            MakeBuffer(in, ConsumeSize(in), b);
            const HRESULT hr = list->GetListName(b.data, b.stated);
            if (!b.data) return Expect(hr, E_POINTER, false);
            // GetListName takes a size of zero or less as success with nothing to do.
            // GetNameOfIndex and FindName answer E_POINTER to a negative size.
            if (b.stated <= 0) {
                EXPECT(hr == S_OK && b.Untouched(), "GetListName with no room", hr);
            } else if (!b.writable) {
                // The whole stated range must be writable, because the copy pads with zeros to its
                // end. Three characters in 10 real bytes are still refused when the call is told
                // 11.
                EXPECT(hr == E_POINTER && b.Untouched(), "GetListName took an unwritable buffer", hr);
            } else {
                EXPECT(hr == S_OK && b.HoldsCopyOf(m.name), "GetListName copied wrongly", hr);
            }
            return;
        }
        case 1: { // GetSize, GetDefinedCount
            INT n = -7;
            const bool nullOut = in.ConsumeIntegralInRange(0, 7) == 0;
            const bool size = in.ConsumeBool();
            const HRESULT hr =
                size ? list->GetSize(nullOut ? nullptr : &n) : list->GetDefinedCount(nullOut ? nullptr : &n);
            if (nullOut) return Expect(hr, E_POINTER, false);
            // The defined count includes entries whose index lies outside the list's size.
            const INT expected = size ? m.size : static_cast<INT>(m.entries.size());
            EXPECT(hr == S_OK && n == expected, size ? "GetSize" : "GetDefinedCount", hr);
            return;
        }
        case 2: { // GetNameOfIndex
            const INT index = ConsumeIndex(m);
            Buffer b;
            MakeBuffer(in, ConsumeSize(in), b);
            const HRESULT hr = list->GetNameOfIndex(index, b.data, b.stated);
            if (!b.data) return Expect(hr, E_POINTER, false);
            if (!b.writable) {
                EXPECT(hr == E_POINTER && b.Untouched(), "GetNameOfIndex took an unwritable buffer", hr);
                return;
            }
            // The buffer is judged before the index, so an unwritable buffer with a bad index
            // gives E_POINTER.
            if (index < 0 || index >= m.size) {
                EXPECT(hr == E_INVALIDARG && b.Untouched(), "GetNameOfIndex outside the range", hr);
                return;
            }
            EXPECT(hr == S_OK, "GetNameOfIndex in range", hr);
            if (b.stated == 0) {
                EXPECT(b.Untouched(), "GetNameOfIndex wrote into no room", hr);
                return;
            }
            auto it = m.entries.find(index);
            if (it == m.entries.end())
                EXPECT(b.data[0] == '\0' && b.Untouched(1), "an index without a name must read as one zero byte", hr);
            else EXPECT(b.HoldsCopyOf(it->second), "GetNameOfIndex copied wrongly", hr);
            return;
        }
        case 3: { // FindName
            const INT index = ConsumeIndex(m);
            Buffer b;
            MakeBuffer(in, ConsumeSize(in), b);
            const HRESULT hr = list->FindName(index, b.data, b.stated);
            if (!b.data) return Expect(hr, E_POINTER, false);
            if (!b.writable) {
                EXPECT(hr == E_POINTER && b.Untouched(), "FindName took an unwritable buffer", hr);
                return;
            }
            auto it = m.entries.find(index);
            // FindName looks only at the entries, not at the size: an entry at index 140 in a list
            // of size 128 is found here, while GetNameOfIndex refuses it.
            if (it == m.entries.end()) {
                EXPECT(hr == S_FALSE && b.Untouched(), "FindName without an entry", hr);
            } else {
                EXPECT(hr == S_OK, "FindName with an entry", hr);
                EXPECT(b.stated == 0 ? b.Untouched() : b.HoldsCopyOf(it->second), "FindName copied wrongly", hr);
            }
            return;
        }
        case 4: { // GetFirstPosition
            NAMELISTPOS pos = reinterpret_cast<NAMELISTPOS>(uintptr_t{1});
            const bool nullOut = in.ConsumeIntegralInRange(0, 7) == 0;
            const HRESULT hr = list->GetFirstPosition(nullOut ? nullptr : &pos);
            if (nullOut) return Expect(hr, E_POINTER, false);
            EXPECT(hr == S_OK, "GetFirstPosition", hr);
            std::optional<INT> first;
            // A walk starts at the smallest index. For a list without entries the position is
            // remembered as the end, and GetNextName must then answer S_FALSE to it.
            if (!m.entries.empty()) first = m.entries.begin()->first;
            Remember(m.serial, pos, first);
            return;
        }
        case 5:
        case 6: return NextName(list, m);
        case 7: { // QueryInterface
            const IID iid = ConsumeIid();
            void* p = reinterpret_cast<void*>(uintptr_t{1});
            const bool nullOut = in.ConsumeIntegralInRange(0, 7) == 0;
            const HRESULT hr = list->QueryInterface(iid, nullOut ? nullptr : &p);
            if (nullOut) return Expect(hr, E_POINTER, false);
            if (iid == IID_IUnknown || iid == IID_INameList || iid == IID_INameList2) {
                EXPECT(hr == S_OK && p == list, "list QueryInterface", hr);
                // The count must rise before Hold, which may release the oldest reference,
                // possibly one on this same list, and check it against the model.
                ++m.refs;
                Hold(list);
            } else {
                EXPECT(hr == E_NOINTERFACE && p == nullptr, "a list answered a foreign identifier", hr);
            }
            return;
        }
        case 8: { // AddRef
            const ULONG got = list->AddRef();
            EXPECT(got == static_cast<ULONG>(m.refs + 1), "list AddRef gave the wrong count",
                   static_cast<HRESULT>(got));
            ++m.refs;
            Hold(list);
            return;
        }
        // Releases any held reference, not necessarily one on the list picked above. PickHeld
        // found something, so held is not empty and size() - 1 does not wrap.
        default: ReleaseHeld(in.ConsumeIntegralInRange<size_t>(0, held.size() - 1)); return;
        }
    }

    // GetNextName with a position of this list, of another list, made up, or
    // none. What a known position names is certain; anything else may only
    // be refused or, if taken, must name an entry that really is there.
    void NextName(INameList* list, ListModel& m)
    {
        NAMELISTPOS pos = nullptr;
        const KnownPosition* known = nullptr;
        switch (in.ConsumeIntegralInRange(0, 6)) {
        case 0: pos = nullptr; break;
        case 1: pos = reinterpret_cast<NAMELISTPOS>(in.ConsumeIntegral<uintptr_t>()); break;
        case 2:
            if (!positions.empty()) {
                // A real position moved a little: near misses of the encoding.
                const KnownPosition& k = positions[in.ConsumeIntegralInRange<size_t>(0, positions.size() - 1)];
                // The sum is done in unsigned arithmetic, so moving a null position back by 3
                // wraps around instead of overflowing.
                pos = reinterpret_cast<NAMELISTPOS>(reinterpret_cast<uintptr_t>(k.pos) +
                                                    static_cast<uintptr_t>(in.ConsumeIntegralInRange<int64_t>(-3, 3)));
            }
            break;
        case 3:
            if (!positions.empty()) {
                // Picked from all lists, so this may be a position of another list, or of one
                // already destroyed. The serial comparison below sorts that out.
                known = &positions[in.ConsumeIntegralInRange<size_t>(0, positions.size() - 1)];
                pos = known->pos;
            }
            break;
        default: {
            // Mostly a walk: the latest position this list gave.
            for (auto it = positions.rbegin(); it != positions.rend() && !known; ++it)
                if (it->serial == m.serial) known = &*it;
            if (known) pos = known->pos;
            break;
        }
        }
        // A near miss or a made-up value may still equal a real position.
        if (!known) {
            for (const KnownPosition& k : positions)
                if (k.pos == pos && k.serial == m.serial) known = &k;
        }
        const bool mine = known && known->serial == m.serial;
        // Copied out because Remember may later move or erase the element that known points to.
        const std::optional<INT> designated = mine ? known->index : std::nullopt;

        const bool nullPos = in.ConsumeIntegralInRange(0, 15) == 0;
        const bool nullIndex = in.ConsumeIntegralInRange(0, 3) == 0;
        Buffer b;
        MakeBuffer(in, ConsumeSize(in), b);
        const NAMELISTPOS before = pos;
        // An unlikely value that shows whether the call wrote the index.
        INT index = INT_MIN + 7;
        const HRESULT hr = list->GetNextName(nullPos ? nullptr : &pos, nullIndex ? nullptr : &index, b.data, b.stated);

        // A refused or finished walk must leave all three outputs alone: the position, the index
        // and the buffer.
        auto nothingWritten = [&] { return pos == before && index == INT_MIN + 7 && b.Untouched(); };
        // Bad pointers must be reported before the position is looked at, so this holds at the end
        // of a walk and for a foreign position too.
        if (!b.data || !b.writable || nullPos) {
            EXPECT(hr == E_POINTER && nothingWritten(), "GetNextName with a bad pointer", hr);
            return;
        }
        if (before == nullptr || (mine && !designated)) {
            EXPECT(hr == S_FALSE && nothingWritten(), "GetNextName at the end", hr);
            return;
        }
        if (!mine) {
            // Nothing says what such a value means to the list, so each of these codes is
            // accepted. The checks below then hold the call to the code it chose.
            EXPECT(hr == S_OK || hr == S_FALSE || hr == E_INVALIDARG, "GetNextName with a foreign position", hr);
            if (hr != S_OK) {
                EXPECT(nothingWritten(), "GetNextName refused a position but wrote", hr);
                return;
            }
            // Without the index the model cannot tell which entry was taken, so neither the copied
            // name is checked nor the new position remembered.
            if (nullIndex) return; // taken, but which entry cannot be told
            auto it = m.entries.find(index);
            EXPECT(it != m.entries.end(), "GetNextName named an entry the list does not have", hr);
            EXPECT(b.stated == 0 ? b.Untouched() : b.HoldsCopyOf(it->second), "GetNextName copied wrongly", hr);
            auto next = std::next(it);
            Remember(m.serial, pos, next == m.entries.end() ? std::nullopt : std::optional<INT>(next->first));
            return;
        }
        auto it = m.entries.find(*designated);
        if (it == m.entries.end()) Fail("the model lost an entry");
        EXPECT(hr == S_OK, "GetNextName with a position of this list", hr);
        EXPECT(nullIndex || index == it->first, "GetNextName gave the wrong index", hr);
        EXPECT(b.stated == 0 ? b.Untouched() : b.HoldsCopyOf(it->second), "GetNextName copied wrongly", hr);
        // The call moves pos on to the following entry. With entries 3 and 7, the position for 3
        // yields the name of 3 and comes back naming 7; after 7 it is remembered as the end.
        auto next = std::next(it);
        Remember(m.serial, pos, next == m.entries.end() ? std::nullopt : std::optional<INT>(next->first));
    }

    // Of the 16 picks, seven are list calls, four list requests and two provider calls, so that
    // most steps work on objects that exist.
    void Step()
    {
        switch (in.ConsumeIntegralInRange(0, 15)) {
        case 0: return NewProvider();
        case 1: return NewOwnList();
        case 2: return Arm();
        case 3:
        case 4:
        case 5:
        case 6: return RequestList();
        case 7:
        case 8: return ProviderCall();
        default: return ListCall();
        }
    }

    void Finish()
    {
        // The countdown lives outside the session, so it is withdrawn here before it can fail an
        // allocation in the next input.
        NdxFailAllocationAfter(-1);
        armed = false;
        while (!held.empty()) ReleaseHeld(held.size() - 1);
        // Comes after the held references are gone, so the lists still alive are the provider's
        // cached ones, and this release must end them.
        DropProvider();
        CheckLiveCount();
        // Both sides are checked: the model must hold no list, and the real count must be zero,
        // which the next input relies on.
        if (!lists.empty() || liveObjects != 0) Fail("name objects outlived every reference");
    }

    // Every choice is drawn from this one stream, so adding, removing or reordering a Consume call
    // changes what existing inputs mean.
    FuzzedDataProvider& in;
    // The provider and what it must have cached.
    CFuzzNames* provider = nullptr;
    LONG providerRefs = 0;
    CFuzzNames::Mode providerMode = CFuzzNames::Mode::Real;
    HRESULT providerFailure = E_FAIL;
    std::string providerName;
    // The lists the provider must hand out again for the same key, each standing for one reference
    // that the provider owns. For singles the key is 0, 1 or 2: controllers, RPNs or NRPNs.
    std::map<INT, INameList*> patchLists, noteLists, singles;
    // Every list alive, and the references the fuzzer owns (one per element).
    std::map<INameList*, ListModel> lists;
    std::vector<INameList*> held;
    // Positions stay here after their list is destroyed, so that stale ones are tried on other
    // lists.
    std::vector<KnownPosition> positions;
    unsigned serials = 0;
    bool armed = false;
    LONG armedAt = 0;
    LONG armedAfter = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The hooks must be in place before the first name object is made, or the count would miss a
    // creation and later go below zero.
    NamesLiveObjectHooks::onCreate = &OnCreate;
    NamesLiveObjectHooks::onDestroy = &OnDestroy;
    GuardPages();
    return 0;
}

// All state apart from the guard pages, the hooks and the live count belongs to the Session, so
// each input starts afresh. Run ends in Finish, which gives back what the session owns; the
// destructor does not.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    Session(in).Run();
    return 0;
}
