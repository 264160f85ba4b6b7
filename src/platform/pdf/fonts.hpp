// Fonts for the PDF canvas beyond Helvetica: TrueType fonts (.ttf, or a face of a .ttc)
// measured through FreeType and embedded as hb-subset subsets (Type0 over CIDFontType2,
// Identity-H, each distinct character its own CID with a CIDToGIDMap, /W from the measuring
// advances, a ToUnicode CMap), and the built-in CID font STSong-Light (Type0 with
// /UniGB-UCS2-H over a CIDFontType0 Adobe-GB1, no font file).
//
// Failures: `load_truetype` raises ValueError when the file cannot be read, is no TrueType
// font with glyph outlines, has no face of that index, or its embedding permission (fsType)
// forbids embedding or subsetting (restricted licence, no subsetting, bitmap embedding only).
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "platform/pdf/canvas.hpp"

namespace kv::pdfcanvas {

std::shared_ptr<const Font> load_truetype(const std::filesystem::path& path, int index = 0);
// The built-in CID font STSong-Light: cap height 880, descent -120; U+0020-U+007E 500 wide,
// everything else 1000.
std::shared_ptr<const Font> stsong_light();

}  // namespace kv::pdfcanvas
