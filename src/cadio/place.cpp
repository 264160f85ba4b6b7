// Text placement: single-line text and attributes with every justification, multi-line text
// (atoms, wrapping, lines, attachment, stacked tolerances), and tolerance frames. Every text
// enters the drawing through `emit`.
#include <cmath>
#include <map>

#include "cadio/cadio_internal.hpp"
#include "platform/dxf/text.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

namespace kv::cadio::detail {

namespace {

constexpr double PI = 3.14159265358979323846;

double deg(double rad) { return rad * 180 / PI; }
double rad(double d) { return d * PI / 180; }
// The length in the drawing plane; z is ignored.
double len2(const kv::dxf::Vec3& v) { return std::hypot(v.x, v.y); }

bool blank(const std::string& s) { return !kv::text::has_non_space(s); }

// "+0.1", "- 0,1", "±0.05" or "0", white space at either end allowed.
bool tol_part(const std::string& s) {
    std::u32string t = kv::text::to_u32(kv::text::strip(s));
    if (t == U"0") return true;
    std::size_t i = 0;
    // Apart from a lone "0" the sign is required. "0.1" is therefore refused, which keeps plain
    // numbers and fractions from passing as tolerances.
    if (t.empty() || !(t[0] == U'+' || t[0] == U'-' || t[0] == U'±')) return false;
    ++i;
    while (i < t.size() && kv::text::py_isspace(t[i])) ++i;
    std::size_t d = i;
    while (i < t.size() && kv::text::py_isdecimal(t[i])) ++i;
    if (i == d) return false;
    if (i < t.size() && (t[i] == U'.' || t[i] == U',')) {
        ++i;
        const std::size_t f = i;
        while (i < t.size() && kv::text::py_isdecimal(t[i])) ++i;
        // A decimal mark needs digits on both sides: "+0." and "+.1" are refused.
        if (i == f) return false;
    }
    return i == t.size();
}

bool cjk_or_wide(char32_t c) { return (c >= 0x2E80 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF); }

// Symbols of the CAD font "gdt", by letter.
const std::map<char32_t, std::string>& gdt_symbols() {
    // Keys are lower case, so a letter has to be lowered before the lookup.
    static const std::map<char32_t, std::string> m{
        {U'a', "∠"}, {U'b', "⊥"}, {U'c', "⏥"}, {U'd', "⌓"}, {U'e', "○"}, {U'f', "∥"}, {U'g', "⌭"},
        {U'h', "↗"}, {U'i', "⌯"}, {U'j', "⌖"}, {U'k', "⌒"}, {U'l', "Ⓛ"}, {U'm', "Ⓜ"}, {U'n', "Ø"},
        {U'p', "Ⓟ"}, {U'r', "◎"}, {U's', "Ⓢ"}, {U't', "⌰"}, {U'u', "⏤"}};
    return m;
}

bool frame_symbol(const std::string& text) {
    // The diameter sign is passed over because the Latin font can draw it; by itself it does not
    // call for the symbol font.
    for (const auto& [k, v] : gdt_symbols())
        if (v != "Ø" && text.find(v) != std::string::npos) return true;
    return false;
}

void check(double v) {
    if (!std::isfinite(v)) throw kv::ValueError("文字位置或大小无效（非有限数）");
}

}  // namespace

// Adds one text with its baseline start at (x, y). Blank text and a height that is not positive,
// NaN included, are dropped silently; other non-finite values throw. The source and the lean come
// from the collector's current state, so both must be set before the call.
void Collector::emit(const std::string& text, double x, double y, double angle, double h, double wf,
                     const std::string& font) {
    if (blank(text) || !(h > 0)) return;
    for (double v : {x, y, angle, h, wf}) check(v);
    texts.push_back(Text{text, x, y, angle, h, wf, font, source_, oblique_});
}

// The entity's own angle outranks that of its text style; with neither, the text stands upright.
double oblique_of(const kv::dxf::Entity& e, const kv::dxf::Document& doc) {
    double a = 0;
    if (e.has(51)) a = e.real(51, 0);
    else if (const kv::dxf::TableEntry* st = doc.styles.get(e.str(7, "Standard"))) a = st->real(50, 0);
    if (!std::isfinite(a)) return 0;
    a = std::remainder(a, 360.0);  // 345° leans as -15° does
    // Near 90° the tangent used in drawing grows without bound, so steeper angles are ignored.
    return std::abs(a) <= 85 ? a : 0;
}

namespace {

// The oblique angle `emit` gives the texts placed while it lives.
class Leaning {
public:
    Leaning(double& slot, double angle) : slot_(slot) { slot_ = angle; }
    // Runs on early returns and exceptions too, so one text's lean cannot reach the next. It
    // resets to 0 and not to the former value, so these objects must not be nested.
    ~Leaning() { slot_ = 0; }
    Leaning(const Leaning&) = delete;
    Leaning& operator=(const Leaning&) = delete;

private:
    double& slot_;
};

}  // namespace

// ---- single-line text ----

void Collector::text(const Item& it) {
    const kv::dxf::Entity& e = *it.e;
    const std::string text = clean_text(e.str(1, ""));
    if (blank(text)) return;
    const Leaning lean(oblique_, oblique_of(e, *doc));
    double h = e.real(40, 2.5);
    // A height or width factor stored as 0 is replaced by the same default as a missing one.
    if (h == 0) h = 2.5;
    double wf = e.real(41, 1.0);
    if (wf == 0) wf = 1.0;
    kv::dxf::Xform m = kv::dxf::Xform::ocs(e.point(210, kv::dxf::Vec3{0, 0, 1}));
    // The entity's own plane is applied first and the block's placement after it; the other order
    // would misplace texts with a turned extrusion.
    if (it.has_x) m = it.x * m;
    const kv::dxf::Vec3 ins = m.apply(e.point(10));
    std::optional<kv::dxf::Vec3> align;
    if (e.has(11)) align = m.apply(e.point(11));
    const double r = rad(e.real(50, 0));
    const kv::dxf::Vec3 dir = m.apply_dir({std::cos(r), std::sin(r), 0});
    const kv::dxf::Vec3 up = m.apply_dir({-std::sin(r), std::cos(r), 0});
    double angle = deg(std::atan2(dir.y, dir.x));
    if (it.has_x) {
        // a scaled block scales the text with it
        const double hs = len2(up), ws = len2(dir);
        // Height follows the stretch across the baseline, and the width factor makes up the
        // difference along it. A block scaled 2 by 3 gives h * 3 and wf * 2/3, so the width grows
        // by 2 in all.
        if (hs > 0) {
            h *= hs;
            wf *= ws / hs;
        }
    }
    const kv::dxf::Vec3 ex = m.apply_dir({1, 0, 0}), ey = m.apply_dir({0, 1, 0});
    // A negative determinant means the axes have changed handedness, as in a mirrored block. The
    // text is still drawn readable; only the count is kept for the notes.
    const bool flipped = ex.x * ey.y - ex.y * ey.x < 0;
    if ((e.integer(71, 0) & 6) != 0 || flipped) ++mirrored_texts;
    const long long halign = e.integer(72, 0);
    // Attributes store vertical justification under code 74, plain text under 73.
    const long long valign = e.integer(e.type == "ATTRIB" ? 74 : 73, 0);
    const std::string font = font_for(text);
    // Both kinds span the two given points, but 3 scales the height, with the width following, and
    // 5 keeps the height and stretches the width. For a text 40 wide over a span of 60 the ratio
    // is 1.5: height 2 becomes 3, or width factor 1 becomes 1.5.
    if ((halign == 3 || halign == 5) && align) {
        const double sx = align->x - ins.x, sy = align->y - ins.y;
        const double span = std::hypot(sx, sy);
        // Points that coincide give no direction or length, so such a text is placed as an
        // ordinary one below.
        if (span > 1e-09) {
            angle = deg(std::atan2(sy, sx));
            if (!axis_aligned(angle)) wf = 1.0;
            const double w = text_width(text, font, h, wf);
            if (!(w > 0)) throw kv::ValueError("文字宽度为 0，无法对齐");
            const double ratio = span / w;
            if (halign == 3) h *= ratio;
            else if (axis_aligned(angle)) wf *= ratio;
            emit(text, ins.x, ins.y, angle, h, wf, font);
            return;
        }
    }
    if (!axis_aligned(angle)) wf = 1.0;
    // The second point counts only when some justification is set; without one, or when it is
    // missing, the insertion point is the anchor.
    const kv::dxf::Vec3 anchor = (halign == 0 && valign == 0) ? ins : (align ? *align : ins);
    const double w = text_width(text, font, h, wf);
    const auto [cap, desc] = face_ratios(font);
    // du runs along the baseline and dv across it, both from the anchor to the start of the
    // baseline. They are turned by the angle before use: at 90°, du = -5 moves the start 5 down.
    double du = 0;
    if (halign == 1 || halign == 4) du = -w / 2;
    else if (halign == 2) du = -w;
    double dv = 0;
    if (halign == 4) dv = -h / 2;
    else if (valign == 1) dv = desc / cap * h;
    else if (valign == 2) dv = -h / 2;
    else if (valign == 3) dv = -h;
    const double a = rad(angle);
    emit(text, anchor.x + du * std::cos(a) - dv * std::sin(a), anchor.y + du * std::sin(a) + dv * std::cos(a), angle,
         h, wf, font);
}

// ---- multi-line text: atoms, lines, wrapping ----

double Atom::width(bool use_wf) const {
    const double f = use_wf ? wf : 1.0;
    if (!stack) return text_width(text, font, height, f);
    const double a = text_width(stack->first, font, height, f);
    const double b = text_width(stack->second, font, height, f);
    // A stack's height is that of its small parts. Dividing by STACK_SCALE returns to the size of
    // the text beside it, for which the gap is meant.
    return std::max(a, b) + (STACK_GAP * height) / STACK_SCALE;
}

// Ordinary text decides the height, and stacks only when there is none, scaled back to full size.
// A line of spaces or without atoms gives 0, which layout_lines replaces by the default height.
double Line::height() const {
    double plain = -1, stacked = -1;
    for (const Atom& a : atoms) {
        if (a.stack) stacked = std::max(stacked, a.height / STACK_SCALE);
        else if (!a.space) plain = std::max(plain, a.height);
    }
    if (plain >= 0) return plain;
    if (stacked >= 0) return stacked;
    return 0.0;
}

double Line::width(bool use_wf) const {
    double w = 0;
    for (const Atom& a : atoms) w += a.width(use_wf);
    return w;
}

// Breaks one paragraph greedily; a width of 0 or less means no wrapping.
std::vector<Line> wrap(const std::vector<Atom>& atoms, double box_width) {
    if (box_width <= 0) return {Line{atoms}};
    const double limit = box_width * WRAP_SLACK;
    std::vector<Line> out;
    Line cur;
    double run = 0.0;
    for (const Atom& a : atoms) {
        const double w = a.width(true);
        // Only a word starts a new line: spaces and stacks stay behind, so a tolerance is not torn
        // from its number. A word wider than the box still gets a line, as an empty line is never
        // broken. With limit 10, words of 4 and spaces of 1, the third word would reach 14 and
        // moves down.
        if (!cur.atoms.empty() && !a.space && !a.stack && run + w > limit) {
            while (!cur.atoms.empty() && cur.atoms.back().space) cur.atoms.pop_back();
            out.push_back(std::move(cur));
            cur = Line{};
            run = 0.0;
        }
        if (a.space && cur.atoms.empty()) continue;
        cur.atoms.push_back(a);
        run += w;
    }
    // Also added when empty, so a blank paragraph keeps its line.
    out.push_back(std::move(cur));
    return out;
}

std::vector<Line> mtext_lines(std::string_view content, double h0, double wf0, const std::string& font,
                              double box_width) {
    using K = kv::dxf::MTextToken::Kind;
    const std::string prepared = prepare_mtext(content);
    std::vector<std::vector<Atom>> paras(1);
    for (const auto& t : kv::dxf::mtext_tokens(prepared, h0, wf0)) {
        const double h = t.height, wf = t.wf;
        auto& p = paras.back();
        switch (t.kind) {
            case K::Word: {
                const std::string word = clean_text(t.text);
                const std::u32string cps = kv::text::to_u32(word);
                bool wide = false;
                for (char32_t c : cps) wide = wide || cjk_or_wide(c);
                if (wide) {
                    // Text with CJK or full-width characters may break between any two of them, so
                    // each becomes an atom of its own; layout_lines joins them again.
                    for (char32_t c : cps) p.push_back(Atom{kv::text::encode(c), h, wf, font, std::nullopt, false});
                } else {
                    p.push_back(Atom{word, h, wf, font, std::nullopt, false});
                }
                break;
            }
            case K::Space: p.push_back(Atom{" ", h, wf, font, std::nullopt, true}); break;
            // Not marked as a space, so wrap neither drops it at the start of a line nor trims it
            // at the end.
            case K::NbSpace: p.push_back(Atom{" ", h, wf, font, std::nullopt, false}); break;
            case K::Tab: p.push_back(Atom{"  ", h, wf, font, std::nullopt, true}); break;
            case K::Stack: {
                const std::string up = kv::text::strip(clean_text(t.upper));
                const std::string lo = kv::text::strip(clean_text(t.lower));
                // A "^" divider always stacks. With other dividers both parts must look like
                // tolerances: "+0.1" over "-0.2" is stacked, while 1 over 2 is written in line as
                // "1/2".
                const bool tol = t.divider == "^" || (tol_part(up) && tol_part(lo));
                if (tol) {
                    // Text at about the base height is reduced for stacking; text the drawing
                    // already made smaller is kept. With h0 = 2.5 the limit is 2.375, so 2.4 is
                    // reduced and 1.75 is not.
                    const double sh = h >= 0.95 * h0 ? h * STACK_SCALE : h;
                    p.push_back(Atom{"", sh, wf, font, std::make_pair(up, lo), false});
                } else {
                    p.push_back(Atom{up + "/" + lo, h, wf, font, std::nullopt, false});
                }
                break;
            }
            case K::Paragraph:
            case K::Column:
            case K::WrapDim: paras.emplace_back(); break;
        }
    }
    std::vector<Line> out;
    // Empty lines between paragraphs stay as spacing. Those at the end are removed, as they would
    // shift middle and bottom attachment, so the result can be empty.
    for (const auto& p : paras)
        for (auto& l : wrap(p, box_width)) out.push_back(std::move(l));
    while (!out.empty() && out.back().atoms.empty()) out.pop_back();
    return out;
}

// Places lines around the attachment point, with u along the baseline and v across it. There must
// be at least one line, since the last baseline gives the total height.
void Collector::layout_lines(const std::vector<Line>& lines, double ix, double iy, double angle, long long attach,
                             double spacing, double h0, const std::string& font) {
    std::vector<double> heights, base;
    for (const Line& l : lines) heights.push_back(l.height() == 0 ? h0 : l.height());
    // Each baseline lies below the one before by the spacing times the taller of the two lines.
    // Two lines of height 2 with spacing 1.6 give -2 and -5.2, a total of 5.2.
    for (std::size_t i = 0; i < lines.size(); ++i)
        base.push_back(i == 0 ? -heights[0] : base[i - 1] - spacing * std::max(heights[i - 1], heights[i]));
    const double total = -base.back();
    const long long a1 = attach - 1;
    // Attachments 1 to 9 run row by row from the top left: 5 gives a1 = 4, row 1, column 1, the
    // centre. Rounding is downwards for values below 1, and any row outside 0 to 2 is placed as
    // the top row.
    long long row = a1 >= 0 ? a1 / 3 : -((-a1 + 2) / 3);
    long long col = ((a1 % 3) + 3) % 3;
    const double dv = row == 0 ? 0.0 : row == 1 ? total / 2 : row == 2 ? total : 0.0;
    const double a = rad(angle);
    const double ux = std::cos(a), uy = std::sin(a), nx = -std::sin(a), ny = std::cos(a);
    const bool wf_ok = axis_aligned(angle);
    auto put = [&](const std::string& text, double u, double h, double wf, double v) {
        emit(text, ix + u * ux + v * nx, iy + u * uy + v * ny, angle, h, wf_ok ? wf : 1.0, font);
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        // Measured with the same width rule that put draws with; otherwise centred and
        // right-aligned lines would be off.
        const double lw = l.width(wf_ok);
        double u = col == 0 ? 0.0 : col == 1 ? -(lw / 2) : -lw;
        const double v = base[i] + dv;
        const double ref = l.height() == 0 ? h0 : l.height();
        struct Run {
            std::string text;
            double u, h, wf;
        };
        std::optional<Run> run;
        for (const Atom& at : l.atoms) {
            if (!at.stack) {
                // Neighbouring atoms of equal height and width factor are joined, so a line
                // reaches the drawing as whole texts and not as single words.
                if (run && run->h == at.height && run->wf == at.wf) {
                    run->text += at.text;
                } else {
                    if (run) put(run->text, run->u, run->h, run->wf, v);
                    run = Run{at.text, u, at.height, at.wf};
                }
            } else {
                if (run) put(run->text, run->u, run->h, run->wf, v);
                // A stack ends the run, so the text after it starts at its own position.
                run.reset();
                const double x = u + STACK_GAP * ref;
                // The parts lie evenly about half the line height. With ref 10 and part height 6
                // the upper runs from 5.9 to 11.9 and the lower from -1.9 to 4.1 above the
                // baseline.
                put(at.stack->first, x, at.height, at.wf, v + ref / 2 + 0.15 * at.height);
                put(at.stack->second, x, at.height, at.wf, v + ref / 2 - 1.15 * at.height);
            }
            u += at.width(wf_ok);
        }
        if (run) put(run->text, run->u, run->h, run->wf, v);
    }
}

void Collector::mtext(const Item& it) {
    const kv::dxf::Entity& e = *it.e;
    std::string content;
    // Long content is stored in pieces: those under code 3 come first, in file order, and the last
    // one under code 1.
    for (const kv::dxf::Tag& t : e.tags)
        if (t.code == 3) content += t.s;
    content += e.str(1, "");
    double h0 = e.real(40, 2.5);
    if (h0 == 0) h0 = 2.5;
    double wf0 = 1.0;
    if (const kv::dxf::TableEntry* st = doc->styles.get(e.str(7, "Standard"))) {
        wf0 = st->real(41, 1.0);
        if (wf0 == 0) wf0 = 1.0;
    }
    // Serves only the blank test and the choice of font. The lines are built from the coded
    // content, which still carries heights and stacks.
    const std::string plain = plain_mtext(content);
    if (blank(plain)) return;
    const Leaning lean(oblique_, oblique_of(e, *doc));
    const std::string font = font_for(plain);
    kv::dxf::Vec3 dir{1, 0, 0};
    if (e.has(11)) dir = e.point(11);
    else if (e.has(50)) dir = {std::cos(e.real(50, 0)), std::sin(e.real(50, 0)), 0};
    kv::dxf::Vec3 ins = e.point(10);
    double box = e.real(41, 0.0);
    if (it.has_x) {
        const kv::dxf::Vec3 up{-dir.y, dir.x, 0};
        const kv::dxf::Vec3 d2 = it.x.apply_dir(dir), u2 = it.x.apply_dir(up);
        // The direction need not have length 1, so its own length is divided out: length 2 mapped
        // to 6 is a scale of 3. Height takes the scale across the text, the box width the scale
        // along it.
        const double l0 = len2(dir) > 0 ? len2(dir) : 1;
        const double hs = len2(u2) / l0, ws = len2(d2) / l0;
        h0 *= hs > 0 ? hs : 1;
        box *= ws > 0 ? ws : 1;
        ins = it.x.apply(ins);
        dir = d2;
    }
    const double angle = len2(dir) > 0 ? deg(std::atan2(dir.y, dir.x)) : 0.0;
    const std::vector<Line> lines = mtext_lines(content, h0, wf0, font, box);
    // layout_lines must not be given an empty list.
    if (lines.empty()) return;
    double factor = e.real(44, 1.0);
    if (factor == 0) factor = 1.0;
    const double spacing = LINE_SPACING * factor;
    for (double v : {ins.x, ins.y, h0, angle, spacing}) check(v);
    layout_lines(lines, ins.x, ins.y, angle, e.integer(71, 1), spacing, h0, font);
}

// ---- tolerance frames ----

std::string gdt_text(std::string_view cell) {
    std::string s;
    // {\Fgdt;x} and {\fgdt;x}: the symbol of the letter
    for (std::size_t i = 0; i < cell.size();) {
        if (cell.compare(i, 2, "{\\") == 0 && i + 7 < cell.size() + 1 && (cell.size() >= i + 7) &&
            (cell[i + 2] == 'F' || cell[i + 2] == 'f') && cell.compare(i + 3, 4, "gdt;") == 0) {
            std::size_t k = i + 7;
            if (k < cell.size()) {
                std::size_t n = k;
                const char32_t c = kv::text::next_cp(cell, n);
                // The group must hold exactly one character before its brace; anything else is
                // left to the later passes. "{\Fgdt;j}" becomes "⌖", and a letter without a symbol
                // disappears with its group.
                if (c != U'\n' && n < cell.size() && cell[n] == '}') {
                    // Only ASCII is lowered, because tolower is undefined for values beyond the
                    // range of unsigned char.
                    const char32_t lc = c < 128 ? static_cast<char32_t>(std::tolower(static_cast<int>(c))) : c;
                    auto it = gdt_symbols().find(lc);
                    if (it != gdt_symbols().end()) s += it->second;
                    i = n + 1;
                    continue;
                }
            }
        }
        s += cell[i++];
    }
    // other codes: a backslash, a letter, anything up to ';'
    std::string t;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '\\' && i + 1 < s.size() && std::isalpha(static_cast<unsigned char>(s[i + 1]))) {
            const std::size_t semi = s.find(';', i + 2);
            // A code without a closing semicolon stays as text, so the rest of the cell is not
            // swallowed.
            if (semi != std::string::npos) {
                i = semi + 1;
                continue;
            }
        }
        t += s[i++];
    }
    std::string u;
    for (char c : t)
        if (c != '{' && c != '}') u += c;
    return kv::text::strip(clean_text(u));
}

void Collector::gdt_(const Item& it) {
    const kv::dxf::Entity& e = *it.e;
    // Counted before anything below can throw.
    ++gdt;
    double h = 2.5;
    if (const kv::dxf::TableEntry* st = doc->dimstyles.get(e.str(3, "Standard"))) {
        // The frame's text height is the style's text height times its overall scale, with zeros
        // replaced by defaults.
        double d = st->real(140, 2.5), s = st->real(40, 1.0);
        if (d == 0) d = 2.5;
        if (s == 0) s = 1.0;
        h = d * s;
    }
    kv::dxf::Vec3 ins = e.point(10), dir = e.point(11, kv::dxf::Vec3{1, 0, 0});
    if (it.has_x) {
        // the frame follows the block's place and turn; its size stays that of the style
        ins = it.x.apply(ins);
        dir = it.x.apply_dir(dir);
    }
    const double angle = (dir.x == 0 && dir.y == 0) ? 0.0 : deg(std::atan2(dir.y, dir.x));
    const double a = rad(angle);
    const double ux = std::cos(a), uy = std::sin(a), nx = -std::sin(a), ny = std::cos(a);
    for (double v : {ins.x, ins.y, h, angle}) check(v);
    auto at = [&](double u, double v) { return kv::dxf::Vec3{ins.x + u * ux + v * nx, ins.y + u * uy + v * ny, 0}; };
    const double row_h = 2 * h;
    const std::string content = e.str(1, "");
    std::vector<std::string> rows = kv::text::split(content, "^J");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The insertion point lies at the middle of the first row's left edge. With h = 2.5 that
        // row runs from 2.5 to -2.5 and the second from -2.5 to -7.5.
        const double top = row_h / 2 - static_cast<double>(i) * row_h;
        double u = 0.0;
        // cells split at %%v or %%V
        std::vector<std::string> cells;
        std::string cur;
        const std::string& r = rows[i];
        for (std::size_t k = 0; k < r.size();) {
            if (r.compare(k, 2, "%%") == 0 && k + 2 < r.size() && (r[k + 2] == 'v' || r[k + 2] == 'V')) {
                cells.push_back(cur);
                cur.clear();
                k += 3;
                continue;
            }
            cur += r[k++];
        }
        cells.push_back(cur);
        for (const std::string& cell : cells) {
            const std::string text = gdt_text(cell);
            // An empty cell draws no box and takes no width, so the next one moves up to it.
            if (text.empty()) continue;
            std::string font;
            if (frame_symbol(text)) font = symbol_font();
            // symbol_font returns an empty name when its file cannot be loaded; the cell then uses
            // the ordinary choice.
            if (font.empty()) font = font_for(text);
            // The extra h leaves half a text height free on either side of the text.
            const double w = text_width(text, font, h, 1.0) + h;
            StrokePath p;
            p.move_to(at(u, top));
            p.line_to(at(u + w, top));
            p.line_to(at(u + w, top - row_h));
            p.line_to(at(u, top - row_h));
            p.close();
            strokes.push_back(Stroke{p, THIN_PT, false, {}, source_});
            // The baseline lies half a text height below the middle of the cell, which centres the
            // capitals in the row.
            const auto q = at(u + h / 2, top - row_h / 2 - h / 2);
            emit(text, q.x, q.y, angle, h, 1.0, font);
            u += w;
        }
    }
}

}  // namespace kv::cadio::detail
