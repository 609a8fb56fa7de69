// Watches the workbook in use and reads the sheet on screen again once the
// file has changed and settled: the file itself and its folder are watched
// (a spreadsheet program often writes a new file and renames it over the
// old one), the read runs on a thread of its own, and the new cards reach the
// window through the event loop. A read that fails is dropped silently and
// the next change of the file tries again.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "study/session.h"
#include "study/workbook_watch.h"

namespace rz::ui {

class WorkbookWatcher final : public QObject {
    Q_OBJECT
  public:
    // Reads the workbook again, matching the sheet's cards against the deck
    // in use (`before`); runs on the reading thread.
    using Read = std::function<study::WorkbookReread(study::SharedCardList before)>;
    // The sheet's cards in use as a read starts; called on the event loop.
    using InUse = std::function<study::SharedCardList()>;
    // Takes what was read, on the event loop, and gives back the lists it let
    // go of, which are freed on another thread; throwing counts as a failed
    // read.
    using Apply = std::function<study::ReloadResult::Retired(study::WorkbookReread)>;

    explicit WorkbookWatcher(QObject* parent, InUse in_use, Apply apply,
                             std::chrono::milliseconds settle = std::chrono::milliseconds(300),
                             int poll_ms = 100);
    // Waits for a read still running; its cards are dropped.
    ~WorkbookWatcher() override;

    // Watches `workbook` from now on, the deck in use holding the file as it
    // is now; a change is read with `read`. A read of the earlier workbook or
    // sheet still running is dropped.
    void watch(const std::filesystem::path& workbook, Read read);
    // The program itself has just written the file, leaving the deck's cards
    // as they are: that state is not read again.
    void note_own_write();

    // For tests and benchmarks.
    bool reading() const { return reading_; }
    const std::filesystem::path& workbook() const { return path_; }

  private:
    void _rewatch();
    void _look();
    void _start_read(const study::FileStamp& stamp);
    void _finish(std::uint64_t generation, const study::FileStamp& stamp,
                 const std::shared_ptr<study::WorkbookReread>& read, bool failed);

    InUse in_use_;
    Apply apply_;
    int poll_ms_;
    study::WorkbookWatch watch_;
    QFileSystemWatcher files_;
    QTimer poll_;
    std::filesystem::path path_;
    Read read_;
    std::uint64_t generation_ = 0;  // a watch() or note_own_write() drops older reads
    bool reading_ = false;
    std::jthread reader_;
    std::jthread disposer_;  // frees the lists of the deck replaced last
};

}  // namespace rz::ui
