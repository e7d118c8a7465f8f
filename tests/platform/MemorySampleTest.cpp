// The memory-backed test sample keeps the rules other tests rely on.
#include "tests/support/MemorySample.h"

#include <gtest/gtest.h>

namespace {

TEST(MemorySample, BufferAndActualLength)
{
    ComPtr<CMemorySample> s = CMemorySample::Create(64);
    BYTE* p = nullptr;
    ASSERT_EQ(s->GetPointer(&p), S_OK);
    EXPECT_EQ(p, s->Data());
    EXPECT_EQ(s->GetPointer(nullptr), E_POINTER);
    EXPECT_EQ(s->GetSize(), 64);
    EXPECT_EQ(s->GetActualDataLength(), 64);
    // A new sample's buffer is zero-filled and its actual length starts at the full size.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);

    // Rows build on one another: a refused length leaves the previous one in place, so 65 and -1
    // both still show the 64 set before them. The last row leaves 12 for the check after the loop.
    struct {
        LONG length;
        HRESULT hr;
        LONG after;
    } table[] = {
        {0, S_OK, 0}, {64, S_OK, 64}, {65, E_INVALIDARG, 64}, {-1, E_INVALIDARG, 64}, {12, S_OK, 12},
    };
    for (auto& row : table) {
        EXPECT_EQ(s->SetActualDataLength(row.length), row.hr) << row.length;
        EXPECT_EQ(s->GetActualDataLength(), row.after) << row.length;
    }
    // A length of 4 would normally be accepted, so the error comes from the injected result, and
    // the stored 12 must survive it.
    s->FailSetActualDataLength(E_FAIL);
    EXPECT_EQ(s->SetActualDataLength(4), E_FAIL);
    EXPECT_EQ(s->GetActualDataLength(), 12);

    // A negative size is treated as zero rather than making creation fail.
    EXPECT_EQ(CMemorySample::Create(-5)->GetSize(), 0);
}

TEST(MemorySample, TimesFollowTheNoStopTimeRule)
{
    ComPtr<CMemorySample> s = CMemorySample::Create(4);
    REFERENCE_TIME a = -1, b = -1;
    EXPECT_EQ(s->GetTime(&a, &b), CMemorySample::kSampleTimeNotSet);
    EXPECT_EQ(s->GetTime(nullptr, &b), E_POINTER);

    REFERENCE_TIME start = 10000000, stop = 20000000;
    // With no stop time, GetTime still succeeds but returns a distinct code and makes up a stop
    // one unit after the start: 10000000 gives 10000001.
    ASSERT_EQ(s->SetTime(&start, nullptr), S_OK);
    EXPECT_EQ(s->GetTime(&a, &b), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(a, start);
    EXPECT_EQ(b, start + 1);

    ASSERT_EQ(s->SetTime(&start, &stop), S_OK);
    EXPECT_EQ(s->GetTime(&a, &b), S_OK);
    EXPECT_EQ(b, stop);

    ASSERT_EQ(s->SetTime(nullptr, &stop), S_OK); // a null start clears both
    EXPECT_EQ(s->GetTime(&a, &b), CMemorySample::kSampleTimeNotSet);

    // Media times are stored apart from the sample times, which were just cleared, and follow the
    // same missing-stop rule.
    LONGLONG m0 = 5;
    EXPECT_EQ(s->GetMediaTime(&a, &b), CMemorySample::kMediaTimeNotSet);
    ASSERT_EQ(s->SetMediaTime(&m0, nullptr), S_OK);
    EXPECT_EQ(s->GetMediaTime(&a, &b), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(a, 5);
}

TEST(MemorySample, FlagsAndMediaType)
{
    ComPtr<CMemorySample> s = CMemorySample::Create(4);
    struct Flag {
        HRESULT (CMemorySample::*is)();
        HRESULT (CMemorySample::*set)(BOOL);
    } flags[] = {
        {&CMemorySample::IsSyncPoint, &CMemorySample::SetSyncPoint},
        {&CMemorySample::IsPreroll, &CMemorySample::SetPreroll},
        {&CMemorySample::IsDiscontinuity, &CMemorySample::SetDiscontinuity},
    };
    // Each pass ends by clearing its flag, so the next one starts with none set and the count of
    // exactly one stays meaningful.
    for (auto& f : flags) {
        CMemorySample* p = s.Get();
        EXPECT_EQ((p->*f.is)(), S_FALSE);
        EXPECT_EQ((p->*f.set)(TRUE), S_OK);
        EXPECT_EQ((p->*f.is)(), S_OK);
        // Only that one flag changed.
        int set = (p->IsSyncPoint() == S_OK) + (p->IsPreroll() == S_OK) + (p->IsDiscontinuity() == S_OK);
        EXPECT_EQ(set, 1);
        EXPECT_EQ((p->*f.set)(FALSE), S_OK);
        EXPECT_EQ((p->*f.is)(), S_FALSE);
    }
    // The pointer starts as a non-null dummy that is not dereferenced, so finding null afterwards
    // proves that GetMediaType wrote to it.
    AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(s->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(type, nullptr);
    EXPECT_EQ(s->SetMediaType(nullptr), E_NOTIMPL);
}

TEST(MemorySample, SilenceFlagOnlyWhenOfferedAndReferencesBalance)
{
    // Without the second argument to Create, the sample does not offer ISilenceFlag, and the
    // failed query must not leave a reference behind.
    ComPtr<CMemorySample> plain = CMemorySample::Create(4);
    ComPtr<ISilenceFlag> flag;
    EXPECT_EQ(plain.As(IID_ISilenceFlag, flag), E_NOINTERFACE);
    EXPECT_FALSE(flag);
    EXPECT_EQ(plain->RefCount(), 1);

    ComPtr<CMemorySample> s = CMemorySample::Create(4, true);
    ASSERT_EQ(s.As(IID_ISilenceFlag, flag), S_OK);
    EXPECT_EQ(s->RefCount(), 2);
    EXPECT_EQ(flag->GetSilent(), 0);
    // Setting through the interface and reading through the sample shows that both reach the same
    // state.
    EXPECT_EQ(flag->SetSilent(1), S_OK);
    EXPECT_EQ(s->GetSilent(), 1);

    // Every interface answers the same identity.
    ComPtr<IUnknown> a, b;
    ASSERT_EQ(s.As(IID_IUnknown, a), S_OK);
    ASSERT_EQ(flag.As(IID_IUnknown, b), S_OK);
    EXPECT_EQ(a.Get(), b.Get());
    // The two identity pointers and the flag each hold a reference; dropping these three must
    // bring the count back to the one held by s.
    a.Reset();
    b.Reset();
    flag.Reset();
    EXPECT_EQ(s->RefCount(), 1);
    EXPECT_EQ(s->QueryInterface(IID_IMediaSample, nullptr), E_POINTER);
    // The last Release deletes (checked for leaks and double frees by the sanitizer run).
    EXPECT_EQ(s.Detach()->Release(), 0u);
}

} // namespace
