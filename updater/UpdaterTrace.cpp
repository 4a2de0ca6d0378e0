#include "updater/UpdaterTrace.h"

#include "core/win32/Windows.h"

#include <cstring>

namespace Tollbeck {
namespace Updater {

const char* const UpdaterTrace::DefaultPath = "C:\\log\\updater.log";

UpdaterTrace::UpdaterTrace(const Core::String& path, const Core::TraceFile::FileApi* api)
    : file(path, FILE_SHARE_READ | FILE_SHARE_WRITE, api)
{
}

UpdaterTrace::~UpdaterTrace() {}

void UpdaterTrace::WriteTrace(const char* bytes, size_t count)
{
    // One line is far below 4 GiB; a larger count is cut rather than wrapped.
    file.Append(bytes, count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(count));
}

void UpdaterTrace::Trace(const char* text)
{
    if (text != nullptr)
        WriteTrace(text, strlen(text));
}

}  // namespace Updater
}  // namespace Tollbeck
