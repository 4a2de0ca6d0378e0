#ifndef TESTING_CHILDPROCESS_H
#define TESTING_CHILDPROCESS_H

#include <string>

namespace Testing {

// Runs a program of ours as a second process and collects what it prints. The programs that
// tests start are built beside the test programs (the build's top folder), where
// BesideThisProgram finds them: no path of the build machine is compiled into a test.
class ChildProcess
{
public:
    ChildProcess() = delete;

    // Runs "program" arguments with stdout and stderr going to a temporary file (a file, not a
    // pipe: a process it starts may keep the handle), waits at most timeoutMs, and answers
    // its exit code; output := everything it printed. A program still running at the limit is
    // ended and answers -1; one that cannot start (twice, when the first refusal was Wine's
    // internal error) answers -1 with the reason in output.
    static int Run(const std::string& program, const std::string& arguments, std::string& output,
                   unsigned long timeoutMs = 60000);

    // The full path of fileName ("pipeprobe.exe") in the folder of the running program.
    static std::string BesideThisProgram(const std::string& fileName);
};

}  // namespace Testing

#endif  // TESTING_CHILDPROCESS_H
