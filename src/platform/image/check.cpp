// The shape check of a page picture, used by the picture module and by its callers alike.
#include "platform/image/vips.hpp"
#include "util/errors.hpp"

namespace kv::imageio {

void check_image(const kv::pdfio::Image& img) {
    if (img.width <= 0 || img.height <= 0) throw kv::ValueError("图片尺寸为零");
    if (img.channels != 1 && img.channels != 3) throw kv::ValueError("图片须为 8 位灰度或 RGB");
    if (img.pixels.size() != static_cast<std::size_t>(img.width) * img.height * img.channels)
        throw kv::ValueError("图片的像素数据与尺寸不符");
}

}  // namespace kv::imageio
