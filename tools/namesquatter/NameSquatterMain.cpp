// namesquatter: a test tool, not part of the product. Takes a pipe's name before its server
// starts, as any local user may, and holds it until a stop file appears:
//
//   namesquatter "<pipe name>" instance|mutex <stop file> [--limit=S]
//     instance   an instance of the pipe, waiting for a client
//     mutex      the pipe's server mutex, without any instance
//
// Prints "holding <what>" once it holds the name, then polls for the stop file every 100 ms,
// S seconds at the most (default 300). Exit code 0 when the stop file came, 1 for a bad
// command line, 2 when the name could not be taken, 3 at the limit.

#include "core/win32/Windows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/PipeNameSquatter.h"

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) {
        printf("usage: namesquatter \"<pipe name>\" instance|mutex <stop file> [--limit=S]\r\n");
        return 1;
    }
    const std::string what = argv[2];
    if (what != "instance" && what != "mutex") {
        printf("namesquatter: instance or mutex, not %s\r\n", what.c_str());
        return 1;
    }
    ULONGLONG limitMs = 300000;
    if (argc == 5) {
        if (strncmp(argv[4], "--limit=", 8) != 0)
            return 1;
        limitMs = static_cast<ULONGLONG>(atoi(argv[4] + 8)) * 1000;
    }
    // Pipe names are ASCII here.
    const std::string narrow = argv[1];
    const std::wstring pipe(narrow.begin(), narrow.end());
    Testing::PipeNameSquatter squatter(pipe, what == "instance"
                                                 ? Testing::PipeNameSquatter::Hold::ListeningInstance
                                                 : Testing::PipeNameSquatter::Hold::Mutex);
    if (!squatter.Holding()) {
        printf("namesquatter: cannot take %s (%lu)\r\n", argv[1], squatter.LastError());
        return 2;
    }
    printf("holding %s of %s\r\n", what.c_str(), argv[1]);
    fflush(stdout);
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount64() >= deadline) {
            printf("namesquatter: no stop file within the limit\r\n");
            return 3;
        }
        Sleep(100);  // a poll of a file the test makes
    }
    return 0;
}
