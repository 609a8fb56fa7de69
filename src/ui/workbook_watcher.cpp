/*
 * Turns file signals and poll ticks into at most one background read at a time. A signal or tick
 * reaches _look(), which asks watch_ whether to rest, wait or read; _start_read() runs the read on
 * its own thread, and _finish() comes back as a queued call to apply the result. generation_,
 * reading_ and watch_ are touched only outside the reading thread, so they need no lock.
 */
#include "ui/workbook_watcher.h"

#include <QMetaObject>
#include <exception>
#include <memory>

#include "diag/diag.h"
#include "fileio/fileio.h"
#include "ui/ui_text.h"

namespace rz::ui {

namespace fs = std::filesystem;

WorkbookWatcher::WorkbookWatcher(QObject* parent, InUse in_use, Apply apply,
                                 std::chrono::milliseconds settle, int poll_ms)
    : QObject(parent),
      in_use_(std::move(in_use)),
      apply_(std::move(apply)),
      poll_ms_(poll_ms),
      watch_(settle) {
    poll_.setSingleShot(true);
    connect(&poll_, &QTimer::timeout, this, [this] { _look(); });
    const auto changed = [this] {
        // A file renamed over the watched one drops it from the watch.
        _rewatch();
        _look();
    };
    connect(&files_, &QFileSystemWatcher::fileChanged, this, changed);
    connect(&files_, &QFileSystemWatcher::directoryChanged, this, changed);
}

WorkbookWatcher::~WorkbookWatcher() {
    ++generation_;
    if (reader_.joinable()) reader_.join();
    if (disposer_.joinable()) disposer_.join();
}

void WorkbookWatcher::watch(const fs::path& workbook, Read read) {
    // reading_ is left alone: an older read still blocks a new one until its _finish() arrives,
    // finds another generation and looks at the new path.
    ++generation_;
    poll_.stop();
    const QStringList watched = files_.files() + files_.directories();
    if (!watched.isEmpty()) files_.removePaths(watched);
    path_ = fileio::absolute_normal(workbook);
    read_ = std::move(read);
    watch_.in_use(study::stamp_of(path_));
    _rewatch();
}

void WorkbookWatcher::note_own_write() {
    // A read started before the write saw the file before it.
    ++generation_;
    // The stamp is taken here, so call this once the write is complete; earlier, the write would
    // pass for an outside change.
    watch_.in_use(study::stamp_of(path_));
}

void WorkbookWatcher::_rewatch() {
    if (path_.empty()) return;
    const QString file = QString::fromStdString(fileio::path_text(path_));
    const QString dir = QString::fromStdString(fileio::path_text(path_.parent_path()));
    if (!files_.directories().contains(dir)) files_.addPath(dir);
    // While a save has the file away, the folder watch alone remains, and its next signal adds the
    // file again.
    if (!files_.files().contains(file) && fs::exists(path_)) files_.addPath(file);
}

void WorkbookWatcher::_look() {
    if (path_.empty() || reading_) return;
    switch (watch_.observe(study::stamp_of(path_), study::WorkbookWatch::Clock::now())) {
        case study::WorkbookWatch::Step::idle:
            poll_.stop();
            break;
        case study::WorkbookWatch::Step::wait:
            // The timer is single-shot, so each wait rearms it: at the default 100 ms, about ten
            // looks a second until the answer changes.
            poll_.start(poll_ms_);
            break;
        case study::WorkbookWatch::Step::read:
            _start_read(*watch_.pending());
            break;
    }
}

void WorkbookWatcher::_start_read(const study::FileStamp& stamp) {
    if (reader_.joinable()) reader_.join();
    reading_ = true;
    // The captures are evaluated before the thread starts, so it works on copies and uses `this`
    // only as the target of the queued call.
    reader_ = std::jthread([this, generation = generation_, stamp, read = read_, path = path_,
                            before = in_use_ ? in_use_() : study::SharedCardList()] {
        auto deck = std::make_shared<study::WorkbookReread>();
        bool failed = false;
        try {
            *deck = read(before);
        } catch (...) {
            // Half-written, locked, damaged: tried again at the next change.
            diag::swallowed(diag::Layer::ui, "reading the changed workbook");
            failed = true;
        }
        // A file that changed while it was read is read again once settled.
        if (study::stamp_of(path) != stamp) deck.reset();
        QMetaObject::invokeMethod(
            this,
            [this, generation, stamp, deck, failed] { _finish(generation, stamp, deck, failed); },
            Qt::QueuedConnection);
    });
}

void WorkbookWatcher::_finish(std::uint64_t generation, const study::FileStamp& stamp,
                              const std::shared_ptr<study::WorkbookReread>& deck, bool failed) {
    reading_ = false;
    if (generation == generation_) {
        // A null deck means the file changed during the read: watch_ is told nothing, and the look
        // below judges the newer stamp.
        if (deck && !failed) {
            try {
                study::ReloadResult::Retired retired = apply_(std::move(*deck));
                // Reached only when apply_ did not throw. The stamp dates from before the read, so
                // a later change still differs from it.
                watch_.in_use(stamp);
                // Freeing a large deck takes a while: not on the event loop.
                if (disposer_.joinable()) disposer_.join();
                disposer_ = std::jthread([old = std::move(retired)]() mutable { old = {}; });
            } catch (...) {
                diag::swallowed(diag::Layer::ui, "taking the changed workbook's cards");
                watch_.read_failed(stamp);
            }
        } else if (deck) {
            watch_.read_failed(stamp);
        }
    }
    // Needed after dropped reads too: signals that came while reading_ was set were ignored.
    _look();
}

}  // namespace rz::ui
