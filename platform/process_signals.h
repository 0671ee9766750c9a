// How the process meets the signals (POSIX) and console events (Windows) that would end it, so that an
// interrupted run never leaves part of a record in the index.
#pragma once

// Called once, first thing in the process. The contract of every platform:
// - A request to stop (POSIX: SIGINT, SIGTERM, SIGHUP; Windows: Ctrl+C, Ctrl+Break, closing the
//   console) that comes while a record is being written waits until that record is whole or cut back,
//   and then ends the process as the request would have without this: by that very signal, or through
//   the console's default handling. Any other time it ends the process at once, as before. A second
//   request that comes while the first waits ends the process at once, by that second signal, even
//   if the record is left cut (a write that never ends must not keep the run from stopping). A request
//   the process was started to ignore (nohup, a background job) stays ignored.
// - POSIX: SIGPIPE and SIGXFSZ are ignored, so that a standard output whose reader has gone, or a file
//   size limit, turns into a failed write the tool handles instead of ending the run part-way.
// - POSIX: of the descriptors 0 to 2, any that is closed is opened on /dev/null for reading, so that no
//   file the tool opens takes its number; writes to it still fail, as they would on a closed one.
// What no process can catch (SIGKILL, a power loss, a crash of the system) can still cut a record.
void PrepareProcessSignals();

// Bracket the writing of one record: open, write, cut back and close of the index. They cost no system
// call. Never nested, and nothing that can wait on another process (such as standard output) belongs
// between them, since a request to stop waits for EndWholeRecord.
void BeginWholeRecord();
void EndWholeRecord();
