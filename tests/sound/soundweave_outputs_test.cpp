// What a soundweave run leaves in its folder, file by file and byte by byte: a
// failed run over a good output, two runs at once, runs ended by a signal while
// they weave and the clean run after them, outputs that name one of the inputs
// (also through links), videos that are not RoQ videos, a symbolic link at the
// output name, and sound in float, double and extensible WAV files.
//
// The file a run is to leave is the one a fresh run over copies of the same inputs
// leaves in a folder of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/encoder/e2e_support.h"
#include "tests/sound/sound_test_support.h"

namespace {

using e2e::Bytes;
using e2e::Tree;

std::string soundweave_program() { return SOUNDWEAVE_PATH; }

constexpr int kRate = 22050;
constexpr int kVideoFrames = 40;           // the first sound block and 39 more
constexpr int64_t kSoundFrames = 5880 + 39 * 735;

// Two tones at 0.3 and 0.15 of full scale, other ones on the right.
double signal_at(int64_t frame, int channel) {
    const double t = double(frame) / kRate;
    const double f1 = channel == 0 ? 440.0 : 523.25;
    const double f2 = channel == 0 ? 1250.0 : 2100.0;
    return 0.3 * std::sin(2 * M_PI * f1 * t) + 0.15 * std::sin(2 * M_PI * f2 * t);
}

// A WAV file of the signal in the given libsndfile format (empty on failure).
Bytes sound_file(int format) {
    e2e::TempDir dir;
    const std::string path = dir.path("sound.wav");
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return {};
    std::vector<double> samples(size_t(kSoundFrames) * 2);
    for (int64_t i = 0; i < kSoundFrames; ++i) {
        for (int ch = 0; ch < 2; ++ch) samples[size_t(i) * 2 + size_t(ch)] = signal_at(i, ch);
    }
    const sf_count_t written = sf_writef_double(file, samples.data(), kSoundFrames);
    sf_close(file);
    if (written != kSoundFrames) return {};
    return e2e::read_file(path);
}

Bytes pcm16_sound() { return sound_file(SF_FORMAT_WAV | SF_FORMAT_PCM_16); }
Bytes video() { return sndtest::make_video(kVideoFrames); }

// ---- Reference outputs ------------------------------------------------------------------

// out.RoQ of a fresh run over copies of the inputs.
const Bytes& fresh_output(const Bytes& sound, const Bytes& roq, const std::vector<std::string>& options) {
    static std::map<std::string, Bytes> memo;
    std::string key = std::to_string(std::hash<std::string>{}(std::string(sound.begin(), sound.end()))) + "|" +
                      std::to_string(std::hash<std::string>{}(std::string(roq.begin(), roq.end())));
    for (const std::string& o : options) key += "|" + o;
    auto found = memo.find(key);
    if (found != memo.end()) return found->second;
    e2e::TempDir dir;
    e2e::write_file(dir.path("sound.wav"), sound);
    e2e::write_file(dir.path("video.RoQ"), roq);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"sound.wav", "video.RoQ", "out.RoQ"});
    e2e::StartedRun started = e2e::start_program(soundweave_program(), dir.dir(), args);
    const e2e::RunResult run = e2e::finish_run(&started);
    EXPECT_EQ(run.status, 0) << "the reference run failed:\n" << run.out;
    return memo.emplace(key, e2e::read_file(dir.path("out.RoQ"))).first->second;
}

// ---- The table ---------------------------------------------------------------------------

struct Folder {
    e2e::TempDir dir;
    std::map<std::string, Bytes> files;

    void put(const std::string& name, const Bytes& bytes) {
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos) std::filesystem::create_directories(dir.path(name.substr(0, slash)));
        e2e::write_file(dir.path(name), bytes);
        files[name] = bytes;
    }
    void link(const std::string& name, const std::string& target) {
        ASSERT_EQ(::symlink(target.c_str(), dir.path(name).c_str()), 0) << name;
    }
    // out.RoQ as a fresh run over these inputs writes it.
    void expect_fresh(Tree* tree, const std::string& sound, const std::string& roq,
                      const std::vector<std::string>& options = {}) const {
        (*tree)["out.RoQ"] = e2e::file_entry(fresh_output(files.at(sound), files.at(roq), options));
    }
};

struct Step {
    std::vector<std::string> args;
    // When set, a shell runs this command instead, with $SW naming soundweave.
    std::string shell;
    int status = 0;
    std::string last_line;  // the beginning of the last line printed
    int copies = 1;         // runs started together
    int signal = 0;         // sent while the run waits for sound from a pipe
    std::function<void(const Folder&, Tree*)> expect;  // none: everything stays as it was
    std::function<void(const Folder&)> check;
};

struct WeaveCase {
    const char* label;
    std::function<void(Folder*)> prepare;
    std::vector<Step> steps;
};

void PrintTo(const WeaveCase& c, std::ostream* os) { *os << c.label; }

std::string last_line_of(const std::string& text) {
    std::string line;
    std::string last;
    std::istringstream in(text);
    while (std::getline(in, line)) last = line;
    return last;
}

bool has_temporary_output(const std::string& dir) {
    for (const std::string& name : e2e::list_dir(dir)) {
        if (name.rfind("out.RoQ.", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) {
            return true;
        }
    }
    return false;
}

class WeaveTable : public ::testing::TestWithParam<WeaveCase> {};

TEST_P(WeaveTable, StatusMessageAndFilesLeft) {
    const WeaveCase& c = GetParam();
    Folder folder;
    c.prepare(&folder);
    if (HasFatalFailure()) return;
    for (size_t index = 0; index < c.steps.size(); ++index) {
        const Step& step = c.steps[index];
        SCOPED_TRACE("run " + std::to_string(index + 1));
        const Tree before = e2e::snapshot(folder.dir.dir());

        int pipe_fd = -1;
        Bytes piped;
        if (step.signal != 0) {
            // The sound comes from a pipe: its header and a little of its data first.
            ASSERT_EQ(::mkfifo(folder.dir.path("pipe.wav").c_str(), 0644), 0);
            pipe_fd = ::open(folder.dir.path("pipe.wav").c_str(), O_RDWR);
            ASSERT_GE(pipe_fd, 0);
            piped = pcm16_sound();
            ASSERT_EQ(::write(pipe_fd, piped.data(), 2048), 2048);
        }
        std::vector<e2e::StartedRun> started;
        for (int copy = 0; copy < step.copies; ++copy) {
            started.push_back(step.shell.empty() ? e2e::start_program(soundweave_program(), folder.dir.dir(), step.args)
                                                 : e2e::start_program("/bin/sh", folder.dir.dir(), {"-c", step.shell},
                                                                      {"SW=" + soundweave_program()}));
        }
        if (step.signal != 0) {
            // Once the output has begun, more sound; when the run has taken all of it
            // it waits for the rest in the middle of its output, and gets the signal.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!has_temporary_output(folder.dir.dir()) && e2e::still_running(started[0]) &&
                   std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_TRUE(has_temporary_output(folder.dir.dir())) << "the run never began its output";
            ASSERT_EQ(::write(pipe_fd, piped.data() + 2048, 8192), 8192);
            int waiting = 1;
            while (::ioctl(pipe_fd, FIONREAD, &waiting) == 0 && waiting > 0 && e2e::still_running(started[0]) &&
                   std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(waiting, 0) << "the run did not read the sound given to it";
            EXPECT_TRUE(e2e::still_running(started[0])) << "the run ended while its sound was still to come";
            ASSERT_EQ(::kill(started[0].pid, step.signal), 0);
        }
        for (e2e::StartedRun& run : started) {
            const e2e::RunResult result = e2e::finish_run(&run);
            EXPECT_EQ(result.status, step.status) << result.out;
            EXPECT_EQ(result.err, "");
            if (!step.last_line.empty()) {
                EXPECT_EQ(last_line_of(result.out).rfind(step.last_line, 0), 0u)
                    << "the run does not end with \"" << step.last_line << "\":\n"
                    << result.out;
            }
        }
        if (pipe_fd >= 0) {
            ::close(pipe_fd);
            ::unlink(folder.dir.path("pipe.wav").c_str());
        }

        Tree expected = before;
        if (step.expect) step.expect(folder, &expected);
        const Tree after = e2e::snapshot(folder.dir.dir());
        std::vector<std::string> after_names;
        std::vector<std::string> expected_names;
        for (const auto& [name, entry] : after) after_names.push_back(name);
        for (const auto& [name, entry] : expected) expected_names.push_back(name);
        EXPECT_EQ(after_names, expected_names);
        for (const auto& [name, entry] : expected) {
            const auto it = after.find(name);
            if (it == after.end()) continue;
            EXPECT_EQ(it->second.kind, entry.kind) << name;
            EXPECT_TRUE(it->second.bytes == entry.bytes)
                << name << ": " << it->second.bytes.size() << " bytes, expected " << entry.bytes.size();
        }
        if (step.check) step.check(folder);
        if (HasFailure()) return;
    }
}

// ---- Pieces of cases ----------------------------------------------------------------------

const std::string kDone = " bytes of compressed audio added";

Step good_run(std::vector<std::string> options = {}, const std::string& sound = "sound.wav",
              const std::string& roq = "video.RoQ") {
    Step step;
    step.args = options;
    step.args.insert(step.args.end(), {sound, roq, "out.RoQ"});
    step.expect = [options, sound, roq](const Folder& f, Tree* t) { f.expect_fresh(t, sound, roq, options); };
    return step;
}

Step failed_run(std::vector<std::string> args, std::string last_line) {
    Step step;
    step.args = std::move(args);
    step.status = 1;
    step.last_line = std::move(last_line);
    return step;
}

void put_inputs(Folder* f) {
    f->put("sound.wav", pcm16_sound());
    f->put("video.RoQ", video());
}

// Inputs and an earlier output that a run would show by changing.
void put_inputs_and_output(Folder* f) {
    put_inputs(f);
    f->put("out.RoQ", Bytes(333, 0x6F));
}

std::string not_roq(const std::string& name) {
    return "Video file " + name + " is not a RoQ video: it does not begin with the RoQ signature chunk";
}

// The sound of out.RoQ decoded by the tests' own decoder against the signal: the
// same sound (correlation) at the same level, not the silence that unscaled float
// samples give.
void expect_signal(const Folder& f) {
    bool complete = false;
    const std::vector<sndtest::Chunk> chunks = sndtest::walk_chunks(e2e::read_file(f.dir.path("out.RoQ")), &complete);
    EXPECT_TRUE(complete);
    std::vector<int16_t> left;
    std::vector<int16_t> right;
    sndtest::decode_sound(chunks, &left, &right);
    ASSERT_EQ(left.size(), size_t(kSoundFrames));
    ASSERT_EQ(right.size(), size_t(kSoundFrames));
    for (int ch = 0; ch < 2; ++ch) {
        const std::vector<int16_t>& got = ch == 0 ? left : right;
        double cross = 0;
        double energy_got = 0;
        double energy_want = 0;
        for (int64_t i = 0; i < kSoundFrames; ++i) {
            const double want = signal_at(i, ch) * 32767.0;
            cross += want * got[size_t(i)];
            energy_got += double(got[size_t(i)]) * got[size_t(i)];
            energy_want += want * want;
        }
        const double correlation = cross / std::sqrt(energy_got * energy_want + 1e-9);
        const double level_db = 10 * std::log10((energy_got + 1e-9) / energy_want);
        EXPECT_GT(correlation, 0.98) << "channel " << ch;
        EXPECT_NEAR(level_db, 0.0, 1.0) << "channel " << ch << ": the sound's level moved";
    }
}

// Pseudo-random bytes from a fixed generator.
Bytes noise_bytes(size_t n) {
    Bytes b(n);
    uint32_t x = 2463534242u;
    for (uint8_t& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x);
    }
    return b;
}

std::vector<WeaveCase> weave_cases() {
    std::vector<WeaveCase> cases;

    // ---- A failed run over a good output: the output stays as it was.
    cases.push_back({"FailedRunsOverGoodOutput",
                     [](Folder* f) {
                         put_inputs(f);
                         e2e::TempDir scratch;
                         sndtest::write_wav(scratch.path("three.wav"), kRate, 3, 1000,
                                            [](int64_t i, int ch) { return sndtest::tone(i, ch, kRate); });
                         f->put("three.wav", e2e::read_file(scratch.path("three.wav")));
                         f->put("text.RoQ", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'v', 'i', 'e', '\n'});
                     },
                     {good_run(), failed_run({"missing.wav", "video.RoQ", "out.RoQ"}, "Could not open sound file"),
                      failed_run({"three.wav", "video.RoQ", "out.RoQ"}, "Sound file three.wav has 3 channels"),
                      failed_run({"sound.wav", "missing.RoQ", "out.RoQ"}, "Could not open video file"),
                      failed_run({"sound.wav", "text.RoQ", "out.RoQ"}, not_roq("text.RoQ"))}});

    // ---- Two runs at once writing one output: both succeed, the file is one run's.
    {
        Step twice = good_run();
        twice.copies = 2;
        twice.last_line = "";
        cases.push_back({"TwoRunsAtOnce", put_inputs_and_output, {twice}});
    }

    // ---- Ended by a signal while weaving, then a clean run.
    {
        struct Ending {
            const char* label;
            int signal_number;
        };
        const Ending endings[] = {{"TerminatedWhileWeaving", SIGTERM},
                                  {"InterruptedWhileWeaving", SIGINT},
                                  {"HungUpWhileWeaving", SIGHUP}};
        for (const Ending& e : endings) {
            Step ended;
            ended.args = {"pipe.wav", "video.RoQ", "out.RoQ"};
            ended.signal = e.signal_number;
            ended.status = 128 + e.signal_number;
            cases.push_back({e.label, put_inputs_and_output, {ended, good_run()}});
        }
    }

    // ---- Outputs that name an input, also through links: refused, nothing written.
    {
        const auto prepare = [](Folder* f) {
            put_inputs(f);
            f->link("link.RoQ", "video.RoQ");
            f->link("link.wav", "sound.wav");
            ASSERT_EQ(::link(f->dir.path("sound.wav").c_str(), f->dir.path("hard.wav").c_str()), 0);
        };
        const std::string sound_is = " is the sound file: choose another name for the output";
        const std::string video_is = " is the video file: choose another name for the output";
        cases.push_back({"OutputIsTheSound", prepare,
                         {failed_run({"sound.wav", "video.RoQ", "sound.wav"}, "Output file sound.wav" + sound_is),
                          failed_run({"sound.wav", "video.RoQ", "./sound.wav"}, "Output file ./sound.wav" + sound_is),
                          failed_run({"sound.wav", "video.RoQ", "link.wav"}, "Output file link.wav" + sound_is),
                          failed_run({"sound.wav", "video.RoQ", "hard.wav"}, "Output file hard.wav" + sound_is),
                          failed_run({"link.wav", "video.RoQ", "sound.wav"}, "Output file sound.wav" + sound_is)}});
        cases.push_back({"OutputIsTheVideo", prepare,
                         {failed_run({"sound.wav", "video.RoQ", "video.RoQ"}, "Output file video.RoQ" + video_is),
                          failed_run({"sound.wav", "video.RoQ", "link.RoQ"}, "Output file link.RoQ" + video_is),
                          failed_run({"-adpcm", "sound.wav", "link.RoQ", "video.RoQ"},
                                     "Output file video.RoQ" + video_is)}});
    }

    // ---- Videos that are not RoQ videos: refused before anything is written.
    {
        struct NotRoq {
            const char* label;
            std::function<Bytes()> bytes;
        };
        const NotRoq videos[] = {
            {"VideoIsAnAvi", [] { return e2e::make_avi(e2e::AviLayout{}); }},
            {"VideoIsText", [] { const std::string t = "RoQ video? No.\n"; return Bytes(t.begin(), t.end()); }},
            {"VideoIsRandomBytes", [] { return noise_bytes(5000); }},
            {"VideoIsEmpty", [] { return Bytes{}; }},
            {"VideoOfFiveBytes", [] { return Bytes{0x84, 0x10, 0xFF, 0xFF, 0xFF}; }},
            {"VideoIsAWavFile", pcm16_sound},
        };
        for (const NotRoq& v : videos) {
            const auto bytes = v.bytes;
            cases.push_back({v.label,
                             [bytes](Folder* f) {
                                 put_inputs_and_output(f);
                                 f->put("other.RoQ", bytes());
                             },
                             {failed_run({"sound.wav", "other.RoQ", "out.RoQ"}, not_roq("other.RoQ"))}});
        }
    }

    // ---- A symbolic link at the output name: replaced, its target untouched.
    cases.push_back({"SymlinkedOutput",
                     [](Folder* f) {
                         put_inputs(f);
                         f->put("elsewhere/movie.RoQ", Bytes(250, 0x44));
                         f->link("out.RoQ", "elsewhere/movie.RoQ");
                     },
                     {good_run()}});

    // ---- An output named by an open descriptor (what /dev/stdout names when the
    // output is sent to a file): the movie goes into that file.
    {
        Step through = good_run();
        through.args.clear();
        through.shell = "exec 5>out.RoQ; exec \"$SW\" sound.wav video.RoQ /dev/fd/5";
        cases.push_back({"OutputThroughAnOpenDescriptor", put_inputs, {through}});
    }

    // ---- Sound in float, double and extensible files: the signal, at its level.
    {
        struct Format {
            const char* label;
            int format;
        };
        const Format formats[] = {
            {"Pcm16Sound", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
            {"FloatSound", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
            {"DoubleSound", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
            {"ExtensiblePcm24Sound", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
            {"ExtensibleFloatSound", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
        };
        for (const Format& format : formats) {
            Step woven = good_run();
            woven.last_line = std::to_string(2 * kSoundFrames + 8 * (kVideoFrames)) + kDone;
            woven.check = expect_signal;
            const int sf_format = format.format;
            cases.push_back({format.label,
                             [sf_format](Folder* f) {
                                 const Bytes sound = sound_file(sf_format);
                                 ASSERT_FALSE(sound.empty());
                                 f->put("sound.wav", sound);
                                 f->put("video.RoQ", video());
                             },
                             {woven}});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Outputs, WeaveTable, ::testing::ValuesIn(weave_cases()),
                         [](const ::testing::TestParamInfo<WeaveCase>& p) { return std::string(p.param.label); });

}  // namespace
