// CBaseObject counting, CUnknown reference counting and aggregation, the
// generic list and media type ownership.
#include "tests/dshow/DShowTestSupport.h"

#include "host/graph/AudioTypes.h"
#include "platform/com/Stream.h"
#include "platform/dshow/GenericList.h"
#include "platform/dshow/MediaType.h"

namespace {

// GetClassID hands this back, so a test that reads it through an aggregated IPersist knows that
// the call reached the inner object.
constexpr CLSID kThing = MakeGuid("{0B2D5C8E-9B1E-4B1D-8F7A-2C0D1E3F4A5B}");

// An aggregatable object with one interface.
class CThing final : public CUnknown, public IPersist {
public:
    // A null outer makes a stand-alone object that counts for itself; with an outer, the reference
    // counting and queries of its IPersist go to that outer.
    explicit CThing(IUnknown* outer) : CUnknown(u"thing", outer) {}
    // The counter is static and is not reset between tests, so a test has to compare it with a
    // value read beforehand.
    ~CThing() override { ++destroyed; }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        // The cast selects the IPersist base. A bare this stored through the void** would not be
        // sure to point at that base's function table.
        if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
        // IUnknown is answered here by the base, which also refuses the rest with E_NOINTERFACE
        // and a nulled pointer.
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetClassID(CLSID* clsid) override
    {
        *clsid = kThing;
        return S_OK;
    }
    static inline int destroyed = 0;
};

// An outer object that owns a CThing and exposes its IPersist as its own.
class COuter final : public IUnknown {
public:
    COuter()
    {
        auto* thing = new CThing(this);
        // The non-delegating unknown is the handle on the inner object's own count; AddRef through
        // its IPersist would count on this outer instead. A new CThing starts at zero, so the
        // AddRef below takes it to one, and the destructor gives that one back.
        inner = thing->GetNonDelegatingUnknown();
        inner->AddRef();
    }
    ~COuter() { inner->Release(); }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        // The outer answers for identity itself. Passing this query to the inner object would
        // expose a second IUnknown for what must look like one object.
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // The query goes to the inner object, but the reference it takes lands on this outer: refs
        // goes from 1 to 2.
        if (riid == IID_IPersist) return inner->QueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The result is kept in a local because refs no longer exists once delete this has run.
        ULONG left = --refs;
        if (left == 0) delete this;
        return left;
    }
    IUnknown* inner = nullptr;
    // The creator of a COuter starts with one reference, unlike a CThing, which starts with none.
    ULONG refs = 1;
};

class BaseObjectTest : public LeakCheckedTest {};

TEST_F(BaseObjectTest, LiveObjectCountFollowsConstructionAndLastRelease)
{
    auto* thing = new CThing(nullptr);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore + 1);
    IUnknown* unk = thing->GetNonDelegatingUnknown();
    // Construction alone already counts as a live object, but the reference count is still zero,
    // so the first AddRef returns 1.
    EXPECT_EQ(unk->AddRef(), 1u);
    ComPtr<IPersist> persist;
    ASSERT_EQ(unk->QueryInterface(IID_IPersist, persist.PutVoid()), S_OK);
    // One reference belongs to the AddRef above and one to persist.
    EXPECT_EQ(thing->RefCount(), 2);
    persist.Reset();
    // This takes the count from 1 to 0 and deletes the object, so neither thing nor unk may be
    // used below.
    EXPECT_EQ(unk->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

TEST_F(BaseObjectTest, QueryInterfaceAnswersOwnInterfacesAndRefusesOthers)
{
    // The ComPtr adds its own reference to the fresh object, which goes from 0 to 1 and is deleted
    // when unk goes out of scope.
    ComPtr<IUnknown> unk((new CThing(nullptr))->GetNonDelegatingUnknown());
    // A non-null start value makes sure that the null seen afterwards was written by the refused
    // query.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(unk->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // IID_IPersist is supported, so the error can only come from the null check, which runs before
    // the interface is matched.
    EXPECT_EQ(unk->QueryInterface(IID_IPersist, nullptr), E_POINTER);
    // IUnknown from any interface is the object's identity.
    ComPtr<IPersist> persist;
    ASSERT_EQ(unk->QueryInterface(IID_IPersist, persist.PutVoid()), S_OK);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
    EXPECT_EQ(identity.Get(), unk.Get());
}

TEST_F(BaseObjectTest, AggregatedObjectDelegatesToItsOuter)
{
    auto* outer = new COuter;
    ComPtr<IPersist> persist;
    ASSERT_EQ(outer->QueryInterface(IID_IPersist, persist.PutVoid()), S_OK);
    // The interface's reference counts on the outer object, not the inner one.
    EXPECT_EQ(outer->refs, 2u);
    persist->AddRef();
    EXPECT_EQ(outer->refs, 3u);
    persist->Release();
    // QueryInterface through the aggregated interface reaches the outer's map.
    ComPtr<IUnknown> identity;
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(outer));
    // Identity and persist each hold a reference on outer. Both must go before the final Release
    // can return 0.
    identity.Reset();
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, kThing);
    persist.Reset();
    const int destroyedBefore = CThing::destroyed;
    // The count goes from 1 to 0 and outer deletes itself; its destructor then drops the one
    // reference on the CThing, which is destroyed too.
    EXPECT_EQ(outer->Release(), 0u);
    EXPECT_EQ(CThing::destroyed, destroyedBefore + 1);
}

TEST_F(BaseObjectTest, ReleaseTooManyIsRefusedAndReported)
{
    auto* thing = new CThing(nullptr);
    IUnknown* unk = thing->GetNonDelegatingUnknown();
    // The underflow count is shared by all objects, so only its change is checked.
    const LONG underflows = CBaseObject::ReleaseUnderflows();
    // Never referenced: a Release must not delete or wrap the count.
    EXPECT_EQ(unk->Release(), 0u);
    EXPECT_EQ(CBaseObject::ReleaseUnderflows(), underflows + 1);
    EXPECT_EQ(thing->RefCount(), 0);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore + 1);
    // The refused Release left the count at zero and the object usable. A proper pair, 0 to 1 to
    // 0, now deletes it, so the test leaks nothing.
    unk->AddRef();
    unk->Release();
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

TEST(GenericList, KeepsOrderAndSurvivesRemovalWhileWalking)
{
    int a = 1, b = 2, c = 3, d = 4;
    CGenericList<int> list(u"numbers");
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.RemoveHead(), nullptr);
    // The list holds the pointers and not copies of the numbers, which is why later checks compare
    // addresses.
    for (int* p : {&a, &b, &c, &d}) ASSERT_NE(list.AddTail(p), nullptr);
    EXPECT_EQ(list.GetCount(), 4);

    // Remove b and d while walking; the walk still sees every entry once.
    std::vector<int> seen;
    POSITION pos = list.GetHeadPosition();
    while (pos != nullptr) {
        // GetNext moves pos on before it returns, so the current entry must be remembered first.
        // At b, pos already stands on c, and removing b leaves the walk intact.
        POSITION here = pos;
        int* item = list.GetNext(pos);
        seen.push_back(*item);
        if (*item % 2 == 0) {
            EXPECT_EQ(list.Remove(here), item);
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.Get(list.GetHeadPosition()), &a);
    EXPECT_EQ(list.Get(list.GetTailPosition()), &c);
    EXPECT_EQ(list.Find(&c), list.GetTailPosition());
    EXPECT_EQ(list.Find(&b), nullptr);
    EXPECT_EQ(list.RemoveHead(), &a);
    EXPECT_EQ(list.RemoveHead(), &c);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetTailPosition(), nullptr);
}

class MediaTypeTest : public LeakCheckedTest {};

TEST_F(MediaTypeTest, SetCopiesFormatBlockAndReferencesPunk)
{
    CMediaType source;
    ASSERT_EQ(MakeFloatAudioType(2, 44100, &source), S_OK);
    ComPtr<IUnknown> extra((new CThing(nullptr))->GetNonDelegatingUnknown());
    // Assigning the raw pointer takes no reference. The AddRef below gives source one of its own,
    // beside the one held by extra.
    source.pUnk = extra.Get();
    source.pUnk->AddRef();
    {
        CMediaType copy;
        ASSERT_EQ(copy.Set(source), S_OK);
        EXPECT_TRUE(copy == source);
        EXPECT_NE(copy.Format(), source.Format());
        // The three holders are extra, source and copy.
        EXPECT_EQ(CountOf(extra.Get()), 3u);
        CMediaType moved(std::move(copy));
        EXPECT_EQ(copy.Format(), nullptr); // NOLINT(bugprone-use-after-move): the moved-from state is what is checked
        EXPECT_TRUE(moved == source);
    }
    // The move added no reference, and the end of the scope dropped the one that moved held, which
    // leaves extra and source.
    EXPECT_EQ(CountOf(extra.Get()), 2u);
    const WAVEFORMATEX* format = WaveFormatOf(source);
    ASSERT_NE(format, nullptr);
    // Two channels of 4-byte floats make 8 bytes per frame.
    EXPECT_EQ(format->nBlockAlign, 8);
    EXPECT_EQ(source.subtype, MEDIASUBTYPE_IEEE_FLOAT);
}

TEST_F(MediaTypeTest, CopyThatRunsOutOfMemoryLeavesAnEmptyType)
{
    CMediaType source;
    ASSERT_EQ(MakeFloatAudioType(1, 48000, &source), S_OK);
    CMediaType target;
    // The target starts out holding a full type, so the checks below show that a failed Set does
    // not leave the old one behind.
    ASSERT_EQ(MakeFloatAudioType(2, 44100, &target), S_OK);
    // An argument of 0 makes the very next allocation fail, and -1 switches the failure off again.
    NdxFailAllocationAfter(0);
    EXPECT_EQ(target.Set(source), E_OUTOFMEMORY);
    NdxFailAllocationAfter(-1);
    EXPECT_FALSE(target.IsValid());
    EXPECT_EQ(target.Format(), nullptr);
    EXPECT_EQ(target.FormatLength(), 0u);
    NdxFailAllocationAfter(0);
    EXPECT_EQ(CreateMediaType(&source), nullptr);
    NdxFailAllocationAfter(-1);
}

TEST_F(MediaTypeTest, PartialTypesMatchOnWhatTheyName)
{
    CMediaType full;
    ASSERT_EQ(MakeFloatAudioType(2, 44100, &full), S_OK);
    CMediaType other;
    ASSERT_EQ(MakeFloatAudioType(2, 48000, &other), S_OK);

    CMediaType any;
    CMediaType audio(&MEDIATYPE_Audio);
    CMediaType video;
    video.majortype = MakeGuid("{73646976-0000-0010-8000-00AA00389B71}");
    CMediaType pcm(&MEDIATYPE_Audio);
    pcm.subtype = MEDIASUBTYPE_PCM;
    // This is a copy of the 48000 Hz type with only the subtype cleared. It counts as partial but
    // still carries a format block, so it must match other and must not match full at 44100 Hz.
    CMediaType exactFormat;
    ASSERT_EQ(exactFormat.Set(other), S_OK);
    exactFormat.subtype = GUID_NULL;

    struct Case {
        const CMediaType* partial;
        bool matches;
    } cases[] = {{&any, true}, {&audio, true}, {&video, false}, {&pcm, false}, {&exactFormat, false}};
    for (const Case& c : cases) {
        EXPECT_TRUE(c.partial->IsPartiallySpecified());
        EXPECT_EQ(full.MatchesPartial(c.partial), c.matches);
    }
    EXPECT_TRUE(other.MatchesPartial(&exactFormat));
    EXPECT_FALSE(full.IsPartiallySpecified());
    EXPECT_TRUE(full != other);
}

} // namespace
