// Package download and verification, and the retry wrapper for deleting and moving files.
//
// `download` tries the sources in order, each streaming into a part file of its own beside
// dst ("<dst name>.<i>.part"), and accepts only exactly the manifest's size and SHA-256.
// Logs through "src.updater". Failures: the last source's error unchanged (NetworkError,
// TimeoutError "太慢", ValueError "下载的文件比清单写的大" / "文件大小或校验值和清单对不上",
// OsError of the part file); kv::Error "没有可用的下载地址" for no sources.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "updater/manifest.hpp"

namespace kv::updater {

inline constexpr double SLOW_AFTER = 30;       // seconds before the speed floor applies
inline constexpr double SLOW_BPS = 102400;     // bytes per second
inline constexpr int RETRY_TIMES = 6;
inline constexpr double RETRY_DELAY = 0.5;     // seconds
inline constexpr double DOWNLOAD_TIMEOUT = 30; // seconds per connect or read
inline constexpr std::size_t DOWNLOAD_PIECE = 262144;

using Progress = std::function<void(double)>;

// Returns dst, or the part file (complete and verified) when it could not be moved to dst.
std::filesystem::path download(const Manifest& m, const std::vector<Source>& srcs, const std::filesystem::path& dst,
                               const Progress& progress = {});

// Calls fn up to RETRY_TIMES times with RETRY_DELAY between; FileNotFoundError counts as
// done; other OsErrors are retried and after the last one logged ("[更新] <what>没成功：…")
// and answered false. Other errors pass through.
bool retry(const std::function<void()>& fn, const std::string& what);

}  // namespace kv::updater
