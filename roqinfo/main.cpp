// roqinfo: what a RoQ movie holds, whether a kind of player will take it, its
// pictures and sound, and how close it is to its source clip.
#include <png.h>
#include <sndfile.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/safe_output.h"
#include "roq/chunk.h"
#include "roq/decode.h"
#include "roq/pacing.h"
#include "roq/psnr.h"
#include "roqinfo/command_line.h"
#include "roqinfo/inspect.h"
#include "roqinfo/source_clip.h"

namespace {

// Takes each movie named on the command line through one decoding walk and prints or writes what
// the options ask for. main parses the options, refuses outputs that would land on an input, then
// hands the movies one by one to inspect_movie. There inspect_roq calls back after each decoded
// frame, and the callback writes the PNG and measures the frame against the source clip while
// video.last still holds that picture. Reports, the WAV file and the PSNR totals wait until the
// walk has ended. A failed picture or comparison is remembered for the exit status and does not
// cut the walk short.
struct FileCloser {
    void operator()(FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};

// Writes an RGBA picture as an 8-bit RGB PNG; false when the file cannot be written.
bool write_png(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // A null info covers both failures: no write struct at all, or a write struct without its info
    // struct.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Built before setjmp, so a jump back from libpng finds the row alive and the early return
    // still frees it.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    // libpng reports failures by jumping back here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* source = rgba + static_cast<size_t>(y) * width * 4;
        // Drops the alpha byte: pixel 2 goes from source bytes 8..10 to row bytes 6..8.
        for (uint32_t x = 0; x < width; ++x) std::memcpy(&row[x * 3], source + x * 4, 3);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes what stdio still buffers, so a full disk may show only here. release() hands
    // the file over first; otherwise FileCloser would close it a second time.
    return std::fclose(file.release()) == 0;
}

// Writes the sound the decoder kept during the walk as 16-bit PCM, so it needs keep_sound set
// beforehand. Any channel count other than 2 gives a mono file made from left alone. False when
// the file cannot be opened, takes fewer samples than given, or fails to close.
bool write_wav(const std::string& path, const RoqStreamDecoder& decoder) {
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = decoder.sound_channels == 2 ? 2 : 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    std::vector<int16_t> interleaved;
    if (info.channels == 2) {
        interleaved.resize(decoder.left.size() * 2);
        for (size_t i = 0; i < decoder.left.size(); ++i) {
            interleaved[2 * i] = decoder.left[i];
            interleaved[2 * i + 1] = decoder.right[i];
        }
    } else {
        interleaved = decoder.left;
    }
    // sf_write_short counts single values, not sample frames: 735 stereo frames are 1470 here.
    const auto count = static_cast<sf_count_t>(interleaved.size());
    const bool written = sf_write_short(file, interleaved.data(), count) == count;
    // The close comes first in the condition so that it also runs after a short write.
    return sf_close(file) == 0 && written;
}

// The comparison against the source clip, one frame at a time.
struct Comparison {
    std::unique_ptr<SourceClip> clip;
    std::vector<uint8_t> source;
    uint64_t compared = 0;
    uint64_t total_sse = 0;
    double sum_db = 0;
    // One above kPsnrIdentical, so that even a frame scoring exactly that value replaces it and
    // sets worst_frame.
    double worst_db = kPsnrIdentical + 1;
    uint32_t worst_frame = 0;
    std::string failure;

    // Measures movie frame k and adds it to the totals. The first failure is final: later calls
    // return at once, since the clip must be read in order, and the totals keep the frames
    // compared until then.
    void frame(uint32_t k, const RoqVideoDecoder& video) {
        if (!failure.empty()) return;
        if (video.width != clip->width || video.height != clip->height) {
            failure = "the clip's pictures are not the movie's size";
            return;
        }
        uint64_t j = 0;
        if (!clip->frame(k, &source, &j, &failure)) {
            // The whole text is compared, so this wording has to stay equal to the message the
            // clip gives at its end.
            if (failure == "the clip has ended") failure = "the movie has more frames than the paced clip";
            return;
        }
        const uint64_t pixels = uint64_t(video.width) * video.height;
        const uint64_t sse = rgba_sse(video.last.data(), source.data(), static_cast<size_t>(pixels));
        const double db = psnr_db(sse, pixels);
        std::printf("frame %5" PRIu32 "  source %5" PRIu64 "  PSNR %6.2f dB\n", k, j, db);
        ++compared;
        // Squared error is summed beside the dB values because the global PSNR is computed from
        // the total error, not from an average of dB.
        total_sse += sse;
        sum_db += db;
        // Strictly less, so among equally bad frames the earliest is reported.
        if (db < worst_db) {
            worst_db = db;
            worst_frame = k;
        }
    }
};

// True when `path` is a file that "-dump DIR" would write: DIR/NNNNN.png.
bool dump_would_replace(const std::string& dump_dir, const std::string& path) {
    std::error_code error;
    const std::filesystem::path file(path);
    const std::string name = file.filename().string();
    // Five digits and ".png" make nine characters, as in 00012.png; this has to follow the name
    // format used in inspect_movie.
    if (name.size() != 9 || name.compare(5, 4, ".png") != 0) return false;
    for (size_t i = 0; i < 5; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    // A bare file name has an empty parent path; "." lets it be compared as the current folder.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    // Compares the folders themselves, not their spelling. A dump folder that does not exist yet
    // gives an error, which counts as no match: it cannot hold an input.
    return std::filesystem::equivalent(folder, dump_dir, error) && !error;
}

// No file roqinfo writes may be one of the files it reads (also through links and
// ".."): refused before anything is read.
bool outputs_among_inputs(const RoqinfoOptions& options) {
    // Refers to the strings in options without copying them, so an Input must not outlive options.
    struct Input {
        const std::string& path;
        const char* what;
    };
    std::vector<Input> inputs;
    for (const std::string& movie : options.movies) inputs.push_back({movie, "movie"});
    // Added even when no clip was given; the loop skips the empty path.
    inputs.push_back({options.compare_clip, "clip"});
    for (const auto& input : inputs) {
        if (input.path.empty()) continue;
        if (!options.sound_path.empty() && same_existing_file(options.sound_path.c_str(), input.path.c_str())) {
            std::printf("-sound %s would replace the %s %s: give another file\n", options.sound_path.c_str(),
                        input.what, input.path.c_str());
            return true;
        }
        if (!options.dump_dir.empty() && dump_would_replace(options.dump_dir, input.path)) {
            std::printf("-dump %s would replace the %s %s: give another folder\n", options.dump_dir.c_str(),
                        input.what, input.path.c_str());
            return true;
        }
    }
    return false;
}

// Looks at one movie as the options ask; returns the exit status of that movie.
int inspect_movie(const RoqinfoOptions& options, const std::string& roq) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(roq.c_str(), "rb"));
    if (!file) {
        std::printf("Could not open %s\n", roq.c_str());
        return 1;
    }

    // The clip is opened before the dump folder is made and before decoding, so a bad clip ends
    // the run with nothing written.
    Comparison comparison;
    if (!options.compare_clip.empty()) {
        std::string error;
        comparison.clip = open_source_clip(options.compare_clip, &error);
        if (!comparison.clip) {
            // The input modules' messages begin with the clip's name.
            std::printf("Could not open clip %s\n", error.c_str());
            return 1;
        }
    }

    bool failed = false;
    uint64_t dumped = 0;
    if (!options.dump_dir.empty()) {
        // The error is left aside here: if the folder is missing, the first write_png fails and
        // reports the path.
        std::error_code ignored;
        std::filesystem::create_directories(options.dump_dir, ignored);
    }
    auto decoder = std::make_unique<RoqStreamDecoder>();
    decoder->keep_sound = !options.sound_path.empty();
    ChunkReader reader(file.get());
    const Inspection in = inspect_roq(&reader, decoder.get(), [&](uint32_t k, const RoqStreamDecoder& d) {
        // Both ends of the range are included: 10 to 12 writes three pictures. After one failed
        // write no more are tried, but the walk and the comparison go on.
        if (!options.dump_dir.empty() && !failed && (!options.range || (k >= options.range_first && k <= options.range_last))) {
            char name[32];
            std::snprintf(name, sizeof name, "/%05" PRIu32 ".png", k);
            const std::string path = options.dump_dir + name;
            if (write_png(path, d.video.last.data(), d.video.width, d.video.height)) {
                ++dumped;
            } else {
                std::printf("Could not write %s\n", path.c_str());
                failed = true;
            }
        }
        if (comparison.clip) comparison.frame(k, d.video);
    });

    if (options.summary()) print_summary(stdout, roq, in);
    if (options.frames) print_frames(stdout, in);
    // The result for all targets is only printed and leaves the exit status alone; a broken rule
    // of a single named target sets failed.
    if (options.check_all) {
        print_check_all(stdout, in);
    } else if (options.check) {
        const size_t broken = print_check(stdout, in, target_rules(options.check_target));
        const char* kind = options.check_name.c_str();
        if (broken == 0) {
            std::printf("no requirement of %s players is broken\n", kind);
        } else {
            std::printf("%zu requirement%s of %s players broken\n", broken, broken == 1 ? "" : "s", kind);
            failed = true;
        }
    }
    if (!options.dump_dir.empty() && !failed) std::printf("%" PRIu64 " pictures written to %s\n", dumped, options.dump_dir.c_str());
    if (!options.sound_path.empty()) {
        if (write_wav(options.sound_path, *decoder)) {
            std::printf("%zu sample frames written to %s\n", decoder->left.size(), options.sound_path.c_str());
        } else {
            std::printf("Could not write %s\n", options.sound_path.c_str());
            failed = true;
        }
    }
    if (comparison.clip) {
        const uint64_t expected = comparison.clip->frames;
        if (comparison.compared != 0) {
            // Pixels of all compared frames together, to match total_sse: ten frames of 512 x 256
            // make 1310720.
            const uint64_t pixels = uint64_t(in.width) * in.height * comparison.compared;
            std::printf("PSNR mean %.2f dB over %" PRIu64 " frames, global %.2f dB, worst %.2f dB at frame %" PRIu32 "\n",
                        comparison.sum_db / double(comparison.compared), comparison.compared,
                        psnr_db(comparison.total_sse, pixels), comparison.worst_db, comparison.worst_frame);
        }
        if (!comparison.failure.empty()) {
            std::printf("Comparison stopped: %s\n", comparison.failure.c_str());
            // Only a note, and only when the movie was read to its end, since a walk that stopped
            // early has an incomplete frame count. An expected count of 0 means the clip's length
            // is unknown.
            failed = true;
        } else if (expected != 0 && expected != in.frames.size() && in.error == RoqError::kNone) {
            std::printf("Note: the clip paced at 30 frames per second gives %" PRIu64 " frames; the movie has %zu\n",
                        expected, in.frames.size());
        }
    }
    print_stop(stdout, in);
    // A damaged movie gives 1 even when everything asked for was printed and written.
    return failed || in.error != RoqError::kNone ? 1 : 0;
}

}  // namespace

// Returns 0 for an answered request or when every movie succeeded, and 1 for a usage error, a
// refused output or at least one failed movie.
int main(int argc, char** argv) {
    RoqinfoOptions options;
    const cli::Parsed parsed = parse_roqinfo_command_line(std::vector<std::string>(argv + 1, argv + argc), &options);
    const cli::ProgramText text = cli::describe(roqinfo_program());
    if (cli::answer_request(parsed.request, text)) return 0;
    if (parsed.request == cli::Request::usage_error) {
        // Without arguments the usage text alone is shown, with no reason before it.
        if (argc > 1) cli::print_usage_reason(roqinfo_program().name, parsed.error);
        std::fputs(cli::usage_text(text).c_str(), stdout);
        return 1;
    }
    if (outputs_among_inputs(options)) return 1;
    int status = 0;
    for (size_t i = 0; i < options.movies.size(); ++i) {
        if (i != 0) std::printf("\n");
        // A failed movie marks the status, but the remaining ones are still inspected.
        if (inspect_movie(options, options.movies[i]) != 0) status = 1;
        // Flushed after each movie, so a finished report is out before the next, possibly long,
        // walk begins.
        std::fflush(stdout);
    }
    return status;
}
