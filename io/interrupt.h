// Ending the process on SIGINT and SIGTERM without leaving partial output files behind.
#pragma once

namespace tort {

/// Installs handlers for SIGINT and SIGTERM that remove the temporary files of the outputs
/// being written (RemovePendingOutputs) and end the process at once with exit value 128 plus
/// the signal number (130 for SIGINT, 143 for SIGTERM). Files already in place stay; nothing
/// partial is ever under a real name.
void InstallInterruptCleanup();

}  // namespace tort
