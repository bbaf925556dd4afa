#include "sound/sound_beside.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

#include "roq/format.h"

namespace {

// libsndfile's virtual file over a growing byte vector.
struct MemoryFile {
    std::vector<uint8_t>* bytes;
    sf_count_t position = 0;
};

sf_count_t memory_length(void* user) { return sf_count_t(static_cast<MemoryFile*>(user)->bytes->size()); }

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_CUR ? file->position
                            : whence == SEEK_END ? sf_count_t(file->bytes->size())
                                                 : 0;
    if (base + offset < 0) return -1;
    file->position = base + offset;
    return file->position;
}

sf_count_t memory_read(void* ptr, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const auto size = sf_count_t(file->bytes->size());
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - file->position));
    if (n > 0) std::memcpy(ptr, file->bytes->data() + file->position, size_t(n));
    file->position += n;
    return n;
}

sf_count_t memory_write(const void* ptr, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const auto end = size_t(file->position + count);
    if (end > file->bytes->size()) file->bytes->resize(end);
    std::memcpy(file->bytes->data() + file->position, ptr, size_t(count));
    file->position += count;
    return count;
}

sf_count_t memory_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

// The Ogg page checksum: CRC-32, polynomial 0x04C11DB7, not reflected, starting at 0.
uint32_t ogg_crc(const uint8_t* data, size_t size) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

constexpr size_t kPageHeader = 27;  // up to the segment table
constexpr uint32_t kSerial = 0x51524F51;  // the same for every file: "QORQ"

}  // namespace

bool set_ogg_serial(std::vector<uint8_t>* bytes, uint32_t serial) {
    std::vector<uint8_t> out = *bytes;
    size_t at = 0;
    while (at < out.size()) {
        if (out.size() - at < kPageHeader || std::memcmp(&out[at], "OggS", 4) != 0) return false;
        const size_t segments = out[at + 26];
        if (out.size() - at < kPageHeader + segments) return false;
        size_t body = 0;
        for (size_t s = 0; s < segments; ++s) body += out[at + kPageHeader + s];
        const size_t page = kPageHeader + segments + body;
        if (out.size() - at < page) return false;
        put32(&out[at + 14], serial);
        put32(&out[at + 22], 0);
        put32(&out[at + 22], ogg_crc(&out[at], page));
        at += page;
    }
    *bytes = std::move(out);
    return true;
}

bool encode_sound_beside(const char* source, uint64_t movie_frames, std::vector<uint8_t>* out,
                         SoundOpenResult* result) {
    out->clear();
    SoundInput input;
    *result = sound_input_open(&input, source);
    if (*result != SoundOpenResult::kOk) return false;
    *result = SoundOpenResult::kCannotOpen;
    SF_INFO info{};
    info.samplerate = int(kSoundRate);
    info.channels = input.channels;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    MemoryFile memory{out};
    SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (file == nullptr) return false;
    const uint64_t wanted = movie_frames * kSoundFramesPerVideoFrame;
    std::vector<int16_t> left(kMaxBlockSamples), right(kMaxBlockSamples), frames(2 * size_t(kMaxBlockSamples));
    bool ok = true;
    bool ended = false;
    for (uint64_t written = 0; ok && written < wanted;) {
        const auto block = uint32_t(std::min<uint64_t>(kMaxBlockSamples, wanted - written));
        const uint32_t got = ended ? 0 : sound_input_read_block(&input, block, left.data(), right.data());
        if (got < block) ended = true;
        std::fill(left.begin() + got, left.begin() + block, int16_t(0));
        std::fill(right.begin() + got, right.begin() + block, int16_t(0));
        for (uint32_t i = 0; i < block; ++i) {
            if (input.channels == 2) {
                frames[2 * i] = left[i];
                frames[2 * i + 1] = right[i];
            } else {
                frames[i] = left[i];
            }
        }
        ok = sf_writef_short(file, frames.data(), block) == block;
        written += block;
    }
    ok = sf_close(file) == 0 && ok;
    if (!ok || !set_ogg_serial(out, kSerial)) return false;
    *result = SoundOpenResult::kOk;
    return true;
}
