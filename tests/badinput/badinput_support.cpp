#include "tests/badinput/badinput_support.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace badinput {

Scratch::Scratch() {
    char pattern[] = "/tmp/cq-badinput-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
}

Scratch::~Scratch() {
    std::error_code ec;
    if (dir_.empty()) return;
    // Folders made read-only by a test are opened again so that they can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                                               std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(dir_, ec);
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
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

namespace {

std::string slurp_fd(int fd) {
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    return text;
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
    ProgramRun run;
    char out_name[] = "/tmp/cq-badinput-out-XXXXXX";
    char err_name[] = "/tmp/cq-badinput-err-XXXXXX";
    const int out_fd = mkstemp(out_name);
    const int err_fd = mkstemp(err_name);
    if (out_fd < 0 || err_fd < 0) return run;
    unlink(out_name);
    unlink(err_name);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("SDL_VIDEODRIVER=", 0) == 0) continue;
        env_strings.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        if (WIFEXITED(status)) {
            run.exited = true;
            run.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            run.signal = WTERMSIG(status);
        }
    }
    run.out = slurp_fd(out_fd);
    run.err = slurp_fd(err_fd);
    close(out_fd);
    close(err_fd);
    return run;
}

std::string cinequant_path() { return std::string(CQ_BUILD_DIR) + "/encoder/cinequant"; }
std::string soundweave_path() { return std::string(CQ_BUILD_DIR) + "/soundweave/soundweave"; }
std::string roqinfo_path() { return std::string(CQ_BUILD_DIR) + "/roqinfo/roqinfo"; }
std::string preview_path() { return std::string(CQ_BUILD_DIR) + "/preview/cinequant-preview"; }
std::string sample_tool_path() { return std::string(CQ_BUILD_DIR) + "/tools/cq-make-sample-avi"; }

bool make_clip(const std::string& path, const std::vector<std::string>& extra) {
    std::vector<std::string> args{path};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramRun run = run_program(sample_tool_path(), args, "/tmp");
    return run.exited && run.status == 0 && exists(path);
}

bool make_wav(const std::string& path, int rate, int channels, int frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (sf == nullptr) return false;
    std::vector<short> samples(size_t(frames) * size_t(channels));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = short(8000.0 * std::sin(double(i) * 0.03));
    const bool ok = sf_write_short(sf, samples.data(), sf_count_t(samples.size())) == sf_count_t(samples.size());
    sf_close(sf);
    return ok;
}

uint32_t get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void set16(Bytes* b, size_t at, uint16_t v) {
    (*b)[at] = uint8_t(v);
    (*b)[at + 1] = uint8_t(v >> 8);
}
void set32(Bytes* b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(v >> (8 * i));
}

namespace {

void walk_riff(const Bytes& b, size_t begin, size_t end, int depth, std::vector<RiffChunk>* out) {
    size_t pos = begin;
    while (pos + 8 <= end) {
        RiffChunk c;
        c.pos = pos;
        c.fcc = get32(b, pos);
        c.size = get32(b, pos + 4);
        c.depth = depth;
        const bool list = c.fcc == fcc("RIFF") || c.fcc == fcc("LIST");
        if (list && pos + 12 <= end) c.list_type = get32(b, pos + 8);
        out->push_back(c);
        const size_t data_end = std::min<size_t>(end, pos + 8 + size_t(c.size));
        if (list) walk_riff(b, pos + 12, data_end, depth + 1, out);
        pos += 8 + size_t(c.size) + (c.size & 1);
    }
}

}  // namespace

std::vector<RiffChunk> riff_chunks(const Bytes& file) {
    std::vector<RiffChunk> out;
    walk_riff(file, 0, file.size(), 0, &out);
    return out;
}

std::vector<size_t> riff_cut_points(const Bytes& file) {
    std::vector<size_t> cuts{file.size()};
    for (const RiffChunk& c : riff_chunks(file)) {
        cuts.push_back(c.pos);
        cuts.push_back(c.pos + 8);
        if (c.list_type != 0) cuts.push_back(c.pos + 12);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    while (!cuts.empty() && cuts.back() > file.size()) cuts.pop_back();
    return cuts;
}

std::vector<ChunkAt> roq_chunks(const Bytes& file, bool* complete) {
    std::vector<ChunkAt> out;
    *complete = file.empty();
    if (file.size() < kChunkHeaderSize) return out;
    out.push_back({0, get_chunk_header(file.data()).id, 0});
    ChunkReader reader(file.data(), file.size(), kChunkHeaderSize);
    ::RoqChunk c;
    ChunkStatus status;
    while ((status = reader.next(&c)) == ChunkStatus::kChunk) {
        out.push_back({static_cast<size_t>(c.offset), c.header.id, c.header.size});
    }
    *complete = status == ChunkStatus::kEnd;
    return out;
}

std::string last_line(const std::string& text) {
    std::string t = text;
    if (!t.empty() && t.back() == '\n') t.pop_back();
    const size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

}  // namespace badinput
