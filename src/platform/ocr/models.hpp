// The OCR engine's model files: the shipped ones below the program folder, configured ones,
// and the key list beside the recognition model. A leaf header (standard library only), so
// that the program can name the files without loading the engine.
#pragma once
#include <filesystem>
#include <string>

namespace kv::platform {

// The shipped model files below the program folder.
inline std::filesystem::path shipped_det_model(const std::filesystem::path& program_folder) {
    return program_folder / "third_party/models/ch_PP-OCRv4_det_infer.onnx";
}
inline std::filesystem::path shipped_rec_model(const std::filesystem::path& program_folder) {
    return program_folder / "third_party/models/ch_PP-OCRv4_rec_infer.onnx";
}

// A configured model path (UTF-8): an absolute one as it is, a relative one below the
// program folder (never below the working folder).
inline std::filesystem::path configured_model(const std::string& configured,
                                              const std::filesystem::path& program_folder) {
    std::filesystem::path p = std::filesystem::u8path(configured);
    return p.is_absolute() ? p : program_folder / p;
}

// The recognition model's key list, which lies beside it.
inline std::filesystem::path key_list_of(const std::filesystem::path& rec_model) {
    return rec_model.parent_path() / "ppocr_keys_v1.txt";
}

}  // namespace kv::platform
