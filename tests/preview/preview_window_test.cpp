// cinequant-preview in a real window on a private Xvfb server: what the window
// shows, its caption, Shift+Q and the events that must not cancel, and the
// window operations called directly on a made-up encoder state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/color.h"
#include "core/roq_encoder.h"
#include "preview/preview.h"
#include "roq/chunk.h"
#include "tests/preview/preview_test_support.h"
#include "tests/support/console_text.h"

namespace {

using namespace preview_test;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 160;
constexpr uint32_t kHeight = 128;
// Long enough that a run on one thread is still encoding while a test sends its keys.
constexpr uint32_t kLongFrames = 900;
constexpr uint32_t kShortFrames = 24;
// 0.3 s of sound: 6615 samples, which fit in the first two sound chunks (5880 + 735),
// so a video cut short after any frame still carries all of it.
constexpr double kSoundSeconds = 0.3;
constexpr size_t kSoundSamples = 6615;

class PreviewWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new Xvfb();
        clips_ = new std::string(make_temp_dir());
        make_clip(*clips_ + "/long.avi", kWidth, kHeight, kLongFrames, kSoundSeconds);
        make_clip(*clips_ + "/short.avi", kWidth, kHeight, kShortFrames, kSoundSeconds);
    }
    static void TearDownTestSuite() {
        remove_tree(*clips_);
        delete clips_;
        delete xvfb_;
    }
    void SetUp() override {
        ASSERT_TRUE(xvfb_->running()) << "Xvfb did not start";
        dir_ = make_temp_dir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (child_ > 0) wait_exit(child_, 0);
        remove_tree(dir_);
    }

    std::string x(const std::string& command) const { return "DISPLAY=" + xvfb_->name() + " " + command; }

    // The window of an earlier run outlives its process until the server has
    // noticed the closed connection; a new run must not find that one.
    void wait_until_no_window() const {
        const auto end = Clock::now() + std::chrono::seconds(30);
        std::string out;
        while (Clock::now() < end && run_shell(x("xdotool search --name '^cinequant' 2>/dev/null"), &out) == 0 &&
               !out.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void spawn_preview(const std::vector<std::string>& argv) {
        wait_until_no_window();
        child_ = spawn(argv, dir_, {{"DISPLAY", xvfb_->name()}}, dir_ + "/.stdout", dir_ + "/.stderr");
    }
    // Starts the program on a copy of a clip in this test's directory.
    void start(const std::string& clip, std::vector<std::string> options) {
        run_shell("cp '" + *clips_ + "/" + clip + "' '" + dir_ + "/'");
        std::vector<std::string> argv = {program_path("preview/cinequant-preview")};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(clip);
        spawn_preview(argv);
    }
    int finish(int timeout_seconds = 900) {
        const int status = wait_exit(child_, timeout_seconds);
        child_ = -1;
        return status;
    }
    bool running() {
        if (child_ <= 0) return false;
        if (auto status = poll_exit(child_)) {
            exit_status_ = *status;
            child_ = -1;
            return false;
        }
        return true;
    }

    // This run's window (by the process id it carries), once the first frame has
    // given it its caption.
    unsigned long find_window(int timeout_seconds = 120) {
        const auto end = Clock::now() + std::chrono::seconds(timeout_seconds);
        const std::string search =
            "xdotool search --all --pid " + std::to_string(child_) + " --name '^cinequant: Frame ' 2>/dev/null";
        while (Clock::now() < end && running()) {
            std::string out;
            if (run_shell(x(search), &out) == 0 && !out.empty()) {
                return std::strtoul(out.c_str(), nullptr, 10);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }
    // What the program printed and how it ended, for failure messages.
    std::string report() {
        std::string text = running() ? "still running" : "ended with status " + std::to_string(exit_status_);
        return text + "\n" + read_file(dir_ + "/.stdout") + read_file(dir_ + "/.stderr");
    }
    std::string caption(unsigned long window) const {
        std::string out;
        if (run_shell(x("xdotool getwindowname " + std::to_string(window) + " 2>/dev/null"), &out) != 0) return "";
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    static uint32_t frame_of(const std::string& caption) {
        unsigned frame = 0;
        return std::sscanf(caption.c_str(), "cinequant: Frame %u of", &frame) == 1 ? frame : 0;
    }
    // Waits until the caption shows at least `frame`; returns the frame shown, 0 if
    // the window went away first.
    uint32_t wait_for_frame(unsigned long window, uint32_t frame, int timeout_seconds = 600) {
        const auto end = Clock::now() + std::chrono::seconds(timeout_seconds);
        while (Clock::now() < end) {
            const uint32_t shown = frame_of(caption(window));
            if (shown >= frame) return shown;
            if (shown == 0 && !running()) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    // The window's pixels read back from the X server, 3 bytes per pixel.
    std::string screenshot(unsigned long window) const {
        const std::string path = dir_ + "/.shot.rgb";
        std::remove(path.c_str());
        // import asks for a window by hand when the one named has gone: bound its time.
        if (run_shell(x("timeout 20 import -window " + std::to_string(window) + " -depth 8 rgb:'" + path + "' 2>/dev/null")) != 0) {
            return "";
        }
        return read_file(path);
    }

    static Xvfb* xvfb_;
    static std::string* clips_;
    std::string dir_;
    pid_t child_ = -1;
    int exit_status_ = -1;
};
Xvfb* PreviewWindow::xvfb_ = nullptr;
std::string* PreviewWindow::clips_ = nullptr;

std::string expected_caption(uint32_t done, uint32_t total, uint32_t bytes) {
    const uint64_t rate = uint64_t(bytes / done) * 8 * 30;
    char text[200];
    std::snprintf(text, sizeof text, "cinequant: Frame %u of %u   (%" PRIu64 " kbps %" PRIu64 " kibps %" PRIu64 " bps)",
                  done, total, rate / 1000, rate / 1024, rate);
    return text;
}

// Bytes of the video stream once frame k (from 1) has been written: everything up
// to the end of the k-th quad-VQ chunk, sound chunks left out.
std::vector<uint32_t> stream_bytes_per_frame(const std::vector<Chunk>& chunks) {
    std::vector<uint32_t> bytes = {0};
    uint32_t total = 0;
    for (const Chunk& c : chunks) {
        if (is_dpcm_chunk(c.id)) continue;
        total += 8 + uint32_t(chunk_payload_size(ChunkHeader{c.id, c.size, 0}, c.offset));
        if (c.id == kChunkQuadVq) bytes.push_back(total);
    }
    return bytes;
}

// Pixels of each strip row that are dark (64) before the light rest (192); -1 when
// the strip is not of that form in every row.
int strip_length(const std::string& shot) {
    int length = -1;
    for (uint32_t row = 0; row < kStripHeight; ++row) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(shot.data()) + (size_t(kHeight) + row) * kWidth * 3;
        uint32_t dark = 0;
        while (dark < kWidth && p[dark * 3] == 64 && p[dark * 3 + 1] == 64 && p[dark * 3 + 2] == 64) ++dark;
        for (uint32_t i = dark; i < kWidth; ++i) {
            if (p[i * 3] != 192 || p[i * 3 + 1] != 192 || p[i * 3 + 2] != 192) return -1;
        }
        if (row > 0 && int(dark) != length) return -1;
        length = int(dark);
    }
    return length;
}

TEST_F(PreviewWindow, ShowsEachFramesReconstructionAboveItsStripWithTheRateInTheCaption) {
    // Long enough, on one thread, for several screenshots to land on different frames
    // while the run lasts, even on a busy machine.
    const uint32_t frames = 480;
    run_shell("ffmpeg -nostdin -v error -y -i '" + *clips_ + "/long.avi' -frames:v " + std::to_string(frames) +
              " -c copy '" + dir_ + "/clip.avi'");
    spawn_preview({program_path("preview/cinequant-preview"), "-nomux", "-threads", "1", "clip.avi"});
    const unsigned long window = find_window();
    ASSERT_NE(window, 0u) << report();

    std::vector<std::string> captions, shots;
    while (running()) {
        const std::string before = caption(window);
        const std::string shot = screenshot(window);
        if (!before.empty()) captions.push_back(before);
        if (shot.size() == size_t(kWidth) * (kHeight + kStripHeight) * 3) shots.push_back(shot);
    }
    ASSERT_EQ(exit_status_, 0) << read_file(dir_ + "/.stdout");

    const std::string roq = read_file(dir_ + "/clip.RoQ");
    const ChunkWalk walk = walk_roq(roq);
    ASSERT_TRUE(walk.complete());
    const std::vector<Chunk>& chunks = walk.chunks;
    ASSERT_EQ(count_chunks(chunks, kChunkQuadVq), frames);
    const std::vector<uint32_t> bytes = stream_bytes_per_frame(chunks);
    const auto reconstructions = decode_frames_rgb(dir_ + "/clip.RoQ", kWidth, kHeight);
    ASSERT_EQ(reconstructions.size(), frames);

    // Consecutive pictures of the test clip differ, so a screenshot names its frame.
    std::set<uint32_t> caption_frames, shot_frames;
    for (const std::string& c : captions) {
        const uint32_t k = frame_of(c);
        ASSERT_TRUE(k >= 1 && k <= frames) << c;
        EXPECT_EQ(c, expected_caption(k, frames, bytes[k]));
        caption_frames.insert(k);
    }
    for (const std::string& shot : shots) {
        const int strip = strip_length(shot);
        ASSERT_GE(strip, 0) << "the strip is not dark grey followed by light grey";
        std::vector<uint32_t> matches;
        for (uint32_t k = 1; k <= frames; ++k) {
            if (std::memcmp(shot.data(), reconstructions[k - 1].data(), reconstructions[k - 1].size()) == 0) {
                matches.push_back(k);
            }
        }
        ASSERT_FALSE(matches.empty()) << "a screenshot shows none of the encoded frames";
        bool strip_fits = false;
        for (uint32_t k : matches) strip_fits = strip_fits || uint32_t(strip) == kWidth * k / frames;
        EXPECT_TRUE(strip_fits) << "frame " << matches[0] << " shown above a strip of " << strip << " pixels";
        shot_frames.insert(matches[0]);
    }
    // Enough of the run was watched to see it move.
    EXPECT_GE(caption_frames.size(), 3u);
    EXPECT_GE(shot_frames.size(), 3u);

    const std::string out = read_file(dir_ + "/.stdout");
    EXPECT_NE(out.find("Starting video\nConverting...\nKilling SDL surfaces\n"
                       "Surfaces killed.  Quitting subsystem.\nSuccess.\nShutting down compressor\n\n"
                       "\n\nVideo compression complete!\n\nStripping WAV data to clip.wav\n"),
              std::string::npos)
        << out;
}

// How the run was stopped or left alone: an event sent to the window, and whether
// that event alone ends the encoding.
struct WindowEvent {
    const char* name;
    const char* xdotool_keys;  // nullptr: a close request
    bool cancels;
};

class PreviewCancel : public PreviewWindow, public testing::WithParamInterface<WindowEvent> {};

TEST_P(PreviewCancel, OnlyShiftQEndsTheEncodingAfterTheCurrentFrame) {
    const WindowEvent& event = GetParam();
    start("long.avi", {"-threads", "1"});
    const unsigned long window = find_window();
    ASSERT_NE(window, 0u) << report();
    const uint32_t before = wait_for_frame(window, 2);
    ASSERT_GE(before, 2u);
    // A key that cancels may close the window before xdotool has sent the key
    // releases, which xdotool then reports as a failure; only the run's outcome
    // tells whether such a key worked.
    const auto send = [&](const char* keys, bool may_close) {
        if (keys == nullptr) {
            ASSERT_TRUE(send_close_request(xvfb_->name(), window));
            return;
        }
        const int status = run_shell(x("xdotool key --window " + std::to_string(window) + " " + keys + " 2>/dev/null"));
        if (!may_close) {
            ASSERT_EQ(status, 0) << keys;
        }
    };
    send(event.xdotool_keys, event.cancels);
    uint32_t went_on_to = 0;
    if (!event.cancels) {
        // The event reached the queue before this caption was read, so the frames
        // after it were encoded with the event taken and ignored.
        const uint32_t after = frame_of(caption(window));
        went_on_to = wait_for_frame(window, after + 3);
        ASSERT_GE(went_on_to, after + 3) << "the run stopped after " << event.name;
        send("shift+q", true);
    }
    ASSERT_EQ(finish(), 0);

    const std::string roq = read_file(dir_ + "/long.RoQ");
    const ChunkWalk walk = walk_roq(roq);
    ASSERT_TRUE(walk.complete()) << "the RoQ file ends inside a chunk";
    const std::vector<Chunk>& chunks = walk.chunks;
    const size_t encoded = count_chunks(chunks, kChunkQuadVq);
    EXPECT_GE(encoded, std::max(before, went_on_to));
    EXPECT_LT(encoded, kLongFrames);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].id, kChunkSignature);
    EXPECT_EQ(chunks[1].id, kChunkSoundStereo);
    EXPECT_EQ(chunks[2].id, kChunkInfo);
    EXPECT_EQ(chunks.back().id, kChunkQuadVq) << "the sound ended before the shortened video";

    // A player reads the whole shortened video and the whole sound track.
    EXPECT_EQ(decode_frames_rgb(dir_ + "/long.RoQ", kWidth, kHeight).size(), encoded);
    EXPECT_EQ(decode_sound_samples(dir_ + "/long.RoQ"), kSoundSamples);
    const std::string out = read_file(dir_ + "/.stdout");
    EXPECT_NE(out.find("Success.\nShutting down compressor\n\n\n\nVideo compression complete!\n\n"
                       "Stripping WAV data to long.wav\n6615 audio samples\nDone\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(out.ends_with("\n" + testsupport::kFinished)) << out;
    EXPECT_FALSE(file_exists(dir_ + "/long.wav"));
    EXPECT_FALSE(file_exists(dir_ + "/long_video.RoQ"));
}

INSTANTIATE_TEST_SUITE_P(
    Events, PreviewCancel,
    testing::Values(WindowEvent{"left shift and q", "shift+q", true}, WindowEvent{"right shift and q", "Shift_R+q", true},
                    WindowEvent{"q alone", "q", false}, WindowEvent{"ctrl and q", "ctrl+q", false},
                    WindowEvent{"caps lock and q", "Caps_Lock q Caps_Lock", false},
                    WindowEvent{"close request", nullptr, false}),
    [](const testing::TestParamInfo<WindowEvent>& param) {
        std::string name = param.param.name;
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Ctrl+C in the console (SIGINT) or a plain kill (SIGTERM) ends the run at once,
// although SDL would otherwise turn both into the quit event that the preview ignores.
TEST_F(PreviewWindow, InterruptFromTheConsoleEndsTheRun) {
    // Large frames, many of them, on one thread, so that the run is still well
    // within its encoding when the signal arrives, however fast the encoder gets.
    constexpr uint32_t kFrames = 150;
    make_clip(*clips_ + "/large.avi", 640, 480, kFrames, 0);
    for (const int signal_number : {SIGINT, SIGTERM}) {
        start("large.avi", {"-threads", "1"});
        const unsigned long window = find_window();
        ASSERT_NE(window, 0u) << report();
        const uint32_t shown = wait_for_frame(window, 2);
        ASSERT_GE(shown, 2u) << report();
        ASSERT_LT(shown, kFrames - 10) << "the run was nearly over before the signal could be sent";
        ASSERT_TRUE(running()) << "the run ended before the signal could be sent";
        // What the process had made of its signals when this one was sent, for the
        // failure message.
        std::string signal_state;
        {
            std::istringstream status(read_file("/proc/" + std::to_string(child_) + "/status"));
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("Sig", 0) == 0 || line.rfind("State", 0) == 0) signal_state += line + "\n";
            }
        }
        ASSERT_EQ(kill(child_, signal_number), 0);
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (running() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(running()) << "signal " << signal_number << " was swallowed";
        EXPECT_EQ(exit_status_, -1) << "the run ended normally instead of by signal " << signal_number
                                    << " (frame " << shown << " shown; when sent:\n"
                                    << signal_state << ")\n"
                                    << report();
        EXPECT_EQ(read_file(dir_ + "/.stdout").find("Video compression complete!"), std::string::npos);
    }
}

TEST_F(PreviewWindow, ThresholdChangesNoOutputByteAndTheConsoleBuildWritesTheSameFiles) {
    const struct {
        const char* program;
        std::vector<std::string> options;
    } runs[] = {
        {"preview/cinequant-preview", {}},
        {"preview/cinequant-preview", {"-threshold", "200"}},
        {"encoder/cinequant", {}},
    };
    std::vector<std::string> roq, cache;
    for (const auto& r : runs) {
        const std::string dir = make_temp_dir();
        run_shell("cp '" + *clips_ + "/short.avi' '" + dir + "/'");
        std::vector<std::string> argv = {program_path(r.program)};
        argv.insert(argv.end(), r.options.begin(), r.options.end());
        argv.push_back("short.avi");
        const ProgramRun run = run_program(argv, dir, {{"DISPLAY", xvfb_->name()}});
        EXPECT_EQ(run.status, 0) << r.program << "\n" << run.out;
        roq.push_back(read_file(dir + "/short.RoQ"));
        cache.push_back(read_file(dir + "/short.cbc"));
        remove_tree(dir);
    }
    const ChunkWalk walk = walk_roq(roq[0]);
    ASSERT_TRUE(walk.complete());
    const std::vector<Chunk>& chunks = walk.chunks;
    EXPECT_EQ(count_chunks(chunks, kChunkQuadVq), kShortFrames);
    EXPECT_EQ(cache[0].size(), size_t(kShortFrames) * 2560);
    for (size_t i = 1; i < roq.size(); ++i) {
        EXPECT_TRUE(roq[i] == roq[0]) << runs[i].program << " run " << i << " wrote another RoQ file";
        EXPECT_TRUE(cache[i] == cache[0]) << runs[i].program << " run " << i << " wrote another cache file";
    }
}

// ---- The window operations on a made-up encoder state -------------------------------

class PreviewSurfaces : public PreviewWindow {
protected:
    static constexpr uint32_t kW = 32, kH = 16;

    void SetUp() override {
        PreviewWindow::SetUp();
        setenv("DISPLAY", xvfb_->name().c_str(), 1);
        for (size_t i = 0; i < picture_a_.size(); ++i) {
            picture_a_[i] = uint8_t(i * 7 + 3);
            picture_b_[i] = uint8_t(255 - i * 5);
        }
        encoder_.width = kW;
        encoder_.height = kH;
    }

    // The screen surface's pixel (x, y) as red, green, blue.
    static Rgb screen_pixel(SDL_Surface* screen, uint32_t px, uint32_t py) {
        const auto* row = static_cast<const uint8_t*>(screen->pixels) + size_t(py) * screen->pitch;
        Uint32 value;
        std::memcpy(&value, row + size_t(px) * 4, 4);
        Rgb c{};
        SDL_GetRGB(value, screen->format, &c.r, &c.g, &c.b);
        return c;
    }
    // Checks the screen against a picture and a strip of `dark` pixels.
    static void expect_screen(SDL_Surface* screen, const std::vector<uint8_t>& picture, uint32_t dark) {
        ASSERT_EQ(SDL_LockSurface(screen), 0);
        for (uint32_t py = 0; py < kH; ++py) {
            for (uint32_t px = 0; px < kW; ++px) {
                const Rgb c = screen_pixel(screen, px, py);
                const uint8_t* p = &picture[(py * kW + px) * 4];
                ASSERT_TRUE(c.r == p[0] && c.g == p[1] && c.b == p[2]) << "picture pixel " << px << "," << py;
            }
        }
        for (uint32_t py = kH; py < kH + kStripHeight; ++py) {
            for (uint32_t px = 0; px < kW; ++px) {
                const uint8_t want = px < dark ? kStripDone : kStripToDo;
                const Rgb c = screen_pixel(screen, px, py);
                ASSERT_TRUE(c.r == want && c.g == want && c.b == want) << "strip pixel " << px << "," << py;
            }
        }
        SDL_UnlockSurface(screen);
    }

    std::vector<uint8_t> picture_a_ = std::vector<uint8_t>(size_t(kW) * kH * 4);
    std::vector<uint8_t> picture_b_ = std::vector<uint8_t>(size_t(kW) * kH * 4);
    RoqEncoder encoder_;
    PreviewState state_;
};

TEST_F(PreviewSurfaces, PictureSurfaceLiesOverTheReconstructionAndFollowsItsBuffer) {
    preview_open(&state_, kW, kH);
    ASSERT_NE(state_.screen, nullptr);
    EXPECT_EQ(state_.picture, nullptr);

    encoder_.previous_reconstruction = {picture_a_.data(), kW, kH};
    EXPECT_FALSE(preview_update(&state_, encoder_, 1, 4, 1024));
    ASSERT_NE(state_.picture, nullptr);
    SDL_Surface* const made = state_.picture;
    EXPECT_EQ(made->pixels, picture_a_.data());
    EXPECT_EQ(made->pitch, kW * 4);
    expect_screen(state_.screen, picture_a_, 8);
    char* title = nullptr;
    char* icon = nullptr;
    SDL_WM_GetCaption(&title, &icon);
    ASSERT_NE(title, nullptr);
    ASSERT_NE(icon, nullptr);
    EXPECT_STREQ(title, "cinequant: Frame 1 of 4   (245 kbps 240 kibps 245760 bps)");
    EXPECT_STREQ(icon, title);

    // The encoder exchanges its buffers between frames: the same surface is re-pointed.
    encoder_.previous_reconstruction = {picture_b_.data(), kW, kH};
    EXPECT_FALSE(preview_update(&state_, encoder_, 2, 4, 3000));
    EXPECT_EQ(state_.picture, made);
    EXPECT_EQ(state_.picture->pixels, picture_b_.data());
    expect_screen(state_.screen, picture_b_, 16);

    // Pixels changed in place are what the next display shows: nothing was copied.
    picture_b_[0] = 1;
    picture_b_[1] = 2;
    picture_b_[2] = 3;
    EXPECT_FALSE(preview_update(&state_, encoder_, 4, 4, 3000));
    expect_screen(state_.screen, picture_b_, kW);

    testing::internal::CaptureStdout();
    preview_close(&state_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Killing SDL surfaces\nSurfaces killed.  Quitting subsystem.\nSuccess.\n");
    EXPECT_EQ(state_.picture, nullptr);
    EXPECT_EQ(state_.strip, nullptr);
}

SDL_Event key(SDLKey sym, int mod) {
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    event.type = SDL_KEYDOWN;
    event.key.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = static_cast<SDLMod>(mod);
    return event;
}

TEST_F(PreviewSurfaces, ShiftQStopsThePollAndLeavesLaterEventsQueued) {
    preview_open(&state_, kW, kH);
    encoder_.previous_reconstruction = {picture_a_.data(), kW, kH};
    EXPECT_FALSE(preview_update(&state_, encoder_, 1, 9, 100));

    SDL_Event quit;
    std::memset(&quit, 0, sizeof quit);
    quit.type = SDL_QUIT;
    SDL_Event events[] = {key(SDLK_q, KMOD_NONE), quit, key(SDLK_q, KMOD_LCTRL), key(SDLK_q, KMOD_CAPS)};
    for (SDL_Event& e : events) ASSERT_EQ(SDL_PushEvent(&e), 0);
    EXPECT_FALSE(preview_update(&state_, encoder_, 2, 9, 200)) << "an event other than Shift+Q cancelled";

    SDL_Event cancel = key(SDLK_q, KMOD_RSHIFT);
    SDL_Event later = key(SDLK_w, KMOD_NONE);
    ASSERT_EQ(SDL_PushEvent(&cancel), 0);
    ASSERT_EQ(SDL_PushEvent(&later), 0);
    EXPECT_TRUE(preview_update(&state_, encoder_, 3, 9, 300));
    SDL_Event next;
    ASSERT_EQ(SDL_PollEvent(&next), 1);
    EXPECT_EQ(next.type, SDL_KEYDOWN);
    EXPECT_EQ(next.key.keysym.sym, SDLK_w) << "the event after Shift+Q was taken from the queue";
    preview_close(&state_);
}

TEST_F(PreviewSurfaces, ClosingBeforeAnyFrameFreesNothingAndPrintsItsLines) {
    preview_open(&state_, kW, kH);
    testing::internal::CaptureStdout();
    preview_close(&state_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Killing SDL surfaces\nSurfaces killed.  Quitting subsystem.\nSuccess.\n");
    EXPECT_EQ(state_.picture, nullptr);
}

}  // namespace
