/*
 * Converts between JSON values and text. Writing walks the value tree recursively and appends to
 * one string, with the nesting level setting the indentation. Reading first rejects a byte order
 * mark and invalid UTF-8, then runs a recursive descent over the text with a single cursor: each
 * parse method starts with the cursor on the first byte of its item and leaves it just past the
 * last. Syntax errors are thrown at once, with a line and column worked out from the cursor or a
 * saved position.
 */
#include "util/jsonio.hpp"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/text.hpp"

namespace kv::jsonio {

namespace {

// ---- writing ------------------------------------------------------------------------------

class Writer {
public:
    // An explicit item separator wins. Otherwise indented output takes a bare comma, since a line
    // break follows it and a space would be left trailing at the line's end.
    Writer(const WriteOptions& o, std::string& out)
        : o_(o), out_(out), item_sep_(o.item_separator ? *o.item_separator : (o.indent ? "," : ", ")) {}

    void value(const Json& v, int level) {
        switch (v.type()) {
            case Json::value_t::null: out_ += "null"; break;
            case Json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
            case Json::value_t::number_integer: out_ += std::to_string(v.get<long long>()); break;
            case Json::value_t::number_unsigned: out_ += std::to_string(v.get<unsigned long long>()); break;
            case Json::value_t::number_float: real(v.get<double>()); break;
            case Json::value_t::string: string(v.get_ref<const std::string&>()); break;
            case Json::value_t::array: array(v, level); break;
            case Json::value_t::object: object(v, level); break;
            default: throw ValueError("这个值不能写成 JSON");
        }
    }

private:
    void real(double d) {
        if (std::isfinite(d)) {
            out_ += num::py_repr(d);
            return;
        }
        // JSON has no form for NaN or the infinities, so they are an error unless the options
        // admit the three words.
        if (!o_.nan_words) throw ValueError("数值 " + num::py_repr(d) + " 不能写成 JSON");
        out_ += std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
    }

    void hex4(unsigned u) {
        static const char* digits = "0123456789abcdef";
        out_ += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out_ += digits[(u >> shift) & 0xF];
    }

    void string(const std::string& raw) {
        std::string cleaned;
        const std::string* s = &raw;
        // Valid text is used in place without a copy; just text with bad bytes is rebuilt through
        // code points, before next_cp has to take it apart below.
        if (!text::is_valid_utf8(raw)) {
            cleaned = text::from_u32(text::to_u32(raw));
            s = &cleaned;
        }
        out_ += '"';
        const std::string& t = *s;
        for (std::size_t i = 0; i < t.size();) {
            unsigned char c = static_cast<unsigned char>(t[i]);
            if (c >= 0x80) {
                // Every byte of a multi-byte character is 0x80 or above, so copying them singly
                // keeps the character whole and none reaches the escapes below.
                if (!o_.ensure_ascii) {
                    out_ += static_cast<char>(c);
                    ++i;
                    continue;
                }
                char32_t cp = text::next_cp(t, i);
                if (cp >= 0x10000) {
                    char32_t v = cp - 0x10000;
                    hex4(0xD800 + (v >> 10));
                    hex4(0xDC00 + (v & 0x3FF));
                } else {
                    hex4(cp);
                }
                continue;
            }
            ++i;
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default:
                    if (c < 0x20) hex4(c);
                    else out_ += static_cast<char>(c);
            }
        }
        out_ += '"';
    }

    // Called with level + 1 before each item and with the container's own level before its closing
    // bracket. With indent 2, items of a container at level 1 stand 4 spaces in and its bracket 2.
    // What counts is whether an indent is set: an indent of 0 still breaks lines.
    void break_line(int level) {
        if (!o_.indent) return;
        out_ += o_.newline;
        out_.append(static_cast<std::size_t>(*o_.indent) * static_cast<std::size_t>(level), ' ');
    }

    void array(const Json& v, int level) {
        if (v.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first) out_ += item_sep_;
            first = false;
            break_line(level + 1);
            value(item, level + 1);
        }
        break_line(level);
        out_ += ']';
    }

    void object(const Json& v, int level) {
        if (v.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out_ += item_sep_;
            first = false;
            break_line(level + 1);
            string(it.key());
            out_ += o_.key_separator;
            value(it.value(), level + 1);
        }
        break_line(level);
        out_ += '}';
    }

    const WriteOptions& o_;
    std::string& out_;
    std::string item_sep_;
};

// ---- reading ------------------------------------------------------------------------------

locale_t c_locale() {
    // Created on the first call and kept for the life of the process, so that number parsing does
    // not depend on the program's locale, where the decimal sign may be a comma.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Holds a view of the text and a reference to the options, so both must outlive it. The text must
// already be valid UTF-8: strings are copied out unchecked and error columns are counted by
// decoding it.
class Reader {
public:
    Reader(std::string_view t, const ReadOptions& o) : t_(t), o_(o) {}

    Json document() {
        ws();
        Json v = value(1);
        ws();
        if (i_ < t_.size()) fail("值后面还有多余的内容");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& what) const { fail_at(i_, what); }

    // Rescans from the start, so the position costs nothing until an error occurs. Columns count
    // characters, not bytes: in {"键" 1} the missing colon is noticed at byte offset 7, which is
    // column 6.
    [[noreturn]] void fail_at(std::size_t at, const std::string& what) const {
        std::size_t line = 1, col = 1;
        for (std::size_t k = 0; k < at && k < t_.size();) {
            if (t_[k] == '\n') {
                ++line;
                col = 1;
                ++k;
            } else {
                text::next_cp(t_, k);
                ++col;
            }
        }
        throw JsonParseError("JSON 格式不对（第 " + std::to_string(line) + " 行第 " + std::to_string(col) +
                             " 列）：" + what);
    }

    void ws() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }

    // Moves the cursor on a full match alone. What follows the word is not looked at: in "nullx"
    // the x is left for the caller, which rejects it as stray text.
    bool word(std::string_view w) {
        if (t_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

    Json value(int depth) {
        if (i_ >= t_.size()) fail("缺少值");
        char c = t_[i_];
        switch (c) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': return Json(string());
            case 't':
                if (word("true")) return Json(true);
                break;
            case 'f':
                if (word("false")) return Json(false);
                break;
            case 'n':
                if (word("null")) return Json(nullptr);
                break;
            case 'N':
                if (o_.nan_words && word("NaN")) return Json(std::nan(""));
                break;
            case 'I':
                if (o_.nan_words && word("Infinity")) return Json(HUGE_VAL);
                break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number();
        }
        fail("缺少值");
    }

    void enter(int depth) {
        // Bounds the recursion, and with it the stack that nested input can use. The outermost
        // container has depth 1, so a limit of 2 takes [[1]] and refuses [[[1]]]; plain values do
        // not count.
        if (depth > o_.max_depth) fail("嵌套超过 " + std::to_string(o_.max_depth) + " 层");
    }

    Json object(int depth) {
        enter(depth);
        ++i_;
        Json obj = Json::object();
        ws();
        if (i_ < t_.size() && t_[i_] == '}') {
            ++i_;
            return obj;
        }
        for (;;) {
            ws();
            if (i_ >= t_.size() || t_[i_] != '"') fail("缺少用双引号括起的键");
            std::string key = string();
            ws();
            if (i_ >= t_.size() || t_[i_] != ':') fail("缺少冒号");
            ++i_;
            ws();
            // A repeated key overwrites the earlier value, so the last one wins.
            obj[key] = value(depth + 1);
            ws();
            if (i_ < t_.size() && t_[i_] == ',') {
                // Going round again demands another key, so a comma before the closing brace is an
                // error. Arrays behave the same way, because value() finds nothing it can read at
                // the bracket.
                ++i_;
                continue;
            }
            if (i_ < t_.size() && t_[i_] == '}') {
                ++i_;
                return obj;
            }
            fail("缺少逗号或右花括号");
        }
    }

    Json array(int depth) {
        enter(depth);
        ++i_;
        Json arr = Json::array();
        ws();
        if (i_ < t_.size() && t_[i_] == ']') {
            ++i_;
            return arr;
        }
        for (;;) {
            ws();
            arr.push_back(value(depth + 1));
            ws();
            if (i_ < t_.size() && t_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < t_.size() && t_[i_] == ']') {
                ++i_;
                return arr;
            }
            fail("缺少逗号或右方括号");
        }
    }

    unsigned hex4() {
        if (i_ + 4 > t_.size()) fail("\\u 后面应有四位十六进制数");
        unsigned u = 0;
        for (int k = 0; k < 4; ++k) {
            char h = t_[i_ + static_cast<std::size_t>(k)];
            u <<= 4;
            if (h >= '0' && h <= '9') u |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') u |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') u |= static_cast<unsigned>(h - 'A' + 10);
            else fail("\\u 后面应有四位十六进制数");
        }
        i_ += 4;
        return u;
    }

    std::string string() {
        // Kept so that an unclosed string is reported at its opening quote rather than at the end
        // of the text.
        std::size_t start = i_;
        ++i_;
        std::string out;
        for (;;) {
            if (i_ >= t_.size()) fail_at(start, "字符串没有结束");
            unsigned char c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') {
                ++i_;
                return out;
            }
            // A raw line break or tab inside a string is refused; it has to come as an escape.
            if (c < 0x20) fail("字符串里有控制字符");
            if (c != '\\') {
                // copy the run of plain bytes at once
                std::size_t j = i_;
                while (j < t_.size() && t_[j] != '"' && t_[j] != '\\' && static_cast<unsigned char>(t_[j]) >= 0x20)
                    ++j;
                out.append(t_.substr(i_, j - i_));
                i_ = j;
                continue;
            }
            ++i_;
            if (i_ >= t_.size()) fail_at(start, "字符串没有结束");
            char e = t_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    char32_t cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && t_.substr(i_, 2) == "\\u") {
                        std::size_t save = i_;
                        i_ += 2;
                        char32_t lo = hex4();
                        if (lo >= 0xDC00 && lo < 0xE000) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        } else {
                            i_ = save;  // a lone high half; the next escape stands alone
                        }
                    }
                    // A half of a pair standing alone has no UTF-8 form.
                    if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
                    out += text::encode(cp);
                    break;
                }
                // The cursor is already past the escape letter, so two back is the backslash.
                default: fail_at(i_ - 2, "无效的转义符");
            }
        }
    }

    // Takes the longest prefix that is a number and leaves the rest to the caller. Whole numbers
    // stay integers where 64 bits can hold them; those with a fraction or exponent become doubles.
    Json number() {
        std::size_t start = i_;
        if (t_[i_] == '-') {
            ++i_;
            if (o_.nan_words && word("Infinity")) return Json(-HUGE_VAL);
        }
        auto digits = [&] {
            std::size_t n = 0;
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_, ++n;
            return n;
        };
        if (i_ < t_.size() && t_[i_] == '0') {
            // A leading zero ends the whole part: "01" reads as 0, and the 1 left behind is
            // rejected as stray text.
            ++i_;
        } else if (digits() == 0) {
            fail_at(start, "缺少值");
        }
        bool real = false;
        if (i_ < t_.size() && t_[i_] == '.') {
            std::size_t dot = i_;
            ++i_;
            if (digits() == 0) {
                i_ = dot;  // "1." is the number 1 followed by stray text
            } else {
                real = true;
            }
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            std::size_t e = i_;
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (digits() == 0) {
                // An exponent without digits is given back: "1e" is the number 1 with the e left
                // over.
                i_ = e;
            } else {
                real = true;
            }
        }
        // The C conversion functions need a terminating NUL, which a view into the text does not
        // have.
        std::string s(t_.substr(start, i_ - start));
        if (!real) {
            // The conversions set errno on overflow but never clear it, so an old value would pass
            // for a failure.
            errno = 0;
            char* end = nullptr;
            if (s[0] == '-') {
                long long v = std::strtoll(s.c_str(), &end, 10);
                if (errno == 0) return Json(v);
            } else {
                unsigned long long v = std::strtoull(s.c_str(), &end, 10);
                if (errno == 0) {
                    // Signed is preferred and unsigned used just above its range:
                    // 9223372036854775807 is stored signed, 9223372036854775808 unsigned.
                    if (v <= static_cast<unsigned long long>(LLONG_MAX)) return Json(static_cast<long long>(v));
                    return Json(v);
                }
            }
        }
        // Integers beyond 64 bits also end here and lose precision: 18446744073709551616 becomes a
        // double.
        return Json(strtod_l(s.c_str(), nullptr, c_locale()));
    }

    std::string_view t_;
    const ReadOptions& o_;
    std::size_t i_ = 0;
};

}  // namespace

std::string write(const Json& value, const WriteOptions& opts) {
    std::string out;
    Writer(opts, out).value(value, 0);
    return out;
}

Json read(std::string_view text, const ReadOptions& opts) {
    // Tested on its own because the mark is valid UTF-8 and would pass the next check, only to
    // fail later as a missing value.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") throw JsonParseError("JSON 格式不对：开头有 UTF-8 BOM 标记");
    if (std::size_t bad = text::first_invalid_utf8(text); bad != std::string::npos)
        throw UnicodeDecodeError("不是 UTF-8 文字：第 " + std::to_string(bad + 1) + " 个字节无法解码");
    return Reader(text, opts).document();
}

}  // namespace kv::jsonio
