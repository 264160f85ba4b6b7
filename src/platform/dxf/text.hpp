// DXF text codes: Unicode escapes (\U+XXXX), MIF codes (\M+nXXXX), the special codes of TEXT
// content (%%c, %%d, %%p, %%%, %%k, %%o, %%u), and the MTEXT tokenizer with its plain-text
// conversion. Text is UTF-8; a decoded U+0000 stays in the string (lengths are explicit).
// Nothing here raises for ordinary text.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kv::dxf {

std::string decode_unicode_escapes(std::string_view s);
bool has_mif(std::string_view s);
std::string decode_mif(std::string_view s);
// The special codes of TEXT content (either letter case).
std::string plain_text(std::string_view s);

// MTEXT tokens, with the cap height and width factor in force at each.
struct MTextToken {
    enum class Kind { Word, Space, NbSpace, Tab, Stack, Paragraph, Column, WrapDim };
    Kind kind = Kind::Word;
    std::string text;                 // word
    std::string upper, lower, divider;  // stack
    double height = 0;
    double wf = 1;
};
std::vector<MTextToken> mtext_tokens(std::string_view content, double height, double wf);
// What the content shows: words, spaces, stack parts with their divider, paragraph breaks as
// line breaks; formatting codes and group braces removed.
std::string plain_mtext(std::string_view content);

}  // namespace kv::dxf
