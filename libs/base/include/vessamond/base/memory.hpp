#pragma once

namespace vessamond {

// Keeps memory that the process freed for its next use instead of handing it back to the
// system at once. Large answers are built, sent and freed again and again; memory that was
// returned has to be mapped and zeroed anew on each touch, which costs more than the work
// that fills it. Call once at start-up, before other threads run. The process's resident
// size then stays near its peak (a few times the largest answer).
void keep_freed_memory();

}  // namespace vessamond
