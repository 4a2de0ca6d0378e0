#include "testing/ClassifierMeeting.h"

#include "core/win32/ScopedHandle.h"

namespace Testing {

MeetingWait WaitForMeetingToBegin(const std::string& meeting, HANDLE watch)
{
    const std::string firstEvent = "Local\\JunksieveMeet-" + meeting + "-1";
    // Waited on between looks when the caller watches nothing: never signalled.
    Core::Win32::ScopedHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // A never-signalled event lets one wait call serve both cases.
    const HANDLE between = watch != nullptr ? watch : never.Get();
    for (int attempt = 0; attempt < 500; ++attempt) {
        Core::Win32::ScopedHandle event(OpenEventA(SYNCHRONIZE, FALSE, firstEvent.c_str()));
        if (event.IsValid())
            return MeetingWait::Begun;
        if (WaitForSingleObject(between, 20) == WAIT_OBJECT_0)
            return MeetingWait::WatchFired;
    }
    return MeetingWait::TimedOut;
}

}  // namespace Testing
