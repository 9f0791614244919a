// How the encoders converting at once share the chunk workers.
#pragma once

// The chunk workers a task gets when AUnfinished tasks (itself included)
// run beside each other or wait to, at most ALimit at once: an equal share,
// at least one.
int ShareOfChunkWorkers(int AChunkWorkers, int AUnfinished, int ALimit);
