/*
 * Redirects stdout's descriptor into a temporary file from construction until Finish, which
 * restores the saved descriptor and reads the file back. The destructor finishes if that is still
 * needed and then deletes the file.
 */
#include "testing/StdoutCapture.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "core/win32/Windows.h"

namespace Testing {

StdoutCapture::StdoutCapture() : savedStdout(-1), finished(false)
{
    char folder[MAX_PATH];
    char file[MAX_PATH];
    if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "out", 0, file) == 0) {
        // Setting finished makes Finish answer empty and leave stdout untouched.
        finished = true;
        return;
    }
    path = file;
    // Flushing first sends output already buffered to the real stdout rather than into the file.
    fflush(stdout);
    savedStdout = _dup(_fileno(stdout));
    int capture = _open(path.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
    if (savedStdout < 0 || capture < 0) {
        finished = true;
        return;
    }
    _dup2(capture, _fileno(stdout));
    // stdout's descriptor now refers to the file, so the extra descriptor can be closed.
    _close(capture);
    // Binary, so "\r\n" reaches the file as written.
    _setmode(_fileno(stdout), _O_BINARY);
}

StdoutCapture::~StdoutCapture()
{
    Finish();
    if (!path.empty()) {
        DeleteFileA(path.c_str());
    }
}

std::string StdoutCapture::Finish()
{
    if (finished) {
        return std::string();
    }
    finished = true;
    // Pushes printf's buffer into the file before stdout is switched back.
    fflush(stdout);
    _dup2(savedStdout, _fileno(stdout));
    _close(savedStdout);
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace Testing
