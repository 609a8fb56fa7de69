// The image panel: a thumbnail of a card's image beside a text box, with a
// button that opens the image enlarged in a window of its own.
#pragma once

#include <QImage>
#include <QMargins>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QGridLayout;
class QGroupBox;
class QLabel;
class QLayout;
class QPushButton;
class QWidget;

namespace rz::ui {

// One decode may hold at most this much at once: the image as its decoder
// makes it (a GIF's screen, an animated WebP's canvas), the buffers the
// decoder keeps besides it, its conversion to 32-bit pixels and its reduced
// copy, each reckoned from the file's headers before anything is decoded. A
// file that would need more, or that holds more than kImageMaxPixels pixels,
// is refused as undecodable.
inline constexpr std::size_t kImageDecodeLimitBytes = 150'000'000;
inline constexpr std::uint64_t kImageMaxPixels = 64u * 1024 * 1024;

// Loads the toolkit's image decoders (plugins among them) now, so that the
// first image or styled frame the window draws does not wait for them.
void load_image_decoders();

// Decodes the first frame of the image file at `path` (no orientation tag
// applied) to 32-bit pixels. With a valid `fit_within`, an image larger than
// that box is returned at the largest size that fits it (aspect ratio kept):
// JPEG and a PNG of 8-bit channels stored row after row decode straight to
// it, other images decode whole first. Only a regular file is opened, never a
// FIFO or device, and nothing is read from it before that is known. Throws
// rz::Error when the file cannot be opened or decoded, or its decode would
// take more than kImageDecodeLimitBytes. `original_size`, when given, receives
// the size of the whole image.
QImage read_image_file(const std::filesystem::path& path, QSize fit_within = {},
                       QSize* original_size = nullptr);

// `size` scaled down, aspect ratio kept, to fit within `limits`; a size that
// already fits is returned unchanged (never enlarged).
QSize fit_size(QSize size, QSize limits);

// Decoded images by absolute path, one cache for the panels of a window: an
// image shown in both panels is decoded once. Least recently used out first
// once their pixel data exceeds the budget (the entry just used always stays).
class ImageCache {
  public:
    static constexpr std::size_t kDefaultBudget = 256u * 1024 * 1024;
    // Decodes an image file as read_image_file does.
    using Decoder = std::function<QImage(const std::filesystem::path& file, QSize fit_within,
                                         QSize* original_size)>;

    struct Thumbnail {
        QSize limits;
        QPixmap pixmap;
    };
    struct Entry {
        QImage image;    // decoded, reduced to what the panels show of it
        QSize original;  // size of the image in the file
        // The last thumbnails made from `image`, one for each set of limits
        // most recently asked for (each panel has its own).
        std::vector<Thumbnail> thumbnails;
    };

    // `decode` null: read_image_file.
    explicit ImageCache(std::size_t budget_bytes = kDefaultBudget, Decoder decode = {});

    // The entry of `file`, decoded (again) to fit within `decode_box` unless
    // the cached image shows it fitted within `limits` without enlarging.
    Entry& image(const std::filesystem::path& file, QSize limits, QSize decode_box);
    // The image of `file` (as `image` gives it) fitted within `limits`.
    QPixmap thumbnail(const std::filesystem::path& file, QSize limits, QSize decode_box);

    Entry* find(const std::string& key);  // marks the entry used
    Entry& put(const std::string& key, Entry entry);
    // After changing an entry's image or thumbnails in place.
    void update_cost(const std::string& key);

    std::size_t size() const { return order_.size(); }
    std::size_t bytes() const { return bytes_; }
    std::size_t budget() const { return budget_; }

  private:
    static constexpr std::size_t kThumbnailsPerImage = 2;
    struct Slot {
        std::string key;
        Entry entry;
        std::size_t cost = 0;
    };
    static std::size_t cost_of(const Entry& e);
    Entry& image_at(const std::string& key, const std::filesystem::path& file, QSize limits,
                    QSize decode_box);
    void evict();

    std::size_t budget_;
    Decoder decode_;
    std::size_t bytes_ = 0;
    std::list<Slot> order_;  // most recently used first
    std::unordered_map<std::string, std::list<Slot>::iterator> index_;
};

// Where a panel goes when shown: a cell of a grid layout, stretched in both
// directions, with gaps around the frame.
struct ImagePlacement {
    QGridLayout* grid = nullptr;
    int row = 0;
    int column = 0;
    QMargins gaps;
};

class ImagePanel final : public QObject {
  public:
    // Builds the frame hidden, its label showing "(no image)" and the zoom
    // button disabled. Relative image paths are taken against `base_dir`.
    // Decoded images are kept in `cache`, which other panels may share (null:
    // a cache of the panel's own with the default budget).
    ImagePanel(QWidget* parent, std::filesystem::path base_dir, int thumb_size = 240,
               int zoom_max = 1200, int panel_width = 420,
               std::shared_ptr<ImageCache> cache = nullptr);
    ~ImagePanel() override;

    // Only records where the panel goes; it is placed when shown.
    void grid(const ImagePlacement& placement);
    // Places the frame (with the recorded placement, or at the right side of
    // the parent filling its height, 8 px gap on the left).
    void show();
    void hide();
    // Shows `path` (trimmed) as a thumbnail, "(no image)" when empty, "画像なし"
    // when the file does not exist. Throws rz::Error for a file that cannot be
    // decoded (the label keeps what it showed).
    void set_image(std::string_view path);
    // Opens the current image enlarged in a new window ("画像拡大"); does nothing
    // without an image or when its file is gone. Each call opens another window.
    QWidget* open_zoom();

    // Trimmed path; empty gives empty; absolute unchanged; relative joined to
    // the base directory, or to the second directory when the file is not in
    // the base directory but is there.
    std::filesystem::path _resolve_path(std::string_view path) const;
    // Where a relative path is looked for after the base directory (the
    // workbook's folder); empty: nowhere.
    void set_second_dir(std::filesystem::path dir) { second_dir_ = std::move(dir); }

    int thumb_size() const { return thumb_size_; }
    int zoom_max() const { return zoom_max_; }
    int panel_width() const { return panel_width_; }
    const std::string& current_path() const { return current_path_; }
    bool visible() const { return visible_; }
    QGroupBox* frame() const { return frame_; }
    QWidget* thumb_box() const { return thumb_box_; }
    QLabel* thumb_label() const { return thumb_label_; }
    QPushButton* zoom_button() const { return zoom_button_; }
    const ImageCache& cache() const { return *cache_; }
    // Limits the thumbnail was last fitted to (for tests and diagnostics).
    QSize last_thumb_limits() const { return last_limits_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QSize _box_size();
    // One decode serves both the thumbnail and the enlarged window: the image
    // is kept no larger than the larger of the two shows it.
    QSize _decode_box(QSize limits) const;
    void _show_text(const QString& text);
    void _show_thumbnail(const std::filesystem::path& file, QSize limits);
    void _refit_if_cropped();

    QWidget* parent_;
    std::filesystem::path base_dir_;
    std::filesystem::path second_dir_;
    int thumb_size_;
    int zoom_max_;
    int panel_width_;
    std::string current_path_;
    std::shared_ptr<ImageCache> cache_;
    bool visible_ = false;
    std::optional<ImagePlacement> placement_;
    QSize last_box_;  // the thumbnail box's size when last on screen
    QSize last_limits_;

    QLayout* placed_in_ = nullptr;
    int fallback_column_ = -1;
    QWidget* host_ = nullptr;  // carries the gaps around the frame
    QGroupBox* frame_ = nullptr;
    QWidget* thumb_box_ = nullptr;
    QLabel* thumb_label_ = nullptr;
    QPushButton* zoom_button_ = nullptr;
};

}  // namespace rz::ui
