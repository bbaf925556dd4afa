// The facts of the RoQ format, stated once for the encoder, the decoder, roqinfo,
// the sound multiplexer and the tests: chunk ids and the chunk header, the codings
// of a quad-VQ payload and how their arguments are packed, the codebook chunk's
// argument and entry sizes, the sound clock, and the picture sizes a file can state.
// What particular players take beyond that is in targets.h.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- chunks ----
// Every chunk opens with a header of a 16-bit id, a 32-bit payload size and a
// 16-bit argument, all little-endian, followed by `size` bytes of payload.
constexpr uint32_t kChunkHeaderSize = 8;

constexpr uint16_t kChunkSignature = 0x1084;
constexpr uint16_t kChunkInfo = 0x1001;
constexpr uint16_t kChunkCodebook = 0x1002;
constexpr uint16_t kChunkQuadVq = 0x1011;
constexpr uint16_t kChunkSoundMono = 0x1020;
constexpr uint16_t kChunkSoundStereo = 0x1021;
constexpr uint16_t kChunkAdpcmMono = 0x1030;
constexpr uint16_t kChunkAdpcmStereo = 0x1031;

// The signature chunk's size field (a marker: no payload follows) and argument
// (the frame rate players run at).
constexpr uint32_t kSignatureSizeMarker = 0xFFFFFFFFu;
constexpr uint16_t kRoqFramesPerSecond = 30;

// Payload of the info chunk: width, height, then the two constants below, each
// 16 bits little-endian.
constexpr uint32_t kInfoPayloadSize = 8;
constexpr uint16_t kInfoConstantA = 8;
constexpr uint16_t kInfoConstantB = 4;

// ---- picture sizes ----
// A side a file can state and every decoder takes: a multiple of 16 from 16 to
// 65535 (the info chunk's field is 16 bits).
constexpr uint32_t kSideStep = 16;
constexpr uint32_t kMaxSide = 65535;
constexpr uint32_t kLargestSide = kMaxSide / kSideStep * kSideStep;  // 65520
constexpr bool side_allowed(uint32_t side) { return side != 0 && side <= kMaxSide && side % kSideStep == 0; }
constexpr bool picture_size_allowed(uint32_t width, uint32_t height) {
    return side_allowed(width) && side_allowed(height);
}

// ---- quad-VQ payload ----
// Codings, the two bits a block's coding takes in a typecode word, at the 8x8 and
// the 4x4 level alike.
enum RoqCoding : uint32_t {
    kRoqSkip = 0,       // keep the co-located pixels of frame N-2
    kRoqMotion = 1,     // copy from frame N-1 displaced by (dx, dy) in -7..7, less the chunk's mean motion
    kRoqVector = 2,     // draw one 4x4 entry (at double size for an 8x8 block)
    kRoqSubdivide = 3,  // four 4x4 sub-blocks / four 2x2 entries
};
// Typecodes go eight to a 16-bit word, the first in the top bits; the word is
// followed by the argument bytes of its eight codings in order.
constexpr uint32_t kTypecodesPerWord = 8;

// The motion argument: 8 - dx in the high nibble, 8 - dy in the low one. The
// source of a block at (x, y) is (x + dx - mean_x, y + dy - mean_y).
constexpr uint8_t pack_motion(int32_t dx, int32_t dy) {
    return static_cast<uint8_t>((static_cast<uint32_t>(8 - dx) & 15u) << 4 | (static_cast<uint32_t>(8 - dy) & 15u));
}
constexpr int32_t motion_dx(uint8_t argument) { return 8 - int32_t(argument >> 4); }
constexpr int32_t motion_dy(uint8_t argument) { return 8 - int32_t(argument & 15u); }

// The quad-VQ chunk's argument: the mean motion, x in the high byte, y in the low.
constexpr int8_t mean_motion_x(uint16_t argument) { return static_cast<int8_t>(argument >> 8); }
constexpr int8_t mean_motion_y(uint16_t argument) { return static_cast<int8_t>(argument & 0xFFu); }

// ---- codebook chunk ----
// 2x2 entries (four lumas, U, V) come first, then 4x4 entries (four 2x2 numbers).
constexpr uint32_t kCodebookEntries = 256;
constexpr uint32_t kEntry2x2Bytes = 6;
constexpr uint32_t kEntry4x4Bytes = 4;
constexpr uint64_t codebook_payload_size(uint64_t count2x2, uint64_t count4x4) {
    return kEntry2x2Bytes * count2x2 + kEntry4x4Bytes * count4x4;
}
// The argument: the 2x2 count in the high byte, the 4x4 count in the low byte, a
// count of 256 written as 0 (a low byte of 0 then means 256 4x4 entries when the
// payload has room for exactly that many, none otherwise).
constexpr uint16_t pack_codebook_argument(uint32_t count2x2, uint32_t count4x4) {
    return static_cast<uint16_t>((count2x2 & 0xFFu) << 8 | (count4x4 & 0xFFu));
}
// The entry counts an argument and a payload size stand for; false when the
// payload size fits no reading of the argument.
constexpr bool codebook_counts(uint16_t argument, uint64_t payload_size, uint32_t* count2x2, uint32_t* count4x4) {
    const uint32_t high = argument >> 8;
    const uint32_t low = argument & 0xFFu;
    const uint32_t n2 = high != 0 ? high : kCodebookEntries;
    uint32_t n4 = low;
    if (low == 0) n4 = payload_size == codebook_payload_size(n2, kCodebookEntries) ? kCodebookEntries : 0;
    *count2x2 = n2;
    *count4x4 = n4;
    return payload_size == codebook_payload_size(n2, n4);
}

// ---- sound ----
// Sound runs at 22050 sample frames a second: 735 for each of the 30 frames.
constexpr uint32_t kSoundRate = 22050;
constexpr uint32_t kSoundFramesPerVideoFrame = kSoundRate / kRoqFramesPerSecond;
static_assert(kSoundFramesPerVideoFrame == 735);
