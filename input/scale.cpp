// Scaling of RGBA pictures with libswscale (builds with lavf only). The filter is
// bicubic with accurate rounding and bit-exact arithmetic, so that the same picture
// gives the same pixels on every machine; libswscale widens the filter by the
// scaling factor when it shrinks, so downscales are filtered over the whole area
// they cover.
#include <cstring>
#include <new>

#include "input/fit.h"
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
    FitGeometry geometry;
    ~RgbaScaler() { sws_freeContext(context); }
};

RgbaScalerPtr make_fitted_scaler(const FitGeometry& geometry) {
    silence_libav();
    RgbaScalerPtr scaler(new (std::nothrow) RgbaScaler);
    if (!scaler) return nullptr;
    scaler->context = sws_getContext(int(geometry.source.width), int(geometry.source.height), AV_PIX_FMT_RGB0,
                                     int(geometry.picture.width), int(geometry.picture.height), AV_PIX_FMT_RGB0,
                                     sws_flags(), nullptr, nullptr, nullptr);
    if (scaler->context == nullptr) return nullptr;
    scaler->geometry = geometry;
    return scaler;
}

RgbaScalerPtr make_rgba_scaler(uint32_t src_width, uint32_t src_height, uint32_t dst_width, uint32_t dst_height) {
    FitGeometry whole;
    whole.source_width = src_width;
    whole.source_height = src_height;
    whole.source = {0, 0, src_width, src_height};
    whole.frame_width = dst_width;
    whole.frame_height = dst_height;
    whole.picture = {0, 0, dst_width, dst_height};
    return make_fitted_scaler(whole);
}

void scale_rgba(RgbaScaler& scaler, const uint8_t* src, uint8_t* dst) {
    const FitGeometry& g = scaler.geometry;
    const size_t src_stride = size_t(g.source_width) * 4;
    const size_t dst_stride = size_t(g.frame_width) * 4;
    // The bars: black rows above and below the picture, black columns beside it.
    const FitRect& p = g.picture;
    for (uint32_t y = 0; y < g.frame_height; ++y) {
        uint8_t* row = dst + y * dst_stride;
        if (y < p.y || y >= p.y + p.height) {
            std::memset(row, 0, dst_stride);
            continue;
        }
        std::memset(row, 0, size_t(p.x) * 4);
        std::memset(row + size_t(p.x + p.width) * 4, 0, size_t(g.frame_width - p.x - p.width) * 4);
    }
    const uint8_t* src_planes[4] = {src + g.source.y * src_stride + size_t(g.source.x) * 4, nullptr, nullptr, nullptr};
    const int src_strides[4] = {int(src_stride), 0, 0, 0};
    uint8_t* dst_planes[4] = {dst + p.y * dst_stride + size_t(p.x) * 4, nullptr, nullptr, nullptr};
    const int dst_strides[4] = {int(dst_stride), 0, 0, 0};
    sws_scale(scaler.context, src_planes, src_strides, 0, int(g.source.height), dst_planes, dst_strides);
}

void RgbaScalerDeleter::operator()(RgbaScaler* scaler) const { delete scaler; }

#else

class RgbaScaler {};

RgbaScalerPtr make_fitted_scaler(const FitGeometry&) { return nullptr; }
RgbaScalerPtr make_rgba_scaler(uint32_t, uint32_t, uint32_t, uint32_t) { return nullptr; }
void scale_rgba(RgbaScaler&, const uint8_t*, uint8_t*) {}
void RgbaScalerDeleter::operator()(RgbaScaler* scaler) const { delete scaler; }

#endif

}  // namespace cqinput
