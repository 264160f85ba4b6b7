// The OCR engine of the detection + recognition kind, behind a narrow interface: a text box
// detector that runs on whole RGB images, and a line recogniser that reads batches of
// straightened strips and reports, per character, the output column at which it was read.
// The real engine runs the shipped detection and recognition models on ONNX Runtime.
//
// Failures: a missing model or key list raises FileNotFoundError ("找不到文字识别模型文件：…");
// a key list that does not fit the model, or any ONNX Runtime failure while loading or
// running, raises ValueError with a Chinese message (the runtime's own text goes to the log
// "src.platform.ocr").
#pragma once
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/ocr/models.hpp"

namespace kv::platform {

// Four corner points in the pixels of the image that was passed in, in cyclic order
// (top-left, top-right, bottom-right, bottom-left for the real detector).
using OcrQuad = std::array<cv::Point2d, 4>;

struct OcrEngineSettings {
    int det_max_side_px = 960;      // the longest image side the detector works on
    double min_text_score = 0.5;    // held by the engine; the line recogniser reports every read
    std::filesystem::path det_model;  // empty: the shipped detection model
    std::filesystem::path rec_model;  // empty: the shipped recognition model (key list beside it)
};

// One strip as the line recogniser read it.
struct OcrStripRead {
    std::string text;                  // "" when nothing was read
    double score = 0.0;                // mean score of the read characters
    bool has_positions = false;        // false: no per-character result
    std::vector<std::string> chars;    // the characters read, in order (spaces included)
    std::vector<int> columns;          // output column at which each character was emitted
    double column_count = 0.0;         // output columns that the strip's own width spans
    std::optional<std::vector<double>> confidences;  // per character, when the engine gives them
};

class OcrLineRecognizer {
public:
    virtual ~OcrLineRecognizer() = default;
    // Reads RGB strips (any width, text upright along the rows); one result per strip. The
    // strips are read in batches of similar width, several batches at once; a batch's result
    // depends on its members only, never on the threads that read it.
    virtual std::vector<OcrStripRead> recognize(const std::vector<cv::Mat>& strips) = 0;
};

class OcrEngine {
public:
    virtual ~OcrEngine() = default;
    // Text boxes on an RGB image (CV_8UC3), detection only; none when nothing was found. The
    // engine lets go of `rgb` once it has its own copy at the detector's size, so a picture
    // moved in (held nowhere else) is freed before the detector runs.
    virtual std::optional<std::vector<OcrQuad>> detect(cv::Mat rgb) = 0;
    // The line recogniser (owned by the engine).
    virtual OcrLineRecognizer& recognizer() = 0;
};

// Loads the ONNX models: one runtime environment at warning level; the detector on a global
// thread pool of min(hardware threads, 8) threads without spinning, the recogniser's batches
// on as many threads of their own, each batch on one; neither session keeps a memory arena.
std::unique_ptr<OcrEngine> make_onnx_ocr_engine(const OcrEngineSettings& settings,
                                               const std::filesystem::path& program_folder);

// Gives the working memory that the ONNX engine keeps between runs back to the system (call it
// when a page is read). Raises nothing; with no engine made it does nothing.
void give_back_engine_memory();

}  // namespace kv::platform
