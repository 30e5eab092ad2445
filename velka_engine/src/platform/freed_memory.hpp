#pragma once
// Memory the process no longer uses, handed back to the system.

namespace velka::platform {

// Hands the memory the process has freed back to the system. The allocator keeps freed
// memory for later use, so a large answer built and sent once (the whole board as JSON)
// would otherwise stay counted against the process for as long as it runs.
void releaseFreedMemory();

}  // namespace velka::platform
