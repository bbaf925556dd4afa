/*
 * Builds AVI test clips in two ways: from a layout, with contents computed from position and frame
 * number so that a test can work out the expected bytes, or by running ffmpeg through the shell.
 * For the first way, frame_data turns pattern_byte values into stored rows and sound_bytes_of
 * makes the whole track. make_avi then cuts that track into chunks, describes the streams and
 * hands both to aviwrite::build. Streams and chunk lists are filled in the same order, video at 0
 * and sound at 1.
 */
#include "tests/support/clips.h"

#include <algorithm>
#include <cstddef>
#include <sstream>

#include "tests/support/programs.h"
#include "tools/avi_writer.h"

namespace testsupport {

uint8_t pattern_byte(uint32_t x, uint32_t y, uint32_t f, int c) {
    // A diagonal gradient sliding one pixel a frame, a square moving across it and a
    // little texture, so that frames hold motion, flat areas and detail.
    const uint32_t xs = x + 2 * f;
    // The square repeats every 48 pixels across and 32 down. In frame 0 it covers x 0 to 11, in
    // frame 1 x 0 to 8 and 45 to 47, so it moves left by 3 pixels a frame.
    const bool in_square = ((x + 3 * f) % 48) < 12 && (y % 32) < 12;
    uint32_t v = (xs * 5 + y * 3 + static_cast<uint32_t>(c) * 60) & 0xFF;
    if (in_square) v = c == 2 ? 230 : 30;
    // The XOR value is 0, 3, 6, 9 or 12, so the texture touches only the low four bits and the
    // result still fits a byte.
    v ^= ((x * 7 + y * 13 + static_cast<uint32_t>(c)) % 5) * 3;
    return static_cast<uint8_t>(v);
}

namespace {

// Rounds a row up to whole 32-bit units: 3 pixels of 24 bits are 72 bits, which take 12 bytes.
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
                // Also fills the padding of 24-bit rows, mostly with nonzero values, so a reader
                // that takes padding for pixels gives a visible difference.
                v = static_cast<uint8_t>(i * 3 + y * 5 + f);
            }
            data[size_t(row) * stride + i] = v;
        }
    }
    // Frames beyond the end of stored_size, or with a negative entry, keep their natural size; 0
    // gives an empty chunk.
    if (f < layout.stored_size.size() && layout.stored_size[f] >= 0) {
        data.resize(static_cast<size_t>(layout.stored_size[f]), 0);
    }
    return data;
}

// Bytes per sample frame, 4 for 16-bit stereo. It is at least 1 because make_avi divides by it.
uint16_t block_align_of(const AviLayout& layout) {
    const uint32_t h = uint32_t(layout.channels) * layout.bits / 8;
    return static_cast<uint16_t>(h == 0 ? 1 : h);
}

}  // namespace

Bytes sound_bytes_of(const AviLayout& layout) {
    const uint32_t h = block_align_of(layout);
    Bytes data(size_t(layout.sound_frames) * h);
    // The first term alone repeats after 256 bytes; by then the second has grown by 88, so
    // neighbouring blocks differ.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7 + (i >> 5) * 11) & 0xFF);
    return data;
}

Bytes make_avi(const AviLayout& layout) {
    const uint32_t natural = row_bytes(layout.width, layout.bit_count) * layout.height;
    const uint16_t align = block_align_of(layout);

    aviwrite::Description d;
    d.main.flags = layout.write_idx1 ? 0x10 : 0;
    d.main.total_frames = layout.frames;
    d.main.suggested_buffer = natural;
    d.main.width = layout.width;
    d.main.height = layout.height;
    d.index = layout.write_idx1 ? aviwrite::IndexKind::idx1_relative : aviwrite::IndexKind::none;
    if (layout.idx1_first_video_past_end) d.first_video_index_offset = 0x7FFF0000;

    std::vector<std::vector<Bytes>> chunks;
    aviwrite::StreamHeader video;
    video.length = layout.frames;
    video.suggested_buffer = natural;
    video.frame[2] = static_cast<uint16_t>(layout.width & 0xFFFF);
    video.frame[3] = static_cast<uint16_t>(layout.height & 0xFFFF);
    std::vector<uint32_t> palette;
    if (layout.bit_count <= 8) {
        for (uint32_t i = 0; i < (1u << layout.bit_count); ++i) palette.push_back(i * 0x010101u);
    }
    video.format = aviwrite::bitmap_format(int32_t(layout.width), int32_t(layout.height), layout.bit_count,
                                           layout.compression, natural, palette);
    d.streams.push_back(video);
    chunks.emplace_back();
    for (uint32_t f = 0; f < layout.frames; ++f) chunks[0].push_back(frame_data(layout, f));

    if (layout.sound) {
        aviwrite::StreamHeader sound;
        sound.type = "auds";
        sound.chunk_code = "wb";
        sound.scale = align;
        // Rate divided by scale gives sample frames per second: 88200 / 4 = 22050 for 16-bit
        // stereo.
        sound.rate = layout.rate * align;
        // The override changes the header alone; the stored sound still has sound_frames sample
        // frames.
        sound.length = layout.sound_length_override >= 0 ? static_cast<uint32_t>(layout.sound_length_override)
                                                          : layout.sound_frames;
        sound.suggested_buffer = 4096;
        sound.sample_size = align;
        sound.format = aviwrite::wave_format(layout.format_tag, layout.channels, layout.rate, align, layout.bits, true);
        d.streams.push_back(sound);
        // Every frame followed by its share of the sound; what is left after the
        // last frame.
        const Bytes all = sound_bytes_of(layout);
        // Adding one block keeps the share above zero and on a block boundary. With 4000 bytes, 4
        // frames and align 4 it is (250 + 1) * 4 = 1004, giving chunks of 1004, 1004, 1004 and 988
        // bytes.
        const size_t share = layout.frames == 0 ? all.size() : (all.size() / layout.frames / align + 1) * align;
        chunks.emplace_back();
        for (size_t pos = 0; pos < all.size();) {
            const size_t n = chunks[1].size() < layout.frames ? std::min(share, all.size() - pos) : all.size() - pos;
            chunks[1].emplace_back(all.begin() + static_cast<std::ptrdiff_t>(pos),
                                   all.begin() + static_cast<std::ptrdiff_t>(pos + n));
            pos += n;
        }
    }
    return aviwrite::build(d, chunks);
}

// The path goes between single quotes, so it must not contain one. ffmpeg's status is not passed
// on; a caller has to look at the file.
void make_clip(const std::string& path, uint32_t width, uint32_t height, uint32_t frames, double sound_seconds) {
    std::ostringstream cmd;
    cmd << "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" << width << "x" << height << ":rate=30";
    if (sound_seconds > 0) {
        cmd << " -f lavfi -i sine=frequency=440:sample_rate=22050:duration=" << sound_seconds;
    }
    cmd << " -frames:v " << frames << " -c:v rawvideo -pix_fmt bgr24";
    if (sound_seconds > 0) cmd << " -c:a pcm_s16le -ac 2";
    cmd << " '" << path << "'";
    run_shell(cmd.str());
}

}  // namespace testsupport
