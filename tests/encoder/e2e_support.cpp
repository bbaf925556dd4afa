#include "tests/encoder/e2e_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/color.h"
#include "core/roq_encoder.h"
#include "platform/avi/avi_reader.h"
#include "platform/avi/frame_convert.h"
#include "roq/sound_decode.h"
#include "roq/video_decode.h"

namespace e2e {

// ---- Files ------------------------------------------------------------------------

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

int64_t file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

Tree snapshot(const std::string& dir) {
    Tree tree;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        std::string name = std::filesystem::relative(path, dir, ec).string();
        TreeEntry entry;
        if (it->is_symlink(ec)) {
            entry.kind = 'l';
            const std::string target = std::filesystem::read_symlink(path, ec).string();
            entry.bytes.assign(target.begin(), target.end());
        } else if (it->is_directory(ec)) {
            entry.kind = 'd';
        } else {
            entry.bytes = read_file(path.string());
        }
        // "<name>.XXXXXX.part": the six characters are the random part of the name.
        const std::string suffix = ".part";
        if (name.size() > suffix.size() + 7 && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            name[name.size() - suffix.size() - 7] == '.') {
            name = name.substr(0, name.size() - suffix.size() - 7) + ".*.part";
            const std::string first = name;
            for (int copy = 2; tree.count(name) != 0; ++copy) name = first + "#" + std::to_string(copy);
        }
        tree[name] = std::move(entry);
    }
    return tree;
}

uint64_t inode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_ino);
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cq-e2e-XXXXXX").string();
    std::vector<char> buffer(tmpl.begin(), tmpl.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) != nullptr) dir_ = buffer.data();
}

TempDir::~TempDir() {
    if (dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// ---- Programs ------------------------------------------------------------------------

namespace {

std::string cinequant_path() { return std::string(CQ_BUILD_DIR) + "/encoder/cinequant"; }

void drain(int fd, std::string* into, bool* open) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into->append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        *open = false;
    }
}

}  // namespace

std::string cinequant_program() { return cinequant_path(); }

StartedRun start_program(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    StartedRun run;
    std::string tmpl = (std::filesystem::temp_directory_path() / "cq-e2e-run-XXXXXX").string();
    std::vector<char> buffer(tmpl.begin(), tmpl.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return run;
    run.scratch = buffer.data();
    const std::string out = run.scratch + "/out";
    const std::string err = run.scratch + "/err";
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = env;
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());

    run.pid = ::fork();
    if (run.pid == 0) {
        ::alarm(300);
        for (char* e : envp) ::putenv(e);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(126);
        ::dup2(null_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return run;
}

bool still_running(const StartedRun& run) {
    siginfo_t info {};
    if (run.pid <= 0) return false;
    if (::waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

RunResult finish_run(StartedRun* run) {
    RunResult result;
    if (run->pid > 0) {
        int status = 0;
        while (::waitpid(run->pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.status = 128 + WTERMSIG(status);
        }
        run->pid = -1;
    }
    if (!run->scratch.empty()) {
        const Bytes out = read_file(run->scratch + "/out");
        const Bytes err = read_file(run->scratch + "/err");
        result.out.assign(out.begin(), out.end());
        result.err.assign(err.begin(), err.end());
        std::error_code ignored;
        std::filesystem::remove_all(run->scratch, ignored);
        run->scratch.clear();
    }
    return result;
}

RunResult run_cinequant(const std::string& dir, const std::vector<std::string>& args) {
    RunResult result;
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0) return result;
    if (::pipe(err_pipe) != 0) return result;
    const std::string program = cinequant_path();
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // A run that hangs is ended by the alarm rather than blocking the suite.
        ::alarm(300);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) drain(out_pipe[0], &result.out, &out_open);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) drain(err_pipe[0], &result.err, &err_open);
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.status = 128 + WTERMSIG(status);
    }
    return result;
}

bool ffmpeg(const std::string& args) {
    const std::string command = "ffmpeg -nostdin -v error -y " + args;
    return std::system(command.c_str()) == 0;
}

// ---- RoQ files ------------------------------------------------------------------------

std::vector<Chunk> walk_chunks(const Bytes& file, bool* complete) {
    std::vector<Chunk> chunks;
    *complete = file.empty();
    if (file.size() < kChunkHeaderSize) return chunks;
    // The signature's size field is not a payload size, whatever its id says.
    const ChunkHeader signature = get_chunk_header(file.data());
    Chunk first;
    first.id = signature.id;
    first.size = signature.size;
    first.argument = signature.argument;
    chunks.push_back(first);
    ChunkReader reader(file.data(), file.size(), kChunkHeaderSize);
    RoqChunk c;
    ChunkStatus status;
    while ((status = reader.next(&c)) == ChunkStatus::kChunk) {
        Chunk out;
        out.id = c.header.id;
        out.size = c.header.size;
        out.argument = c.header.argument;
        out.payload.assign(c.payload, c.payload + c.payload_size);
        chunks.push_back(std::move(out));
    }
    *complete = status == ChunkStatus::kEnd;
    return chunks;
}

Bytes video_chunks_only(const Bytes& file) {
    bool complete = false;
    const std::vector<Chunk> chunks = walk_chunks(file, &complete);
    Bytes out;
    bool first = true;
    size_t pos = 0;
    for (const Chunk& c : chunks) {
        const size_t length = first ? 8 : 8 + c.size;
        if (!is_dpcm_chunk(c.id)) {
            out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(pos),
                       file.begin() + static_cast<std::ptrdiff_t>(pos + length));
        }
        pos += length;
        first = false;
    }
    return out;
}

std::vector<FrameChunks> frames_of(const Bytes& file) {
    bool complete = false;
    const std::vector<Chunk> chunks = walk_chunks(file, &complete);
    std::vector<FrameChunks> frames;
    Chunk pending;
    for (const Chunk& c : chunks) {
        if (c.id == kChunkCodebook) {
            pending = c;
        } else if (c.id == kChunkQuadVq) {
            FrameChunks f;
            f.codebook = pending;
            f.quad_vq = c;
            frames.push_back(std::move(f));
            pending = Chunk();
        }
    }
    return frames;
}

TypecodeCounts count_typecodes(const Bytes& payload, uint32_t macroblocks) {
    TypecodeCounts counts;
    QuadVqStats stats;
    if (!quad_vq_census(payload.data(), payload.size(), macroblocks, &stats)) return counts;
    for (int t = 0; t < 4; ++t) counts.count[t] = stats.codings[0][t] + stats.codings[1][t];
    counts.ok = stats.unread_bytes == 0;
    return counts;
}

void decode_dpcm_chunk(const Chunk& chunk, std::vector<int16_t>* left, std::vector<int16_t>* right) {
    if (!is_dpcm_chunk(chunk.id)) return;
    decode_sound_chunk(ChunkHeader{chunk.id, chunk.size, chunk.argument}, chunk.payload.data(), chunk.payload.size(),
                       left, right);
}

// ---- Clips of our own ------------------------------------------------------------------

uint8_t pattern_byte(uint32_t x, uint32_t y, uint32_t f, int c) {
    // A diagonal gradient sliding one pixel a frame, a square moving across it and a
    // little texture, so that frames hold motion, flat areas and detail.
    const uint32_t xs = x + 2 * f;
    const bool in_square = ((x + 3 * f) % 48) < 12 && (y % 32) < 12;
    uint32_t v = (xs * 5 + y * 3 + static_cast<uint32_t>(c) * 60) & 0xFF;
    if (in_square) v = c == 2 ? 230 : 30;
    v ^= ((x * 7 + y * 13 + static_cast<uint32_t>(c)) % 5) * 3;
    return static_cast<uint8_t>(v);
}

namespace {

void put16(Bytes* b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_fcc(Bytes* b, const char* fcc) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(fcc[i]));
}
void set32(Bytes* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Appends a chunk with its even padding.
void put_chunk(Bytes* b, const char* fcc, const Bytes& data) {
    put_fcc(b, fcc);
    put32(b, static_cast<uint32_t>(data.size()));
    b->insert(b->end(), data.begin(), data.end());
    if (data.size() % 2 != 0) b->push_back(0);
}

uint32_t row_bytes(uint32_t width, uint16_t bits) { return ((width * bits + 31) / 32) * 4; }

Bytes frame_data(const AviLayout& layout, uint32_t f) {
    const uint32_t stride = row_bytes(layout.width, layout.bit_count);
    Bytes data(size_t(stride) * layout.height, 0);
    for (uint32_t row = 0; row < layout.height; ++row) {
        const uint32_t y = layout.height - 1 - row;  // stored bottom-up
        for (uint32_t i = 0; i < stride; ++i) {
            uint8_t v;
            if (layout.bit_count == 24 && i < layout.width * 3) {
                v = pattern_byte(i / 3, y, f, static_cast<int>(i % 3));
            } else {
                v = static_cast<uint8_t>(i * 3 + y * 5 + f);
            }
            data[size_t(row) * stride + i] = v;
        }
    }
    if (f < layout.stored_size.size() && layout.stored_size[f] >= 0) {
        data.resize(static_cast<size_t>(layout.stored_size[f]), 0);
    }
    return data;
}

uint16_t block_align_of(const AviLayout& layout) {
    const uint32_t h = uint32_t(layout.channels) * layout.bits / 8;
    return static_cast<uint16_t>(h == 0 ? 1 : h);
}

}  // namespace

Bytes sound_bytes_of(const AviLayout& layout) {
    const uint32_t h = block_align_of(layout);
    Bytes data(size_t(layout.sound_frames) * h);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7 + (i >> 5) * 11) & 0xFF);
    return data;
}

Bytes make_avi(const AviLayout& layout) {
    const uint32_t streams = layout.sound ? 2 : 1;
    const uint32_t natural = row_bytes(layout.width, layout.bit_count) * layout.height;
    const uint16_t align = block_align_of(layout);

    Bytes hdrl;
    put_fcc(&hdrl, "hdrl");
    {
        Bytes avih;
        put32(&avih, 33333);
        put32(&avih, 0);
        put32(&avih, 0);
        put32(&avih, layout.write_idx1 ? 0x10 : 0);
        put32(&avih, layout.frames);
        put32(&avih, 0);
        put32(&avih, streams);
        put32(&avih, natural);
        put32(&avih, layout.width);
        put32(&avih, layout.height);
        for (int i = 0; i < 4; ++i) put32(&avih, 0);
        put_chunk(&hdrl, "avih", avih);
    }
    {
        Bytes strl;
        put_fcc(&strl, "strl");
        Bytes strh;
        put_fcc(&strh, "vids");
        put32(&strh, 0);
        put32(&strh, 0);
        put16(&strh, 0);
        put16(&strh, 0);
        put32(&strh, 0);
        put32(&strh, 1);
        put32(&strh, 30);
        put32(&strh, 0);
        put32(&strh, layout.frames);
        put32(&strh, natural);
        put32(&strh, 0xFFFFFFFFu);
        put32(&strh, 0);
        put16(&strh, 0);
        put16(&strh, 0);
        put16(&strh, layout.width & 0xFFFF);
        put16(&strh, layout.height & 0xFFFF);
        put_chunk(&strl, "strh", strh);
        Bytes strf;
        put32(&strf, 40);
        put32(&strf, layout.width);
        put32(&strf, layout.height);
        put16(&strf, 1);
        put16(&strf, layout.bit_count);
        put32(&strf, layout.compression);
        put32(&strf, natural);
        put32(&strf, 0);
        put32(&strf, 0);
        put32(&strf, layout.bit_count <= 8 ? (1u << layout.bit_count) : 0);
        put32(&strf, 0);
        if (layout.bit_count <= 8) {
            for (uint32_t i = 0; i < (1u << layout.bit_count); ++i) put32(&strf, i * 0x010101u);
        }
        put_chunk(&strl, "strf", strf);
        put_chunk(&hdrl, "LIST", strl);
    }
    if (layout.sound) {
        Bytes strl;
        put_fcc(&strl, "strl");
        Bytes strh;
        put_fcc(&strh, "auds");
        put32(&strh, 0);
        put32(&strh, 0);
        put16(&strh, 0);
        put16(&strh, 0);
        put32(&strh, 0);
        put32(&strh, align);
        put32(&strh, layout.rate * align);
        put32(&strh, 0);
        put32(&strh, layout.sound_length_override >= 0 ? static_cast<uint32_t>(layout.sound_length_override)
                                                       : layout.sound_frames);
        put32(&strh, 4096);
        put32(&strh, 0xFFFFFFFFu);
        put32(&strh, align);
        for (int i = 0; i < 4; ++i) put16(&strh, 0);
        put_chunk(&strl, "strh", strh);
        Bytes strf;
        put16(&strf, layout.format_tag);
        put16(&strf, layout.channels);
        put32(&strf, layout.rate);
        put32(&strf, layout.rate * align);
        put16(&strf, align);
        put16(&strf, layout.bits);
        put16(&strf, 0);
        put_chunk(&strl, "strf", strf);
        put_chunk(&hdrl, "LIST", strl);
    }

    // movi: every frame followed by its share of the sound.
    const Bytes sound = sound_bytes_of(layout);
    Bytes movi;
    put_fcc(&movi, "movi");
    struct IndexEntry {
        const char* id;
        uint32_t offset;
        uint32_t size;
    };
    std::vector<IndexEntry> index;
    size_t sound_pos = 0;
    const size_t sound_share = layout.frames == 0 ? sound.size() : (sound.size() / layout.frames / align + 1) * align;
    for (uint32_t f = 0; f < layout.frames; ++f) {
        const Bytes data = frame_data(layout, f);
        index.push_back({"00db", static_cast<uint32_t>(movi.size()), static_cast<uint32_t>(data.size())});
        put_chunk(&movi, "00db", data);
        if (layout.sound && sound_pos < sound.size()) {
            const size_t n = std::min(sound_share, sound.size() - sound_pos);
            const Bytes part(sound.begin() + static_cast<std::ptrdiff_t>(sound_pos),
                             sound.begin() + static_cast<std::ptrdiff_t>(sound_pos + n));
            index.push_back({"01wb", static_cast<uint32_t>(movi.size()), static_cast<uint32_t>(n)});
            put_chunk(&movi, "01wb", part);
            sound_pos += n;
        }
    }
    if (layout.sound && sound_pos < sound.size()) {
        const Bytes part(sound.begin() + static_cast<std::ptrdiff_t>(sound_pos), sound.end());
        index.push_back({"01wb", static_cast<uint32_t>(movi.size()), static_cast<uint32_t>(part.size())});
        put_chunk(&movi, "01wb", part);
    }

    Bytes file;
    put_fcc(&file, "RIFF");
    put32(&file, 0);
    put_fcc(&file, "AVI ");
    put_chunk(&file, "LIST", hdrl);
    put_chunk(&file, "LIST", movi);
    if (layout.write_idx1) {
        Bytes idx1;
        bool first_video = true;
        for (const IndexEntry& e : index) {
            put_fcc(&idx1, e.id);
            put32(&idx1, 0x10);
            uint32_t offset = e.offset;
            if (first_video && e.id[1] == '0') {
                first_video = false;
                if (layout.idx1_first_video_past_end) offset = 0x7FFF0000u;
            }
            put32(&idx1, offset);
            put32(&idx1, e.size);
        }
        put_chunk(&file, "idx1", idx1);
    }
    set32(&file, 4, static_cast<uint32_t>(file.size() - 8));
    return file;
}

// ---- Reference encode -------------------------------------------------------------------

uint32_t ratio_budget(uint64_t ratio, uint32_t width, uint32_t height) {
    const uint64_t bits = ratio * width * height * 24 / 10000;
    return static_cast<uint32_t>((bits + 7) / 8);
}

namespace {

struct ReferenceSink {
    ReferenceResult* result;
    const std::vector<Bytes>* cache;
    size_t next_record = 0;
};

int sink_write(void* context, const uint8_t* bytes, size_t length) {
    auto* sink = static_cast<ReferenceSink*>(context);
    sink->result->roq.insert(sink->result->roq.end(), bytes, bytes + length);
    return 1;
}

int sink_read(void* context, CodebookRecord* record) {
    auto* sink = static_cast<ReferenceSink*>(context);
    const bool hit = sink->cache != nullptr && sink->next_record < sink->cache->size() &&
                     (*sink->cache)[sink->next_record].size() == kCodebookRecordSize;
    sink->result->hits.push_back(hit);
    if (!hit) return 0;
    std::memcpy(record->bytes, (*sink->cache)[sink->next_record].data(), kCodebookRecordSize);
    ++sink->next_record;
    return 1;
}

int sink_store(void* context, const CodebookRecord* record) {
    auto* sink = static_cast<ReferenceSink*>(context);
    sink->result->generated.emplace_back(record->bytes, record->bytes + kCodebookRecordSize);
    return 1;
}

}  // namespace

ReferenceResult reference_encode(const std::string& avi_path, const ReferenceOptions& options) {
    ReferenceResult result;
    AviFile* file = nullptr;
    if (avi_file_open(&file, avi_path.c_str()) != kAviOk) {
        result.error = "avi_file_open";
        return result;
    }
    AviFileInfo info;
    avi_file_info(file, &info);
    avi_file_release(file);
    result.width = info.dwWidth;
    result.height = info.dwHeight;

    AviStream* stream = nullptr;
    if (avi_stream_open_from_file(&stream, avi_path.c_str(), kStreamTypeVideo, 0) != kAviOk) {
        result.error = "avi_stream_open_from_file";
        return result;
    }
    size_t rgba_bytes = 0;
    if (!rgba_frame_bytes(info.dwWidth, info.dwHeight, &rgba_bytes)) {
        result.error = "rgba_frame_bytes";
        avi_stream_release(stream);
        return result;
    }
    std::vector<uint8_t> rgba(rgba_bytes);
    RoqEncoder encoder;
    EncoderParams params;
    params.width = info.dwWidth;
    params.height = info.dwHeight;
    params.refine_passes = 1;
    params.quality = options.quality;
    params.kernels = options.kernels;
    if (!encoder_init(&encoder, params)) {
        result.error = "encoder_init";
        avi_stream_release(stream);
        return result;
    }
    ReferenceSink sink{&result, options.cache};
    EncoderCallbacks callbacks;
    callbacks.write_stream = sink_write;
    callbacks.read_codebooks = sink_read;
    callbacks.write_codebooks = sink_store;
    write_signature_chunk(&encoder, callbacks, &sink);
    write_info_chunk(&encoder, callbacks, &sink);

    AviGetFrame* frames = avi_stream_get_frame_open(stream);
    result.ok = true;
    const uint32_t total = std::min(info.dwLength, options.max_frames);
    for (uint32_t i = 0; i < total; ++i) {
        const uint8_t* dib = nullptr;
        size_t dib_size = 0;
        if (frames == nullptr || avi_stream_get_frame(frames, static_cast<int32_t>(i), &dib, &dib_size) != kAviOk ||
            dib_size < kBitmapInfoHeaderSize) {
            result.ok = false;
            result.error = "avi_stream_get_frame " + std::to_string(i);
            break;
        }
        const bool key = options.key_interval >= 1 ? i % static_cast<uint32_t>(options.key_interval) == 0 : i == 0;
        if (key) encoder_start_key_frame(&encoder);
        encoder.byte_budget = key ? options.key_budget : options.motion_budget;
        result.key.push_back(key);
        if (dib_to_rgba(dib + kBitmapInfoHeaderSize, dib_size - kBitmapInfoHeaderSize, info.dwWidth, info.dwHeight,
                        rgba.data()) == nullptr) {
            result.ok = false;
            result.error = "dib_to_rgba " + std::to_string(i);
            break;
        }
        const RgbaFrame frame{rgba.data(), info.dwWidth, info.dwHeight};
        if (!encode_frame(&encoder, frame, callbacks, &sink)) {
            result.ok = false;
            result.error = "encode_frame " + std::to_string(i);
            break;
        }
        ++result.frames;
        if (options.keep_reconstructions) {
            const RgbaFrame& r = encoder.previous_reconstruction;
            Bytes rgb(size_t(r.width) * r.height * 3);
            for (size_t p = 0; p < size_t(r.width) * r.height; ++p) {
                rgb[p * 3 + 0] = r.pixels[p * 4 + 0];
                rgb[p * 3 + 1] = r.pixels[p * 4 + 1];
                rgb[p * 3 + 2] = r.pixels[p * 4 + 2];
            }
            result.reconstructions.push_back(std::move(rgb));
        }
    }
    avi_stream_get_frame_close(frames);
    encoder_release(&encoder);
    avi_stream_release(stream);
    return result;
}

// ---- Decoding by ffmpeg ---------------------------------------------------------------------

namespace {

std::string temp_file(const char* suffix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cq-e2e-decode-XXXXXX").string();
    std::vector<char> buffer(tmpl.begin(), tmpl.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd >= 0) ::close(fd);
    std::string path = buffer.data();
    std::remove(path.c_str());
    return path + suffix;
}

}  // namespace

bool ffmpeg_decode_video(const std::string& roq_path, uint32_t width, uint32_t height, std::vector<Bytes>* frames) {
    // The RoQ decoder's own pixel format is full-range 4:4:4, so asking for it
    // leaves the decoded values untouched by any conversion.
    const std::string out = temp_file(".yuv");
    const bool ok = ffmpeg("-i '" + roq_path + "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuvj444p '" +
                           out + "'");
    const Bytes yuv = read_file(out);
    std::remove(out.c_str());
    if (!ok) return false;
    const size_t plane = size_t(width) * height;
    if (plane == 0 || yuv.size() % (plane * 3) != 0) return false;
    frames->clear();
    for (size_t base = 0; base < yuv.size(); base += plane * 3) {
        Bytes rgb(plane * 3);
        for (size_t p = 0; p < plane; ++p) {
            const Rgb c = yuv_to_rgb(yuv[base + p], yuv[base + plane + p], yuv[base + 2 * plane + p]);
            rgb[p * 3 + 0] = c.r;
            rgb[p * 3 + 1] = c.g;
            rgb[p * 3 + 2] = c.b;
        }
        frames->push_back(std::move(rgb));
    }
    return true;
}

bool ffmpeg_decode_clip(const std::string& avi_path, uint32_t width, uint32_t height, std::vector<Bytes>* frames) {
    const std::string out = temp_file(".rgb");
    const bool ok =
        ffmpeg("-i '" + avi_path + "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + out + "'");
    const Bytes rgb = read_file(out);
    std::remove(out.c_str());
    const size_t frame_bytes = size_t(width) * height * 3;
    if (!ok || frame_bytes == 0 || rgb.size() % frame_bytes != 0) return false;
    frames->clear();
    for (size_t base = 0; base < rgb.size(); base += frame_bytes) {
        frames->emplace_back(rgb.begin() + static_cast<std::ptrdiff_t>(base),
                             rgb.begin() + static_cast<std::ptrdiff_t>(base + frame_bytes));
    }
    return true;
}

bool reader_frames(const std::string& avi_path, std::vector<Bytes>* frames) {
    AviFile* file = nullptr;
    if (avi_file_open(&file, avi_path.c_str()) != kAviOk) return false;
    AviFileInfo info;
    avi_file_info(file, &info);
    avi_file_release(file);
    AviStream* stream = nullptr;
    if (avi_stream_open_from_file(&stream, avi_path.c_str(), kStreamTypeVideo, 0) != kAviOk) return false;
    AviGetFrame* reader = avi_stream_get_frame_open(stream);
    std::vector<uint8_t> rgba(size_t(info.dwWidth) * info.dwHeight * 4);
    bool ok = reader != nullptr;
    frames->clear();
    for (uint32_t i = 0; ok && i < info.dwLength; ++i) {
        const uint8_t* dib = nullptr;
        size_t dib_size = 0;
        ok = avi_stream_get_frame(reader, static_cast<int32_t>(i), &dib, &dib_size) == kAviOk &&
             dib_size >= kBitmapInfoHeaderSize &&
             dib_to_rgba(dib + kBitmapInfoHeaderSize, dib_size - kBitmapInfoHeaderSize, info.dwWidth, info.dwHeight,
                         rgba.data()) != nullptr;
        if (!ok) break;
        Bytes rgb(size_t(info.dwWidth) * info.dwHeight * 3);
        for (size_t p = 0; p < size_t(info.dwWidth) * info.dwHeight; ++p) {
            for (size_t k = 0; k < 3; ++k) rgb[p * 3 + k] = rgba[p * 4 + k];
        }
        frames->push_back(std::move(rgb));
    }
    avi_stream_get_frame_close(reader);
    avi_stream_release(stream);
    return ok;
}

bool ffmpeg_decode_sound(const std::string& roq_path, std::vector<int16_t>* samples, int* channels) {
    const std::string probe_out = temp_file(".txt");
    const std::string probe = "ffprobe -v error -select_streams a:0 -show_entries stream=channels -of "
                              "default=noprint_wrappers=1:nokey=1 '" +
                              roq_path + "' > '" + probe_out + "'";
    const bool probed = std::system(probe.c_str()) == 0;
    const Bytes text = read_file(probe_out);
    std::remove(probe_out.c_str());
    if (!probed) return false;
    *channels = std::atoi(std::string(text.begin(), text.end()).c_str());
    const std::string out = temp_file(".raw");
    const bool ok = ffmpeg("-i '" + roq_path + "' -map 0:a:0 -f s16le -c:a pcm_s16le '" + out + "'");
    const Bytes raw = read_file(out);
    std::remove(out.c_str());
    if (!ok) return false;
    samples->resize(raw.size() / 2);
    for (size_t i = 0; i < samples->size(); ++i) {
        (*samples)[i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    }
    return true;
}

}  // namespace e2e
