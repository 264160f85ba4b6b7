// Prints the recognised lines of a picture as JSON, or with --rotation its turn and skew.
// Usage: ocr_lines PICTURE [--rotation]
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "pdfio/pdfio.hpp"
#include "platform/os/heap.hpp"
#include "recognition/recognition.hpp"
#include "util/errors.hpp"

int main(int argc, char** argv) {
    kv::platform::share_one_heap();  // as the program does, so that its memory is what the program takes
    // A second argument other than --rotation is refused here, so later argc == 3 alone means that
    // the rotation is wanted.
    if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--rotation")) {
        std::fprintf(stderr, "usage: ocr_lines PICTURE [--rotation]\n");
        return 2;
    }
    try {
        std::optional<kv::pdfio::Image> first;  // the first frame alone is read
        kv::pdfio::for_each_image(argv[1], [&](kv::pdfio::PictureFrame&& f) {
            // The picture is moved out because the frame belongs to the callback; returning false
            // ends the walk.
            first = std::move(f.image);
            return false;
        });
        if (!first) throw std::runtime_error("图片里没有画面");
        cv::Mat img = kv::ocr::as_mat(*first).clone();
        // Grey pictures are widened to three equal channels; others go on as they are.
        if (img.channels() == 1) cv::cvtColor(img, img, cv::COLOR_GRAY2RGB);
        nlohmann::ordered_json out;
        if (argc == 3) {
            auto r = kv::ocr::page_rotation(img);
            out["turn"] = r.turn;
            out["skew"] = r.skew;
        } else {
            // Set to an array at once, so that a picture without any lines prints [] and not null.
            out = nlohmann::ordered_json::array();
            for (const auto& l : kv::ocr::read_lines(img)) {
                nlohmann::ordered_json j;
                j["text"] = l.text;
                j["score"] = l.score;
                j["angle"] = l.angle;
                j["center"] = {l.center.first, l.center.second};
                j["u"] = {l.u.first, l.u.second};
                j["length"] = l.length;
                j["height"] = l.height;
                j["chars"] = nlohmann::ordered_json::array();
                // Each character is a bare list in the order text, offset, width, score; readers
                // depend on that order.
                for (const auto& c : l.chars) j["chars"].push_back({c.ch, c.offset, c.width, c.score});
                j["fixes"] = l.fixes;
                j["doubt"] = l.doubt;
                j["em"] = l.em;
                out.push_back(std::move(j));
            }
        }
        std::cout << out.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", kv::text_for_people(e));
        return 1;
    }
}
