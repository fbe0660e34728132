// How the agent's process uses memory: an idle resident program, so it trades
// a little allocator speed for a smaller footprint.

#pragma once

namespace zunaro::memoria {

// Call first thing in main, before any thread exists.
void AjustarAlocador();

}  // namespace zunaro::memoria
