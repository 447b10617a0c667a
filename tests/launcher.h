// What the end-to-end tests and their launcher agree on: the launcher's options and the status it
// ends with when a condition cannot be made on this machine.

#pragma once

// Run the program with close(2) of descriptor 1 failing with EIO, as NFS or FUSE may report a
// lost write only at close.
constexpr const char* kFailingCloseOption = "--failing-close-of-stdout";
// Run the program under a file size limit: the option, then "=" and the limit in bytes.
constexpr const char* kFileSizeLimitOption = "--file-size-limit";
// automake's status for a test that cannot run here, which the program itself never exits with.
constexpr int kCannotRunHere = 77;
