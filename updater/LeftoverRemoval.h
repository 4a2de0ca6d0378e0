#ifndef UPDATER_LEFTOVERREMOVAL_H
#define UPDATER_LEFTOVERREMOVAL_H

#include <functional>
#include <vector>

#include "core/String.h"
#include "core/Thread.h"

namespace Tollbeck {
namespace Updater {

// Removes, on a thread of its own, what is left in a folder under some name prefixes
// (PrivateFolder::RemoveLeftovers, one prefix after the other): folders of the service's
// kind that a process ended without removing, or that anyone planted there. It runs beside
// the service's work and holds none of its locks, so however many entries there are, they
// delay neither the pipe nor an install; they go over time, and what a stop leaves stays for
// the next start. Start once; the destructor stops it (within a moment: the removal looks at
// its quit event between entries and begins no open after it) and joins the thread.
class LeftoverRemoval : private Core::Thread
{
public:
    // parent: the folder (the temporary folder). terminated: called on the stopping thread
    // when the thread did not end within the join time-out and was terminated; may be empty.
    LeftoverRemoval(const Core::String& parent, const std::vector<Core::String>& prefixes,
                    std::function<void()> terminated);
    LeftoverRemoval(const LeftoverRemoval&) = delete;
    LeftoverRemoval& operator=(const LeftoverRemoval&) = delete;
    // Stops the removal and joins its thread.
    ~LeftoverRemoval() override;

    // 1 when the thread started; 0 when it could not (nothing is removed then).
    int Start() override;
    // Whether the removal is still under way.
    using Core::Thread::IsRunning;

    // The removal itself, on the calling thread: each prefix in turn, until quitEvent (not
    // owned; null: none) is set.
    static void RemoveAll(const Core::String& parent, const std::vector<Core::String>& prefixes,
                          HANDLE quitEvent);

protected:
    uint32_t Run() override;
    // The stopping thread: tells the owner through terminated.
    void OnTerminated_() override;

private:
    const Core::String parent;
    const std::vector<Core::String> prefixes;
    const std::function<void()> terminated;
};

}  // namespace Updater
}  // namespace Tollbeck

#endif  // UPDATER_LEFTOVERREMOVAL_H
