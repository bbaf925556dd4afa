// Files and folders in tests: whole-file reads and writes, folder listings, and a
// scratch folder that goes away with everything in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// The file's bytes; empty when it cannot be read.
Bytes read_file(const std::string& path);
// The file's bytes as text.
std::string read_text(const std::string& path);
// Creates or replaces the file; false when it could not be written whole.
bool write_file(const std::string& path, const Bytes& bytes);
bool write_text(const std::string& path, const std::string& text);
// True when the path names anything, a dangling symbolic link included.
bool file_exists(const std::string& path);
// -1 when the file does not exist.
int64_t file_size(const std::string& path);
// Names of the entries of a folder, sorted; empty when it cannot be read.
std::vector<std::string> list_dir(const std::string& dir);

// A fresh folder under the system's temporary folder, removed with everything in it
// when the object goes away (also when the test fails). Folders a test made
// read-only inside it are opened again so that they can be removed.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "cq-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    bool ok() const { return !dir_.empty(); }
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// Removes a folder made by make_temp_dir with everything in it.
void remove_tree(const std::string& dir);
// A fresh folder for a caller that decides itself when it goes; empty on failure.
std::string make_temp_dir(const std::string& prefix = "cq-test");

}  // namespace testsupport
