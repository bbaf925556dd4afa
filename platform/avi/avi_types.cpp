/*
 * Decodes sound and picture format records field by field from little-endian bytes, so struct
 * padding does not matter, and works out the byte size of uncompressed pictures.
 */
#include "platform/avi/avi_types.h"

#include <cstdint>

AviWaveFormat avi_decode_wave_format(const uint8_t bytes[16]) {
    AviWaveFormat w;
    w.wFormatTag = riff_le16(bytes);
    w.nChannels = riff_le16(bytes + 2);
    w.nSamplesPerSec = riff_le32(bytes + 4);
    w.nAvgBytesPerSec = riff_le32(bytes + 8);
    w.nBlockAlign = riff_le16(bytes + 12);
    w.wBitsPerSample = riff_le16(bytes + 14);
    return w;
}

AviBitmapInfoHeader avi_decode_bitmap_header(const uint8_t* bytes) {
    AviBitmapInfoHeader b;
    b.biSize = riff_le32(bytes);
    b.biWidth = int32_t(riff_le32(bytes + 4));
    // The cast keeps the sign, which marks top-down rows.
    b.biHeight = int32_t(riff_le32(bytes + 8));
    b.biPlanes = riff_le16(bytes + 12);
    b.biBitCount = riff_le16(bytes + 14);
    b.biCompression = riff_le32(bytes + 16);
    b.biSizeImage = riff_le32(bytes + 20);
    b.biXPelsPerMeter = int32_t(riff_le32(bytes + 24));
    b.biYPelsPerMeter = int32_t(riff_le32(bytes + 28));
    b.biClrUsed = riff_le32(bytes + 32);
    b.biClrImportant = riff_le32(bytes + 36);
    return b;
}

// Writes the two results only on success. A zero width or height passes and gives zero bytes.
bool avi_uncompressed_size(int64_t width, int64_t height, uint32_t bits, uint64_t* stride, uint64_t* bytes) {
    if (width < 0 || height < -int64_t(INT32_MAX)) return false;
    if (height < 0) height = -height;
    // Rounds the row up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, so 3 words, 12
    // bytes.
    const uint64_t row = (uint64_t(width) * bits + 31) / 32 * 4;  // width < 2^31, bits < 2^16
    if (row > 0xFFFFFFFFull) return false;
    const uint64_t total = row * uint64_t(height);  // < 2^32 * 2^31: no wrap
    if (total > 0xFFFFFFFFull) return false;
    *stride = row;
    *bytes = total;
    return true;
}
