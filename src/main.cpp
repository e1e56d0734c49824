// The program entry: the command-line list is built before anything else runs, then the
// application object and the composition root take over.
//
// With the check argument alone the program prints its version and ends before anything else
// is made: a downloaded program answers it before it may replace the running one.
#include "core/CommandLine.h"
#include "core/ProgramFile.h"
#include "shell/ProgramRoot.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], ProgramCheckArgument) == 0) {
        std::printf("%s\n", ProgramFileVersion().toLatin1().constData());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    CommandLineList commandLine = CommandLineList::fromArgv(argc, argv);
    shell::ProgramApplication app(argc, argv);
    return shell::RunProgram(app, commandLine);
}
