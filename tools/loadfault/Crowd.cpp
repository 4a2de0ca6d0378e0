/*
 * Starts one Windows thread per index and waits for all of them within a single overall time
 * limit. Each thread gets a heap Start holding the shared body and its index, and the thread
 * deletes it when the body returns.
 */
#include "tools/loadfault/Crowd.h"

namespace LoadFault {

Crowd::~Crowd()
{
    for (HANDLE thread : threads)
        CloseHandle(thread);
}

bool Crowd::Add(int count, const Body& body)
{
    // All threads of this call share one copy of body, which the shared_ptr keeps alive until the
    // last Start is gone.
    std::shared_ptr<Body> shared(new Body(body));
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<Start> start(new Start{shared, i});
        HANDLE thread = CreateThread(nullptr, 0, Run, start.get(), 0, nullptr);
        if (thread == nullptr)
            return false;
        start.release();  // the thread's now
        threads.push_back(thread);
    }
    return true;
}

bool Crowd::Join(DWORD limitMs)
{
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    for (HANDLE thread : threads) {
        const ULONGLONG now = GetTickCount64();
        // Each wait gets only what remains of the single deadline; once that has passed, the wait
        // is zero and only checks the thread.
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        if (WaitForSingleObject(thread, left) != WAIT_OBJECT_0)
            return false;
    }
    return true;
}

DWORD WINAPI Crowd::Run(void* parameter)
{
    std::unique_ptr<Start> start(static_cast<Start*>(parameter));
    (*start->body)(start->index);
    return 0;
}

}  // namespace LoadFault
