#include "ui/image_panel.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

#include "fileio/fileio.h"
#include "text/text.h"
#include "ui/image_headers.h"
#include "ui/image_zoom_window.h"
#include "ui/ui_text.h"

namespace rz::ui {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const fs::path& path) {
    throw Error("画像を読み込めません: " + fileio::path_text(path));
}

bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A frame or box whose requested size is fixed: what it holds never changes it.
template <class Base>
class FixedHint final : public Base {
  public:
    template <class... Args>
    explicit FixedHint(QSize hint, Args&&... args)
        : Base(std::forward<Args>(args)...), hint_(hint) {}
    QSize sizeHint() const override { return hint_; }

  private:
    QSize hint_;
};

}  // namespace

QSize fit_size(QSize size, QSize limits) {
    if (size.width() <= limits.width() && size.height() <= limits.height()) return size;
    QSize fitted = size.scaled(limits, Qt::KeepAspectRatio);
    return fitted.expandedTo(QSize(1, 1));
}

void load_image_decoders() {
    // A 1 x 1 grey PNG: reading it loads what reading any image needs.
    static const unsigned char kPixel[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
        0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x48, 0xaf, 0xa4, 0x71, 0x00,
        0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    (void)QImageReader::supportedImageFormats();
    (void)QImage::fromData(kPixel, static_cast<int>(sizeof kPixel));
}

namespace {

std::uint64_t area(QSize size) {
    return static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height());
}

// The bytes of the pixels of an image of `size` as the decoder makes it in
// `format` (unknown: 32-bit).
std::uint64_t pixel_bytes(QSize size, QImage::Format format) {
    if (format == QImage::Format_Invalid) return area(size) * 4;
    const auto bits = static_cast<std::uint64_t>(QImage::toPixelFormat(format).bitsPerPixel());
    return area(size) * bits / 8;
}

// The size a JPEG decoder asked for `target` decodes at before it scales to
// it: a power-of-two fraction of the whole (down to an eighth) no smaller than
// the target, so at most twice the target or an eighth of the whole.
QSize jpeg_decoded_size(QSize full, QSize target) {
    const auto side = [](int whole, int wanted) {
        return std::min(whole, std::max(2 * wanted, (whole + 7) / 8));
    };
    return {side(full.width(), target.width()), side(full.height(), target.height())};
}

}  // namespace

QImage read_image_file(const fs::path& path, QSize fit_within, QSize* original_size) {
    // Only a regular file: opening a FIFO would block until a writer comes, a
    // device may never end.
    const int fd = fileio::open_regular_file(path);
    if (fd < 0) refuse(path);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        fileio::close_file(fd);
        refuse(path);
    }

    QImage image;
    QSize full;  // the image the decoder returns at full scale
    bool reduced_by_decoder = false;
    {
        QImageReader reader(&file);  // the format is taken from the content
        // Card images are photos and drawings; no other decoder of the
        // installed plugins is handed a file from a workbook.
        const QByteArray format = reader.format();
        if (format != "png" && format != "jpeg" && format != "gif" && format != "bmp" &&
            format != "webp")
            refuse(path);
        reader.setAutoTransform(false);
        reader.setAllocationLimit(static_cast<int>(kImageDecodeLimitBytes / (1024 * 1024)));
        // The file's own headers first: asking the reader for an animated
        // WebP's size already allocates its canvas.
        const FrameHeader header = read_frame_header(file, format);
        full = header.full.isValid() ? header.full : reader.size();
        // A few bytes may declare billions of pixels; refuse before decoding.
        if (!full.isValid() || full.isEmpty() || area(full) > kImageMaxPixels) refuse(path);
        // JPEG decodes at a reduced scale and an 8-bit PNG stored row after
        // row straight to the reduced size; every other image decodes whole
        // and is reduced below.
        const QImage::Format decoder_format = reader.imageFormat();
        const QSize target = fit_within.isValid() ? fit_size(full, fit_within) : full;
        const bool scales_itself =
            target != full && (format == "jpeg" || (format == "png" && !header.interlaced &&
                                                    (decoder_format == QImage::Format_RGB32 ||
                                                     decoder_format == QImage::Format_ARGB32)));
        // The most the decode holds at once: while decoding, the image as the
        // decoder makes it and what the decoder holds besides; while
        // converting to 32-bit pixels, both forms where the pixels grow (else
        // in place); while reducing, the reduced copy beside the whole.
        std::uint64_t peak = 0;
        if (scales_itself) {
            reader.setScaledSize(target);
            reduced_by_decoder = true;
            peak = area(target) * 4 + header.extra_bytes;
            if (format == "jpeg") peak += area(jpeg_decoded_size(full, target)) * 4;
        } else {
            const std::uint64_t made = pixel_bytes(full, decoder_format);
            const std::uint64_t as_32bit = area(full) * 4;
            peak = std::max({made + header.extra_bytes, made + (made < as_32bit ? as_32bit : 0),
                             as_32bit + (target != full ? area(target) * 4 : 0)});
        }
        if (peak > kImageDecodeLimitBytes) refuse(path);
        if (!reader.read(&image) || image.isNull()) refuse(path);
    }
    // The reader went with what its decoder kept (a GIF's or an animated
    // WebP's canvas), so the image is the only copy and converts in place.
    if (original_size) *original_size = reduced_by_decoder ? full : image.size();
    // Scaling keeps an image's format; a palette image would come out
    // dithered. Kept as 32-bit pixels, every copy scales smoothly.
    const QImage::Format wanted =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != wanted) image.convertTo(wanted);
    if (fit_within.isValid()) {
        const QSize target = fit_size(image.size(), fit_within);
        if (target != image.size())
            image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

// ---- ImageCache ----

ImageCache::ImageCache(std::size_t budget_bytes, Decoder decode)
    : budget_(budget_bytes), decode_(decode ? std::move(decode) : Decoder(read_image_file)) {}

std::size_t ImageCache::cost_of(const Entry& e) {
    std::size_t cost = static_cast<std::size_t>(e.image.sizeInBytes());
    for (const Thumbnail& t : e.thumbnails)
        cost += static_cast<std::size_t>(t.pixmap.width()) *
                static_cast<std::size_t>(t.pixmap.height()) *
                static_cast<std::size_t>(std::max(1, t.pixmap.depth() / 8));
    return cost;
}

ImageCache::Entry& ImageCache::image(const fs::path& file, QSize limits, QSize decode_box) {
    return image_at(fileio::path_text(fileio::absolute_normal(file)), file, limits, decode_box);
}

ImageCache::Entry& ImageCache::image_at(const std::string& key, const fs::path& file, QSize limits,
                                        QSize decode_box) {
    if (Entry* e = find(key)) {
        const QSize need = fit_size(e->original, limits);
        if (e->image.width() >= need.width() && e->image.height() >= need.height()) return *e;
    }
    Entry fresh;
    fresh.image = decode_(file, decode_box, &fresh.original);
    return put(key, std::move(fresh));
}

QPixmap ImageCache::thumbnail(const fs::path& file, QSize limits, QSize decode_box) {
    const std::string key = fileio::path_text(fileio::absolute_normal(file));
    Entry& e = image_at(key, file, limits, decode_box);
    auto& thumbs = e.thumbnails;
    const auto made = std::find_if(thumbs.begin(), thumbs.end(),
                                   [&](const Thumbnail& t) { return t.limits == limits; });
    if (made != thumbs.end()) {
        std::rotate(thumbs.begin(), made, made + 1);
        return thumbs.front().pixmap;
    }
    const QSize target = fit_size(e.original, limits);
    const QImage scaled = target == e.image.size() ? e.image
                                                   : e.image.scaled(target, Qt::IgnoreAspectRatio,
                                                                    Qt::SmoothTransformation);
    thumbs.insert(thumbs.begin(), Thumbnail{limits, QPixmap::fromImage(scaled)});
    if (thumbs.size() > kThumbnailsPerImage) thumbs.pop_back();
    const QPixmap made_now = thumbs.front().pixmap;
    update_cost(key);  // the entry just used stays
    return made_now;
}

ImageCache::Entry* ImageCache::find(const std::string& key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->entry;
}

ImageCache::Entry& ImageCache::put(const std::string& key, Entry entry) {
    if (const auto it = index_.find(key); it != index_.end()) {
        bytes_ -= it->second->cost;
        order_.erase(it->second);
        index_.erase(it);
    }
    Slot slot{key, std::move(entry), 0};
    slot.cost = cost_of(slot.entry);
    bytes_ += slot.cost;
    order_.push_front(std::move(slot));
    index_.emplace(key, order_.begin());
    evict();
    return order_.front().entry;
}

void ImageCache::update_cost(const std::string& key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return;
    bytes_ -= it->second->cost;
    it->second->cost = cost_of(it->second->entry);
    bytes_ += it->second->cost;
    evict();
}

void ImageCache::evict() {
    // The most recently used entry stays even when it alone exceeds the budget.
    while (bytes_ > budget_ && order_.size() > 1) {
        const Slot& last = order_.back();
        bytes_ -= last.cost;
        index_.erase(last.key);
        order_.pop_back();
    }
}

// ---- ImagePanel ----

ImagePanel::ImagePanel(QWidget* parent, fs::path base_dir, int thumb_size, int zoom_max,
                       int panel_width, std::shared_ptr<ImageCache> cache)
    : QObject(parent),
      parent_(parent),
      base_dir_(std::move(base_dir)),
      thumb_size_(thumb_size),
      zoom_max_(std::max(1, zoom_max)),
      panel_width_(panel_width),
      cache_(cache ? std::move(cache) : std::make_shared<ImageCache>()) {
    host_ = new QWidget(parent);
    host_->setObjectName(QStringLiteral("image_panel"));
    host_->hide();
    auto* host_row = new QHBoxLayout(host_);
    host_row->setContentsMargins(0, 0, 0, 0);
    host_row->setSpacing(0);

    // The frame asks for panel_width x (thumb_size + 44 + 28) whatever it shows;
    // its placement stretches it to the height of the area it stands in.
    frame_ = new FixedHint<QGroupBox>(QSize(panel_width, thumb_size + 44 + 28), qs("画像"), host_);
    frame_->setObjectName(QStringLiteral("image_frame"));
    frame_->setFixedWidth(panel_width);
    frame_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    host_row->addWidget(frame_);

    auto* grid = new QGridLayout(frame_);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);

    auto* box = new FixedHint<QFrame>(QSize(panel_width - 16, thumb_size), frame_);
    thumb_box_ = box;
    box->setObjectName(QStringLiteral("thumb_box"));
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    box->setMinimumSize(0, 0);
    auto* box_layout = new QVBoxLayout(box);
    box_layout->setContentsMargins(0, 0, 0, 0);
    thumb_label_ = new QLabel(box);
    thumb_label_->setObjectName(QStringLiteral("thumb_label"));
    thumb_label_->setAlignment(Qt::AlignCenter);
    // The picture never widens or heightens the box.
    thumb_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    box_layout->addWidget(thumb_label_);
    grid->addWidget(box, 0, 0);
    box->installEventFilter(this);

    zoom_button_ = new QPushButton(qs("画像拡大"), frame_);
    zoom_button_->setObjectName(QStringLiteral("zoom_button"));
    zoom_button_->setAutoDefault(false);
    zoom_button_->setEnabled(false);
    grid->addWidget(zoom_button_, 1, 0);
    connect(zoom_button_, &QPushButton::clicked, this,
            [this] { guarded([this] { open_zoom(); }); });

    _show_text(qs("(no image)"));
}

ImagePanel::~ImagePanel() = default;

void ImagePanel::grid(const ImagePlacement& placement) {
    placement_ = placement;
}

void ImagePanel::show() {
    if (visible_) return;
    bool placed = false;
    if (placement_ && placement_->grid) {
        host_->layout()->setContentsMargins(placement_->gaps);
        placement_->grid->addWidget(host_, placement_->row, placement_->column);
        placed_in_ = placement_->grid;
        placed = true;
    }
    if (!placed) {
        // At the right side of the parent, filling its height, 8 px gap left.
        host_->layout()->setContentsMargins(8, 0, 0, 0);
        QLayout* layout = parent_->layout();
        if (auto* g = qobject_cast<QGridLayout*>(layout)) {
            if (fallback_column_ < 0) fallback_column_ = g->columnCount();
            g->addWidget(host_, 0, fallback_column_, std::max(1, g->rowCount()), 1);
        } else if (auto* b = qobject_cast<QBoxLayout*>(layout)) {
            b->addWidget(host_);
        } else if (layout) {
            layout->addWidget(host_);
        } else {
            auto* row = new QHBoxLayout(parent_);
            row->setContentsMargins(0, 0, 0, 0);
            row->addStretch(1);
            row->addWidget(host_);
            layout = row;
        }
        placed_in_ = layout;
    }
    visible_ = true;  // before showing: the box's first resize counts
    host_->show();
}

void ImagePanel::hide() {
    if (!visible_) return;
    guarded([this] {
        if (placed_in_) placed_in_->removeWidget(host_);
        placed_in_ = nullptr;
        host_->hide();
    });
    visible_ = false;
}

fs::path ImagePanel::_resolve_path(std::string_view path) const {
    const std::string trimmed = text::trim(path);
    if (trimmed.empty()) return {};
    fs::path p = fileio::path_from_text(trimmed);
    if (p.is_absolute()) return p;
    fs::path in_base = base_dir_ / p;
    if (second_dir_.empty() || file_exists(in_base)) return in_base;
    fs::path in_second = second_dir_ / p;
    return file_exists(in_second) ? in_second : in_base;
}

void ImagePanel::_show_text(const QString& text) {
    thumb_label_->setPixmap(QPixmap());
    thumb_label_->setText(text);
}

bool ImagePanel::eventFilter(QObject* watched, QEvent* event) {
    // Resize events of a box placed in the window; those that reach it while
    // the window itself is being shown come before it counts as visible.
    if (watched == thumb_box_ && visible_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        last_box_ = thumb_box_->size();
        _refit_if_cropped();
    }
    return QObject::eventFilter(watched, event);
}

QSize ImagePanel::_box_size() {
    if (thumb_box_->isVisible()) {
        // Finish any pending layout so the box has its real size.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        last_box_ = thumb_box_->size();
    }
    if (last_box_.width() > 10 && last_box_.height() > 10) return last_box_;
    return {std::max(80, panel_width_ - 16), std::max(80, thumb_size_)};
}

QSize ImagePanel::_decode_box(QSize limits) const {
    return {std::max(zoom_max_, limits.width()), std::max(zoom_max_, limits.height())};
}

void ImagePanel::set_image(std::string_view path) {
    current_path_ = text::trim(path);
    if (current_path_.empty()) {
        _show_text(qs("(no image)"));
        zoom_button_->setEnabled(false);
        return;
    }
    const fs::path file = _resolve_path(current_path_);
    if (!file_exists(file)) {
        _show_text(qs("画像なし"));
        zoom_button_->setEnabled(false);
        return;
    }
    const QSize box = _box_size();
    _show_thumbnail(file, QSize(std::max(80, box.width() - 6), std::max(80, box.height() - 6)));
}

void ImagePanel::_show_thumbnail(const fs::path& file, QSize limits) {
    last_limits_ = limits;
    const QPixmap thumb = cache_->thumbnail(file, limits, _decode_box(limits));
    thumb_label_->setText(QString());
    thumb_label_->setPixmap(thumb);
    zoom_button_->setEnabled(true);
}

void ImagePanel::_refit_if_cropped() {
    // A thumbnail fitted to a larger box than the one on screen would be cut
    // off at its edges: fit it again to the box shown (never larger).
    const QPixmap shown = thumb_label_->pixmap();
    if (shown.isNull() || current_path_.empty()) return;
    const QSize box = thumb_box_->size();
    if (shown.width() <= box.width() && shown.height() <= box.height()) return;
    const QSize limits(std::max(80, std::min(last_limits_.width(), box.width() - 6)),
                       std::max(80, std::min(last_limits_.height(), box.height() - 6)));
    if (limits == last_limits_) return;
    guarded([&] { _show_thumbnail(_resolve_path(current_path_), limits); });
}

QWidget* ImagePanel::open_zoom() {
    if (current_path_.empty()) return nullptr;
    const fs::path file = _resolve_path(current_path_);
    if (!file_exists(file)) return nullptr;
    const QSize limits(zoom_max_, zoom_max_);
    const ImageCache::Entry& e = cache_->image(file, limits, _decode_box(limits));
    const QSize target = fit_size(e.original, limits);
    const QImage shown = target == e.image.size() ? e.image
                                                  : e.image.scaled(target, Qt::IgnoreAspectRatio,
                                                                   Qt::SmoothTransformation);
    auto* window = new ImageZoomWindow(parent_->window(), shown);
    window->show();
    return window;
}

}  // namespace rz::ui
