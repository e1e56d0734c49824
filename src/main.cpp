// The program entry: the command-line list is built before anything else runs, then the
// application object and the composition root take over.
#include "core/CommandLine.h"
#include "shell/ProgramRoot.h"

int main(int argc, char** argv)
{
    CommandLineList commandLine = CommandLineList::fromArgv(argc, argv);
    shell::ProgramApplication app(argc, argv);
    return shell::RunProgram(app, commandLine);
}
