// cinequant end to end on every kind of input it reads, on tiny clips that ffmpeg
// makes during the test: mp4 (H.264 + AAC), mkv, MJPEG AVI, PNG sequences with
// their sound from -sound, and Y4M through a pipe, at 15, 23.976, 25, 29.97, 30 and
// 60 frames per second.
//
// The expected movie is worked out here without the program's pacing code: the
// clip is read through the input module in this process, the pictures that a viewer
// at 30 frames per second would see are picked from their time stamps by the rule
// written out below, and that sequence is encoded in this process with encode_clip.
// The program's video chunks must equal those bytes, every frame decoded from its
// file (by the project's decoder, and for some clips by ffmpeg) must equal the
// encoder's reconstruction, and the sound chunks must keep in step with the frames.
// Then the player targets (-target id3, the chunk limit) and bad input of every kind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/roq_encoder.h"
#include "encoder/encode_clip.h"
#include "encoder/options.h"
#include "input/input.h"
#include "roq/chunk.h"
#include "roq/decode.h"
#include "roq/sound_decode.h"
#include "tests/encoder/e2e_support.h"
#include "tests/support/bytes.h"

using namespace e2e;

namespace {

template <class Case>
std::string label_of(const ::testing::TestParamInfo<Case>& param_info) {
    return param_info.param.label;
}

std::string shell_quoted(const std::string& text) { return "'" + text + "'"; }

// ---- The clip as the input module delivers it ---------------------------------------

struct ModuleClip {
    InputError error;  // of the open or of the first read that failed
    InputInfo info;
    std::vector<Bytes> pictures;  // RGBA, rows top down
    std::vector<int64_t> pts;
    uint64_t sound_frames = 0;  // sample frames the sound sink received
};

bool count_sound(void* context, const int16_t*, size_t frames) {
    static_cast<ModuleClip*>(context)->sound_frames += frames;
    return true;
}

// Every picture and its start, then the rest of the sound, as the program reads them.
ModuleClip read_through_module(const std::string& path, InputKind kind) {
    ModuleClip clip;
    InputOptions options;
    options.kind = kind;
    InputClip* opened = nullptr;
    clip.error = input_open(path, options, &opened, &clip.info);
    if (clip.error.failed()) return clip;
    InputClipPtr owner(opened);
    if (clip.info.has_sound) clip.error = input_set_sound_sink(owner.get(), &clip, count_sound);
    if (!clip.error.failed()) clip.error = input_start_video(owner.get());
    Bytes rgba(size_t(clip.info.width) * clip.info.height * 4);
    while (!clip.error.failed()) {
        int64_t pts = 0;
        const InputRead read = input_read_picture(owner.get(), rgba.data(), rgba.size(), &pts, &clip.error);
        if (read != InputRead::picture) break;
        clip.pictures.push_back(rgba);
        clip.pts.push_back(pts);
    }
    if (!clip.error.failed() && clip.info.has_sound) clip.error = input_finish_sound(owner.get());
    return clip;
}

// ---- The pacing rule, written out ------------------------------------------------------

// Output frame k shows the last picture whose start is at or before k/30 s, times
// measured from the first picture's start; the movie lasts until the last picture
// ends, which is as long after its start as the interval before it. Picture j starts
// (pts[j] - pts[0]) x tick_num / tick_den seconds after the first. Returns the
// picture each frame shows.
std::vector<size_t> paced_pictures(const std::vector<int64_t>& pts, uint64_t tick_num, uint64_t tick_den) {
    std::vector<size_t> shown;
    if (pts.size() < 2) return shown;
    std::vector<uint64_t> start;  // ticks after the first picture
    for (int64_t p : pts) start.push_back(static_cast<uint64_t>(p - pts[0]));
    const uint64_t end = 2 * start.back() - start[start.size() - 2];
    // Frames k with k/30 s before the end: k x tick_den < end x tick_num x 30.
    for (uint64_t k = 0; k * tick_den < end * tick_num * 30; ++k) {
        size_t j = 0;
        while (j + 1 < start.size() && start[j + 1] * tick_num * 30 <= k * tick_den) ++j;
        shown.push_back(j);
    }
    return shown;
}

// ceil(pictures x 30 x den / num): the frames of a clip of constant rate num/den.
uint64_t frames_at_constant_rate(uint64_t pictures, uint64_t num, uint64_t den) {
    return (pictures * 30 * den + num - 1) / num;
}

// ---- The movie encoded in this process ----------------------------------------------

struct InProcess {
    bool ok = false;
    Bytes video;                     // signature, info and every frame's chunks
    std::vector<Bytes> reconstructions;  // RGB, 3 bytes a pixel, per frame
};

struct Sequence {
    const std::vector<Bytes>* pictures = nullptr;
    std::vector<size_t> shown;
};

bool read_sequence(void* context, uint32_t position, uint8_t* rgba, PictureError* error) {
    const auto* sequence = static_cast<const Sequence*>(context);
    if (position >= sequence->shown.size()) {
        *error = PictureError{};
        error->failure = PictureFailure::end_of_clip;
        return false;
    }
    const Bytes& picture = (*sequence->pictures)[sequence->shown[position]];
    std::copy(picture.begin(), picture.end(), rgba);
    return true;
}

int append_stream(void* context, const uint8_t* bytes, size_t length) {
    Bytes* out = &static_cast<InProcess*>(context)->video;
    out->insert(out->end(), bytes, bytes + length);
    return 1;
}
int train_every_frame(void*, CodebookRecord*) { return 0; }
int keep_no_codebooks(void*, const CodebookRecord*) { return 1; }

bool keep_reconstruction(void* context, const RoqEncoder& encoder, const uint8_t*, uint32_t, uint32_t) {
    const RgbaFrame& r = encoder.previous_reconstruction;
    Bytes rgb(size_t(r.width) * r.height * 3);
    for (size_t p = 0; p < size_t(r.width) * r.height; ++p) {
        for (size_t c = 0; c < 3; ++c) rgb[p * 3 + c] = r.pixels[p * 4 + c];
    }
    static_cast<InProcess*>(context)->reconstructions.push_back(std::move(rgb));
    return false;
}

// The sequence encoded on one thread with the program's defaults: a key frame every
// 120 frames, budgets of 600 and 200 ten-thousandths of the raw 24-bit picture, and
// every frame's codebooks trained.
InProcess encode_in_process(const std::vector<Bytes>& pictures, const std::vector<size_t>& shown, uint32_t width,
                            uint32_t height) {
    InProcess out;
    Sequence sequence{&pictures, shown};
    RoqEncoder encoder;
    EncoderParams params;
    params.width = width;
    params.height = height;
    params.refine_passes = 1;
    params.threads = 1;
    if (!encoder_init(&encoder, params)) return out;
    ClipPlan plan;
    plan.width = width;
    plan.height = height;
    plan.frame_count = static_cast<uint32_t>(shown.size());
    plan.key_frame_interval = 120;
    plan.key_budget = frame_byte_budget(0, 600, width, height);
    plan.motion_budget = frame_byte_budget(0, 200, width, height);
    EncoderCallbacks callbacks;
    callbacks.write_stream = append_stream;
    callbacks.read_codebooks = train_every_frame;
    callbacks.write_codebooks = keep_no_codebooks;
    ClipLoopHooks hooks;
    hooks.context = &out;
    hooks.after_frame = keep_reconstruction;
    Bytes picture(size_t(width) * height * 4);
    const ClipResult result = encode_clip(&encoder, ClipPictures{&sequence, read_sequence, nullptr}, plan,
                                          picture.data(), callbacks, &out, hooks);
    encoder_release(&encoder);
    out.ok = result.status == ClipStatus::complete && result.frames_encoded == shown.size();
    return out;
}

// ---- The RoQ file, walked chunk by chunk -------------------------------------------------

struct RoqWalk {
    bool complete = false;       // the chunks end exactly at the end of the file
    Bytes video;                 // every chunk but the sound chunks, headers included
    std::vector<uint16_t> ids;   // in file order, the signature first
    std::vector<int64_t> sound;  // sample frames of each sound chunk, in order
    uint32_t largest_payload = 0;
    uint32_t quad_vq_over_limit = 0;  // frames whose chunks hold more than 65,528 bytes
};

RoqWalk walk_roq(const Bytes& file) {
    RoqWalk walk;
    const testsupport::ChunkWalk chunks = testsupport::walk_chunk_run(file.data(), file.size());
    bool frame_over = false;
    for (const Chunk& chunk : chunks.chunks) {
        walk.ids.push_back(chunk.id);
        const auto begin = file.begin() + static_cast<std::ptrdiff_t>(chunk.offset);
        const auto end = begin + static_cast<std::ptrdiff_t>(kChunkHeaderSize + chunk.payload.size());
        if (is_sound_chunk(chunk.id)) {
            walk.sound.push_back(sound_chunk_frames(chunk.header(), chunk.payload.data(), chunk.payload.size()));
        } else {
            walk.video.insert(walk.video.end(), begin, end);
        }
        if (chunk.offset == 0) continue;  // the signature's size field is a marker
        walk.largest_payload = std::max(walk.largest_payload, chunk.size);
        if (chunk.size > 65528) frame_over = true;
        if (chunk.id == kChunkQuadVq) {
            walk.quad_vq_over_limit += frame_over ? 1 : 0;
            frame_over = false;
        }
    }
    walk.complete = chunks.complete();
    return walk;
}

Bytes rgb_of(const std::vector<uint8_t>& rgba) {
    Bytes rgb(rgba.size() / 4 * 3);
    for (size_t p = 0; p < rgba.size() / 4; ++p) {
        for (size_t c = 0; c < 3; ++c) rgb[p * 3 + c] = rgba[p * 4 + c];
    }
    return rgb;
}

// Sample frames of a WAV file's data chunk, or -1.
int64_t wav_sample_frames(const Bytes& wav) {
    const auto u32 = [&](size_t at) { return testsupport::get32(wav, at); };
    uint32_t block = 0;
    for (size_t at = 12; at + 8 <= wav.size(); at += 8 + ((u32(at + 4) + 1) & ~1u)) {
        const std::string id(wav.begin() + static_cast<std::ptrdiff_t>(at),
                             wav.begin() + static_cast<std::ptrdiff_t>(at + 4));
        if (id == "fmt " && at + 22 <= wav.size()) block = testsupport::get16(wav, at + 20);
        if (id == "data" && block != 0) return u32(at + 4) / block;
    }
    return -1;
}

// ---- Running the program ------------------------------------------------------------------

// `producer | cinequant args` through the shell in `dir`; the status is cinequant's.
RunResult run_piped(const std::string& dir, const std::string& producer, const std::vector<std::string>& args) {
    TempDir scratch;
    std::string command = "cd " + shell_quoted(dir) + " && " + producer + " | " + shell_quoted(cinequant_program());
    for (const std::string& a : args) command += " " + shell_quoted(a);
    command += " >" + shell_quoted(scratch.path("out")) + " 2>" + shell_quoted(scratch.path("err"));
    RunResult result;
    const int status = std::system(command.c_str());
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const Bytes out = read_file(scratch.path("out"));
    const Bytes err = read_file(scratch.path("err"));
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

std::string ffmpeg_command(const std::string& args) { return "ffmpeg -nostdin -v error " + args; }

// ---- Every kind of clip at every rate ----------------------------------------------------

enum class Container { mp4, mkv, mjpeg_avi, png_sequence, y4m_pipe };

struct ClipCase {
    const char* label;
    Container container;
    uint32_t rate_num;
    uint32_t rate_den;
    const char* rate_text;  // as the console writes it
    uint32_t width;
    uint32_t height;
    uint32_t pictures;
    bool sound;        // the clip's own sound, or for image sequences a -sound file
    bool keep_frames;  // -keepframes
    bool give_rate;    // image sequences: -inrate with the rate; else no rate at all
    bool by_ffmpeg;    // also decode the movie with ffmpeg
};

// Whether the console line gives the number of pictures: the containers that state it.
bool states_picture_count(Container c) { return c == Container::mp4 || c == Container::mjpeg_avi; }

std::string rate_arg(const ClipCase& c) {
    return std::to_string(c.rate_num) + (c.rate_den == 1 ? "" : "/" + std::to_string(c.rate_den));
}

// The clip's length in seconds, to the microsecond, for its sound.
std::string seconds_text(const ClipCase& c) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", double(c.pictures) * c.rate_den / c.rate_num);
    return text;
}

std::string video_source(const ClipCase& c) {
    return "-f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
           ":rate=" + rate_arg(c) + ",trim=end_frame=" + std::to_string(c.pictures) + " ";
}

std::string sound_source(const ClipCase& c, uint32_t sample_rate) {
    return "-f lavfi -t " + seconds_text(c) + " -i sine=frequency=440:sample_rate=" + std::to_string(sample_rate) +
           " ";
}

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.label; }

class EveryInput : public ::testing::TestWithParam<ClipCase> {};

TEST_P(EveryInput, FramesFollowThePacingAndDecodeToTheReconstruction) {
    const ClipCase& c = GetParam();
    if (c.container != Container::y4m_pipe && !input_lavf_available()) GTEST_SKIP() << "built without libavformat";
    TempDir dir;
    TempDir reference_dir;  // the Y4M stream as a file, for reading in this process
    std::string clip;       // the clip's path as the module opens it here
    std::string program_input;
    InputKind kind = InputKind::automatic;
    std::vector<std::string> args;
    std::string producer;  // the program reads standard input from it
    std::string sound_file;
    switch (c.container) {
        case Container::mp4:
        case Container::mkv: {
            program_input = c.container == Container::mp4 ? "clip.mp4" : "clip.mkv";
            std::string make = video_source(c);
            if (c.sound) make += sound_source(c, 44100) + "-c:a aac ";
            ASSERT_TRUE(
                ffmpeg(make + "-c:v libx264 -crf 10 -pix_fmt yuv420p " + shell_quoted(dir.path(program_input))));
            clip = dir.path(program_input);
            break;
        }
        case Container::mjpeg_avi: {
            // Compressed AVI is read by libavformat when asked for.
            program_input = "clip.avi";
            std::string make = video_source(c);
            if (c.sound) make += sound_source(c, 44100) + "-c:a pcm_s16le ";
            ASSERT_TRUE(ffmpeg(make + "-c:v mjpeg -q:v 2 " + shell_quoted(dir.path(program_input))));
            clip = dir.path(program_input);
            kind = InputKind::lavf;
            args = {"-input", "lavf"};
            break;
        }
        case Container::png_sequence: {
            program_input = "shot%04d.png";
            ASSERT_TRUE(ffmpeg(video_source(c) + shell_quoted(dir.path(program_input))));
            clip = dir.path(program_input);
            if (c.give_rate) args = {"-inrate", rate_arg(c)};
            if (c.sound) {
                sound_file = "sound.wav";
                ASSERT_TRUE(ffmpeg(sound_source(c, 22050) + shell_quoted(dir.path(sound_file))));
                args.insert(args.end(), {"-sound", sound_file});
            }
            break;
        }
        case Container::y4m_pipe: {
            program_input = "-";
            const std::string make = video_source(c) + "-f yuv4mpegpipe ";
            clip = reference_dir.path("clip.y4m");
            ASSERT_TRUE(ffmpeg(make + shell_quoted(clip)));
            producer = ffmpeg_command(make + "-");
            break;
        }
    }
    if (c.keep_frames) args.push_back("-keepframes");
    const bool piped = !producer.empty();
    // Standard input needs -o; a pattern's own name would give "shot%04d.RoQ".
    const bool named = piped || c.container == Container::png_sequence;
    if (named) args.insert(args.end(), {"-o", "movie.RoQ"});
    args.push_back(program_input);
    const std::string movie = named ? "movie.RoQ" : "clip.RoQ";

    // What the module delivers, and the pictures a viewer at 30 frames/s sees.
    const ModuleClip source = read_through_module(clip, kind);
    ASSERT_FALSE(source.error.failed()) << source.error.message;
    ASSERT_EQ(source.pictures.size(), c.pictures);
    ASSERT_EQ(source.info.width, c.width);
    ASSERT_EQ(source.info.height, c.height);
    uint64_t tick_num = c.rate_den;  // pictures numbered 0, 1, 2... at the clip's rate
    uint64_t tick_den = c.rate_num;
    if (source.info.time_base.known()) {
        tick_num = source.info.time_base.num;
        tick_den = source.info.time_base.den;
    } else if (c.container == Container::png_sequence && !c.give_rate) {
        tick_num = 1;  // no rate given: taken as 30
        tick_den = 30;
    }
    std::vector<size_t> shown;
    if (c.keep_frames) {
        for (size_t j = 0; j < c.pictures; ++j) shown.push_back(j);
    } else {
        shown = paced_pictures(source.pts, tick_num, tick_den);
    }
    const uint64_t rate_num = c.container == Container::png_sequence && !c.give_rate ? 30 : c.rate_num;
    const uint64_t rate_den = c.container == Container::png_sequence && !c.give_rate ? 1 : c.rate_den;
    if (!c.keep_frames) {
        // A constant rate gives ceil(pictures x 30 / rate) frames; the stamps of these
        // clips are regular, so they give as many.
        EXPECT_EQ(shown.size(), frames_at_constant_rate(c.pictures, rate_num, rate_den));
    }
    const InProcess expected = encode_in_process(source.pictures, shown, c.width, c.height);
    ASSERT_TRUE(expected.ok);

    const RunResult run = piped ? run_piped(dir.dir(), producer, args) : run_cinequant(dir.dir(), args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // The console says how the clip is paced.
    const bool at_30 = rate_num == 30 * rate_den;
    std::string pacing = "Pacing " + std::string(c.rate_text) + " frames/s to 30 frames/s";
    if (states_picture_count(c.container)) {
        pacing += ": " + std::to_string(c.pictures) + " pictures become " + std::to_string(shown.size()) + " frames";
    }
    pacing += "\n";
    const std::string warning = "Warning: -keepframes codes every picture at 30 frames/s: the movie will play at ";
    if (c.keep_frames) {
        const uint64_t percent = (3000 * rate_den + rate_num / 2) / rate_num;
        EXPECT_NE(run.out.find(warning + std::to_string(percent) + "% of the clip's speed\n"), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("Pacing"), std::string::npos) << run.out;
    } else if (at_30) {
        EXPECT_EQ(run.out.find("Pacing"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Warning"), std::string::npos) << run.out;
    } else {
        EXPECT_NE(run.out.find("\n" + pacing), std::string::npos) << run.out;
    }
    if (c.container == Container::png_sequence) {
        const std::string rate_line =
            c.give_rate ? "Taking the clip as " + std::string(c.rate_text) + " frames/s (-inrate)\n"
                        : "The clip gives no frame rate: taking it as 30 frames/s (-inrate sets another)\n";
        EXPECT_NE(run.out.find(rate_line), std::string::npos) << run.out;
    }

    // The outputs: the movie and its cache, nothing else.
    std::vector<std::string> inputs = list_dir(dir.dir());
    const std::string base = movie.substr(0, movie.size() - 4);
    for (const char* made : {".RoQ", ".cbc"}) {
        const auto at = std::find(inputs.begin(), inputs.end(), base + made);
        ASSERT_NE(at, inputs.end()) << base + made;
        inputs.erase(at);
    }
    for (const std::string& name : inputs) {
        EXPECT_TRUE(name == sound_file || name == program_input ||
                    (c.container == Container::png_sequence && name.rfind("shot", 0) == 0))
            << "left behind: " << name;
    }

    // Its video chunks are the ones encoded here, byte for byte.
    const Bytes file = read_file(dir.path(movie));
    const RoqWalk walk = walk_roq(file);
    EXPECT_TRUE(walk.complete);
    EXPECT_EQ(walk.video, expected.video);
    const size_t quad_vq = static_cast<size_t>(std::count(walk.ids.begin(), walk.ids.end(), kChunkQuadVq));
    EXPECT_EQ(quad_vq, shown.size());

    // Every decoded frame is the reconstruction of the picture it shows.
    const RoqDecoded decoded = decode_roq(file.data(), file.size());
    EXPECT_EQ(decoded.error, RoqError::kNone) << roq_error_text(decoded.error);
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    ASSERT_EQ(decoded.pictures.size(), shown.size());
    for (size_t k = 0; k < shown.size(); ++k) {
        EXPECT_TRUE(rgb_of(decoded.pictures[k]) == expected.reconstructions[k]) << "frame " << k;
    }
    if (c.by_ffmpeg) {
        std::vector<Bytes> by_ffmpeg;
        ASSERT_TRUE(ffmpeg_decode_video(dir.path(movie), c.width, c.height, &by_ffmpeg));
        ASSERT_EQ(by_ffmpeg.size(), shown.size());
        for (size_t k = 0; k < shown.size(); ++k) {
            EXPECT_TRUE(by_ffmpeg[k] == expected.reconstructions[k]) << "frame " << k << " by ffmpeg";
        }
    }

    // Sound: a first chunk of 5880 sample frames right after the signature, then one
    // chunk of 735 (the last one may hold fewer) right after each quad-VQ chunk.
    if (!c.sound) {
        EXPECT_TRUE(walk.sound.empty());
        return;
    }
    ASSERT_GE(walk.ids.size(), 2u);
    ASSERT_GE(walk.sound.size(), 2u);
    EXPECT_TRUE(is_sound_chunk(walk.ids[1]));
    EXPECT_EQ(walk.sound[0], 5880);
    size_t sound_index = 1;
    for (size_t i = 2; i < walk.ids.size(); ++i) {
        if (!is_sound_chunk(walk.ids[i])) continue;
        EXPECT_EQ(walk.ids[i - 1], kChunkQuadVq) << "sound chunk " << i;
        if (sound_index + 1 < walk.sound.size()) {
            EXPECT_EQ(walk.sound[sound_index], 735) << "sound chunk " << i;
        } else {
            EXPECT_GE(walk.sound[sound_index], 1);
            EXPECT_LE(walk.sound[sound_index], 735);
        }
        ++sound_index;
    }
    int64_t in_movie = 0;
    for (int64_t frames : walk.sound) in_movie += frames;
    // All of the sound is there: 22050 Hz as it is, 44100 Hz every second sample.
    int64_t delivered = 0;
    if (!sound_file.empty()) {
        delivered = wav_sample_frames(read_file(dir.path(sound_file)));
    } else {
        ASSERT_EQ(source.info.sound_rate, 44100u);
        delivered = static_cast<int64_t>((source.sound_frames + 1) / 2);
    }
    EXPECT_NEAR(double(in_movie), double(delivered), 1.0);
    // And it ends with the video. The clip's sound lasts as long as its pictures; the
    // movie's video lasts up to one frame longer (whole frames), and AAC adds up to
    // 1024 samples at 44100 Hz of encoder priming and as many of padding to a whole
    // block (together at most 1024 at 22050 Hz, under a frame and a half): so sound and
    // video end within two frames (1470 sample frames at 22050 Hz) of each other.
    const int64_t video_length = int64_t(shown.size()) * 735;
    EXPECT_LE(std::abs(in_movie - video_length), 2 * 735) << in_movie << " sound frames, " << shown.size()
                                                         << " video frames";
}

INSTANTIATE_TEST_SUITE_P(
    Clips, EveryInput,
    ::testing::Values(
        // label, container, rate, console rate, size, pictures, sound, -keepframes, -inrate, ffmpeg
        ClipCase{"Mp4Aac23976", Container::mp4, 24000, 1001, "23.976", 64, 48, 24, true, false, false, true},
        ClipCase{"Mp4Aac60", Container::mp4, 60, 1, "60", 32, 32, 60, true, false, false, false},
        ClipCase{"Mp4Aac30", Container::mp4, 30, 1, "30", 64, 48, 20, true, false, false, false},
        ClipCase{"Mp4KeepFrames25", Container::mp4, 25, 1, "25", 32, 32, 25, false, true, false, false},
        ClipCase{"MkvAac25", Container::mkv, 25, 1, "25", 64, 48, 25, true, false, false, true},
        ClipCase{"MkvAac2997", Container::mkv, 30000, 1001, "29.97", 32, 32, 30, true, false, false, false},
        ClipCase{"MjpegAviPcm15", Container::mjpeg_avi, 15, 1, "15", 64, 48, 15, true, false, false, false},
        ClipCase{"MjpegAvi30", Container::mjpeg_avi, 30, 1, "30", 32, 32, 10, false, false, false, false},
        ClipCase{"PngSoundFile23976", Container::png_sequence, 24000, 1001, "23.976", 64, 48, 24, true, false, true,
                 true},
        ClipCase{"PngNoRate", Container::png_sequence, 24, 1, "30", 32, 32, 10, false, false, false, false},
        ClipCase{"PngSoundFile60", Container::png_sequence, 60, 1, "60", 32, 32, 30, true, false, true, false},
        ClipCase{"Y4mPipe15", Container::y4m_pipe, 15, 1, "15", 32, 32, 15, false, false, false, false},
        ClipCase{"Y4mPipe2997", Container::y4m_pipe, 30000, 1001, "29.97", 64, 48, 30, false, false, false, true},
        ClipCase{"Y4mPipe30", Container::y4m_pipe, 30, 1, "30", 32, 32, 12, false, false, false, false},
        ClipCase{"Y4mPipe60", Container::y4m_pipe, 60, 1, "60", 64, 48, 45, false, false, false, false},
        ClipCase{"Y4mPipeKeepFrames23976", Container::y4m_pipe, 24000, 1001, "23.976", 32, 32, 12, false, true,
                 false, false}),
    label_of<ClipCase>);


// ---- Player targets -----------------------------------------------------------------------

// A clip of two pictures of noise, which no budget codes in small chunks: at
// 720x528 the default key budget allows a frame of 68,429 bytes.
bool make_noise_clip(const std::string& path, const char* size = "720x528") {
    return ffmpeg(std::string("-f lavfi -i \"nullsrc=size=") + size +
                  ":rate=30,geq=lum='random(1)*255':cb='random(2)*255':"
                  "cr='random(3)*255'\" -frames:v 2 -c:v libx264 -crf 0 -pix_fmt yuv444p " +
                  shell_quoted(path));
}

struct Id3RefusalCase {
    const char* label;
    const char* clip_size;
    std::vector<std::string> size_args;  // before -target
    const char* refusal;  // what follows "Video size: ..." lines
    const char* suggested;  // the -size the refusal names
};

class Id3Refusal : public ::testing::TestWithParam<Id3RefusalCase> {};

// Refused before anything is written, and the size named instead passes every
// check roqinfo makes for those players.
TEST_P(Id3Refusal, NamesASizeTheCheckTakes) {
    const Id3RefusalCase& c = GetParam();
    if (!input_lavf_available()) GTEST_SKIP() << "built without libavformat";
    TempDir dir;
    ASSERT_TRUE(make_noise_clip(dir.path("trailer.mp4"), c.clip_size));
    std::vector<std::string> args = c.size_args;
    for (const char* a : {"-target", "id3", "trailer.mp4"}) args.push_back(a);
    const RunResult run = run_cinequant(dir.dir(), args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(c.refusal), std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - std::strlen(c.refusal)), c.refusal) << run.out;
    EXPECT_EQ(list_dir(dir.dir()), std::vector<std::string>{"trailer.mp4"});

    const RunResult fitted = run_cinequant(dir.dir(), {"-size", c.suggested, "-target", "id3", "trailer.mp4"});
    ASSERT_EQ(fitted.status, 0) << fitted.out;
    std::string check;
    const int status = testsupport::run_shell(shell_quoted(testsupport::roqinfo_path()) + " -check id3 " +
                                     shell_quoted(dir.path("trailer.RoQ")) + " 2>&1",
                                 &check);
    EXPECT_EQ(status, 0) << check;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Id3Refusal,
    ::testing::Values(
        Id3RefusalCase{"SidesNotPowersOfTwo", "720x528", {},
                       "Encoding clip: trailer.mp4\n"
                       "Video size: 720 x 528\n"
                       "Pictures of 720 x 528 do not suit -target q3: each side must be a power of two up to 512; "
                       "try -size 512x512 -fit pad (keeps the clip's shape)\n",
                       "512x512"},
        // The nearest powers of two would be 512x128, 4 times as wide as high.
        Id3RefusalCase{"NearestSidesFourToOne", "720x176", {},
                       "Pictures of 720 x 176 do not suit -target q3: each side must be a power of two up to 512; "
                       "try -size 512x256 -fit pad (keeps the clip's shape)\n",
                       "512x256"},
        // The nearest size to the one given that breaks no rule.
        Id3RefusalCase{"GivenSizeFourToOne", "720x176", {"-size", "512x128"},
                       "Pictures of 512 x 128 do not suit -target q3: the width must not be 4 times the height; "
                       "try -size 512x64 -fit pad (keeps the clip's shape)\n",
                       "512x64"}),
    label_of<Id3RefusalCase>);

struct TargetCase {
    const char* label;
    std::vector<std::string> args;  // before the clip's name
    uint32_t width;
    uint32_t height;
    bool within_limit;  // every chunk payload at most 65,528 bytes
};

class ChunkLimit : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ChunkLimit, PayloadsWalkedInTheFile) {
    const TargetCase& c = GetParam();
    if (!input_lavf_available()) GTEST_SKIP() << "built without libavformat";
    TempDir dir;
    ASSERT_TRUE(make_noise_clip(dir.path("trailer.mp4")));
    std::vector<std::string> args = c.args;
    args.push_back("trailer.mp4");
    const RunResult run = run_cinequant(dir.dir(), args);
    ASSERT_EQ(run.status, 0) << run.out;
    const Bytes file = read_file(dir.path("trailer.RoQ"));
    const RoqWalk walk = walk_roq(file);
    EXPECT_TRUE(walk.complete);
    const RoqDecoded decoded = decode_roq(file.data(), file.size());
    EXPECT_EQ(decoded.error, RoqError::kNone);
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    EXPECT_EQ(decoded.pictures.size(), 2u);
    if (c.width != 720) {
        EXPECT_NE(run.out.find("Scaling the pictures to " + std::to_string(c.width) + " x " +
                               std::to_string(c.height) + " (bicubic)\n"),
                  std::string::npos)
            << run.out;
    }
    const std::string note = "frames have a chunk of more than 65528 bytes";
    if (c.within_limit) {
        EXPECT_LE(walk.largest_payload, 65528u);
        EXPECT_EQ(run.out.find(note), std::string::npos) << run.out;
    } else {
        // The movie is made all the same, and one line says which frames players stop at.
        EXPECT_GT(walk.largest_payload, 65528u);
        EXPECT_NE(run.out.find("\n" + std::to_string(walk.quad_vq_over_limit) + " " + note + " (the largest holds " +
                               std::to_string(walk.largest_payload) +
                               "): id-engine players stop at such chunks (-target id3 keeps within their "
                               "limits)\n"),
                  std::string::npos)
            << run.out;
    }
}

// At 512x256 no frame reaches the limit with any budget (2,048 macroblocks coded down
// to 2x2 cells take under 40,000 bytes); at 512x512 budgets of a whole raw picture
// do, unless -target id3 caps them.
INSTANTIATE_TEST_SUITE_P(
    Targets, ChunkLimit,
    ::testing::Values(
        TargetCase{"Id3At512x256", {"-target", "id3", "-size", "512x256"}, 512, 256, true},
        TargetCase{"AnyAtTheClipsSize", {}, 720, 528, false},
        TargetCase{"AnyAt512x512FullBudgets", {"-size", "512x512", "-io10k", "10000", "-po10k", "10000"}, 512, 512,
                   false},
        TargetCase{"Id3At512x512FullBudgets",
                   {"-target", "id3", "-size", "512x512", "-io10k", "10000", "-po10k", "10000"},
                   512,
                   512,
                   true}),
    label_of<TargetCase>);


// ---- Bad input, for every module ---------------------------------------------------------

// Writes the case's files into `dir`; for a run that reads standard input, sets the
// shell command whose output the program reads.
using MakeInput = std::function<bool(const std::string& dir, std::string* producer)>;

struct BadCase {
    const char* label;
    MakeInput make;
    std::vector<std::string> args;
    std::string message;  // a line (or the start of one) the run prints
    bool needs_lavf = true;  // read by libavformat (else by the Y4M or AVI module)
};

std::string at(const std::string& dir, const std::string& name) { return shell_quoted(dir + "/" + name); }

bool make_clip(const std::string& dir, const std::string& name, const std::string& codecs) {
    return ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=sample_rate=44100 -t 1 " + codecs + " " +
                  at(dir, name));
}

bool make_y4m(const std::string& dir, const std::string& name) {
    return ffmpeg("-f lavfi -i testsrc2=size=32x32:rate=25 -frames:v 8 -f yuv4mpegpipe " + at(dir, name));
}

// Keeps the first `keep` bytes of a file (a negative count: all but that many).
bool cut_file(const std::string& path, int64_t keep) {
    Bytes bytes = read_file(path);
    const int64_t size = static_cast<int64_t>(bytes.size());
    const int64_t left = keep < 0 ? size + keep : keep;
    if (size == 0 || left <= 0 || left >= size) return false;
    bytes.resize(static_cast<size_t>(left));
    return write_file(path, bytes);
}

// A copy of a Y4M file with the F tag of its header replaced.
bool y4m_with_rate(const std::string& dir, const std::string& name, const std::string& rate) {
    if (!make_y4m(dir, "source.y4m")) return false;
    Bytes bytes = read_file(dir + "/source.y4m");
    std::remove((dir + "/source.y4m").c_str());
    const std::string text(bytes.begin(), bytes.end());
    const size_t tag = text.find(" F25:1 ");
    if (tag == std::string::npos || tag > text.find('\n')) return false;
    const std::string changed = text.substr(0, tag) + " F" + rate + " " + text.substr(tag + 7);
    return write_file(dir + "/" + name, Bytes(changed.begin(), changed.end()));
}

const std::vector<BadCase>& bad_cases() {
    static const std::vector<BadCase> cases = {
        // libavformat: files it cannot open or read, streams without pictures, sizes.
        {"Mp4Missing", [](const std::string&, std::string*) { return true; }, {"missing.mp4"},
         "missing.mp4: No such file or directory\n"},
        {"Mp4IsAFolder",
         [](const std::string& dir, std::string*) {
             return std::system(("mkdir " + at(dir, "clip.mp4")).c_str()) == 0;
         },
         {"clip.mp4"}, "clip.mp4: Is a directory\n"},
        {"Mp4CutBeforeItsIndex",
         [](const std::string& dir, std::string*) {
             return make_clip(dir, "cut.mp4", "-c:v libx264 -c:a aac") && cut_file(dir + "/cut.mp4", 4000);
         },
         {"cut.mp4"}, "cut.mp4: not a clip libavformat reads"},
        {"Mp4CutInItsPictures",
         [](const std::string& dir, std::string*) {
             return make_clip(dir, "cut.mp4", "-c:v libx264 -c:a aac -movflags +faststart") &&
                    cut_file(dir + "/cut.mp4", -4000);
         },
         {"cut.mp4"}, "\n\ncut.mp4: the data ends or is damaged after "},
        {"MkvCut",
         [](const std::string& dir, std::string*) {
             return make_clip(dir, "cut.mkv", "-c:v libx264 -c:a aac") && cut_file(dir + "/cut.mkv", -4000);
         },
         {"cut.mkv"}, "\n\ncut.mkv: the clip ends after "},
        {"MkvOfNoise",
         [](const std::string& dir, std::string*) {
             return write_file(dir + "/junk.mkv", Bytes(5000, 0x5A));
         },
         {"junk.mkv"}, "junk.mkv: not a clip libavformat reads"},
        {"MjpegAviCut",
         [](const std::string& dir, std::string*) {
             return make_clip(dir, "cut.avi", "-c:v mjpeg -c:a pcm_s16le") && cut_file(dir + "/cut.avi", -30000);
         },
         {"-input", "lavf", "cut.avi"}, "\n\ncut.avi: the data ends or is damaged after "},
        {"M4aHasNoVideo",
         [](const std::string& dir, std::string*) {
             return ffmpeg("-f lavfi -i sine -t 1 -c:a aac " + at(dir, "sound.m4a"));
         },
         {"sound.m4a"}, "sound.m4a: the clip has no video stream\n"},
        {"WavHasNoVideo",
         [](const std::string& dir, std::string*) { return ffmpeg("-f lavfi -i sine -t 1 " + at(dir, "sound.wav")); },
         // The WAV file of the sound stage would take the clip's own name: refused
         // before the clip is read.
         {"sound.wav"}, "The WAV file sound.wav would replace the clip sound.wav: give another -o PATH\n"},
        {"Mp4Of100x75",
         [](const std::string& dir, std::string*) {
             return ffmpeg("-f lavfi -i testsrc=size=100x75:rate=25 -frames:v 5 -c:v libx264 -pix_fmt yuv444p " +
                           at(dir, "odd.mp4"));
         },
         {"odd.mp4"},
         "Pictures of 100 x 75 cannot be encoded: width and height must be multiples of 16, from 16 to 65535; "
         "try -size 96x64\n"},
        {"PipeOfText",
         [](const std::string&, std::string* producer) {
             *producer = "echo 'not a clip at all'";
             return true;
         },
         {"-o", "movie.RoQ", "-"}, "standard input: not a clip libavformat reads"},
        // Image sequences.
        {"PngPatternMatchesNothing", [](const std::string&, std::string*) { return true; }, {"shot%04d.png"},
         "shot%04d.png: No such file or directory\n"},
        {"PngDamagedPicture",
         [](const std::string& dir, std::string*) {
             return ffmpeg("-f lavfi -i testsrc2=size=32x32:rate=25 -frames:v 5 " + at(dir, "shot%04d.png")) &&
                    cut_file(dir + "/shot0003.png", 100);
         },
         {"-inrate", "25", "shot%04d.png"}, "\n\nshot%04d.png: picture 2 (shot0003.png) cannot be decoded"},
        // Y4M files and pipes.
        {"Y4mMissing", [](const std::string&, std::string*) { return true; }, {"-input", "y4m", "missing.y4m"},
         "missing.y4m: No such file or directory\n", false},
        {"Y4mCutInAPicture",
         [](const std::string& dir, std::string*) {
             return make_y4m(dir, "cut.y4m") && cut_file(dir + "/cut.y4m", -(32 * 32 * 3 / 2 * 5 / 2));
         },
         {"cut.y4m"}, "\n\ncut.y4m: the stream ends inside picture 5\n", false},
        {"Y4mOfWidth0",
         [](const std::string& dir, std::string*) {
             const std::string text = "YUV4MPEG2 W0 H32 F25:1 C420\nFRAME\n";
             return write_file(dir + "/flat.y4m", Bytes(text.begin(), text.end()));
         },
         {"flat.y4m"}, "flat.y4m: YUV4MPEG2 header: pictures of 0x32 are not read", false},
        {"Y4mAMillionPicturesASecond",
         [](const std::string& dir, std::string*) { return y4m_with_rate(dir, "fast.y4m", "1000000:1"); },
         {"fast.y4m"},
         "fast.y4m: frame rate 1000000:1 is out of range (1/1000 to 1000 pictures a second)\n",
         false},
        {"Y4mOnePictureInAMillionSeconds",
         [](const std::string& dir, std::string*) { return y4m_with_rate(dir, "slow.y4m", "1:1000000"); },
         {"slow.y4m"},
         "slow.y4m: frame rate 1:1000000 is out of range (1/1000 to 1000 pictures a second)\n",
         false},
        // Terms beyond 9 digits are a rate all the same, refused as one.
        {"Y4mAThousandMillionPicturesASecond",
         [](const std::string& dir, std::string*) { return y4m_with_rate(dir, "fast.y4m", "1000000000:1"); },
         {"fast.y4m"},
         "fast.y4m: frame rate 1000000000:1 is out of range (1/1000 to 1000 pictures a second)\n",
         false},
        {"Y4mPipeEndsInAPicture",
         [](const std::string&, std::string* producer) {
             // ffmpeg's header line, then pictures of "FRAME\n" and 1536 bytes: the
             // pipe ends halfway through picture 3.
             TempDir scratch;
             if (!make_y4m(scratch.dir(), "whole.y4m")) return false;
             const Bytes whole = read_file(scratch.path("whole.y4m"));
             const auto header = std::find(whole.begin(), whole.end(), uint8_t('\n'));
             if (header == whole.end()) return false;
             const size_t cut = size_t(header - whole.begin()) + 1 + 3 * (6 + 1536) + 6 + 768;
             *producer = ffmpeg_command("-f lavfi -i testsrc2=size=32x32:rate=25 -frames:v 8 -f yuv4mpegpipe - ") +
                         "2>/dev/null | head -c " + std::to_string(cut);
             return true;
         },
         {"-o", "movie.RoQ", "-"}, "\n\nstandard input: the stream ends inside picture 3\n", false},
        {"Y4mHeaderOnly",
         [](const std::string& dir, std::string*) {
             const std::string text = "YUV4MPEG2 W32 H32 F25:1 C420jpeg\n";
             return write_file(dir + "/empty.y4m", Bytes(text.begin(), text.end()));
         },
         {"empty.y4m"}, "\n\nempty.y4m: the clip holds no pictures\n", false},
        {"Y4mPipeHeaderOnly",
         [](const std::string&, std::string* producer) {
             *producer = "printf 'YUV4MPEG2 W32 H32 F25:1 C420jpeg\\n'";
             return true;
         },
         {"-o", "movie.RoQ", "-"}, "\n\nstandard input: the clip holds no pictures\n", false},
        // The AVI reader keeps its classic lines.
        {"AviCutInAPicture",
         [](const std::string& dir, std::string*) {
             return ffmpeg("-f lavfi -i testsrc2=size=32x32:rate=25 -frames:v 6 -c:v rawvideo -pix_fmt bgr24 " +
                           at(dir, "cut.avi")) &&
                    cut_file(dir + "/cut.avi", -6000);
         },
         {"cut.avi"}, "\n\nError: AVIStreamGetFrame failed.  Code 80044073\n", false},
        // Sound files given with -sound.
        {"SoundFileMissing", [](const std::string& dir, std::string*) { return make_y4m(dir, "clip.y4m"); },
         {"-sound", "nothere.wav", "clip.y4m"}, "Could not open sound file nothere.wav", false},
        {"SoundFileOfText",
         [](const std::string& dir, std::string*) {
             const std::string text = "these are notes, not sound\n";
             return make_y4m(dir, "clip.y4m") && write_file(dir + "/notes.txt", Bytes(text.begin(), text.end()));
         },
         {"-sound", "notes.txt", "clip.y4m"}, "Could not open sound file notes.txt", false},
        {"SoundFileCutInItsHeader",
         [](const std::string& dir, std::string*) {
             return make_y4m(dir, "clip.y4m") && ffmpeg("-f lavfi -i sine -t 1 " + at(dir, "sound.wav")) &&
                    cut_file(dir + "/sound.wav", 20);
         },
         {"-sound", "sound.wav", "clip.y4m"}, "Could not open sound file sound.wav", false},
    };
    return cases;
}

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.label; }

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, OneClearMessageStatusOneAndNothingLeftBehind) {
    const BadCase& c = GetParam();
    if (c.needs_lavf && !input_lavf_available()) GTEST_SKIP() << "built without libavformat";
    TempDir dir;
    std::string producer;
    ASSERT_TRUE(c.make(dir.dir(), &producer));
    const Tree before = snapshot(dir.dir());
    const RunResult run = producer.empty() ? run_cinequant(dir.dir(), c.args) : run_piped(dir.dir(), producer, c.args);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    // The folder is as it was: no movie, cache, sound or temporary file.
    const Tree after = snapshot(dir.dir());
    std::vector<std::string> names_after;
    for (const auto& [name, entry] : after) names_after.push_back(name);
    std::vector<std::string> names_before;
    for (const auto& [name, entry] : before) names_before.push_back(name);
    EXPECT_EQ(names_after, names_before);
    EXPECT_TRUE(after == before);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInput, ::testing::ValuesIn(bad_cases()), label_of<BadCase>);

}  // namespace
