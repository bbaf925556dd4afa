/*
 * File helpers that report failure through their return values: empty contents, false, -1 or an
 * empty name. TempDir ties make_temp_dir and remove_tree to an object's lifetime, while other
 * callers pair the two themselves. An empty folder name means that none was made, and remove_tree
 * accepts it.
 */
#include "tests/support/files.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <process.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testsupport {

Bytes read_file(const std::string& path) {
    // A failed open makes the iterators end at once, so a missing file and an empty one look the
    // same.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the state tested next includes errors from the last write.
    out.close();
    return static_cast<bool>(out);
}

bool write_text(const std::string& path, const std::string& text) {
    return write_file(path, Bytes(text.begin(), text.end()));
}

bool file_exists(const std::string& path) {
#ifdef _WIN32
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
#else
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
#endif
}

int64_t file_size(const std::string& path) {
    struct stat st {};
    // stat follows links, so a dangling link gives -1 here although file_exists reports true.
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string make_temp_dir(const std::string& prefix) {
    // mkdtemp needs the six trailing X characters and replaces them in place; the Windows branch
    // cuts them off.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
#ifdef _WIN32
    // No mkdtemp there: a name of the process and a counter, made if it is new.
    static std::atomic<int> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string dir = pattern.substr(0, pattern.size() - 6) + std::to_string(::_getpid()) + "-" +
                                std::to_string(counter++);
        std::error_code ec;
        // create_directory returns false for a name already taken, and the next attempt uses the
        // next counter value.
        if (std::filesystem::create_directory(dir, ec)) return std::filesystem::path(dir).generic_string();
    }
    return std::string();
#else
    if (::mkdtemp(pattern.data()) == nullptr) return std::string();
    return pattern;
#endif
}

void remove_tree(const std::string& dir) {
    std::error_code ec;
    if (dir.empty()) return;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Permissions are opened before the iterator advances into the folder, since it could not
        // list a closed one. Links are skipped because the change would reach their targets,
        // perhaps outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(dir, ec);
}

TempDir::TempDir(const std::string& prefix) : dir_(make_temp_dir(prefix)) {}

TempDir::~TempDir() { remove_tree(dir_); }

}  // namespace testsupport
