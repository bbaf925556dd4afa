// Scaling of RGBA pictures with libswscale (builds with lavf only). The filter is
// bicubic with accurate rounding and bit-exact arithmetic, so that the same picture
// gives the same pixels on every machine; libswscale widens the filter by the
// scaling factor when it shrinks, so downscales are filtered over the whole area
// they cover.
#include <new>

#include "input/input_internal.h"

#ifdef CQ_HAVE_LAVF
extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#endif

namespace cqinput {

#ifdef CQ_HAVE_LAVF

int sws_flags() { return SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP; }

void silence_libav() { av_log_set_level(AV_LOG_QUIET); }

class RgbaScaler {
public:
    SwsContext* context = nullptr;
    int src_width = 0, src_height = 0, dst_width = 0;
    ~RgbaScaler() { sws_freeContext(context); }
};

RgbaScalerPtr make_rgba_scaler(uint32_t src_width, uint32_t src_height, uint32_t dst_width, uint32_t dst_height) {
    silence_libav();
    RgbaScalerPtr scaler(new (std::nothrow) RgbaScaler);
    if (!scaler) return nullptr;
    scaler->context = sws_getContext(int(src_width), int(src_height), AV_PIX_FMT_RGB0, int(dst_width),
                                     int(dst_height), AV_PIX_FMT_RGB0, sws_flags(), nullptr, nullptr, nullptr);
    if (scaler->context == nullptr) return nullptr;
    scaler->src_width = int(src_width);
    scaler->src_height = int(src_height);
    scaler->dst_width = int(dst_width);
    return scaler;
}

void scale_rgba(RgbaScaler& scaler, const uint8_t* src, uint8_t* dst) {
    const uint8_t* src_planes[4] = {src, nullptr, nullptr, nullptr};
    const int src_strides[4] = {scaler.src_width * 4, 0, 0, 0};
    uint8_t* dst_planes[4] = {dst, nullptr, nullptr, nullptr};
    const int dst_strides[4] = {scaler.dst_width * 4, 0, 0, 0};
    sws_scale(scaler.context, src_planes, src_strides, 0, scaler.src_height, dst_planes, dst_strides);
}

void RgbaScalerDeleter::operator()(RgbaScaler* scaler) const { delete scaler; }

#else

class RgbaScaler {};

RgbaScalerPtr make_rgba_scaler(uint32_t, uint32_t, uint32_t, uint32_t) { return nullptr; }
void scale_rgba(RgbaScaler&, const uint8_t*, uint8_t*) {}
void RgbaScalerDeleter::operator()(RgbaScaler* scaler) const { delete scaler; }

#endif

}  // namespace cqinput
