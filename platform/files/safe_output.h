// Output files that never cost the user a good file.
//
// A SafeOutput is written under a unique temporary name in the folder of its final
// path ("<final>.XXXXXX.part") and moved over the final path by one rename when it
// is complete. Until then the final path keeps whatever it held; a failed run
// discards the temporary file, and a run ended by SIGINT, SIGTERM, SIGHUP or
// SIGQUIT removes every temporary file it still has open before it dies. Two runs
// writing the same final path cannot mix their bytes: each has its own temporary
// file and the later rename wins. The rename replaces a symlink at the final path
// with the file itself, so nothing is ever written through a link to a file.
//
// A final path that names a device or a pipe (/dev/null, a FIFO, also through a
// link), or any name in /dev or /proc/self/fd (/dev/stdout, /dev/fd/5), is no file
// to replace: the temporary file is then made in the system's
// temporary folder, and committing copies it into the device or pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct SafeOutput {
    std::string final_path;
    std::string temp_path;  // empty when no temporary file exists
    FILE* file = nullptr;   // open for writing between create and close
    bool failed = false;    // a write, flush or close failed
    int error = 0;          // errno of the first failure

    SafeOutput() = default;
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;
    // Discards the temporary file unless it was committed.
    ~SafeOutput();

    // Appends bytes; false (and `failed` set) when they could not be written.
    bool write(const void* bytes, size_t length);
};

// Creates the temporary file for `final_path`, with the permissions a new file
// would get. False (errno set) when it cannot be created.
bool safe_output_create(SafeOutput* output, const std::string& final_path);

// Flushes, syncs and closes the file; false when anything written was not stored.
// The temporary file stays until it is committed or discarded.
bool safe_output_close(SafeOutput* output);

// Closes the file if needed and renames it over `final_path` (or over the path given).
// False when the data or the rename failed; the temporary file is then kept and
// `temp_path` still names it.
bool safe_output_commit(SafeOutput* output);
bool safe_output_commit_to(SafeOutput* output, const std::string& path);

// Closes and removes the temporary file.
void safe_output_discard(SafeOutput* output);

// Text of the first failure ("No space left on device", ...).
std::string safe_output_error(const SafeOutput& output);

// True when `path` names no file to replace: a device, a pipe or a socket (also
// through links), or a name in /dev or /proc/self/fd.
bool names_device(const std::string& path);

// True when both paths name one existing file (also through links).
bool same_existing_file(const char* a, const char* b);

// For the tests of killed runs: when the environment variable CINEQUANT_TEST_KILL_AT
// equals `point`, the process kills itself with SIGKILL here. Nothing else reads it.
void test_kill_point(const char* point);
