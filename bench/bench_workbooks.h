// Workbooks the benchmarks work on, made once per process, each the first
// time it is asked for, in a folder of their own that goes at exit.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace rz::bench {

class BenchWorkbooks {
  public:
    // Writes the workbook of (cards, records) at the given path.
    using Make = std::function<void(const std::filesystem::path&, int cards, int records)>;

    BenchWorkbooks(std::string prefix, Make make)
        : prefix_(std::move(prefix)), make_(std::move(make)) {}
    BenchWorkbooks(const BenchWorkbooks&) = delete;
    BenchWorkbooks& operator=(const BenchWorkbooks&) = delete;
    ~BenchWorkbooks() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    const std::filesystem::path& get(int cards, int records) {
        auto& p = paths_[{cards, records}];
        if (p.empty()) {
            p = dir() / ("book-" + std::to_string(cards) + "-" + std::to_string(records) + ".xlsx");
            make_(p, cards, records);
        }
        return p;
    }

    // A scratch path in the same folder, named after `from`.
    std::filesystem::path work(const std::filesystem::path& from) {
        return dir() / ("work-" + from.filename().string());
    }

  private:
    const std::filesystem::path& dir() {
        if (dir_.empty()) {
            dir_ = std::filesystem::temp_directory_path() /
                   (prefix_ + "-" + std::to_string(::getpid()));
            std::filesystem::create_directories(dir_);
        }
        return dir_;
    }

    std::string prefix_;
    Make make_;
    std::filesystem::path dir_;
    std::map<std::pair<int, int>, std::filesystem::path> paths_;
};

}  // namespace rz::bench
