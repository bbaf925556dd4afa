/*
 * Lays out an AVI file (headers, rounds of chunks, the chosen index) by running lay_out twice over
 * an Output. The first run counts bytes and notes size fields by file position; write hands those
 * notes to a second Output, whose run sends the bytes to the sink. Both runs must therefore make
 * the same calls with the same sizes, or the notes would land on the wrong bytes. file_size needs
 * the first run alone, and build runs write into memory. The format helpers make the 'strf' bytes
 * a stream description carries.
 */
#include "tools/avi_writer.h"

#include <algorithm>
#include <map>
#include <utility>

namespace aviwrite {

namespace {

// The file is laid out twice by the same code: a measuring pass that only counts
// bytes and notes the size fields patched after the fact, and an emitting pass
// that writes every byte, with the noted values already in place.
class Output {
public:
    // Both arguments are kept by reference or pointer and must outlive this object.
    Output(const ChunkSource& chunks, const Sink* sink) : chunks_(chunks), sink_(sink) {}

    uint64_t pos() const { return pos_; }
    bool ok() const { return ok_; }

    // pos_ moves on in both passes, and also after a failure, when nothing more is buffered.
    void bytes(const uint8_t* data, size_t n) {
        if (sink_ != nullptr && ok_) {
            const size_t first = pending_.size();
            pending_.insert(pending_.end(), data, data + n);
            // Size fields noted by the measuring pass.
            for (auto it = patches_.lower_bound(pos_); it != patches_.end() && it->first < pos_ + n; ++it) {
                // Patches go in while the bytes are still buffered. For the 4 zero bytes written
                // at position 4, the patches at 4 to 7 replace all four.
                pending_[first + size_t(it->first - pos_)] = it->second;
            }
            if (pending_.size() >= (1u << 20)) flush();
        }
        pos_ += n;
    }
    void put16(uint32_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        bytes(b, 2);
    }
    void put32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(b, 4);
    }
    void put64(uint64_t v) {
        put32(uint32_t(v));
        put32(uint32_t(v >> 32));
    }
    void fcc(const char* code) { bytes(reinterpret_cast<const uint8_t*>(code), 4); }
    void data(const Bytes& b) { bytes(b.data(), b.size()); }
    // The padding byte is not counted in the chunk's size field: a 5-byte chunk says 5 and takes
    // 6.
    void pad(uint64_t size) {
        if (size & 1) {
            const uint8_t zero = 0;
            bytes(&zero, 1);
        }
    }
    // A size field at `at`, already passed: known in the emitting pass.
    void set32(uint64_t at, uint32_t v) {
        if (sink_ != nullptr) return;
        // Noted byte by byte, low byte first, so a field is patched however the writes divide it:
        // 0x1234 at 4 puts 0x34 at 4, 0x12 at 5 and zeros at 6 and 7.
        for (int i = 0; i < 4; ++i) patches_[at + uint64_t(i)] = uint8_t(v >> (8 * i));
    }
    void set64(uint64_t at, uint64_t v) {
        set32(at, uint32_t(v));
        set32(at + 4, uint32_t(v >> 32));
    }
    // Chunk `index` of `stream`: its bytes in the emitting pass, its size only when
    // measuring.
    void payload(size_t stream, size_t index, uint32_t size) {
        // After a failure the source is no longer asked for bytes; only the position advances.
        if (sink_ != nullptr && ok_) {
            buffer_.clear();
            chunks_.bytes(stream, index, &buffer_);
            // ok_ is cleared before the data call, so bytes of the wrong length never reach the
            // buffer.
            if (buffer_.size() != size) ok_ = false;
            data(buffer_);
        } else {
            pos_ += size;
        }
    }
    void filler(uint32_t size, uint8_t value) {
        if (sink_ != nullptr) {
            data(Bytes(size, value));
        } else {
            pos_ += size;
        }
    }
    bool finish() {
        // Hands over the rest below the 1 MiB threshold; a small file reaches the sink only here.
        flush();
        return ok_;
    }
    // Has to come before the emitting layout, since patches are looked up as the bytes pass.
    void take_patches(Output&& measured) { patches_ = std::move(measured.patches_); }

private:
    void flush() {
        // Once the sink has refused, it is not called again and buffered bytes are dropped.
        if (ok_ && !pending_.empty() && !(*sink_)(pending_.data(), pending_.size())) ok_ = false;
        pending_.clear();
    }

    const ChunkSource& chunks_;
    const Sink* sink_;  // null: the measuring pass
    uint64_t pos_ = 0;
    bool ok_ = true;
    // File position to byte value, ordered so that bytes() can find the patches within one write.
    std::map<uint64_t, uint8_t> patches_;
    Bytes pending_;
    Bytes buffer_;
};

// Asks for chunk sizes in both passes, so the source must give the same answers twice. Size fields
// start as 0 and are set once their end is known.
void lay_out(const Description& d, const ChunkSource& chunks, Output& f) {
    const std::vector<StreamHeader>& streams = d.streams;
    size_t rounds = 0;
    for (const StreamHeader& s : streams) rounds = std::max(rounds, s.chunks);
    // At least 1, so that a clip without chunks does not divide by zero below.
    const size_t per_part = d.rounds_per_part == 0 ? std::max<size_t>(rounds, 1) : d.rounds_per_part;
    // Rounded up: 10 rounds at 4 per part make 3 parts. A clip without chunks still gets one.
    const size_t parts = d.index == IndexKind::opendml ? std::max<size_t>(1, (rounds + per_part - 1) / per_part) : 1;

    f.fcc("RIFF");
    f.put32(0);
    f.fcc("AVI ");
    f.fcc("LIST");
    const uint64_t hdrl_size_at = f.pos();
    f.put32(0);
    f.fcc("hdrl");
    f.fcc("avih");
    // 14 fields of 4 bytes: the ten from here on and four reserved zeros.
    f.put32(56);
    f.put32(d.main.micro_sec_per_frame);
    f.put32(d.main.max_bytes_per_sec);
    f.put32(d.main.padding_granularity);
    f.put32(d.main.flags);
    f.put32(d.main.total_frames);
    f.put32(d.main.initial_frames);
    f.put32(uint32_t(streams.size()));
    f.put32(d.main.suggested_buffer);
    f.put32(d.main.width);
    f.put32(d.main.height);
    for (int i = 0; i < 4; ++i) f.put32(0);
    std::vector<uint64_t> indx_entries_at(streams.size());
    for (size_t n = 0; n < streams.size(); ++n) {
        const StreamHeader& s = streams[n];
        f.fcc("LIST");
        const uint64_t strl_size_at = f.pos();
        f.put32(0);
        f.fcc("strl");
        f.fcc("strh");
        f.put32(56);
        f.fcc(s.type);
        f.put32(s.handler);
        f.put32(s.flags);
        f.put32(s.priority);
        f.put32(s.initial_frames);
        f.put32(s.scale);
        f.put32(s.rate);
        f.put32(s.start);
        f.put32(s.length);
        f.put32(s.suggested_buffer);
        f.put32(s.quality);
        f.put32(s.sample_size);
        for (uint16_t v : s.frame) f.put16(v);
        f.fcc("strf");
        f.put32(uint32_t(s.format.size()));
        f.data(s.format);
        f.pad(s.format.size());
        if (d.index == IndexKind::opendml) {
            f.fcc("indx");
            // 24 bytes of fields, then 16 per part: a 64-bit position, a size and a count. Three
            // parts give 72.
            f.put32(uint32_t(24 + 16 * parts));
            f.put16(4);
            const uint8_t index_of_indexes[2] = {0, 0};
            f.bytes(index_of_indexes, 2);
            f.put32(uint32_t(parts));
            f.fcc(chunk_id(n, s.chunk_code).c_str());
            f.put32(0), f.put32(0), f.put32(0);
            // The entries stay zero for now; each part fills its own after writing its 'ix' chunk.
            indx_entries_at[n] = f.pos();
            for (size_t p = 0; p < parts; ++p) f.put64(0), f.put32(0), f.put32(0);
        }
        // A list's size starts after the size field: with the field at 100 and the end at 300, it
        // is 196.
        f.set32(strl_size_at, uint32_t(f.pos() - strl_size_at - 4));
    }
    if (d.dmlh) {
        f.fcc("LIST");
        f.put32(16);
        f.fcc("odml");
        f.fcc("dmlh");
        f.put32(4);
        f.put32(d.dmlh_frames);
    }
    f.set32(hdrl_size_at, uint32_t(f.pos() - hdrl_size_at - 4));

    struct Entry {
        std::string id;
        uint64_t header_pos;
        uint32_t size;
        bool first_of_stream_0;
    };
    std::vector<Entry> idx1;
    uint64_t first_movi_code = 0;
    size_t round = 0;
    for (size_t p = 0; p < parts; ++p) {
        uint64_t riff_start = 0;
        if (p > 0) {
            riff_start = f.pos();
            f.fcc("RIFF");
            f.put32(0);
            f.fcc("AVIX");
        }
        f.fcc("LIST");
        const uint64_t movi_size_at = f.pos();
        f.put32(0);
        if (p == 0) first_movi_code = f.pos();
        f.fcc("movi");
        const uint64_t movi_code = f.pos() - 4;
        // Gets no entry in idx1 or part_chunks, which keeps it out of the indexes. It has the size
        // of stream 0's first chunk, or 2 bytes when there is none.
        if (p == 0 && d.decoy && !streams.empty()) {
            const uint32_t junk = streams[0].chunks == 0 ? 2 : chunks.size(0, 0);
            f.fcc(chunk_id(0, streams[0].chunk_code).c_str());
            f.put32(junk);
            f.filler(junk, 0xDD);
            f.pad(junk);
        }
        // Chunk data positions per stream, for the part's standard indexes.
        std::vector<std::vector<std::pair<uint64_t, uint32_t>>> part_chunks(streams.size());
        const size_t end_round = std::min(rounds, round + per_part);
        for (; round < end_round; ++round) {
            uint64_t rec_size_at = 0;
            size_t rec_entry = 0;
            if (d.rec_groups) {
                // Kept as a position in idx1, not a reference, because the pushes for the group's
                // chunks may reallocate the vector.
                rec_entry = idx1.size();
                idx1.push_back({"rec ", f.pos(), 0, false});
                f.fcc("LIST");
                rec_size_at = f.pos();
                f.put32(0);
                f.fcc("rec ");
            }
            for (size_t n = 0; n < streams.size(); ++n) {
                // A stream that has run out is skipped while longer ones go on.
                if (round >= streams[n].chunks) continue;
                const uint32_t size = chunks.size(n, round);
                const std::string id = chunk_id(n, streams[n].chunk_code);
                idx1.push_back({id, f.pos(), size, n == 0 && round == 0});
                f.fcc(id.c_str());
                f.put32(size);
                // OpenDML entries point at the chunk's data, 8 bytes after the header position
                // that idx1 uses.
                part_chunks[n].push_back({f.pos(), size});
                f.payload(n, round, size);
                f.pad(size);
            }
            if (d.rec_groups) {
                f.set32(rec_size_at, uint32_t(f.pos() - rec_size_at - 4));
                // Set directly in both passes, as each pass builds its own idx1. One 10-byte chunk
                // makes a group of 4 + 8 + 10 = 22.
                idx1[rec_entry].size = uint32_t(f.pos() - rec_size_at - 4);
            }
        }
        if (d.index == IndexKind::opendml) {
            for (size_t n = 0; n < streams.size(); ++n) {
                const uint64_t ix_pos = f.pos();
                f.fcc(("ix" + chunk_id(n, "")).c_str());
                f.put32(uint32_t(24 + 8 * part_chunks[n].size()));
                f.put16(2);
                const uint8_t index_of_chunks[2] = {0, 1};
                f.bytes(index_of_chunks, 2);
                f.put32(uint32_t(part_chunks[n].size()));
                f.fcc(chunk_id(n, streams[n].chunk_code).c_str());
                // The 64-bit base lets entries use 32-bit offsets even far into the file. A chunk
                // right after the 'movi' code has offset 12: the code's 4 bytes and its own 8-byte
                // header.
                f.put64(movi_code);
                f.put32(0);
                for (const auto& [pos, size] : part_chunks[n]) {
                    f.put32(uint32_t(pos - movi_code));
                    f.put32(size);
                }
                // Entry p of the stream's 'indx': for p = 2 it starts 32 bytes in. The size stored
                // there includes the 'ix' chunk's 8-byte header.
                const uint64_t e = indx_entries_at[n] + 16 * p;
                f.set64(e, ix_pos);
                f.set32(e + 8, uint32_t(f.pos() - ix_pos));
                f.set32(e + 12, uint32_t(part_chunks[n].size()));
            }
        }
        // Taken after the 'ix' chunks, which lie inside the list, but before idx1, which follows
        // it.
        f.set32(movi_size_at, uint32_t(f.pos() - movi_size_at - 4));
        if (p == 0 && (d.index == IndexKind::idx1_relative || d.index == IndexKind::idx1_absolute)) {
            f.fcc("idx1");
            f.put32(uint32_t(idx1.size() * 16));
            for (const Entry& e : idx1) {
                f.fcc(e.id.c_str());
                f.put32(0x10);
                // Relative offsets count from the 'movi' code, so a chunk right after it has
                // offset 4; absolute ones count from the start of the file.
                const uint64_t base = d.index == IndexKind::idx1_relative ? first_movi_code : 0;
                uint32_t offset = uint32_t(e.header_pos - base);
                if (e.first_of_stream_0 && d.first_video_index_offset >= 0) {
                    offset = uint32_t(d.first_video_index_offset);
                }
                f.put32(offset);
                f.put32(e.size);
            }
        }
        if (p == 0) {
            // The first RIFF size field is at byte 4, and the size leaves out the 8 bytes up to
            // its end. It is set after idx1 so as to include it.
            f.set32(4, uint32_t(f.pos() - 8));
        } else {
            f.set32(riff_start + 4, uint32_t(f.pos() - riff_start - 8));
        }
    }
}

}  // namespace

std::string chunk_id(size_t stream, const char* code) {
    // Only the last two decimal digits are kept: stream 7 gives "07", stream 123 gives "23".
    return std::string{char('0' + stream / 10 % 10), char('0' + stream % 10)} + code;
}

uint64_t file_size(const Description& description, const ChunkSource& chunks) {
    Output measure(chunks, nullptr);
    lay_out(description, chunks, measure);
    return measure.pos();
}

// On failure the sink may already hold the front of the file.
bool write(const Description& description, const ChunkSource& chunks, const Sink& sink) {
    Output measure(chunks, nullptr);
    lay_out(description, chunks, measure);
    Output emit(chunks, &sink);
    emit.take_patches(std::move(measure));
    lay_out(description, chunks, emit);
    return emit.finish();
}

Bytes build(Description description, const std::vector<std::vector<Bytes>>& chunks) {
    for (size_t n = 0; n < description.streams.size(); ++n) {
        // A stream without a list in `chunks` counts 0, so the lambdas below never index past the
        // end; surplus lists are ignored.
        description.streams[n].chunks = n < chunks.size() ? chunks[n].size() : 0;
    }
    ChunkSource source;
    source.size = [&](size_t stream, size_t index) { return uint32_t(chunks[stream][index].size()); };
    source.bytes = [&](size_t stream, size_t index, Bytes* out) { *out = chunks[stream][index]; };
    Bytes file;
    write(description, source, [&](const uint8_t* data, size_t size) {
        file.insert(file.end(), data, data + size);
        return true;
    });
    return file;
}

namespace {

void add16(Bytes* b, uint32_t v) {
    b->push_back(uint8_t(v));
    b->push_back(uint8_t(v >> 8));
}
void add32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

// A negative height is stored in two's complement: -240 becomes 0xFFFFFF10.
Bytes bitmap_format(int32_t width, int32_t height, uint16_t bits, uint32_t compression, uint32_t image_size,
                    const std::vector<uint32_t>& palette) {
    Bytes f;
    add32(&f, 40);
    add32(&f, uint32_t(width));
    add32(&f, uint32_t(height));
    add16(&f, 1);
    add16(&f, bits);
    add32(&f, compression);
    add32(&f, image_size);
    add32(&f, 0);
    add32(&f, 0);
    add32(&f, uint32_t(palette.size()));
    add32(&f, 0);
    // Low byte first, so 0x00RRGGBB comes out as blue, green, red, zero.
    for (uint32_t entry : palette) add32(&f, entry);
    return f;
}

Bytes wave_format(uint16_t format_tag, uint16_t channels, uint32_t rate, uint16_t block_align, uint16_t bits,
                  bool with_extra_size) {
    Bytes f;
    add16(&f, format_tag);
    add16(&f, channels);
    add32(&f, rate);
    // Average bytes per second: 22050 blocks of 4 bytes give 88200.
    add32(&f, rate * block_align);
    add16(&f, block_align);
    add16(&f, bits);
    if (with_extra_size) add16(&f, 0);
    return f;
}

}  // namespace aviwrite
