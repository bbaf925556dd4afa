// What an encoder run leaves in its folder, file by file and byte by byte: failed
// runs over good outputs, two runs at once, runs killed at chosen points and the
// clean runs after them, names with dots in folders, symbolic links at the output
// names, caches of other clips or cut short, sound the run cannot read and sound it
// reads in float or extensible formats, picture sizes the encoder refuses.
//
// The same table runs against cinequant and, built with CQ_OUTPUTS_PREVIEW, against
// cinequant-preview in a window on a private Xvfb server. The files a run is to leave
// are those a fresh console run of the same clip and options leaves in a folder of
// its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "roq/chunk.h"
#include "tests/encoder/e2e_support.h"
#include "tests/support/bytes.h"
#ifdef CQ_OUTPUTS_PREVIEW
#include "tests/preview/preview_test_support.h"
#endif

using namespace e2e;

namespace {

// ---- The program under test ---------------------------------------------------------

#ifdef CQ_OUTPUTS_PREVIEW
preview_test::Xvfb* g_xvfb = nullptr;
std::string program_under_test() { return std::string(CQ_BUILD_DIR) + "/preview/cinequant-preview"; }
std::vector<std::string> program_env() { return {"DISPLAY=" + g_xvfb->name()}; }
#else
std::string program_under_test() { return cinequant_program(); }
std::vector<std::string> program_env() { return {}; }
#endif

using testsupport::kFinishedLine;

// ---- Clips ------------------------------------------------------------------------------

// 32x32, 6 frames, 16-bit stereo sound at 22050 Hz.
AviLayout small_layout() {
    AviLayout layout;
    layout.width = 32;
    layout.height = 32;
    layout.frames = 6;
    layout.sound = true;
    layout.sound_frames = 3000;
    return layout;
}
Bytes small_clip() { return make_avi(small_layout()); }

// The same pictures, but the sound stream claims more samples than it stores.
Bytes small_clip_short_sound() {
    AviLayout layout = small_layout();
    layout.sound_length_override = 9000;
    return make_avi(layout);
}

// The same clip cut inside the third frame.
Bytes small_clip_cut() {
    AviLayout layout = small_layout();
    layout.stored_size = {-1, -1, 32 * 32 * 3 - 1};
    return make_avi(layout);
}

// Another clip of the same size: other pictures (it starts further along the pattern).
Bytes other_small_clip() {
    AviLayout layout = small_layout();
    layout.frames = 9;
    Bytes clip = make_avi(layout);
    return clip;
}

// Long enough, on one thread, that a signal sent once its first frames are written
// finds the run still encoding.
Bytes long_clip() {
    AviLayout layout;
    layout.width = 320;
    layout.height = 240;
    layout.frames = 120;
    return make_avi(layout);
}

// Big enough that two runs started together are at work at the same time.
Bytes medium_clip() {
    AviLayout layout;
    layout.width = 160;
    layout.height = 128;
    layout.frames = 30;
    layout.sound = true;
    layout.sound_frames = 22050;
    return make_avi(layout);
}

// A clip with the given picture size: headers only when frames is 0.
Bytes sized_clip(uint32_t width, uint32_t height, uint32_t frames) {
    AviLayout layout;
    layout.width = width;
    layout.height = height;
    layout.frames = frames;
    return make_avi(layout);
}

// A clip of ffmpeg's test picture with a sine sound (0.4 of full scale, one tone on
// each side) coded by `codec`; empty when ffmpeg fails.
Bytes ffmpeg_sound_clip(const std::string& codec, int channels = 2) {
    TempDir dir;
    const std::string path = dir.path("clip.avi");
    const std::string sound = channels == 2 ? "aevalsrc=0.4*sin(440*2*PI*t)|0.4*sin(660*2*PI*t):s=22050:d=1"
                                            : "aevalsrc=0.4*sin(440*2*PI*t):s=22050:d=1:c=" +
                                                  std::string(channels == 3 ? "3.0" : "mono");
    // Both sources end on their own (12 pictures, a second of sound), so every sample
    // is written: a frame limit would end the file wherever the sound had got to.
    if (!ffmpeg("-f lavfi -i testsrc2=size=32x32:rate=30:duration=0.4 -f lavfi -i \"" + sound +
                "\" -c:v rawvideo -pix_fmt bgr24 -c:a " + codec + " '" + path + "'")) {
        return {};
    }
    return read_file(path);
}

using testsupport::get16;

// The offset of the sound stream's format (the second 'strf' chunk's data), 0 if none.
size_t sound_format_offset(const Bytes& clip) {
    int seen = 0;
    for (size_t i = 0; i + 8 <= clip.size(); ++i) {
        if (clip[i] == 's' && clip[i + 1] == 't' && clip[i + 2] == 'r' && clip[i + 3] == 'f' && ++seen == 2) {
            return i + 8;
        }
    }
    return 0;
}

// ffmpeg writes 32-bit float sound with the extensible format tag; this turns it into
// the plain float tag 3, the rest of the format left as it is.
Bytes plain_float_clip() {
    Bytes clip = ffmpeg_sound_clip("pcm_f32le");
    const size_t format = sound_format_offset(clip);
    if (format == 0 || get16(clip, format) != 0xFFFE) return {};
    testsupport::set16(clip, format, 3);
    return clip;
}

// ---- Reference outputs -------------------------------------------------------------------

// The files a fresh console run leaves beside a clip named `name` (a file name) run
// with `options`, the clip itself left out.
const Tree& fresh_outputs(const Bytes& clip, const std::string& name, const std::vector<std::string>& options) {
    static std::map<std::string, Tree> memo;
    std::string key = name + "|" + std::to_string(clip.size()) + "|" +
                      std::to_string(std::hash<std::string>{}(std::string(clip.begin(), clip.end())));
    for (const std::string& o : options) key += "|" + o;
    auto found = memo.find(key);
    if (found != memo.end()) return found->second;
    TempDir dir;
    write_file(dir.path(name), clip);
    std::vector<std::string> args = options;
    args.push_back(name);
    const RunResult run = run_cinequant(dir.dir(), args);
    EXPECT_EQ(run.status, 0) << "the reference run failed:\n" << run.out;
    Tree tree = snapshot(dir.dir());
    tree.erase(name);
    return memo.emplace(key, std::move(tree)).first->second;
}

// ---- The table ---------------------------------------------------------------------------

// The folder of one case: the files written before the runs, by name.
struct Folder {
    TempDir dir;
    std::map<std::string, Bytes> clips;

    void put(const std::string& name, const Bytes& bytes) {
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos) std::filesystem::create_directories(dir.path(name.substr(0, slash)));
        write_file(dir.path(name), bytes);
        clips[name] = bytes;
    }
    void link(const std::string& name, const std::string& target) {
        ASSERT_EQ(::symlink(target.c_str(), dir.path(name).c_str()), 0) << name;
    }
    // The reference run's files for the clip `name`, put at `where` (a folder prefix
    // such as "proj.v2/", or "") under their own names.
    void expect_fresh(Tree* tree, const std::string& name, const std::vector<std::string>& options,
                      const std::vector<std::string>& files, const std::string& where = "") const {
        const size_t slash = name.rfind('/');
        const std::string file_name = slash == std::string::npos ? name : name.substr(slash + 1);
        const Tree& fresh = fresh_outputs(clips.at(name), file_name, options);
        for (const std::string& f : files) {
            const auto it = fresh.find(f);
            if (it == fresh.end()) {
                ADD_FAILURE() << "the reference run left no " << f;
                continue;
            }
            (*tree)[where + f] = it->second;
        }
    }
};

// A reading of what a run is to do.
struct Step {
    std::vector<std::string> args;
    int status = 0;
    // The beginnings of lines the output must hold (a text ending in a line break: the
    // whole line); after a failure the last of them begins the last line.
    std::vector<std::string> lines;
    std::string kill_at;     // CINEQUANT_TEST_KILL_AT for this run
    bool terminate = false;  // SIGTERM once the run is writing frames
    int copies = 1;          // runs started together
    // Turns the folder's files before the run into those expected after it; none:
    // the run leaves everything as it was.
    std::function<void(const Folder&, Tree*)> expect;
    // Further checks of the files after the run.
    std::function<void(const Folder&)> check;
    // The cache that stood before the run is only read: the same file afterwards.
    std::string cache_only_read;
};

struct OutputCase {
    const char* label;
    std::function<void(Folder*)> prepare;
    std::vector<Step> steps;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.label; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        // The progress ruler rewrites its line with carriage returns.
        const size_t cr = line.rfind('\r');
        lines.push_back(cr == std::string::npos ? line : line.substr(cr + 1));
    }
    return lines;
}

// Entries "<name>.*.part" of the expected tree are files a killed run left; the
// process died with part of its writes still in its buffers, so such a file holds
// a beginning of the bytes given.
void expect_tree(const Tree& actual, const Tree& expected, const std::vector<std::string>& prefixes_only) {
    std::vector<std::string> actual_names;
    std::vector<std::string> expected_names;
    for (const auto& [name, entry] : actual) actual_names.push_back(name);
    for (const auto& [name, entry] : expected) expected_names.push_back(name);
    EXPECT_EQ(actual_names, expected_names);
    for (const auto& [name, entry] : expected) {
        const auto it = actual.find(name);
        if (it == actual.end()) continue;
        EXPECT_EQ(it->second.kind, entry.kind) << name;
        bool prefix = false;
        for (const std::string& p : prefixes_only) prefix = prefix || p == name;
        if (prefix) {
            EXPECT_LE(it->second.bytes.size(), entry.bytes.size()) << name;
            EXPECT_TRUE(std::equal(it->second.bytes.begin(), it->second.bytes.end(), entry.bytes.begin()))
                << name << " is not a beginning of the complete file";
        } else {
            EXPECT_TRUE(it->second.bytes == entry.bytes)
                << name << ": " << it->second.bytes.size() << " bytes, expected " << entry.bytes.size();
        }
    }
}

// Size of the largest temporary RoQ file in the folder (-1 when there is none).
int64_t temporary_roq_size(const std::string& dir) {
    int64_t largest = -1;
    for (const std::string& name : list_dir(dir)) {
        if (name.rfind("clip.RoQ.", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) {
            largest = std::max(largest, file_size(dir + "/" + name));
        }
    }
    return largest;
}

class OutputTable : public ::testing::TestWithParam<OutputCase> {
protected:
#ifdef CQ_OUTPUTS_PREVIEW
    static void SetUpTestSuite() { g_xvfb = new preview_test::Xvfb(); }
    static void TearDownTestSuite() {
        delete g_xvfb;
        g_xvfb = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(g_xvfb->running()) << "Xvfb did not start"; }
#endif
};

TEST_P(OutputTable, StatusMessageAndFilesLeft) {
    const OutputCase& c = GetParam();
    Folder folder;
    c.prepare(&folder);
    if (HasFatalFailure() || IsSkipped()) return;
    for (size_t index = 0; index < c.steps.size(); ++index) {
        const Step& step = c.steps[index];
        SCOPED_TRACE("run " + std::to_string(index + 1));
        const Tree before = snapshot(folder.dir.dir());
        const uint64_t cache_inode =
            step.cache_only_read.empty() ? 0 : inode_of(folder.dir.path(step.cache_only_read));
        std::vector<std::string> env = program_env();
        if (!step.kill_at.empty()) env.push_back("CINEQUANT_TEST_KILL_AT=" + step.kill_at);

        std::vector<StartedRun> started;
        for (int copy = 0; copy < step.copies; ++copy) {
            started.push_back(start_program(program_under_test(), folder.dir.dir(), step.args, env));
        }
        if (step.terminate) {
            // Once the frames are being written (a buffer of them has reached the
            // temporary file), stop the run, make sure it is still at work, and
            // send the signal.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
            while (temporary_roq_size(folder.dir.dir()) < 4096 && still_running(started[0]) &&
                   std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_EQ(::kill(started[0].pid, SIGSTOP), 0);
            const bool at_work = still_running(started[0]);
            ASSERT_EQ(::kill(started[0].pid, SIGTERM), 0);
            ASSERT_EQ(::kill(started[0].pid, SIGCONT), 0);
            if (!at_work) {
                ADD_FAILURE() << "the run ended before the signal could be sent:\n" << finish_run(&started[0]).out;
                return;
            }
        }
        for (StartedRun& run : started) {
            const RunResult result = finish_run(&run);
            EXPECT_EQ(result.status, step.status) << result.out << result.err;
            const std::vector<std::string> lines = lines_of(result.out);
            for (const std::string& wanted : step.lines) {
                bool found = false;
                for (const std::string& line : lines) {
                    found = found || (wanted.back() == '\n' ? line + "\n" == wanted : line.rfind(wanted, 0) == 0);
                }
                EXPECT_TRUE(found) << "no line begins with \"" << wanted << "\" in:\n" << result.out;
            }
            if (step.status != 0 && step.status < 128 && !step.lines.empty() && !lines.empty()) {
                EXPECT_EQ(lines.back().rfind(step.lines.back(), 0), 0u)
                    << "the run does not end with \"" << step.lines.back() << "\":\n"
                    << result.out;
            }
#ifndef CQ_OUTPUTS_PREVIEW
            // The preview's window library may speak on standard error; the console
            // program does not.
            EXPECT_EQ(result.err, "");
#endif
        }

        Tree expected = before;
        if (step.expect) step.expect(folder, &expected);
        std::vector<std::string> prefixes;
        if (step.kill_at.rfind("frame:", 0) == 0) {
            // Killed inside the frame loop: the temporary files were still being written.
            for (const auto& [name, entry] : expected) {
                if (before.count(name) == 0 && name.find(".*.part") != std::string::npos) prefixes.push_back(name);
            }
        }
        expect_tree(snapshot(folder.dir.dir()), expected, prefixes);
        if (!step.cache_only_read.empty()) {
            EXPECT_EQ(inode_of(folder.dir.path(step.cache_only_read)), cache_inode)
                << step.cache_only_read << " was written again instead of only read";
        }
        if (step.check) step.check(folder);
        if (HasFailure()) return;
    }
}

// ---- Pieces of cases ------------------------------------------------------------------------

const std::vector<std::string> kMuxed = {"clip.RoQ", "clip.cbc"};

// A good run over the clip: the fresh outputs.
Step good_run(std::vector<std::string> options = {}, const std::string& clip = "clip.avi") {
    Step step;
    step.args = options;
    step.args.push_back(clip);
    step.lines = {"Video size: ", kFinishedLine};
    step.expect = [options, clip](const Folder& f, Tree* t) {
        std::vector<std::string> names = {"clip.RoQ", "clip.cbc"};
        for (const std::string& o : options) {
            if (o == "-nomux") names.push_back("clip.wav");
            if (o == "-nevercache") names.erase(names.begin() + 1);
        }
        f.expect_fresh(t, clip, options, names);
    };
    return step;
}

// A run that fails and leaves everything as it was.
Step failed_run(std::vector<std::string> args, std::vector<std::string> lines) {
    Step step;
    step.args = std::move(args);
    step.status = 1;
    step.lines = std::move(lines);
    return step;
}

// Earlier outputs of the clip: a movie coded with other budgets and a sound file that
// is not the clip's, so that a run that wrote them would show.
void put_earlier_outputs(Folder* f) {
    f->put("clip.avi", small_clip());
    const Tree& other = fresh_outputs(small_clip(), "clip.avi", {"-io10k", "300", "-po10k", "100", "-nevercache"});
    f->put("clip.RoQ", other.at("clip.RoQ").bytes);
    f->put("clip.wav", Bytes(500, 0x77));
}

// The temporary files a run killed at `point` leaves, with what they hold (the
// complete file; a run killed in the frame loop had written a beginning of it).
void expect_killed(const Folder& f, Tree* t, const std::string& point, bool no_mux) {
    const Tree& video_only = fresh_outputs(f.clips.at("clip.avi"), "clip.avi", {"-nomux"});
    if (point.rfind("frame:", 0) == 0) {
        (*t)["clip.RoQ.*.part"] = video_only.at("clip.RoQ");
        (*t)["clip.cbc.*.part"] = video_only.at("clip.cbc");
        return;
    }
    // The cache was in place with the video.
    (*t)["clip.cbc"] = video_only.at("clip.cbc");
    if (point == "video") {
        (*t)["clip.RoQ.*.part"] = video_only.at("clip.RoQ");
    } else if (no_mux) {
        // With -nomux the video was moved into place before the sound was copied.
        (*t)["clip.RoQ"] = video_only.at("clip.RoQ");
        (*t)["clip.wav.*.part"] = video_only.at("clip.wav");
    } else {
        (*t)["clip.RoQ.*.part"] = video_only.at("clip.RoQ");
        (*t)["clip.wav.*.part"] = video_only.at("clip.wav");
    }
}

// Killed at `point`, then run again cleanly.
std::vector<Step> killed_then_clean(const std::string& point, bool no_mux) {
    std::vector<std::string> options;
    if (no_mux) options.push_back("-nomux");
    Step killed;
    killed.args = options;
    killed.args.push_back("clip.avi");
    killed.kill_at = point;
    killed.status = 128 + SIGKILL;
    killed.expect = [point, no_mux](const Folder& f, Tree* t) { expect_killed(f, t, point, no_mux); };
    Step clean = good_run(options);
    // A cache the killed run left complete is read, not made again.
    if (point == "video" || point == "sound") clean.cache_only_read = "clip.cbc";
    return {killed, clean};
}

// The decoded sound of the movie against the clip's sound as ffmpeg decodes it: the
// same signal (their correlation), not silence, and with `same_level` at the level
// the clip has.
void expect_sound_of_clip(const Folder& f, const std::string& roq_name, const std::string& clip_name,
                          bool same_level) {
    const Bytes roq = read_file(f.dir.path(roq_name));
    bool complete = false;
    std::vector<int16_t> left;
    std::vector<int16_t> right;
    for (const Chunk& c : walk_chunks(roq, &complete)) decode_dpcm_chunk(c, &left, &right);
    EXPECT_TRUE(complete);
    ASSERT_GT(left.size(), 5000u) << "the movie holds " << left.size() << " sound samples a channel";
    const std::string raw = f.dir.path("clip-sound.raw");
    ASSERT_TRUE(ffmpeg("-i '" + f.dir.path(clip_name) + "' -map 0:a:0 -ac 2 -f s16le -c:a pcm_s16le '" + raw + "'"));
    const Bytes source = read_file(raw);
    std::remove(raw.c_str());
    const size_t n = std::min(left.size(), source.size() / 4);
    ASSERT_GT(n, 5000u);
    double moved[2] = {0, 0};
    double energy_out[2] = {0, 0};
    double energy_in[2] = {0, 0};
    for (size_t i = 0; i < n; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            const double in = static_cast<int16_t>(get16(source, 4 * i + 2 * static_cast<size_t>(ch)));
            const double out = ch == 0 ? left[i] : (right.empty() ? left[i] : right[i]);
            moved[ch] += in * out;
            energy_out[ch] += out * out;
            energy_in[ch] += in * in;
        }
    }
    for (int ch = 0; ch < 2; ++ch) {
        const double rms = std::sqrt(energy_out[ch] / double(n));
        const double correlation = moved[ch] / std::sqrt(energy_out[ch] * energy_in[ch] + 1e-9);
        EXPECT_GT(rms, 3000.0) << "channel " << ch << ": the sound is (nearly) silent";
        EXPECT_GT(correlation, 0.95) << "channel " << ch << ": the sound is not the clip's";
        if (same_level) {
            EXPECT_NEAR(10 * std::log10(energy_out[ch] / (energy_in[ch] + 1e-9)), 0.0, 1.0)
                << "channel " << ch << ": the sound's level moved";
        }
    }
}

std::string size_line(const std::string& size, const std::string& fitting) {
    return "Pictures of " + size + " cannot be encoded: width and height must be multiples of 16, from 16 to 65535; "
           "try -size " + fitting;
}

std::vector<OutputCase> output_cases() {
    std::vector<OutputCase> cases;

    // ---- A failed run over a good output: everything stays as it was.
    cases.push_back({"MistypedNameOverGoodOutput", [](Folder* f) { f->put("clip.avi", small_clip()); },
                     {good_run(), failed_run({"clip.mp4"}, {"clip.mp4: No such file or directory"}),
                      failed_run({"-forceregen", "clip.mp4"}, {"clip.mp4: No such file or directory"})}});
    cases.push_back({"DamagedClipOverGoodOutput",
                     [](Folder* f) {
                         f->put("clip.avi", small_clip());
                         f->put("clip.cut", small_clip_cut());
                     },
                     {good_run(), failed_run({"clip.cut"}, {"Error: AVIStreamGetFrame failed.  Code "}),
                      failed_run({"-forceregen", "clip.cut"}, {"Error: AVIStreamGetFrame failed.  Code "})}});
    cases.push_back({"RefusedSizeOverGoodOutput",
                     [](Folder* f) {
                         f->put("clip.avi", small_clip());
                         f->put("clip.odd", sized_clip(40, 32, 2));
                     },
                     {good_run(), failed_run({"clip.odd"}, {"Video size: 40 x 32", size_line("40 x 32", "32x32")})}});
    {
        // The sound stream ends early: the video is kept aside, the good movie stays,
        // the cache (complete, of the same pictures) is only read, no WAV is left.
        Step short_sound = failed_run({"clip.short"}, {"Error: AVIStreamRead failed.  Code "});
        short_sound.expect = [](const Folder& f, Tree* t) {
            (*t)["clip_video.RoQ"] = fresh_outputs(f.clips.at("clip.avi"), "clip.avi", {"-nomux"}).at("clip.RoQ");
        };
        short_sound.cache_only_read = "clip.cbc";
        cases.push_back({"SoundCopyFailsOverGoodOutput",
                         [](Folder* f) {
                             f->put("clip.avi", small_clip());
                             f->put("clip.short", small_clip_short_sound());
                         },
                         {good_run(), short_sound}});
    }

    // ---- Two runs at once on one clip: both succeed, the files are one run's.
    {
        Step twice = good_run();
        twice.copies = 2;
        cases.push_back({"TwoRunsAtOnce", [](Folder* f) { f->put("clip.avi", medium_clip()); }, {twice}});
        Step twice_no_mux = good_run({"-nomux"});
        twice_no_mux.copies = 2;
        cases.push_back({"TwoRunsAtOnceNoMux", [](Folder* f) { f->put("clip.avi", medium_clip()); }, {twice_no_mux}});
    }

    // ---- Killed at chosen points, then a clean run.
    cases.push_back({"KilledAfterFrame2", put_earlier_outputs, killed_then_clean("frame:2", false)});
    cases.push_back({"KilledAfterVideo", put_earlier_outputs, killed_then_clean("video", false)});
    cases.push_back({"KilledAfterSound", put_earlier_outputs, killed_then_clean("sound", false)});
    cases.push_back({"KilledAfterSoundNoMux", put_earlier_outputs, killed_then_clean("sound", true)});
    {
        Step terminated;
        terminated.args = {"-threads", "1", "clip.avi"};
        terminated.terminate = true;
        terminated.status = 128 + SIGTERM;
        cases.push_back({"TerminatedWhileEncoding",
                         [](Folder* f) {
                             f->put("clip.avi", long_clip());
                             f->put("clip.RoQ", Bytes(900, 0x31));
                             f->put("clip.cbc", Bytes(2560, 0x32));  // one record: a cache to complete
                         },
                         {terminated, good_run({"-threads", "1", "-forceregen"})}});
    }

    // ---- Names: only the file name's own last '.' cuts the base name.
    {
        Step intro;
        intro.args = {"proj.v2/intro.avi"};
        intro.lines = {kFinishedLine};
        intro.expect = [](const Folder& f, Tree* t) {
            f.expect_fresh(t, "proj.v2/intro.avi", {}, {"intro.RoQ", "intro.cbc"}, "proj.v2/");
        };
        Step outro = intro;
        outro.args = {"proj.v2/outro.avi"};
        outro.expect = [](const Folder& f, Tree* t) {
            f.expect_fresh(t, "proj.v2/outro.avi", {}, {"outro.RoQ", "outro.cbc"}, "proj.v2/");
        };
        Step bare = intro;
        bare.args = {"v1.0/take"};
        bare.expect = [](const Folder& f, Tree* t) { f.expect_fresh(t, "v1.0/take", {}, {"take.RoQ", "take.cbc"}, "v1.0/"); };
        cases.push_back({"DotsInFolderNames",
                         [](Folder* f) {
                             f->put("proj.v2/intro.avi", small_clip());
                             f->put("proj.v2/outro.avi", other_small_clip());
                             f->put("v1.0/take", small_clip());
                         },
                         {intro, outro, bare}});
    }

    // ---- Symbolic links at the output names: replaced, their targets untouched.
    {
        const auto prepare = [](Folder* f) {
            f->put("clip.avi", small_clip());
            f->put("elsewhere/movie.RoQ", Bytes(300, 0x41));
            f->put("elsewhere/sound.wav", Bytes(200, 0x42));
            f->link("clip.RoQ", "elsewhere/movie.RoQ");
            f->link("clip.wav", "elsewhere/sound.wav");
        };
        // Woven in, the sound file is only an intermediate: its link stays as it was.
        cases.push_back({"SymlinkedOutputs", prepare, {good_run()}});
        cases.push_back({"SymlinkedOutputsNoMux", prepare, {good_run({"-nomux"})}});
    }

    // ---- Caches: of another clip (refused, made anew), cut short (completed).
    {
        Step wrong_size = good_run();
        wrong_size.lines.insert(wrong_size.lines.begin() + 1,
                                "Codebook cache clip.cbc does not hold a whole number of records: it belongs to another "
                                "clip, so it is not used and is made anew");
        cases.push_back({"CacheOfAnotherSize",
                         [](Folder* f) {
                             f->put("clip.avi", small_clip());
                             f->put("clip.cbc", Bytes(2 * 2560 + 100, 0x5C));
                         },
                         {wrong_size}});
        Step longer = good_run();
        longer.lines.insert(longer.lines.begin() + 1,
                            "Codebook cache clip.cbc holds more records than the clip has frames: it belongs to "
                            "another clip, so it is not used and is made anew");
        cases.push_back({"CacheOfALongerClip",
                         [](Folder* f) {
                             f->put("clip.avi", small_clip());
                             f->put("clip.cbc", fresh_outputs(other_small_clip(), "other.avi", {}).at("other.cbc").bytes);
                         },
                         {longer}});
        Step never = good_run({"-nevercache"});
        never.lines.insert(never.lines.begin() + 1,
                           "Codebook cache clip.cbc holds more records than the clip has frames: it belongs to "
                           "another clip, so it is not used\n");
        never.cache_only_read = "clip.cbc";
        cases.push_back({"CacheOfALongerClipNeverCache",
                         [](Folder* f) {
                             f->put("clip.avi", small_clip());
                             f->put("clip.cbc", fresh_outputs(other_small_clip(), "other.avi", {}).at("other.cbc").bytes);
                         },
                         {never}});
        cases.push_back({"TruncatedCache",
                         [](Folder* f) {
                             f->put("clip.avi", small_clip());
                             Bytes cache = fresh_outputs(small_clip(), "clip.avi", {}).at("clip.cbc").bytes;
                             cache.resize(3 * 2560);
                             f->put("clip.cbc", cache);
                         },
                         {good_run()}});
    }

    // ---- Sizes the encoder refuses, with the size that fits.
    cases.push_back({"SizeNotMultipleOf16", [](Folder* f) { f->put("clip.avi", sized_clip(40, 32, 2)); },
                     {failed_run({"clip.avi"}, {"Video size: 40 x 32", size_line("40 x 32", "32x32")})}});
    cases.push_back({"HighDefinitionHeaderOnly", [](Folder* f) { f->put("clip.avi", sized_clip(1920, 1080, 0)); },
                     {failed_run({"clip.avi"}, {"Video size: 1920 x 1080", size_line("1920 x 1080", "1920x1072")})}});

    // ---- Sound the run reads: float and extensible formats, not silence.
    struct SoundFormat {
        const char* label;
        std::function<Bytes()> make;
        uint16_t tag;  // the format tag the clip carries
    };
    const SoundFormat formats[] = {
        {"FloatSoundExtensible", [] { return ffmpeg_sound_clip("pcm_f32le"); }, 0xFFFE},
        {"DoubleSoundExtensible", [] { return ffmpeg_sound_clip("pcm_f64le"); }, 0xFFFE},
        {"FloatSoundPlainTag", plain_float_clip, 3},
        {"Pcm24BitExtensible", [] { return ffmpeg_sound_clip("pcm_s24le"); }, 0xFFFE},
    };
    for (const SoundFormat& format : formats) {
        Step woven = good_run();
        woven.check = [](const Folder& f) { expect_sound_of_clip(f, "clip.RoQ", "clip.avi", true); };
        const auto make = format.make;
        const uint16_t tag = format.tag;
        cases.push_back({format.label,
                         [make, tag](Folder* f) {
                             const Bytes clip = make();
                             ASSERT_FALSE(clip.empty()) << "ffmpeg could not write the clip";
                             const size_t at = sound_format_offset(clip);
                             ASSERT_NE(at, 0u);
                             ASSERT_EQ(get16(clip, at), tag) << "the clip does not carry the format it is to test";
                             f->put("clip.avi", clip);
                         },
                         {woven}});
    }

    // ---- Sound the run cannot copy: decoded instead when libavcodec can, said before
    // the video; skipped when nothing can read it, and the movie has no sound.
    {
        struct Coded {
            const char* label;
            std::string codec;
            int channels;
            std::string why;
        };
        const Coded coded[] = {
            {"Mp3Sound", "libmp3lame", 2, "its samples are coded (format tag 0x0055, 0 bits)"},
            {"AdpcmSound", "adpcm_ms", 2, "its samples are coded (format tag 0x0002, 4 bits)"},
            {"ThreeChannels", "pcm_s16le", 3, "it has 3 channels; only 1 or 2 channels can be copied"},
        };
        for (const Coded& u : coded) {
            Step decoded = good_run();
            decoded.lines.insert(decoded.lines.begin() + 1,
                                 "The clip's sound cannot be copied (" + u.why + "): it is decoded instead\n");
            // A decoder's output (and a down-mix) need not keep the level exactly.
            decoded.check = [](const Folder& f) { expect_sound_of_clip(f, "clip.RoQ", "clip.avi", false); };
            const std::string codec = u.codec;
            const int channels = u.channels;
            cases.push_back({u.label,
                             [codec, channels](Folder* f) {
                                 const Bytes clip = ffmpeg_sound_clip(codec, channels);
                                 if (clip.empty()) GTEST_SKIP() << "ffmpeg cannot write " << codec << " sound";
                                 f->put("clip.avi", clip);
                             },
                             {decoded}});
        }
        Step skipped = good_run();
        skipped.lines.insert(skipped.lines.begin() + 1,
                             "Sound skipped: its samples are coded (format tag 0x7777, 16 bits). The movie will have no "
                             "sound\n");
        skipped.check = [](const Folder& f) {
            bool complete = false;
            for (const Chunk& c : walk_chunks(read_file(f.dir.path("clip.RoQ")), &complete)) {
                ASSERT_FALSE(is_sound_chunk(c.id)) << "a sound chunk in a movie without sound";
            }
            EXPECT_TRUE(complete);
        };
        cases.push_back({"UnknownSoundFormat",
                         [](Folder* f) {
                             AviLayout layout = small_layout();
                             layout.format_tag = 0x7777;
                             f->put("clip.avi", make_avi(layout));
                         },
                         {skipped}});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputTable, ::testing::ValuesIn(output_cases()),
                         [](const ::testing::TestParamInfo<OutputCase>& p) { return std::string(p.param.label); });

}  // namespace
