/*
 * Walks a RoQ file chunk by chunk into an Inspection, then prints that record in several forms.
 * For a chunk, inspect_roq first tests header and payload against the targets' rules, then decodes
 * it, then books its bytes and sound to a frame. Walk carries the state between chunks: the frame
 * being gathered and what has been seen so far. The order matters, because the rule tests count
 * the frames finished before the chunk and the booking reads what the decoder has just set. The
 * print functions work from the finished Inspection and change nothing in it.
 */
#include "roqinfo/inspect.h"

#include <cinttypes>
#include <cstdarg>
#include <utility>

#include "roq/sound_decode.h"
#include "roq/video_decode.h"

namespace {

// The texts of the rules whose words do not depend on the row's numbers.
const char* fixed_text(CheckRule rule) {
    // Rules whose words need a row's numbers are answered by rule_text before it gets here; the
    // default gives an empty text for them. A new rule with fixed words needs its own case, or the
    // check prints nothing after the colon.
    switch (rule) {
        case CheckRule::kSignatureFirst: return "the file starts with the signature chunk (id 0x1084, size 0xFFFFFFFF)";
        case CheckRule::kInfoBeforeVideo: return "an info chunk comes before any codebook or quad-VQ chunk";
        case CheckRule::kNoAdpcm: return "no ADPCM sound chunks (0x1030, 0x1031)";
        case CheckRule::kFull4x4NeedsFull2x2: return "no codebook chunk has 256 4x4 entries with fewer than 256 2x2 entries";
        case CheckRule::kZeroArgumentNeeds4x4: return "a codebook chunk with argument 0 has 256 4x4 entries";
        case CheckRule::kInfoFirst: return "the first chunk after the signature, sound chunks aside, is the info chunk";
        case CheckRule::kKnownIds: return "every chunk id is a known one";
        case CheckRule::kNoEmptyChunk: return "no chunk has a size of 0";
        case CheckRule::kCodebookSizeExact:
            return "a codebook chunk holds 6 bytes for each 2x2 entry and 4 for each 4x4 entry its argument states "
                   "(or the 2x2 entries alone)";
        case CheckRule::kNoSkipInFrame1: return "frame 1 has no skip block (the players show black there)";
        case CheckRule::kNoSoundChunks: return "the players leave sound chunks unplayed: the movie plays silent";
        case CheckRule::kReadsToEnd: return "the file reads to its end";
        default: return "";
    }
}

// Low byte first: the bytes 0x40 0x01 give 0x40 | 0x01 << 8 = 0x140 = 320. The caller makes sure
// that two bytes are there.
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// The attribute has the compiler check the arguments against the format string. It stands on a
// separate declaration because GCC does not take it on a definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // A longer text is cut to 255 characters and the closing zero, so this suits short details and
    // not whole file names.
    char buffer[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// An id without a name is shown as its number in four hex digits: 0x12 becomes "chunk 0x0012".
std::string chunk_label(uint16_t id) {
    const char* name = chunk_name(id);
    return name != nullptr ? format("%s chunk", name) : format("chunk 0x%04x", id);
}

// Keeps what must be remembered from chunk to chunk and writes its findings into the Inspection it
// was given. For one chunk, call rules_of before decoding, rules_of_frame after decoding a quad-VQ
// chunk, and account last.
class Walk {
public:
    Walk(Inspection* in) : in_(in) {}

    // Keeps one record per rule and target. The first break stores place and detail; later ones
    // raise the count and drop their own detail, so a rule broken by 500 chunks still leaves one
    // record with count 500.
    void broken(const TargetRules& row, CheckRule rule, uint64_t offset, const std::string& detail) {
        // The target's enum value is the index, so the values must stay below kTargetCount. The
        // print functions look the list up in the same way.
        std::vector<CheckProblem>& problems = in_->problems[static_cast<size_t>(row.target)];
        for (CheckProblem& p : problems) {
            if (p.rule == rule) {
                ++p.count;
                return;
            }
        }
        // frames.size() is the number of frames finished so far, which is also the zero-based
        // number of the frame now being gathered.
        problems.push_back(CheckProblem{rule, offset, static_cast<uint32_t>(in_->frames.size()), 1, detail});
    }
    void broken_everywhere(CheckRule rule, uint64_t offset, const std::string& detail) {
        for (const TargetRules& row : kTargets) broken(row, rule, offset, detail);
    }

    // The rules a chunk breaks by itself, looked at before it is decoded, for every target.
    void rules_of(const RoqChunk& chunk) {
        const ChunkHeader& h = chunk.header;
        const uint64_t at = chunk.offset;
        // Judged by place and id alone. A first chunk with the right id but the wrong size is
        // still the signature here, and row_rules reports the size.
        const bool signature = at == 0 && h.id == kChunkSignature;
        // The flag is set once, by the first chunk that is neither the signature nor sound. In a
        // file without a signature this can be the chunk at offset 0.
        const bool first_after_signature = !signature && !first_checked_ && !is_sound_chunk(h.id);
        if (first_after_signature) first_checked_ = true;
        // The payload must hold the four bytes of width and height that row_rules reads. A shorter
        // info chunk does not count as seen.
        const bool first_info = h.id == kChunkInfo && chunk.payload_size >= 4 && !info_seen_;
        for (const TargetRules& row : kTargets) {
            row_rules(row, chunk, signature, first_after_signature, first_info);
        }
        // Set after the loop, so that the tests of this chunk see the same state for every target.
        if (first_info) info_seen_ = true;
    }

    // Tests one chunk against one target's row. The flags come from rules_of because they depend
    // on earlier chunks, and this method must not change that shared state: it runs once per
    // target for the same chunk.
    void row_rules(const TargetRules& row, const RoqChunk& chunk, bool signature, bool first_after_signature,
                  bool first_info) {
        const ChunkHeader& h = chunk.header;
        const uint64_t at = chunk.offset;
        const StreamRules& stream = row.stream;
        if (at == 0 && (h.id != kChunkSignature || h.size != kSignatureSizeMarker)) {
            broken(row, CheckRule::kSignatureFirst, at,
                   format("first chunk is %s, size %" PRIu32, chunk_label(h.id).c_str(), h.size));
        }
        if (stream.info_first && first_after_signature && h.id != kChunkInfo) {
            broken(row, CheckRule::kInfoFirst, at, format("%s before the info chunk", chunk_label(h.id).c_str()));
        }
        // A limit of 0 means that the row sets none. A payload of exactly the limit passes.
        if (row.payload_limit != 0 && chunk.payload_size > row.payload_limit) {
            broken(row, CheckRule::kPayloadLimit, at,
                   format("%s with a payload of %" PRIu64 " bytes", chunk_label(h.id).c_str(), chunk.payload_size));
        }
        if (stream.dpcm_only && is_adpcm_chunk(h.id)) broken(row, CheckRule::kNoAdpcm, at, chunk_label(h.id));
        // ADPCM ids count as unknown for these players even where chunk_name has a name for them.
        // If the row is also dpcm_only, one such chunk breaks both rules.
        if (stream.unknown_id_stops && (chunk_name(h.id) == nullptr || is_adpcm_chunk(h.id))) {
            broken(row, CheckRule::kKnownIds, at, format("id 0x%04x", h.id));
        }
        // info_seen_ still describes the chunks before this one, which is what the rule asks
        // about.
        if (stream.info_before_video && (h.id == kChunkCodebook || h.id == kChunkQuadVq) && !info_seen_) {
            broken(row, CheckRule::kInfoBeforeVideo, at, format("%s before any info chunk", chunk_label(h.id).c_str()));
        }
        // The picture rules are tested on the first usable info chunk; later info chunks are not
        // tested again.
        if (first_info) {
            // Width comes first, then height: the payload bytes 00 02 00 01 give 512 x 256.
            const uint32_t w = le16(chunk.payload);
            const uint32_t hh = le16(chunk.payload + 2);
            const std::string size = format("%" PRIu32 " x %" PRIu32, w, hh);
            const std::pair<PictureRule, CheckRule> picture_rules[] = {
                {PictureRule::kSides, CheckRule::kSides},
                {PictureRule::kWidthNotFourHeights, CheckRule::kWidthNotFourHeights},
                {PictureRule::kBlockPositions, CheckRule::kBlockPositions}};
            for (const auto& [picture_rule, check_rule] : picture_rules) {
                if (breaks_picture_rule(row, picture_rule, w, hh)) broken(row, check_rule, at, size);
            }
        }
        if (h.id == kChunkCodebook) codebook_rules(row, chunk);
        // The signature is left out because its size field is a marker and not a length; a wrong
        // value there is reported by the signature rule above.
        if (stream.empty_chunk_stops && !signature && h.size == 0) {
            broken(row, CheckRule::kNoEmptyChunk, at, format("%s of size 0", chunk_label(h.id).c_str()));
        }
        // The rate is the low byte of the argument: 0x011E & 0xFF = 0x1E, 30 frames a second. A
        // row with rate 0 asks for nothing.
        if (stream.signature_rate != 0 && signature && (h.argument & 0xFFu) != stream.signature_rate) {
            broken(row, CheckRule::kSignatureRate, at,
                   format("signature chunk with a frame rate of %" PRIu32, uint32_t(h.argument & 0xFFu)));
        }
        // Reported like the other rules, but rule_is_note keeps it from counting as a failure.
        if (stream.sound != SoundPlacement::in_file && is_sound_chunk(h.id)) {
            broken(row, CheckRule::kNoSoundChunks, at, chunk_label(h.id));
        }
    }

    void codebook_rules(const TargetRules& row, const RoqChunk& chunk) {
        const ChunkHeader& h = chunk.header;
        const uint64_t at = chunk.offset;
        // The size test comes before the counts are worked out, so it is also made when
        // codebook_counts cannot make sense of the chunk.
        if (row.stream.codebook_size_exact && !codebook_size_exact(h.argument, chunk.payload_size)) {
            broken(row, CheckRule::kCodebookSizeExact, at,
                   format("codebook chunk of %" PRIu64 " bytes with argument 0x%04x", chunk.payload_size, h.argument));
        }
        uint32_t n2 = 0, n4 = 0;
        // Without counts there is nothing to compare, so an argument and size that do not fit
        // together end the tests here.
        if (!row.stream.codebook_argument_rules || !codebook_counts(h.argument, chunk.payload_size, &n2, &n4)) return;
        if (n4 == 256 && n2 < 256) {
            broken(row, CheckRule::kFull4x4NeedsFull2x2, at,
                   format("256 4x4 entries with %" PRIu32 " 2x2 entries", n2));
        }
        // An argument of 0 is ambiguous: it can stand for 256 4x4 entries or for none. The counts
        // come from the payload size too, and here a result other than 256 is the break.
        if (h.argument == 0 && n4 != 256) {
            broken(row, CheckRule::kZeroArgumentNeeds4x4, at, format("argument 0 with %" PRIu32 " 4x4 entries", n4));
        }
    }

    // The rules a decoded quad-VQ chunk breaks: skip blocks in frame 1.
    void rules_of_frame(const RoqChunk& chunk, const QuadVqStats& stats) {
        // The chunk has been decoded but not yet booked by account, so a size of 1 means that this
        // is the second picture, frame number 1.
        if (in_->frames.size() != 1) return;
        // Skips are added over both block levels, so 3 skipped 8x8 blocks and 5 skipped 4x4 blocks
        // are reported as 8.
        const uint32_t skips = stats.codings[0][kRoqSkip] + stats.codings[1][kRoqSkip];
        if (skips == 0) return;
        for (const TargetRules& row : kTargets) {
            if (row.stream.no_skip_in_frame1) {
                broken(row, CheckRule::kNoSkipInFrame1, chunk.offset, format("%" PRIu32 " skip blocks in frame 1", skips));
            }
        }
    }

    // Books a decoded chunk to the file's totals and to a frame. Chunks gather in current_ until a
    // quad-VQ chunk closes it; what follows the last quad-VQ chunk, other than sound right behind
    // it, enters no frame record.
    void account(const RoqChunk& chunk, const RoqStreamDecoder& decoder, const QuadVqStats& stats) {
        const ChunkHeader& h = chunk.header;
        const uint64_t bytes = kChunkHeaderSize + chunk.payload_size;
        if (is_sound_chunk(h.id)) {
            const auto frames = static_cast<uint64_t>(sound_chunk_frames(h, chunk.payload, chunk.payload_size));
            const uint32_t channels = sound_chunk_channels(h.id);
            // The first sound chunk sets the channel count; a later chunk with a different one
            // marks the file as mixed. The larger count is kept, so mono then stereo and stereo
            // then mono both end at 2.
            if (in_->sound_channels != 0 && channels != in_->sound_channels) in_->mixed_channels = true;
            if (channels > in_->sound_channels) in_->sound_channels = channels;
            (is_adpcm_chunk(h.id) ? in_->adpcm_chunks : in_->dpcm_chunks) += 1;
            in_->sound_frames += frames;
            // Sound counts as lead until the first codebook or quad-VQ chunk. It goes into no
            // frame record, which is why measure_drift can start from zero.
            if (in_->frames.empty() && current_.vq_bytes == 0 && current_.codebook_bytes == 0) {
                in_->lead_frames += frames;
            } else {
                // after_vq_ is set just after a record is pushed, so back() exists whenever it is
                // true. Sound behind a quad-VQ chunk belongs to the frame just closed, other sound
                // to the one being gathered.
                FrameRecord& owner = after_vq_ ? in_->frames.back() : current_;
                owner.sound_bytes += bytes;
                owner.sound_frames += frames;
            }
            return;
        }
        // Any chunk that is not sound ends the stretch behind the quad-VQ chunk, even one that
        // books nothing itself.
        after_vq_ = false;
        if (h.id == kChunkInfo) {
            in_->width = decoder.video.width;
            in_->height = decoder.video.height;
        } else if (h.id == kChunkCodebook) {
            // Bytes add up over several codebook chunks in a frame, while the entry counts are
            // those of the last one.
            current_.codebook_bytes += bytes;
            current_.entries2x2 = decoder.video.count2x2;
            current_.entries4x4 = decoder.video.count4x4;
        } else if (h.id == kChunkQuadVq) {
            current_.vq_bytes += bytes;
            current_.offset = chunk.offset;
            current_.vq = stats;
            // The record is copied into the list and current_ is reset, so a frame without a
            // codebook chunk shows 0 entries and not those of the frame before.
            in_->frames.push_back(current_);
            current_ = FrameRecord{};
            after_vq_ = true;
        }
    }

private:
    // Not owned: the Inspection must outlive the Walk.
    Inspection* in_;
    FrameRecord current_;
    bool after_vq_ = false;
    bool info_seen_ = false;
    bool first_checked_ = false;
};

// Sound and video stay in step when, after the lead block, every frame brings
// 735 sample frames: measured as the distance of the sound delivered so far from
// 735 a frame, which may swing by one sample frame (sources at 11025 Hz give 734
// and 736 in turn). The last sound chunk may be short: the sound ended there.
void measure_drift(Inspection* in) {
    // The size stands for "no frame has sound". Otherwise this becomes the last frame with sound,
    // and the silent frames after it are not held against the file.
    size_t last = in->frames.size();
    for (size_t k = 0; k < in->frames.size(); ++k) {
        if (in->frames[k].sound_frames != 0) last = k;
    }
    if (last == in->frames.size()) return;
    uint64_t delivered = 0;
    for (size_t k = 0; k <= last; ++k) {
        delivered += in->frames[k].sound_frames;
        const uint64_t expected = uint64_t(kSoundFramesPerVideoFrame) * (k + 1);
        // With 734 and 736 sample frames in turn, the sums 734 and 1470 stand against 735 and
        // 1470: the drift is 1, then 0.
        uint64_t drift = delivered > expected ? delivered - expected : expected - delivered;
        // Only a shortfall is forgiven at the last frame; too much sound there still counts.
        if (k == last && delivered < expected) drift = 0;
        // The strict comparison keeps the first frame that reached the largest distance.
        if (drift > in->max_drift) {
            in->max_drift = drift;
            in->drift_frame = static_cast<uint32_t>(k);
        }
    }
}

// A block level that was not used has a total of 0 and prints as 0.0% instead of dividing by zero.
double percent(uint64_t part, uint64_t whole) { return whole == 0 ? 0.0 : 100.0 * double(part) / double(whole); }

}  // namespace

bool rule_is_note(CheckRule rule) { return rule == CheckRule::kNoSoundChunks; }

std::string rule_text(CheckRule rule, const TargetRules& target) {
    switch (rule) {
        case CheckRule::kSides:
            return picture_rule_text(target, PictureRule::kSides);
        case CheckRule::kWidthNotFourHeights:
            return picture_rule_text(target, PictureRule::kWidthNotFourHeights);
        case CheckRule::kBlockPositions:
            return picture_rule_text(target, PictureRule::kBlockPositions);
        case CheckRule::kPayloadLimit:
            return format("no chunk payload is larger than %" PRIu64 " bytes", target.payload_limit);
        case CheckRule::kSignatureRate:
            return format("the signature chunk gives %" PRIu32 " frames a second", uint32_t(target.stream.signature_rate));
        default:
            return fixed_text(rule);
    }
}

Inspection inspect_roq(ChunkReader* reader, RoqStreamDecoder* decoder,
                       const std::function<void(uint32_t, const RoqStreamDecoder&)>& on_frame) {
    Inspection in;
    in.file_size = reader->size();
    Walk walk(&in);
    RoqChunk chunk;
    for (;;) {
        // A status other than kChunk ends the walk. roq_error_of tells a plain end of file (kNone)
        // from damage.
        const ChunkStatus status = reader->next(&chunk);
        if (status != ChunkStatus::kChunk) {
            in.error = roq_error_of(status);
            if (in.error != RoqError::kNone) {
                in.error_offset = chunk.offset;
                // With a truncated payload the header itself was read, so the id can be named. For
                // other read errors print_stop leaves it out.
                in.error_has_header = status == ChunkStatus::kTruncatedPayload;
                in.error_id = chunk.header.id;
            }
            break;
        }
        in.any_chunk = true;
        // Tested before decoding, so a chunk that then fails to decode still has its broken rules
        // on record.
        walk.rules_of(chunk);
        if (chunk.payload_size > in.largest_payload) {
            in.largest_payload = chunk.payload_size;
            in.largest_id = chunk.header.id;
            in.largest_offset = chunk.offset;
        }
        QuadVqStats stats;
        const RoqError error = decode_chunk(decoder, chunk, &stats);
        if (error != RoqError::kNone) {
            in.error = error;
            in.error_offset = chunk.offset;
            in.error_id = chunk.header.id;
            in.error_has_header = true;
            break;
        }
        if (chunk.header.id == kChunkQuadVq) walk.rules_of_frame(chunk, stats);
        walk.account(chunk, *decoder, stats);
        // account has just pushed this frame, so its number is size() - 1. The callback must use
        // the picture now, before the next chunk changes the decoder.
        if (chunk.header.id == kChunkQuadVq && on_frame) on_frame(static_cast<uint32_t>(in.frames.size() - 1), *decoder);
    }
    if (in.error != RoqError::kNone) {
        // Added after the walk, so it comes last in each target's list and the frame number is
        // that of the finished frames.
        walk.broken_everywhere(CheckRule::kReadsToEnd, in.error_offset, roq_error_text(in.error));
    }
    measure_drift(&in);
    return in;
}

void print_summary(FILE* out, const std::string& name, const Inspection& in) {
    const uint64_t n = in.frames.size();
    const double seconds = double(n) / kRoqFramesPerSecond;
    std::fprintf(out, "file             %s, %" PRIu64 " bytes\n", name.c_str(), in.file_size);
    std::fprintf(out, "frames           %" PRIu64 " (%.2f s at 30 frames per second)\n", n, seconds);
    if (in.width != 0) {
        std::fprintf(out, "picture          %" PRIu32 " x %" PRIu32 "\n", in.width, in.height);
    } else {
        std::fprintf(out, "picture          none (no info chunk)\n");
    }
    // Worked out from the whole file, sound and headers included: 1,000,000 bytes over 300 frames
    // (10 s) give 800.0 kbit/s. Without frames the length is 0 and the line is left out.
    if (n != 0) std::fprintf(out, "bit rate         %.1f kbit/s\n", double(in.file_size) * 8.0 / seconds / 1000.0);
    if (in.any_chunk) {
        std::fprintf(out, "largest payload  %" PRIu64 " bytes (%s at offset %" PRIu64 ")\n", in.largest_payload,
                     chunk_label(in.largest_id).c_str(), in.largest_offset);
    }
    uint64_t sum2 = 0, sum4 = 0, codings[2][4] = {}, blocks[2] = {};
    uint32_t max2 = 0, max4 = 0;
    for (const FrameRecord& f : in.frames) {
        sum2 += f.entries2x2;
        sum4 += f.entries4x4;
        if (f.entries2x2 > max2) max2 = f.entries2x2;
        if (f.entries4x4 > max4) max4 = f.entries4x4;
        for (int level = 0; level < 2; ++level) {
            for (int t = 0; t < 4; ++t) {
                codings[level][t] += f.vq.codings[level][t];
                // Each coding also adds to its level's total, so the four percentages of a level
                // share one base and add up to 100 apart from rounding.
                blocks[level] += f.vq.codings[level][t];
            }
        }
    }
    if (n != 0) {
        std::fprintf(out, "codebook entries 2x2 mean %.1f max %" PRIu32 ", 4x4 mean %.1f max %" PRIu32 " a frame\n",
                     double(sum2) / double(n), max2, double(sum4) / double(n), max4);
        const char* level_names[2] = {"8x8 codings     ", "4x4 codings     "};
        for (int level = 0; level < 2; ++level) {
            std::fprintf(out, "%s skip %.1f%%, motion %.1f%%, vector %.1f%%, subdivide %.1f%% of %" PRIu64 "\n",
                         level_names[level], percent(codings[level][0], blocks[level]),
                         percent(codings[level][1], blocks[level]), percent(codings[level][2], blocks[level]),
                         percent(codings[level][3], blocks[level]), blocks[level]);
        }
    }
    if (in.dpcm_chunks + in.adpcm_chunks == 0) {
        std::fprintf(out, "sound            none\n");
    } else {
        const char* kind = in.adpcm_chunks == 0 ? "DPCM" : (in.dpcm_chunks == 0 ? "ADPCM" : "DPCM and ADPCM");
        const char* layout = in.mixed_channels ? "mono and stereo" : (in.sound_channels == 2 ? "stereo" : "mono");
        std::fprintf(out, "sound            %s %s, %" PRIu64 " sample frames (%.2f s at %" PRIu32 " Hz), lead block %" PRIu64 "\n",
                     kind, layout, in.sound_frames, double(in.sound_frames) / kSoundRate, kSoundRate, in.lead_frames);
        // One sample frame of swing is still in step, the tolerance that measure_drift is built
        // around.
        if (in.max_drift <= 1) {
            std::fprintf(out, "sync             in step: %" PRIu32 " sample frames a frame after the lead block\n",
                         kSoundFramesPerVideoFrame);
        } else {
            std::fprintf(out, "sync             out of step: %" PRIu64 " sample frames away from %" PRIu32 " a frame at frame %" PRIu32 "\n",
                         in.max_drift, kSoundFramesPerVideoFrame, in.drift_frame);
        }
    }
}

void print_frames(FILE* out, const Inspection& in) {
    std::fprintf(out, "frame   offset  codebook  quad-VQ  sound   2x2  4x4  8x8 S/M/V/D        4x4 S/M/V/D          mean motion\n");
    for (size_t k = 0; k < in.frames.size(); ++k) {
        const FrameRecord& f = in.frames[k];
        const uint32_t(&c)[2][4] = f.vq.codings;
        // Four 32-bit numbers of up to 10 digits, three slashes and the closing zero need 44
        // bytes.
        char big[48], small[48];
        std::snprintf(big, sizeof big, "%" PRIu32 "/%" PRIu32 "/%" PRIu32 "/%" PRIu32, c[0][0], c[0][1], c[0][2], c[0][3]);
        std::snprintf(small, sizeof small, "%" PRIu32 "/%" PRIu32 "/%" PRIu32 "/%" PRIu32, c[1][0], c[1][1], c[1][2], c[1][3]);
        std::fprintf(out, "%5zu %8" PRIu64 " %9" PRIu64 " %8" PRIu64 " %6" PRIu64 " %5" PRIu32 " %4" PRIu32 "  %-18s %-20s (%d, %d)\n",
                     k, f.offset, f.codebook_bytes, f.vq_bytes, f.sound_bytes, f.entries2x2, f.entries4x4, big, small,
                     f.vq.mean_x, f.vq.mean_y);
    }
}

namespace {

void print_problem(FILE* out, const CheckProblem& p, const TargetRules& target) {
    std::fprintf(out, "offset %" PRIu64 " (frame %" PRIu32 "): %s", p.offset, p.frame, p.detail.c_str());
    // The first place is already printed, so a count of 3 reads "(and 2 more)".
    if (p.count > 1) std::fprintf(out, " (and %" PRIu64 " more)", p.count - 1);
    std::fprintf(out, "; %s: %s\n", rule_is_note(p.rule) ? "note" : "required", rule_text(p.rule, target).c_str());
}

}  // namespace

size_t print_check(FILE* out, const Inspection& in, const TargetRules& target) {
    size_t broken = 0;
    for (const CheckProblem& p : in.problems[static_cast<size_t>(target.target)]) {
        // Notes are printed too but stay out of the returned number, which decides the exit status
        // of -check.
        if (!rule_is_note(p.rule)) ++broken;
        print_problem(out, p, target);
    }
    return broken;
}

size_t print_check_all(FILE* out, const Inspection& in) {
    size_t refused = 0;
    for (const TargetRules& target : kTargets) {
        const std::vector<CheckProblem>& problems = in.problems[static_cast<size_t>(target.target)];
        // The list is in file order, so this finds the earliest break that is not a note.
        const CheckProblem* first = nullptr;
        for (const CheckProblem& p : problems) {
            if (!rule_is_note(p.rule)) {
                first = &p;
                break;
            }
        }
        std::fprintf(out, "%-9s ", target.name);
        if (first == nullptr) {
            std::fprintf(out, "%s", "plays");
            // No real break was found, so whatever is in the list is a note and front() can be
            // shown as one.
            if (!problems.empty()) std::fprintf(out, " (%s)", rule_text(problems.front().rule, target).c_str());
            std::fprintf(out, "\n");
            continue;
        }
        ++refused;
        std::fprintf(out, "does not play: ");
        print_problem(out, *first, target);
    }
    return refused;
}

void print_stop(FILE* out, const Inspection& in) {
    if (in.error == RoqError::kNone) return;
    std::fprintf(out, "reading stopped at offset %" PRIu64 " (after %zu frames", in.error_offset, in.frames.size());
    if (in.error_has_header) std::fprintf(out, ", %s", chunk_label(in.error_id).c_str());
    std::fprintf(out, "): %s\n", roq_error_text(in.error));
}
