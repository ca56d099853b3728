// How a chip's process asks the host for CPU time in real-time pacing.
#pragma once

// Moves this process into a session of its own. The host scheduler shares CPU time out by session
// first (autogroups), so busy processes started beside the chip (a test suite, a build) no longer
// take its share, and every hand-over of the simulated CPU waits far less. Call in a process that
// leads no process group (a forked child), before its threads start. False where it cannot.
bool host_scheduling_own_session();
