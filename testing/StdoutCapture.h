#ifndef TESTING_STDOUTCAPTURE_H
#define TESTING_STDOUTCAPTURE_H

#include <string>

namespace Testing {

// Sends this process's C stdout (printf and the descriptor below it) to a temporary
// file until Finish, so a test can read the diagnostic lines of the code it drives.
// Lines printed by other threads in the meantime are captured too. Not nestable.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Restores stdout and answers everything printed since construction, byte for byte.
    std::string Finish();

private:
    int savedStdout;
    std::string path;
    bool finished;
};

}  // namespace Testing

#endif  // TESTING_STDOUTCAPTURE_H
