// Ends in the way its argument names, so the build proves that each way of dying
// is seen as a failure when a program runs under Wine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "crash") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else if (std::strcmp(mode, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(mode, "throw") == 0) {
        throw std::runtime_error("uncaught");
    } else if (std::strcmp(mode, "fail") == 0) {
        std::printf("failing on purpose\n");
        return 1;
    } else if (std::strcmp(mode, "pass") == 0) {
        return 0;
    }
    return 2;
}
