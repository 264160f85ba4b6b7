// TrueType fonts for the PDF canvas: measured through FreeType, embedded as hb-subset subsets.
// Built into the font module libkv_fonts.so, which exports only its function table.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_ADVANCES_H
#include <hb-subset.h>
#include <hb.h>

#include <map>
#include <vector>

#include "platform/pdf/fonts_internal.hpp"
#include "util/errors.hpp"

namespace kv::pdfcanvas {

namespace {

using detail::cid_char;
using detail::TrueTypeFace;

// `load` has to run before anything else, as it fills the tables that the const methods read.
// FreeType is needed only during `load`; `subset` opens the same bytes again with HarfBuzz.
class FreeTypeFace : public TrueTypeFace {
public:
    FreeTypeFace(std::string bytes, int index) : bytes_(std::move(bytes)), index_(index) {}

    void load(const std::string& what) {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib)) throw kv::ValueError("字体库无法初始化");
        FT_Face face = nullptr;
        // FreeType reads the buffer in place without copying it, so `bytes_` must stay unchanged
        // while the face is open.
        const FT_Error err = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes_.data()),
                                                static_cast<FT_Long>(bytes_.size()), index_, &face);
        // Frees the face and then the library on every way out, including the throws below. It is
        // built after the open call so that it holds the final face pointer, which is null when
        // opening failed.
        struct Guard {
            FT_Library l;
            FT_Face f;
            ~Guard() {
                if (f) FT_Done_Face(f);
                FT_Done_FreeType(l);
            }
        } guard{lib, face};
        if (err || !face) throw kv::ValueError("不是可用的 TrueType 字体：" + what);
        FT_ULong glyf_len = 0;
        // With a null buffer and length 0 the call only reports the table's size. Fonts with CFF
        // outlines have no glyf table and are refused here.
        if (!FT_IS_SFNT(face) || FT_Load_Sfnt_Table(face, TTAG_glyf, 0, nullptr, &glyf_len) || glyf_len == 0)
            throw kv::ValueError("字体没有 TrueType 字形：" + what);
        // All measures are scaled to 1/1000 em: in a font of 2048 units per em, 1024 units become
        // 500.
        const double upem = face->units_per_EM > 0 ? face->units_per_EM : 1000;
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        if (os2) {
            const unsigned fs = os2->fsType;
            // An fsType of 0x0002 alone is refused, but 0x0006 passes the first test because a
            // more permissive bit is set too. The bits 0x0100 and 0x0200 refuse the font whatever
            // else is set.
            if (((fs & 0x0002) && !(fs & 0x000C)) || (fs & 0x0100) || (fs & 0x0200))
                throw kv::ValueError("字体不允许嵌入：" + what);
            // sCapHeight exists only from OS/2 version 2 on, and FreeType marks an absent table
            // with version 0xFFFF. Otherwise `cap_` stays 0, meaning not given.
            if (os2->version >= 2 && os2->version != 0xFFFF) cap_ = os2->sCapHeight * 1000.0 / upem;
        }
        if (const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA)))
            descent_ = hhea->Descender * 1000.0 / upem;
        bbox_ = {face->bbox.xMin * 1000.0 / upem, face->bbox.yMin * 1000.0 / upem, face->bbox.xMax * 1000.0 / upem,
                 face->bbox.yMax * 1000.0 / upem};
        ascent_ = face->ascender * 1000.0 / upem;
        name_ = face->family_name ? face->family_name : "Font";
        std::string clean;
        // The name becomes part of a PDF name, so only ASCII letters and digits are kept. A family
        // name written wholly in Chinese falls back to "Font".
        for (char c : name_)
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) clean += c;
        name_ = clean.empty() ? "Font" : clean;
        // character map and advances
        FT_ULong cp;
        FT_UInt gid;
        cp = FT_Get_First_Char(face, &gid);
        // FreeType signals the end of the character map with glyph 0. Characters not stored here
        // are resolved to glyph 0 by `glyph()`.
        while (gid != 0) {
            if (cp < 0x110000) gid_[static_cast<char32_t>(cp)] = gid;
            cp = FT_Get_Next_Char(face, cp, &gid);
        }
        const FT_Long n = face->num_glyphs;
        // At least one entry is kept, so the lookup for glyph 0 stays in range. A glyph whose
        // advance cannot be read keeps width 0.
        adv_.resize(static_cast<std::size_t>(n > 0 ? n : 1), 0);
        for (FT_Long g = 0; g < n; ++g) {
            FT_Fixed a = 0;
            if (!FT_Get_Advance(face, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE, &a)) adv_[g] = a * 1000.0 / upem;
        }
    }

    FontMetrics metrics() const override { return {cap_, descent_}; }
    // Uses the same substitution as `cid_hex`, so a character outside the basic plane is measured
    // as the '?' that is drawn.
    double advance(char32_t cp) const override { return adv_[glyph(cid_char(cp))]; }

    Subset subset(const std::set<char32_t>& used) const override {
        // subset holding the glyphs of the characters used
        hb_blob_t* blob = hb_blob_create(bytes_.data(), static_cast<unsigned>(bytes_.size()), HB_MEMORY_MODE_READONLY,
                                         nullptr, nullptr);
        hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(index_));
        hb_subset_input_t* in = hb_subset_input_create_or_fail();
        if (!in) throw kv::ValueError("字体子集无法生成");
        hb_set_t* gset = hb_subset_input_glyph_set(in);
        // Glyph 0 is what characters without a glyph, and unused CIDs in the map, point to.
        hb_set_add(gset, 0);
        for (char32_t c : used) hb_set_add(gset, glyph(c));
        hb_subset_input_set_flags(in, HB_SUBSET_FLAGS_NO_HINTING);
        hb_subset_plan_t* plan = hb_subset_plan_create_or_fail(face, in);
        hb_face_t* sub = plan ? hb_subset_plan_execute_or_fail(plan) : nullptr;
        std::string font_bytes;
        std::map<unsigned, unsigned> new_gid;
        if (sub) {
            hb_blob_t* out = hb_face_reference_blob(sub);
            unsigned len = 0;
            const char* data = hb_blob_get_data(out, &len);
            font_bytes.assign(data, len);
            hb_blob_destroy(out);
            // The mapping belongs to the plan, so it must be read before the plan is destroyed. It
            // gives the new number of each old glyph.
            const hb_map_t* m = hb_subset_plan_old_to_new_glyph_mapping(plan);
            for (char32_t c : used) {
                const unsigned g = glyph(c);
                const hb_codepoint_t v = hb_map_get(m, g);
                new_gid[g] = v == HB_MAP_VALUE_INVALID ? 0 : v;
            }
            hb_face_destroy(sub);
        }
        if (plan) hb_subset_plan_destroy(plan);
        hb_subset_input_destroy(in);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
        // Checked only after the HarfBuzz objects are released, so a failed plan or subset frees
        // them before throwing.
        if (font_bytes.empty()) throw kv::ValueError("字体子集无法生成：" + name_);

        // a tag from the characters used, so that equal input gives equal output
        unsigned long long h = 1469598103934665603ULL;
        // The set is iterated in ascending order, so the order of characters in the text does not
        // affect the tag. The multiplication wraps at 64 bits, which is well defined for unsigned
        // values.
        for (char32_t c : used) h = (h ^ c) * 1099511628211ULL;
        std::string tag;
        // Takes six base-26 digits, lowest first: a value of 27 would give "BBAAAA".
        for (int i = 0; i < 6; ++i) {
            tag += static_cast<char>('A' + h % 26);
            h /= 26;
        }
        const std::string base = tag + "+" + name_;

        unsigned max_cid = 0;
        for (char32_t c : used) max_cid = std::max(max_cid, static_cast<unsigned>(c));
        // Two zero bytes per CID, so gaps point to glyph 0. With 'A' and 'B' used the largest CID
        // is 66, the map has 134 bytes, and the entry for 'A' sits at bytes 130 and 131, high byte
        // first.
        std::string map(2 * (max_cid + 1), '\0');
        for (char32_t c : used) {
            const unsigned g = new_gid[glyph(c)];
            map[2 * c] = static_cast<char>(g >> 8);
            map[2 * c + 1] = static_cast<char>(g & 0xFF);
        }
        Subset out;
        out.font_bytes = std::move(font_bytes);
        out.base = base;
        out.cid_to_gid = std::move(map);
        out.bbox = bbox_;
        out.ascent = ascent_;
        out.descent = descent_;
        out.cap = cap_;
        return out;
    }

private:
    std::string bytes_;
    int index_;
    double cap_ = 0, descent_ = 0, ascent_ = 0;
    std::array<double, 4> bbox_{0, 0, 1000, 1000};
    std::string name_;
    std::map<char32_t, unsigned> gid_;
    std::vector<double> adv_;
    unsigned glyph(char32_t c) const {
        auto it = gid_.find(c);
        return it == gid_.end() ? 0 : it->second;
    }
};

std::shared_ptr<const TrueTypeFace> load_truetype(std::string bytes, int index, const std::string& what) {
    auto f = std::make_shared<FreeTypeFace>(std::move(bytes), index);
    f->load(what);
    return f;
}

}  // namespace

}  // namespace kv::pdfcanvas

// C linkage keeps the symbol name unmangled, so it matches `FONTS_TABLE_SYMBOL`.
extern "C" __attribute__((visibility("default"))) const kv::pdfcanvas::detail::FontsTable* kv_fonts_table() {
    static const kv::pdfcanvas::detail::FontsTable table{kv::pdfcanvas::detail::FONTS_TABLE_VERSION,
                                                         &kv::pdfcanvas::load_truetype};
    return &table;
}
