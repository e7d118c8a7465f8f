// Records presented messages in place of showing them.
#include "tests/support/MessageRecorder.h"

#include <mutex>

namespace testsupport {

namespace {

// Guards `recorded`. Both sit at file scope because Record receives no context argument that could
// lead it back to a recorder object.
std::mutex lock;
std::vector<std::string> recorded;

int Record(const char* text, const char*, UINT)
{
    std::lock_guard<std::mutex> guard(lock);
    // A null text is kept as an empty string, so it still counts as one message.
    recorded.emplace_back(text ? text : "");
    return IDOK;
}

} // namespace

CMessageRecorder::CMessageRecorder()
{
    Clear();
    // Clearing comes first, so a message presented right after the switch is not wiped.
    previous = NdxSetMessagePresenter(&Record);
}

CMessageRecorder::~CMessageRecorder()
{
    NdxSetMessagePresenter(previous);
}

size_t CMessageRecorder::Count() const
{
    std::lock_guard<std::mutex> guard(lock);
    return recorded.size();
}

std::vector<std::string> CMessageRecorder::Texts() const
{
    std::lock_guard<std::mutex> guard(lock);
    return recorded;
}

void CMessageRecorder::Clear()
{
    std::lock_guard<std::mutex> guard(lock);
    recorded.clear();
}

} // namespace testsupport
