/*
 * Runs PrivateFolder::RemoveLeftovers for each prefix on a Core::Thread. It passes the thread's
 * quit event, so a stop ends the walk early; RemoveAll is the same loop and can be called without
 * a thread.
 */
#include "updater/LeftoverRemoval.h"

#include "updater/PrivateFolder.h"

namespace Tollbeck {
namespace Updater {

LeftoverRemoval::LeftoverRemoval(const Core::String& parent, const std::vector<Core::String>& prefixes,
                                 std::function<void()> terminated)
    : parent(parent), prefixes(prefixes), terminated(std::move(terminated))
{
}

LeftoverRemoval::~LeftoverRemoval()
{
    Stop(true);
}

int LeftoverRemoval::Start()
{
    return Core::Thread::Start();
}

uint32_t LeftoverRemoval::Run()
{
    RemoveAll(parent, prefixes, QuitEvent());
    return 0;
}

void LeftoverRemoval::RemoveAll(const Core::String& parent, const std::vector<Core::String>& prefixes,
                                HANDLE quitEvent)
{
    for (const Core::String& prefix : prefixes) {
        // A zero wait only polls the event; once it is set, no further prefix is started.
        if (quitEvent != nullptr && WaitForSingleObject(quitEvent, 0) == WAIT_OBJECT_0)
            break;
        PrivateFolder::RemoveLeftovers(parent, prefix, quitEvent);
    }
}

void LeftoverRemoval::OnTerminated_()
{
    // terminated may be empty, so it is tested before the call.
    if (terminated)
        terminated();
}

}  // namespace Updater
}  // namespace Tollbeck
