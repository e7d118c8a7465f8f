// The runtime's memory allocator and its samples, reached the way the base
// classes reach it (CreateMemoryAllocator through COM activation).
#include "tests/dshow/DShowTestSupport.h"

#include "platform/dshow/Interfaces.h"
#include "platform/dshow/RuntimeObjects.h"
#include "platform/runtime/AllocatorOptions.h"
#include "platform/runtime/RuntimeClasses.h"
#include "tests/support/MemorySample.h"

#include <thread>

namespace {

// Exercises the runtime's memory allocator through IMemAllocator and the samples it hands out. A
// fresh allocator is created for each test, which then follows the order the interface demands:
// set the properties, commit, take buffers, release them, decommit. Configure and Get carry the
// expected result with them, so refusals are checked as closely as successes. Most tests use a
// pool of one buffer, where a single held sample decides whether the next request succeeds, waits
// or times out.
class AllocatorTest : public LeakCheckedTest {
protected:
    void SetUp() override
    {
        LeakCheckedTest::SetUp();
        ASSERT_EQ(CreateMemoryAllocator(allocator.Put()), S_OK);
    }
    void ReleaseAll() override { allocator.Reset(); }

    // The defaults are the smallest valid request: an alignment of 0 is refused, so 1 stands for
    // none. The granted size is compared only on success; on failure the result alone goes back to
    // the test.
    HRESULT Configure(LONG buffers, LONG size, LONG align = 1, LONG prefix = 0)
    {
        ALLOCATOR_PROPERTIES request{buffers, size, align, prefix};
        ALLOCATOR_PROPERTIES actual{};
        HRESULT hr = allocator->SetProperties(&request, &actual);
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(actual.cbBuffer, size);
        }
        return hr;
    }
    // With flags 0 the call waits for a free sample, so a test that has the whole pool out must
    // pass AM_GBF_NOWAIT or it hangs. A call whose return value is ignored gives its sample back
    // at the end of that statement.
    ComPtr<IMediaSample> Get(HRESULT expected = S_OK, DWORD flags = 0)
    {
        ComPtr<IMediaSample> sample;
        EXPECT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, flags), expected);
        return sample;
    }

    ComPtr<IMemAllocator> allocator;
};

TEST_F(AllocatorTest, PropertiesAreCheckedAndOnlyChangedWhileDecommitted)
{
    EXPECT_EQ(Configure(2, 100, 3), VFW_E_BADALIGN);
    EXPECT_EQ(Configure(2, 100, 0), VFW_E_BADALIGN);
    EXPECT_EQ(Configure(-1, 100), E_INVALIDARG);
    EXPECT_EQ(Configure(2, -5), E_INVALIDARG);
    EXPECT_EQ(Configure(2, 100, 1, -1), E_INVALIDARG);
    // The refused requests above must have left nothing behind, so there is still no size to
    // commit.
    EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
    ASSERT_EQ(Configure(2, 100, 16, 8), S_OK);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(allocator->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 2);
    EXPECT_EQ(props.cbPrefix, 8);
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(Configure(4, 100), VFW_E_ALREADY_COMMITTED);
    // Held across the Decommit: decommitting succeeds with a sample out, but the properties stay
    // locked until it is back.
    ComPtr<IMediaSample> out = Get();
    ASSERT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(Configure(4, 100), VFW_E_BUFFERS_OUTSTANDING);
    out.Reset();
    EXPECT_EQ(Configure(4, 100), S_OK);
}

TEST_F(AllocatorTest, BuffersAreAlignedSizedAndBoundTheirLength)
{
    ASSERT_EQ(Configure(3, 1000, 64, 16), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    // All three are held at once, so each pass gets a different buffer and the writes cover the
    // whole pool.
    ComPtr<IMediaSample> samples[3];
    for (auto& sample : samples) {
        sample = Get();
        ASSERT_TRUE(sample);
        BYTE* data = nullptr;
        ASSERT_EQ(sample->GetPointer(&data), S_OK);
        // The alignment applies to the data, not to the prefix before it: with 64 and 16, the
        // prefix starts 48 bytes past a 64-byte boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 64, 0u);
        EXPECT_EQ(sample->GetSize(), 1000);
        EXPECT_EQ(sample->GetActualDataLength(), 1000);
        // The whole buffer and its prefix are ours to write.
        std::fill(data - 16, data + 1000, BYTE{0xAB});
    }
    EXPECT_EQ(samples[0]->SetActualDataLength(-1), E_INVALIDARG);
    EXPECT_EQ(samples[0]->SetActualDataLength(1001), E_INVALIDARG);
    // A refused length leaves the earlier one in place.
    EXPECT_EQ(samples[0]->GetActualDataLength(), 1000);
    EXPECT_EQ(samples[0]->SetActualDataLength(0), S_OK);
    EXPECT_EQ(samples[0]->GetActualDataLength(), 0);
}

TEST_F(AllocatorTest, SamplesReturnToThePoolAtTheirLastRelease)
{
    ASSERT_EQ(Configure(1, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> first = Get();
    Get(VFW_E_TIMEOUT, AM_GBF_NOWAIT);
    REFERENCE_TIME start = 5, stop = 9;
    first->SetTime(&start, &stop);
    first->SetDiscontinuity(TRUE);
    ComPtr<IMediaSample> extra = first;
    first.Reset();
    Get(VFW_E_TIMEOUT, AM_GBF_NOWAIT); // still held by `extra`
    extra.Reset();
    // Back, and as good as new.
    ComPtr<IMediaSample> again = Get();
    // The discontinuity and the times 5 to 9 set by the previous holder must not reach the next
    // one.
    EXPECT_EQ(again->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(again->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
}

TEST_F(AllocatorTest, SampleTimesAndFlags)
{
    ASSERT_EQ(Configure(1, 16), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    REFERENCE_TIME start = 100, stop = 200;
    ComPtr<IMediaSample> sample;
    // Only a start is given, so GetTime makes up the stop as 100 + 1 = 101 and says so with
    // VFW_S_NO_STOP_TIME. The skipped-frame flag arrives as a discontinuity.
    ASSERT_EQ(allocator->GetBuffer(sample.Put(), &start, nullptr, AM_GBF_PREVFRAMESKIPPED), S_OK);
    REFERENCE_TIME s = 0, e = 0;
    EXPECT_EQ(sample->GetTime(&s, &e), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(s, 100);
    EXPECT_EQ(e, 101);
    EXPECT_EQ(sample->IsDiscontinuity(), S_OK);
    EXPECT_EQ(sample->SetTime(&start, &stop), S_OK);
    EXPECT_EQ(sample->GetTime(&s, &e), S_OK);
    EXPECT_EQ(e, 200);
    EXPECT_EQ(sample->GetTime(nullptr, &e), E_POINTER);
    // A null start clears the times rather than failing.
    EXPECT_EQ(sample->SetTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&s, &e), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(sample->GetMediaTime(&s, &e), VFW_E_MEDIA_TIME_NOT_SET);
    for (auto [set, is] : {std::pair{&IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint},
                           std::pair{&IMediaSample::SetPreroll, &IMediaSample::IsPreroll}}) {
        EXPECT_EQ((sample.Get()->*is)(), S_FALSE);
        (sample.Get()->*set)(TRUE);
        EXPECT_EQ((sample.Get()->*is)(), S_OK);
    }
    // Starts as a non-null dummy, so the check below proves that the call itself writes null when
    // there is no type.
    AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(type, nullptr);
}

// A start without a stop reports a stop one unit later, except at the very
// end of the time range, where adding one would overflow.
TEST_F(AllocatorTest, StartAtTheEndOfTheRangeHasAStopThatDoesNotOverflow)
{
    ASSERT_EQ(Configure(1, 16), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> sample = Get();
    ASSERT_TRUE(sample);
    for (LONGLONG at : {LONGLONG(INT64_MAX), LONGLONG(INT64_MAX - 1), LONGLONG(INT64_MIN)}) {
        SCOPED_TRACE(at);
        // INT64_MAX - 1 still gets INT64_MAX as its stop; INT64_MAX has no successor and is its
        // own stop.
        const LONGLONG next = at == INT64_MAX ? INT64_MAX : at + 1;
        LONGLONG s = 0, e = 0;
        ASSERT_EQ(sample->SetTime(&at, nullptr), S_OK);
        EXPECT_EQ(sample->GetTime(&s, &e), VFW_S_NO_STOP_TIME);
        EXPECT_EQ(s, at);
        EXPECT_EQ(e, next);
        ASSERT_EQ(sample->SetMediaTime(&at, nullptr), S_OK);
        // Unlike GetTime, the media time reports a made-up stop with plain S_OK.
        EXPECT_EQ(sample->GetMediaTime(&s, &e), S_OK);
        EXPECT_EQ(e, next);
    }
}

TEST_F(AllocatorTest, DecommittedAllocatorRefusesBuffersAndWakesWaiters)
{
    ASSERT_EQ(Configure(1, 16), S_OK);
    Get(VFW_E_NOT_COMMITTED);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> held = Get();
    HRESULT waited = S_OK;
    // No sleep is needed: the waiter either blocks on the empty pool and is woken by Decommit, or
    // arrives later and is refused at once. Both give the same result, which is read only after
    // the join.
    std::thread waiter([&] {
        ComPtr<IMediaSample> none;
        waited = allocator->GetBuffer(none.Put(), nullptr, nullptr, 0);
    });
    ASSERT_EQ(allocator->Decommit(), S_OK);
    waiter.join();
    EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
    Get(VFW_E_NOT_COMMITTED);
    // Committing again while a sample is still out reuses the pool.
    ASSERT_EQ(allocator->Commit(), S_OK);
    held.Reset();
    // The pool's one buffer is the sample just released; had it not come back, this call would
    // wait forever.
    EXPECT_TRUE(Get());
}

TEST_F(AllocatorTest, WaitingGetBufferTakesTheSampleThatComesBack)
{
    ASSERT_EQ(Configure(1, 16), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> held = Get();
    IMediaSample* expected = held.Get();
    // Kept for its address only: the waiter's reference is gone when its lambda ends.
    IMediaSample* got = nullptr;
    std::thread waiter([&] {
        ComPtr<IMediaSample> sample;
        if (allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0) == S_OK) got = sample.Get();
    });
    held.Reset();
    waiter.join();
    EXPECT_EQ(got, expected);
}

TEST_F(AllocatorTest, OutstandingSampleKeepsTheAllocatorAlive)
{
    ASSERT_EQ(Configure(2, 32), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> sample = Get();
    allocator.Reset();
    // The fixture's reference is gone, yet the allocator lives on through the sample. It and its
    // two buffers count as one object.
    EXPECT_EQ(NdxRuntimeObjectCount(), runtimeBefore + 1);
    BYTE* data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    data[31] = 1;
    sample.Reset();
    EXPECT_EQ(NdxRuntimeObjectCount(), runtimeBefore);
}

TEST_F(AllocatorTest, ForeignOrBusySamplesAreRefused)
{
    ASSERT_EQ(Configure(1, 16), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<CMemorySample> foreign = CMemorySample::Create(16);
    EXPECT_EQ(allocator->ReleaseBuffer(foreign.Get()), E_INVALIDARG);
    EXPECT_EQ(allocator->ReleaseBuffer(nullptr), E_POINTER);
    ComPtr<IMediaSample> busy = Get();
    EXPECT_EQ(allocator->ReleaseBuffer(busy.Get()), E_INVALIDARG);
    // A Release too many on a sample back in the pool changes nothing.
    IMediaSample* raw = busy.Detach();
    // Detach moved the reference into the raw pointer, so this Release returns the sample to the
    // pool. The pointer stays valid because the allocator keeps its samples.
    raw->Release();
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_EQ(allocator->ReleaseBuffer(raw), E_INVALIDARG);
    ComPtr<IMediaSample> again = Get();
    EXPECT_EQ(again.Get(), raw);
    // The pool hands the sample out once only; the extra Release and the refused ReleaseBuffer
    // must not have listed it twice.
    Get(VFW_E_TIMEOUT, AM_GBF_NOWAIT);
}

TEST_F(AllocatorTest, SilenceFlagIsAChoiceOfTheAllocator)
{
    ASSERT_EQ(Configure(1, 16), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<ISilenceFlag> flag;
    EXPECT_EQ(Get().As(IID_ISilenceFlag, flag), E_NOINTERFACE);

    ComPtr<INdxAllocatorOptions> options;
    ASSERT_EQ(allocator.As(IID_INdxAllocatorOptions, options), S_OK);
    // Accepted while committed, and it takes effect on the next sample handed out.
    ASSERT_EQ(options->SetSilenceFlagOffered(TRUE), S_OK);
    {
        ComPtr<IMediaSample> sample = Get();
        ASSERT_EQ(sample.As(IID_ISilenceFlag, flag), S_OK);
        EXPECT_EQ(flag->GetSilent(), 0);
        flag->SetSilent(1);
        EXPECT_EQ(flag->GetSilent(), 1);
        // The flag is another reference to the pool's only sample; kept any longer, it would make
        // the next Get wait forever.
        flag.Reset();
    }
    // A reused sample starts out not silent.
    ASSERT_EQ(Get().As(IID_ISilenceFlag, flag), S_OK);
    EXPECT_EQ(flag->GetSilent(), 0);
}

TEST_F(AllocatorTest, CommitThatRunsOutOfMemoryCanBeRetried)
{
    ASSERT_EQ(Configure(4, 256), S_OK);
    // Each round moves the failure one step further into Commit, until a commit succeeds. A failed
    // one must leave the allocator uncommitted.
    for (LONG step = 0; step < 8; ++step) {
        NdxFailAllocationAfter(step);
        HRESULT hr = allocator->Commit();
        // Switched off before the checks, so that their own allocations cannot fail.
        NdxFailAllocationAfter(-1);
        if (SUCCEEDED(hr)) break;
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        Get(VFW_E_NOT_COMMITTED);
    }
    // After a successful round this commits an allocator that is already committed, which must
    // also return S_OK.
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_TRUE(Get());
}

TEST_F(AllocatorTest, RuntimeClassesFollowTheAggregationRule)
{
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(NdxCreateRuntimeInstance(CLSID_MemoryAllocator, allocator.Get(), IID_IMemAllocator, &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(NdxCreateRuntimeInstance(MakeGuid("{00000000-1111-2222-3333-444444444444}"), nullptr, IID_IUnknown, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    // The class exists but lacks this interface, so the result differs from that of an unknown
    // class.
    EXPECT_EQ(NdxCreateRuntimeInstance(CLSID_MemoryAllocator, nullptr, IID_IPin, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

} // namespace
