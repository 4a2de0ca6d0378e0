#ifndef TESTING_PIPENAMESQUATTER_H
#define TESTING_PIPENAMESQUATTER_H

// Test-only, header-only (it needs the protocol library for the server mutex's name): takes a
// pipe's name before its server starts, as any local user may, and holds it until destroyed.

#include "core/win32/Windows.h"

#include <string>
#include <vector>

#include "core/win32/ScopedHandle.h"
#include "protocol/PipeListener.h"

namespace Testing {

class PipeNameSquatter
{
public:
    enum class Hold
    {
        ListeningInstance,  // an instance of the pipe, waiting for a client
        BusyInstance,       // an instance of the pipe with a client of ours connected
        Mutex               // the pipe's server mutex, without any instance
    };

    PipeNameSquatter(const std::wstring& pipeName, Hold hold) : error(ERROR_SUCCESS)
    {
        if (hold == Hold::Mutex) {
            const Core::UnicodeString name = Tollbeck::PipeListener::ServerMutexName(pipeName.c_str());
            mutex.Reset(CreateMutexW(nullptr, FALSE, name.data));
            if (!mutex.IsValid())
                error = GetLastError();
            return;
        }
        instance.Reset(CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX,
                                        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES,
                                        4096, 4096, 0, nullptr));
        if (!instance.IsValid()) {
            error = GetLastError();
            return;
        }
        if (hold == Hold::BusyInstance) {
            client.Reset(CreateFileW(pipeName.c_str(), FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
            if (!client.IsValid())
                error = GetLastError();
        }
    }
    PipeNameSquatter(const PipeNameSquatter&) = delete;
    PipeNameSquatter& operator=(const PipeNameSquatter&) = delete;

    // Whether the name is held as asked; LastError says why not.
    bool Holding() const { return error == ERROR_SUCCESS; }
    DWORD LastError() const { return error; }

private:
    DWORD error;
    // Declared in the order they are made: the client goes before its instance.
    Core::Win32::ScopedHandle mutex;
    Core::Win32::ScopedHandle instance;
    Core::Win32::ScopedHandle client;
};

// The two ways a service's tests take its name before the start, with the words of the
// service's entry that tell them apart.
struct TakenName
{
    const char* label;
    PipeNameSquatter::Hold hold;
    const char* reason;
};

inline const std::vector<TakenName>& TakenNames()
{
    static const std::vector<TakenName> names = {
        {"an instance made first", PipeNameSquatter::Hold::ListeningInstance,
         "an instance of the pipe was made by another process."},
        {"the mutex held", PipeNameSquatter::Hold::Mutex, "is held by another process."},
    };
    return names;
}

}  // namespace Testing

#endif  // TESTING_PIPENAMESQUATTER_H
