// A small stand-in for a downloaded program in the self-update tests: it answers the check
// argument with a version, or, as the variable VELMORA_STUB tells it, hangs, crashes, answers
// something else or ends with an error code.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* mode = std::getenv("VELMORA_STUB");
    auto modeIs = [&](const char* m) { return mode && std::strcmp(mode, m) == 0; };
    if (modeIs("hang"))
        for (;;)
            ::pause();
    if (modeIs("crash"))
        std::raise(SIGSEGV);
    if (modeIs("other")) {
        std::puts("Usage: program [options]");
        return 0;
    }
    if (modeIs("error")) {
        std::puts("3.0.2.999");
        return 3;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        std::puts("3.0.2.999");
    return 0;
}
