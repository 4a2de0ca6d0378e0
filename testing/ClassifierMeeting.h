#ifndef TESTING_CLASSIFIERMEETING_H
#define TESTING_CLASSIFIERMEETING_H

#include "core/win32/Windows.h"

#include <string>

namespace Testing {

// What the wait for a classification held in the classifier stand-in's meeting saw.
enum class MeetingWait
{
    Begun,       // the meeting's first event exists: the classification waits in it
    WatchFired,  // watch was signalled before that
    TimedOut     // neither within about 10 s
};

// Waits, in bounded steps, until a mail carrying "X-Test-Meet: <meeting>" waits in the
// stand-in classifier for its partner (the stand-in makes "Local\JunksieveMeet-<meeting>-1").
// Between two looks it waits 20 ms on watch (null: on nothing), and answers WatchFired as soon
// as watch is signalled first.
MeetingWait WaitForMeetingToBegin(const std::string& meeting, HANDLE watch = nullptr);

}  // namespace Testing

#endif  // TESTING_CLASSIFIERMEETING_H
