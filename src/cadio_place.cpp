// Text handlers of the walk: single-line text and attributes, multi-line text, tolerance
// frames. They raise not-implemented until text placement is built; the walk counts each
// such entity in `failed`.
#include "cadio_internal.hpp"
#include "util/errors.hpp"

namespace kv::cadio::detail {

void Collector::text(const Item&) { throw kv::NotImplementedError("单行文字还不能转换"); }
void Collector::mtext(const Item&) { throw kv::NotImplementedError("多行文字还不能转换"); }
void Collector::gdt_(const Item&) { throw kv::NotImplementedError("形位公差框还不能转换"); }

}  // namespace kv::cadio::detail
