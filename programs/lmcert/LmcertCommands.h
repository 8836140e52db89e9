#pragma once

#include "programs/lmcert/LmcertCommandLine.h"

// The four commands of lmcert on the engine and the flow layer, each for a
// command line that LmcertCommandLine::parse accepted.
namespace LmcertCommands {

// Exit statuses; scripts depend on them.
enum ExitStatus : int {
    ExitSuccess = 0,
    ExitUsage = 1,         // usage or validation error; nothing written
    ExitFailed = 2,        // the operation failed; the saved key is kept
    ExitNoCertificate = 3, // the service gave no certificate; the key stays saved
};

// Runs line.command (Request, Csr, Import, Inspect) and returns the exit
// status. Needs a QCoreApplication.
int run(const LmcertCommandLine::CommandLine& line);

} // namespace LmcertCommands
