// The OCR engine on ONNX Runtime: a differentiable-binarisation text detector and a CTC line
// recogniser with per-character output columns.
//
// Memory: neither session keeps an arena. A run's tensors (about 600 MB at once for a
// detection at 2560 x 1824) come in huge pages from the page allocator, which keeps a few freed
// blocks for the next tensors and gives everything back when a page is read, so nothing of a
// page stays with the process. Threads: detection runs on the global thread pool; recognition
// batches are small, so each runs on one thread and several batches run side by side, on the
// caller's thread and helper threads kept for the next pages.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include <onnxruntime_cxx_api.h>
#include <opencv2/imgproc.hpp>

#include "core/applog.hpp"
#include "platform/ocr/engine.hpp"
#include "util/big_alloc.hpp"
#include "util/errors.hpp"

namespace kv::platform {
namespace fs = std::filesystem;

namespace {

const applog::Logger& logger() {
    static const applog::Logger log = applog::get_logger("src.platform.ocr");
    return log;
}

constexpr int REC_HEIGHT = 48;
constexpr int REC_STRIDE = 8;      // input columns per output column of the recogniser
constexpr int REC_BATCH = 8;
// Input columns (strips x padded width) of the recognition batches in flight at once; a
// column costs the model about 25 KB of working memory. A batch wider than this runs alone.
constexpr long long REC_COLUMNS_IN_FLIGHT = 12000;
constexpr double DET_MAP_THRESH = 0.3;
constexpr double DET_BOX_THRESH = 0.6;
constexpr double DET_UNCLIP = 1.5;
// A piece whose smallest rectangle scores below DET_BOX_THRESH is still text when the map
// inside its own outline is at least this sure.
constexpr double DET_BENT_THRESH = 0.95;
constexpr int DET_MAX_CANDIDATES = 3000;

// min(hardware threads, 8), at least 1.
int worker_count() {
    unsigned hw = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hw == 0 ? 1u : hw, 1u, 8u));
}

// The sessions' working memory: large blocks in huge pages straight from the system (a
// detection touches hundreds of megabytes: one page fault per 2 MiB instead of one per 4 KiB).
// A freed large block is kept while the kept blocks stay within KEPT_BYTES, for a later tensor
// it fits (up to a quarter larger than asked), since a block taken again costs no new page
// faults; kept blocks go back to the system when a new block would not fit beside them (the
// largest first) and at give_back(), when a page has been read. Each block starts with a
// header holding its size; blocks are 64-byte aligned.
class PageAllocator final : public OrtAllocator {
public:
    PageAllocator() : OrtAllocator{} {
        version = ORT_API_VERSION;
        Alloc = &allocate;
        Free = &release;
        Info = &info;
    }

    // Gives every kept block back to the system.
    void give_back() {
        std::multimap<std::size_t, void*> kept;
        {
            std::lock_guard<std::mutex> lock(mu_);
            kept.swap(kept_);
            kept_bytes_ = 0;
        }
        for (const auto& [size, p] : kept) kv::detail::big_free(p, size);
    }

private:
    static constexpr std::size_t HEADER = 64;        // the alignment ONNX Runtime's kernels want
    static constexpr std::size_t LARGE = 512 << 10;  // from here on big_allocate maps pages itself
    // Freed blocks kept at most: a run's tensors come and go in a few sizes, and one taken again
    // costs no page faults; more kept blocks would raise the peak for little gain.
    static constexpr std::size_t KEPT_BYTES = std::size_t{128} << 20;

    static void* allocate(OrtAllocator* self, std::size_t bytes) {
        if (bytes > SIZE_MAX / 2 - HEADER) return nullptr;
        std::size_t total = bytes + HEADER;
        void* p = nullptr;
        try {
            if (total < LARGE) {
                p = ::operator new(total, std::align_val_t{HEADER});
            } else if (!(p = static_cast<PageAllocator*>(self)->take(total, total))) {
                p = kv::detail::big_allocate(total);
            }
        } catch (const std::bad_alloc&) {
            return nullptr;  // the runtime reports the failed run
        }
        *static_cast<std::size_t*>(p) = total;
        return static_cast<char*>(p) + HEADER;
    }

    static void release(OrtAllocator* self, void* block) {
        if (!block) return;
        void* p = static_cast<char*>(block) - HEADER;
        const std::size_t total = *static_cast<std::size_t*>(p);
        if (total < LARGE) {
            ::operator delete(p, std::align_val_t{HEADER});
        } else {
            auto* a = static_cast<PageAllocator*>(self);
            {
                std::lock_guard<std::mutex> lock(a->mu_);
                if (a->kept_bytes_ + total <= KEPT_BYTES) {
                    a->kept_.emplace(total, p);
                    a->kept_bytes_ += total;
                    return;
                }
            }
            kv::detail::big_free(p, total);
        }
    }

    static const OrtMemoryInfo* info(const OrtAllocator* self) {
        return static_cast<const PageAllocator*>(self)->info_;
    }

    // The smallest kept block of `bytes` up to a quarter more, its size written to `total`. When
    // none fits, null; kept blocks are first given back, the largest first, until what stays
    // kept and the new block together stay within KEPT_BYTES.
    void* take(std::size_t bytes, std::size_t& total) {
        std::vector<std::pair<std::size_t, void*>> unfit;
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = kept_.lower_bound(bytes);
            if (it != kept_.end() && it->first <= bytes + bytes / 4) {
                void* p = it->second;
                total = it->first;
                kept_bytes_ -= it->first;
                kept_.erase(it);
                return p;
            }
            while (!kept_.empty() && kept_bytes_ + bytes > KEPT_BYTES) {
                auto last = std::prev(kept_.end());
                kept_bytes_ -= last->first;
                unfit.emplace_back(*last);
                kept_.erase(last);
            }
        }
        for (const auto& [size, p] : unfit) kv::detail::big_free(p, size);
        return nullptr;
    }

    std::mutex mu_;
    std::multimap<std::size_t, void*> kept_;  // guarded by mu_: freed large blocks by size
    std::size_t kept_bytes_ = 0;              // guarded by mu_: their sizes together
    Ort::MemoryInfo info_ = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
};

// Never destroyed: sessions that outlive the function's statics at exit still free through it.
PageAllocator& page_allocator() {
    static PageAllocator* pages = new PageAllocator;
    return *pages;
}

// Unless told not to, the runtime reports usage to its makers: it keeps a database of events
// in the user's cache folder and debug logs in the shared temporary folder. Its switch is read
// from the environment when the runtime starts, so it is set before main runs, while the
// process has one thread; the environment made below turns the reports off as well.
[[maybe_unused]] const bool g_no_telemetry = ::setenv("ORT_DISABLE_TELEMETRY", "1", 1) == 0;

// One runtime environment for the process, with the detector's thread pool and the allocator.
Ort::Env& ort_env() {
    static std::mutex m;
    static std::unique_ptr<Ort::Env> env;
    std::lock_guard<std::mutex> lock(m);
    if (!env) {
        Ort::ThreadingOptions tp;
        tp.SetGlobalIntraOpNumThreads(worker_count());
        tp.SetGlobalInterOpNumThreads(1);
        tp.SetGlobalSpinControl(0);
        auto made = std::make_unique<Ort::Env>(tp, ORT_LOGGING_LEVEL_WARNING, "kv-ocr");
        made->DisableTelemetryEvents();
        Ort::ThrowOnError(Ort::GetApi().RegisterAllocator(*made, &page_allocator()));
        env = std::move(made);
    }
    return *env;
}

// The detector: one large run at a time, on the global thread pool. The recogniser: many small
// runs side by side, each on its calling thread. Both take their tensors from the page
// allocator as they need them: a plan of a run's memory as one block would be made for every
// new input size (and nearly every run has one) and would raise the detector's peak by a
// third.
enum class Role { detector, recogniser };

Ort::Session open_session(const fs::path& model, Role role) {
    if (!fs::is_regular_file(model)) throw FileNotFoundError("找不到文字识别模型文件：" + model.string());
    Ort::SessionOptions so;
    if (role == Role::detector) {
        so.DisablePerSessionThreads();
    } else {
        so.SetIntraOpNumThreads(1);
        so.SetInterOpNumThreads(1);
    }
    so.AddConfigEntry("session.use_env_allocators", "1");
    so.DisableMemPattern();
    so.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    return Ort::Session(ort_env(), model.c_str(), so);
}

// The input value of every byte of one channel: (v / 255 - mean) / std, as the model was trained.
std::array<float, 256> normalised(float mean, float stdv) {
    std::array<float, 256> t{};
    for (int v = 0; v < 256; ++v) t[static_cast<std::size_t>(v)] = (v / 255.0f - mean) / stdv;
    return t;
}

std::string io_name(Ort::Session& s, bool input) {
    Ort::AllocatorWithDefaultOptions alloc;
    auto name = input ? s.GetInputNameAllocated(0, alloc) : s.GetOutputNameAllocated(0, alloc);
    return name.get();
}

// Sorts the four corners of a rectangle into top-left, top-right, bottom-right, bottom-left.
OcrQuad order_corners(const std::array<cv::Point2f, 4>& p) {
    std::array<cv::Point2f, 4> s = p;
    std::sort(s.begin(), s.end(), [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
    cv::Point2f tl = s[0], bl = s[1], tr = s[2], br = s[3];
    if (bl.y < tl.y) std::swap(tl, bl);
    if (br.y < tr.y) std::swap(tr, br);
    return {cv::Point2d(tl), cv::Point2d(tr), cv::Point2d(br), cv::Point2d(bl)};
}

// Helper threads that share a job with the thread that hands it over, made when a job first
// wants them and kept for the life of the process (threads made for every page would leave
// their stacks and per-thread caches behind each time). They take one job at a time; a job is
// a function that every taking thread calls once, returning when there is nothing left for it.
class Helpers {
public:
    ~Helpers() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // Runs `job` on the calling thread and on up to `wanted` helpers; returns when all of them
    // have returned from it. Fewer helpers take part when no more threads can be made; none
    // when they are busy with another caller's job, which this one does not wait for.
    void run(std::size_t wanted, const std::function<void()>& job) {
        std::unique_lock<std::mutex> one_job(run_, std::try_to_lock);
        if (!one_job.owns_lock()) {
            job();
            return;
        }
        std::size_t taking = 0;
        {
            std::lock_guard<std::mutex> lock(m_);
            try {
                while (threads_.size() < wanted) threads_.emplace_back([this, k = threads_.size()] { loop(k); });
            } catch (const std::exception& e) {  // no more threads, or no memory for them
                logger().warning("recognition runs on %s threads only: %s", threads_.size() + 1, e.what());
            }
            taking = std::min(wanted, threads_.size());
            job_ = &job;
            taking_ = taking;
            busy_ = taking;
            ++round_;
        }
        wake_.notify_all();
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();  // raised once the helpers are done with the job
        }
        {
            std::unique_lock<std::mutex> lock(m_);
            done_.wait(lock, [&] { return busy_ == 0; });
            job_ = nullptr;
        }
        if (failure) std::rethrow_exception(failure);
    }

private:
    void loop(std::size_t k) {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || (round_ != seen && k < taking_); });
            if (stop_) return;
            seen = round_;
            const std::function<void()>* job = job_;
            lock.unlock();
            (*job)();
            lock.lock();
            if (--busy_ == 0) done_.notify_all();
        }
    }

    std::mutex run_;  // held by the caller whose job the helpers share
    std::mutex m_;
    std::condition_variable wake_, done_;
    // guarded by m_:
    std::vector<std::thread> threads_;
    const std::function<void()>* job_ = nullptr;
    std::size_t taking_ = 0, busy_ = 0;
    std::uint64_t round_ = 0;
    bool stop_ = false;
};

class OnnxRecognizer final : public OcrLineRecognizer {
public:
    OnnxRecognizer(Ort::Session session, std::vector<std::string> classes)
        : session_(std::move(session)), classes_(std::move(classes)) {
        in_ = io_name(session_, true);
        out_ = io_name(session_, false);
    }

    std::vector<OcrStripRead> recognize(const std::vector<cv::Mat>& strips) override {
        std::vector<OcrStripRead> out(strips.size());
        // Batches of similar width: strips ordered by their width-to-height ratio.
        std::vector<std::size_t> order(strips.size());
        std::iota(order.begin(), order.end(), 0);
        auto ratio = [&](std::size_t i) {
            return static_cast<double>(strips[i].cols) / std::max(1, strips[i].rows);
        };
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ratio(a) < ratio(b); });
        std::vector<Batch> batches;
        for (std::size_t b = 0; b < order.size(); b += REC_BATCH) {
            Batch batch;
            batch.idx.assign(order.begin() + static_cast<std::ptrdiff_t>(b),
                             order.begin() + static_cast<std::ptrdiff_t>(std::min(order.size(), b + REC_BATCH)));
            for (std::size_t i : batch.idx) {
                int w = std::max(1, static_cast<int>(std::ceil(REC_HEIGHT * ratio(i))));
                batch.widths.push_back(w);
                batch.width = std::max(batch.width, w);
            }
            batches.push_back(std::move(batch));
        }
        try {
            run_batches(strips, batches, out);
        } catch (const Ort::Exception& e) {
            logger().error("line recognition failed: %s", e.what());
            throw ValueError("文字识别出错，没能认出这一页的文字");
        }
        return out;
    }

private:
    struct Batch {
        std::vector<std::size_t> idx;  // strips, in the order of the tensor
        std::vector<int> widths;       // each strip's width at the model's height
        int width = 0;                 // the widest: every strip is padded to it
        long long columns() const { return static_cast<long long>(idx.size()) * width; }
    };

    // Runs the batches on up to worker_count() threads (the caller's and helpers), taking the
    // next batch in order while the columns in flight stay within REC_COLUMNS_IN_FLIGHT. Each
    // batch writes only its own strips' results. The first failure stops the rest and is
    // raised here.
    void run_batches(const std::vector<cv::Mat>& strips, const std::vector<Batch>& batches,
                     std::vector<OcrStripRead>& out) {
        std::mutex m;
        std::condition_variable changed;
        std::size_t next = 0;
        long long in_flight = 0;
        std::exception_ptr failure;
        auto work = [&] {
            for (;;) {
                std::size_t b = 0;
                {
                    std::unique_lock<std::mutex> lock(m);
                    changed.wait(lock, [&] {
                        return failure || next >= batches.size() || in_flight == 0 ||
                               in_flight + batches[next].columns() <= REC_COLUMNS_IN_FLIGHT;
                    });
                    if (failure || next >= batches.size()) return;
                    b = next++;
                    in_flight += batches[b].columns();
                }
                try {
                    run_batch(strips, batches[b], out);
                } catch (...) {
                    std::lock_guard<std::mutex> lock(m);
                    if (!failure) failure = std::current_exception();
                }
                {
                    std::lock_guard<std::mutex> lock(m);
                    in_flight -= batches[b].columns();
                }
                changed.notify_all();
            }
        };
        const std::size_t threads = std::min<std::size_t>(batches.size(), static_cast<std::size_t>(worker_count()));
        if (threads > 1)
            helpers_.run(threads - 1, work);
        else
            work();
        if (failure) std::rethrow_exception(failure);
    }

    void run_batch(const std::vector<cv::Mat>& strips, const Batch& batch, std::vector<OcrStripRead>& out) {
        static const std::array<float, 256> level = normalised(0.5f, 0.5f);
        const std::vector<std::size_t>& idx = batch.idx;
        const std::vector<int>& widths = batch.widths;
        const int batch_w = batch.width;
        const std::size_t n = idx.size();
        std::vector<float> input(n * 3 * REC_HEIGHT * batch_w, 0.0f);
        for (std::size_t k = 0; k < n; ++k) {
            cv::Mat resized;
            cv::resize(strips[idx[k]], resized, cv::Size(widths[k], REC_HEIGHT), 0, 0, cv::INTER_LINEAR);
            float* base = input.data() + k * 3 * REC_HEIGHT * batch_w;
            for (int y = 0; y < REC_HEIGHT; ++y) {
                const uint8_t* row = resized.ptr<uint8_t>(y);
                for (int x = 0; x < widths[k]; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        // planes in B, G, R order, as the model was trained
                        base[(c * REC_HEIGHT + y) * batch_w + x] = level[row[x * 3 + (2 - c)]];
                    }
                }
            }
        }
        std::array<int64_t, 4> shape{static_cast<int64_t>(n), 3, REC_HEIGHT, batch_w};
        Ort::MemoryInfo mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        Ort::Value tensor = Ort::Value::CreateTensor<float>(mem, input.data(), input.size(), shape.data(), 4);
        const char* in_names[] = {in_.c_str()};
        const char* out_names[] = {out_.c_str()};
        auto result = session_.Run(Ort::RunOptions{nullptr}, in_names, &tensor, 1, out_names, 1);
        auto info = result[0].GetTensorTypeAndShapeInfo();
        std::vector<int64_t> os = info.GetShape();
        if (os.size() != 3 || os[2] != static_cast<int64_t>(classes_.size()))
            throw ValueError("文字识别模型的输出与字表不符");
        const float* prob = result[0].GetTensorData<float>();
        const int64_t T = os[1], C = os[2];
        for (std::size_t k = 0; k < n; ++k) {
            OcrStripRead& r = out[idx[k]];
            r.has_positions = true;
            r.column_count = widths[k] / static_cast<double>(REC_STRIDE);
            std::vector<double> conf;
            int64_t prev = -1;
            for (int64_t t = 0; t < T; ++t) {
                const float* p = prob + (static_cast<int64_t>(k) * T + t) * C;
                int64_t best = std::max_element(p, p + C) - p;
                if (best != 0 && best != prev) {
                    r.chars.push_back(classes_[static_cast<std::size_t>(best)]);
                    r.columns.push_back(static_cast<int>(t));
                    conf.push_back(p[best]);
                    r.text += classes_[static_cast<std::size_t>(best)];
                }
                prev = best;
            }
            r.score = conf.empty() ? 0.0 : std::accumulate(conf.begin(), conf.end(), 0.0) / conf.size();
            r.confidences = std::move(conf);
        }
    }

    Ort::Session session_;
    std::vector<std::string> classes_;
    std::string in_, out_;
    Helpers helpers_;
};

class OnnxEngine final : public OcrEngine {
public:
    OnnxEngine(const OcrEngineSettings& s, Ort::Session det, std::unique_ptr<OnnxRecognizer> rec)
        : settings_(s), det_(std::move(det)), rec_(std::move(rec)) {
        in_ = io_name(det_, true);
        out_ = io_name(det_, false);
    }

    OcrLineRecognizer& recognizer() override { return *rec_; }

    std::optional<std::vector<OcrQuad>> detect(cv::Mat rgb) override {
        static const std::array<std::array<float, 256>, 3> level = {
            normalised(0.485f, 0.229f), normalised(0.456f, 0.224f), normalised(0.406f, 0.225f)};
        const int h = rgb.rows, w = rgb.cols;
        if (h <= 0 || w <= 0) return std::nullopt;
        double ratio = std::min(1.0, settings_.det_max_side_px / static_cast<double>(std::max(h, w)));
        int rh = std::max(32, static_cast<int>(std::nearbyint(h * ratio / 32.0)) * 32);
        int rw = std::max(32, static_cast<int>(std::nearbyint(w * ratio / 32.0)) * 32);
        cv::Mat resized;
        cv::resize(rgb, resized, cv::Size(rw, rh), 0, 0, cv::INTER_LINEAR);
        rgb.release();  // a picture handed over is given back before the model runs
        std::vector<Ort::Value> result;
        {
            std::vector<float> input(static_cast<std::size_t>(3) * rh * rw);
            for (int y = 0; y < rh; ++y) {
                const uint8_t* row = resized.ptr<uint8_t>(y);
                for (int x = 0; x < rw; ++x) {
                    for (int c = 0; c < 3; ++c)  // B, G, R planes
                        input[(static_cast<std::size_t>(c) * rh + y) * rw + x] = level[c][row[x * 3 + (2 - c)]];
                }
            }
            resized.release();
            std::array<int64_t, 4> shape{1, 3, rh, rw};
            Ort::MemoryInfo mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
            Ort::Value tensor = Ort::Value::CreateTensor<float>(mem, input.data(), input.size(), shape.data(), 4);
            const char* in_names[] = {in_.c_str()};
            const char* out_names[] = {out_.c_str()};
            try {
                result = det_.Run(Ort::RunOptions{nullptr}, in_names, &tensor, 1, out_names, 1);
            } catch (const Ort::Exception& e) {
                logger().error("text detection failed: %s", e.what());
                throw ValueError("文字识别出错，没能找到这一页的文字位置");
            }
        }  // the input is given back before the boxes are made
        std::vector<int64_t> os = result[0].GetTensorTypeAndShapeInfo().GetShape();
        if (os.size() != 4 || os[2] != rh || os[3] != rw) throw ValueError("文字检测模型的输出大小不对");
        // a view of the model's output, which lives until the boxes are made
        const cv::Mat pred(rh, rw, CV_32F, const_cast<float*>(result[0].GetTensorData<float>()));
        return boxes_from_map(pred, w, h);
    }

private:
    std::vector<OcrQuad> boxes_from_map(const cv::Mat& pred, int dst_w, int dst_h) const {
        cv::Mat bitmap = pred > DET_MAP_THRESH;  // 0 / 255
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        const double sx = static_cast<double>(dst_w) / pred.cols, sy = static_cast<double>(dst_h) / pred.rows;
        std::vector<OcrQuad> boxes;
        int seen = 0;
        for (const auto& c : contours) {
            if (++seen > DET_MAX_CANDIDATES) break;
            if (c.size() < 3) continue;
            cv::RotatedRect rr = upright_if_close(c, cv::minAreaRect(c));
            if (std::min(rr.size.width, rr.size.height) < 3) continue;
            std::array<cv::Point2f, 4> pts;
            rr.points(pts.data());
            // push every side out by area * ratio / perimeter
            double area = static_cast<double>(rr.size.width) * rr.size.height;
            double perim = 2.0 * (rr.size.width + rr.size.height);
            if (box_score(pred, pts) < DET_BOX_THRESH) {
                if (!(outline_score(pred, c) >= DET_BENT_THRESH)) continue;
                // Text that no rectangle fits: limits written small one above the other after
                // their number join it into one bent piece, whose smallest rectangle leans and
                // is mostly empty. The upright rectangle round the piece holds all of it, grown
                // by as much as the piece's own strokes would be.
                const cv::Rect b = cv::boundingRect(c);
                area = std::abs(cv::contourArea(c));
                perim = cv::arcLength(c, true);
                rr = cv::RotatedRect(cv::Point2f(b.x + b.width / 2.0f, b.y + b.height / 2.0f),
                                     cv::Size2f(static_cast<float>(b.width), static_cast<float>(b.height)), 0.0f);
                if (!(perim > 0)) continue;
            }
            double d = area * DET_UNCLIP / perim;
            cv::RotatedRect grown(rr.center, cv::Size2f(rr.size.width + 2 * d, rr.size.height + 2 * d), rr.angle);
            if (std::min(grown.size.width, grown.size.height) < 5) continue;
            grown.points(pts.data());
            for (auto& p : pts) {
                p.x = static_cast<float>(std::clamp(p.x * sx, 0.0, dst_w - 1.0));
                p.y = static_cast<float>(std::clamp(p.y * sy, 0.0, dst_h - 1.0));
            }
            OcrQuad q = order_corners(pts);
            double bw = std::hypot(q[1].x - q[0].x, q[1].y - q[0].y);
            double bh = std::hypot(q[3].x - q[0].x, q[3].y - q[0].y);
            if (bw <= 3 || bh <= 3) continue;
            std::vector<cv::Point2f> poly{cv::Point2f(q[0]), cv::Point2f(q[1]), cv::Point2f(q[2]), cv::Point2f(q[3])};
            // the callers intersect boxes as convex polygons: hand out only such boxes
            if (cv::contourArea(poly) < 1.0 || !cv::isContourConvex(poly)) continue;
            boxes.push_back(q);
        }
        return boxes;
    }

    // A short line with a raised mark at one end (as "45°") gets a smallest rectangle tilted by
    // a few degrees. When the upright rectangle around the same ink is hardly larger, the short
    // line is taken as upright: a truly slanted line makes the upright rectangle clearly larger.
    // Longer lines keep their rectangle: their tilt is the page's skew.
    static cv::RotatedRect upright_if_close(const std::vector<cv::Point>& c, const cv::RotatedRect& rr) {
        double a = std::fmod(std::abs(rr.angle), 90.0);
        if (std::min(a, 90.0 - a) > 5.0 || a == 0.0) return rr;
        double lo = std::min(rr.size.width, rr.size.height), hi = std::max(rr.size.width, rr.size.height);
        if (hi >= 4.0 * lo) return rr;
        int x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
        for (const auto& p : c) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        double up = static_cast<double>(x1 - x0) * (y1 - y0);
        if (up > 1.08 * static_cast<double>(rr.size.width) * rr.size.height) return rr;
        return cv::RotatedRect(cv::Point2f((x0 + x1) / 2.0f, (y0 + y1) / 2.0f),
                               cv::Size2f(static_cast<float>(x1 - x0), static_cast<float>(y1 - y0)), 0.0f);
    }

    // The mean of the map inside a piece's own outline.
    static double outline_score(const cv::Mat& pred, const std::vector<cv::Point>& c) {
        const cv::Rect b = cv::boundingRect(c) & cv::Rect(0, 0, pred.cols, pred.rows);
        if (b.empty()) return 0.0;
        cv::Mat mask = cv::Mat::zeros(b.height, b.width, CV_8U);
        std::vector<cv::Point> poly;
        poly.reserve(c.size());
        for (const cv::Point& p : c) poly.push_back(p - b.tl());
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(1));
        return cv::mean(pred(b), mask)[0];
    }

    static double box_score(const cv::Mat& pred, const std::array<cv::Point2f, 4>& pts) {
        float x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
        for (const auto& p : pts) {
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
        int xmin = std::clamp(static_cast<int>(std::floor(x0)), 0, pred.cols - 1);
        int xmax = std::clamp(static_cast<int>(std::ceil(x1)), 0, pred.cols - 1);
        int ymin = std::clamp(static_cast<int>(std::floor(y0)), 0, pred.rows - 1);
        int ymax = std::clamp(static_cast<int>(std::ceil(y1)), 0, pred.rows - 1);
        cv::Mat mask = cv::Mat::zeros(ymax - ymin + 1, xmax - xmin + 1, CV_8U);
        std::vector<cv::Point> poly;
        for (const auto& p : pts)
            poly.emplace_back(static_cast<int>(std::lround(p.x - xmin)), static_cast<int>(std::lround(p.y - ymin)));
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(1));
        return cv::mean(pred(cv::Rect(xmin, ymin, mask.cols, mask.rows)), mask)[0];
    }

    OcrEngineSettings settings_;
    Ort::Session det_;
    std::unique_ptr<OnnxRecognizer> rec_;
    std::string in_, out_;
};

std::vector<std::string> read_key_list(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileNotFoundError("找不到文字识别模型文件：" + path.string());
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t nl = all.find('\n', start);
        std::string line = all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (nl == std::string::npos) {
            if (!line.empty()) keys.push_back(line);  // the last line has no line end
            break;
        }
        keys.push_back(line);
        start = nl + 1;
    }
    return keys;
}

}  // namespace

void give_back_engine_memory() { page_allocator().give_back(); }

std::unique_ptr<OcrEngine> make_onnx_ocr_engine(const OcrEngineSettings& settings, const fs::path& root) {
    fs::path det = settings.det_model.empty() ? shipped_det_model(root) : settings.det_model;
    fs::path rec = settings.rec_model.empty() ? shipped_rec_model(root) : settings.rec_model;
    fs::path keys_path = key_list_of(rec);
    for (const fs::path& p : {det, rec, keys_path})
        if (!fs::is_regular_file(p)) throw FileNotFoundError("找不到文字识别模型文件：" + p.string());
    try {
        std::vector<std::string> classes{""};
        for (auto& k : read_key_list(keys_path)) classes.push_back(std::move(k));
        classes.push_back(" ");
        Ort::Session det_session = open_session(det, Role::detector);
        Ort::Session rec_session = open_session(rec, Role::recogniser);
        // the recogniser's class count must match blank + keys + space
        auto shape = rec_session.GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
        if (shape.empty() || (shape.back() > 0 && shape.back() != static_cast<int64_t>(classes.size()))) {
            logger().error("key list %s has %s classes, the model %s", keys_path, classes.size(),
                           shape.empty() ? -1 : shape.back());
            throw ValueError("文字识别模型与字表不符：" + keys_path.string());
        }
        auto recognizer = std::make_unique<OnnxRecognizer>(std::move(rec_session), std::move(classes));
        return std::make_unique<OnnxEngine>(settings, std::move(det_session), std::move(recognizer));
    } catch (const Ort::Exception& e) {
        logger().error("loading the OCR models failed: %s", e.what());
        throw ValueError("文字识别模型加载失败：" + rec.parent_path().string());
    }
}

}  // namespace kv::platform
