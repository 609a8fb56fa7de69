// Card images: the question and answer panels, what they show for a missing or
// hostile file, relative paths, the reverse-mode swap, the thumbnail limits
// and the enlarged windows. Cards come from workbooks written with
// libxlsxwriter; images are drawn here.
#include <sys/stat.h>
#include <sys/types.h>

#include <QGroupBox>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <array>
#include <cstdint>

#include "image_files.h"
#include "study_fixture.h"
#include "ui/image_panel.h"
#include "windows/wine.h"
#include "workbook/book_writer.h"
#include "workbook/question_sheets.h"

namespace rz::ui {
namespace {

namespace fs = std::filesystem;

struct Row {
    std::string no;
    std::string question;
    std::string answer;
    std::string question_image;
    std::string answer_image;
};

workbook::CardList load_deck(const fs::path& book, const std::vector<Row>& rows) {
    testing::SheetRows sheet{"基礎", {}};
    sheet.rows.push_back({1,
                          {std::string("No"), std::string("問題"), std::string("解答"),
                           std::string("問題画像"), std::string("解答画像")}});
    int r = 2;
    for (const Row& row : rows) {
        const auto cell = [](const std::string& s) {
            return s.empty() ? testing::Cell{} : testing::Cell{s};
        };
        sheet.rows.push_back(
            {r++,
             {row.no, row.question, row.answer, cell(row.question_image), cell(row.answer_image)}});
    }
    testing::write_book(book, {sheet});
    return workbook::load_cards(book, "基礎");
}

class CardImagesTest : public StudyWindowTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override { profile_ = GetParam() ? all_on_profile() : lite_profile(); }

    RodevezoreApp* open_deck(const std::vector<Row>& rows) {
        return open(load_deck(dir() / "RodevEzore.xlsx", rows));
    }
    RodevezoreApp* open(workbook::CardList cards, bool show = true) {
        return StudyWindowTest::open(args_for(std::move(cards)), show);
    }

    QGroupBox* frame(const char* name) const {
        return window_->findChild<QGroupBox*>(QString::fromLatin1(name));
    }
    QGroupBox* question_panel() const { return frame("question_image_frame"); }
    QGroupBox* answer_panel() const { return frame("answer_image_frame"); }
    static QLabel* thumb(QGroupBox* f) { return f->findChild<QLabel*>("thumb_label"); }
    static QPushButton* zoom(QGroupBox* f) { return f->findChild<QPushButton*>("zoom_button"); }
    static QSize thumb_size(QGroupBox* f) { return thumb(f)->pixmap().size(); }
    static QColor thumb_corner(QGroupBox* f) {
        // Bottom-right pixel: the drawn colour (the top-left quarter is white).
        const QImage image = thumb(f)->pixmap().toImage();
        return image.pixelColor(image.width() - 1, image.height() - 1);
    }
    QList<QWidget*> zoom_windows() const {
        return window_->findChildren<QWidget*>("image_zoom_window", Qt::FindDirectChildrenOnly);
    }
};

TEST_P(CardImagesTest, QuestionPanelOnlyWithAnImageAnswerPanelAfterF1) {
    draw_image(dir() / "images" / "q2.png", 100, 50, Qt::red);
    draw_image(dir() / "images" / "a1.png", 60, 90, Qt::blue);
    open_deck({{"1", "日本の首都は？", "東京都", "", "images/a1.png"},
               {"2", "富士山の高さは？", "3776m", "images/q2.png", ""}});

    // Card 1 has no question image: no panel; the answer panel waits for F1.
    EXPECT_FALSE(question_panel()->isVisible());
    EXPECT_FALSE(answer_panel()->isVisible());
    EXPECT_EQ(question_panel()->title().toStdString(), "画像");

    press(Qt::Key_F1);
    ASSERT_TRUE(answer_panel()->isVisible());
    EXPECT_EQ(thumb_size(answer_panel()), QSize(60, 90));
    EXPECT_TRUE(thumb(answer_panel())->text().isEmpty());
    EXPECT_TRUE(zoom(answer_panel())->isEnabled());
    EXPECT_EQ(zoom(answer_panel())->text().toStdString(), "画像拡大");
    EXPECT_EQ(answer_panel()->width(), 420);

    // The next display hides the answer panel and shows the question image.
    press(Qt::Key_F8);
    EXPECT_FALSE(answer_panel()->isVisible());
    ASSERT_TRUE(question_panel()->isVisible());
    EXPECT_EQ(thumb_size(question_panel()), QSize(100, 50));
    EXPECT_EQ(thumb_corner(question_panel()), QColor(Qt::red));
    // Card 2 has no answer image: F1 shows no answer panel.
    press(Qt::Key_F1);
    EXPECT_FALSE(answer_panel()->isVisible());
    // Back on card 1 the question panel goes again.
    press(Qt::Key_F7);
    EXPECT_FALSE(question_panel()->isVisible());
}

TEST_P(CardImagesTest, SelfGradingRevealsTheAnswerImage) {
    if (!GetParam()) GTEST_SKIP() << "self-grading is not offered by this edition";
    draw_image(dir() / "images" / "a1.png", 60, 90, Qt::blue);
    open_deck({{"1", "日本の首都は？", "東京都", "", "images/a1.png"}});
    press(Qt::Key_F10);  // before any F1
    ASSERT_TRUE(answer_panel()->isVisible());
    EXPECT_EQ(thumb_size(answer_panel()), QSize(60, 90));
    EXPECT_EQ(probe().correct_count(), 0);
}

TEST_P(CardImagesTest, MissingFileShowsNoImageTextWithADisabledButton) {
    open_deck({{"1", "日本の首都は？", "東京都", "images/none.png", "/nowhere/a.png"}});
    ASSERT_TRUE(question_panel()->isVisible());
    EXPECT_EQ(thumb(question_panel())->text().toStdString(), "画像なし");
    EXPECT_TRUE(thumb(question_panel())->pixmap().isNull());
    EXPECT_FALSE(zoom(question_panel())->isEnabled());
    press(Qt::Key_F1);
    ASSERT_TRUE(answer_panel()->isVisible());
    EXPECT_EQ(thumb(answer_panel())->text().toStdString(), "画像なし");
    EXPECT_FALSE(zoom(answer_panel())->isEnabled());
}

TEST_P(CardImagesTest, RelativePathsAreTakenFromTheProgramDirectory) {
    // The workbook lies elsewhere with an images folder of its own; the
    // working directory is elsewhere again.
    draw_image(dir() / "images" / "q1.png", 120, 80, Qt::green);
    draw_image(dir() / "books" / "images" / "q1.png", 30, 30, Qt::red);
    const fs::path cwd = fs::current_path();
    fs::current_path(dir() / "books");
    auto cards =
        load_deck(dir() / "books" / "RodevEzore.xlsx", {{"1", "問", "答", "images/q1.png", ""}});
    open(std::move(cards));
    fs::current_path(cwd);
    ASSERT_TRUE(question_panel()->isVisible());
    EXPECT_EQ(thumb_size(question_panel()), QSize(120, 80));
    EXPECT_EQ(thumb_corner(question_panel()), QColor(Qt::green));

    // An absolute path is used as it is.
    delete window_.data();
    const std::string absolute = fileio::path_text(dir() / "books" / "images" / "q1.png");
    open(load_deck(dir() / "abs.xlsx", {{"1", "問", "答", "  " + absolute + " ", ""}}));
    EXPECT_EQ(thumb_size(question_panel()), QSize(30, 30));
}

TEST_P(CardImagesTest, ReverseModeSwapsTheTwoImages) {
    draw_image(dir() / "images" / "q.png", 100, 50, Qt::red);
    draw_image(dir() / "images" / "a.png", 60, 90, Qt::blue);
    open_deck({{"1", "日本の首都は？", "東京都", "images/q.png", "images/a.png"}});
    EXPECT_EQ(thumb_size(question_panel()), QSize(100, 50));

    probe().button("reverse_button")->click();
    ASSERT_TRUE(probe().reverse_mode());
    ASSERT_TRUE(question_panel()->isVisible());
    EXPECT_EQ(thumb_size(question_panel()), QSize(60, 90));
    EXPECT_EQ(thumb_corner(question_panel()), QColor(Qt::blue));
    EXPECT_FALSE(answer_panel()->isVisible());
    type_answer(QStringLiteral("日本の首都は？"));
    press(Qt::Key_F1);
    ASSERT_TRUE(answer_panel()->isVisible());
    EXPECT_EQ(thumb_size(answer_panel()), QSize(100, 50));
    EXPECT_EQ(thumb_corner(answer_panel()), QColor(Qt::red));
}

TEST_P(CardImagesTest, CardWithoutPathsTakesThemFromTheImageMaps) {
    // The deck view holds cards without image paths; the sheet's cards (base
    // cards) name them under the same sheet and question number.
    draw_image(dir() / "images" / "q.png", 100, 50, Qt::red);
    draw_image(dir() / "images" / "a.png", 60, 90, Qt::blue);
    StudyArgs a = args_for({make_card(" 1 ", "日本の首都は？", "東京都")});
    a.base_cards = load_deck(dir() / "RodevEzore.xlsx",
                             {{"1", "旧", "旧", "images/a.png", ""},
                              {"1", "日本の首都は？", "東京都", "images/q.png", "images/a.png"}});
    StudyWindowTest::open(std::move(a));
    ASSERT_TRUE(question_panel()->isVisible());
    EXPECT_EQ(thumb_size(question_panel()), QSize(100, 50));  // the later card wins
    press(Qt::Key_F1);
    EXPECT_EQ(thumb_size(answer_panel()), QSize(60, 90));
}

TEST_P(CardImagesTest, ThumbnailsFitTheFallbackBoxThenThePanelsRealBox) {
    draw_image(dir() / "images" / "big.jpg", 4000, 3000, Qt::darkCyan, "JPEG");
    draw_image(dir() / "images" / "big2.jpg", 4000, 3000, Qt::darkRed, "JPEG");
    open_deck({{"1", "問1", "答1", "images/big.jpg", "images/big.jpg"},
               {"2", "問2", "答2", "images/big2.jpg", ""}});
    // Shown before the panel was ever on screen: 398 x 214 (question panel),
    // 398 x 234 (answer panel). The window is tall enough for both boxes to be
    // larger than that on screen.
    window_->resize(1600, 1050);
    QApplication::processEvents();
    EXPECT_EQ(thumb_size(question_panel()), QSize(285, 214));
    press(Qt::Key_F1);
    EXPECT_EQ(thumb_size(answer_panel()), QSize(312, 234));

    // With the question panel on screen, the next image is fitted to the box
    // as laid out.
    press(Qt::Key_F8);
    QWidget* box = question_panel()->findChild<QWidget*>("thumb_box");
    const QSize limits(box->width() - 6, box->height() - 6);
    EXPECT_GT(limits.height(), 214);
    EXPECT_EQ(thumb_size(question_panel()), QSize(4000, 3000).scaled(limits, Qt::KeepAspectRatio));

    // A box that becomes smaller than its thumbnail gets it fitted again
    // rather than cut off at the edges.
    window_->resize(1000, 640);
    QApplication::processEvents();
    ASSERT_LT(box->height() - 6, limits.height());
    const QSize small(std::max(80, box->width() - 6), std::max(80, box->height() - 6));
    EXPECT_EQ(thumb_size(question_panel()), QSize(4000, 3000).scaled(small, Qt::KeepAspectRatio));
}

TEST_P(CardImagesTest, BothPanelsShowOneDecodeOfTheSameImage) {
    int decodes = 0;
    image_cache_ = std::make_shared<ImageCache>(
        ImageCache::kDefaultBudget, [&decodes](const fs::path& file, QSize box, QSize* original) {
            ++decodes;
            return read_image_file(file, box, original);
        });
    draw_image(dir() / "images" / "big.jpg", 4000, 3000, Qt::darkCyan, "JPEG");
    open_deck({{"1", "問1", "答1", "images/big.jpg", "images/big.jpg"}});
    ASSERT_TRUE(question_panel()->isVisible());
    // A second decode would now fail and hide the answer panel.
    write_text(dir() / "images" / "big.jpg", "no longer an image");
    press(Qt::Key_F1);
    ASSERT_TRUE(answer_panel()->isVisible());
    EXPECT_FALSE(thumb(answer_panel())->pixmap().isNull());
    EXPECT_TRUE(zoom(answer_panel())->isEnabled());
    EXPECT_EQ(decodes, 1);
    // One image, reduced to the enlarged window's 1200 x 900, with a thumbnail
    // for each panel (neither larger than its fallback box).
    EXPECT_EQ(image_cache_->size(), 1u);
    EXPECT_LE(image_cache_->bytes(), (1200u * 900 + 2 * 398 * 234) * 4);

    zoom(answer_panel())->click();
    ASSERT_EQ(zoom_windows().size(), 1);
    EXPECT_EQ(zoom_windows().front()->findChild<QLabel*>("zoom_image")->pixmap().size(),
              QSize(1200, 900));
    EXPECT_EQ(decodes, 1);
}

TEST_P(CardImagesTest, ZoomWindowsFitZoomMaxNeverEnlargeAndTakeTheShortcuts) {
    draw_image(dir() / "images" / "big.jpg", 4000, 3000, Qt::darkCyan, "JPEG");
    draw_image(dir() / "images" / "small.png", 300, 200, Qt::magenta);
    open_deck(
        {{"1", "問1", "答1", "images/big.jpg", ""}, {"2", "問2", "答2", "images/small.png", ""}});

    zoom(question_panel())->click();
    zoom(question_panel())->click();  // each press opens another window
    QList<QWidget*> windows = zoom_windows();
    ASSERT_EQ(windows.size(), 2);
    for (QWidget* w : windows) {
        EXPECT_TRUE(w->isWindow());
        EXPECT_EQ(w->windowTitle().toStdString(), "画像拡大");
        EXPECT_EQ(w->findChild<QLabel*>("zoom_image")->pixmap().size(), QSize(1200, 900));
        EXPECT_EQ(w->findChild<QWidget*>("zoom_content")->size(), QSize(1220, 920));
    }
    // The study window's keys act in an enlarged window too; the window stays.
    QWidget* first = windows.front();
    QApplication::setActiveWindow(first);
    first->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(first, 2000));
    QTest::keyClick(first, Qt::Key_F8);
    EXPECT_EQ(probe().index(), 1);
    EXPECT_TRUE(first->isVisible());

    zoom(question_panel())->click();
    windows = zoom_windows();
    ASSERT_EQ(windows.size(), 3);
    QWidget* small = nullptr;
    for (QWidget* w : windows)
        if (w->findChild<QLabel*>("zoom_image")->pixmap().width() == 300) small = w;
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->findChild<QLabel*>("zoom_image")->pixmap().size(), QSize(300, 200));
    EXPECT_EQ(small->findChild<QWidget*>("zoom_content")->size(), QSize(320, 220));
}

TEST_P(CardImagesTest, ZoomWindowsOpenOverTheStudyWindowWhollyOnTheScreen) {
    draw_image(dir() / "images" / "big.jpg", 4000, 3000, Qt::darkCyan, "JPEG");
    open_deck({{"1", "問1", "答1", "images/big.jpg", ""}});
    const QRect screen = window_->screen()->availableGeometry();
    for (int i = 0; i < 3; ++i) zoom(question_panel())->click();
    const QList<QWidget*> windows = zoom_windows();
    ASSERT_EQ(windows.size(), 3);
    const QRect owner = window_->frameGeometry();
    // Centred on the study window, each later one a little further on.
    EXPECT_LE((windows[0]->frameGeometry().center() - owner.center()).manhattanLength(), 2);
    for (qsizetype i = 0; i < windows.size(); ++i) {
        EXPECT_TRUE(screen.contains(windows[i]->frameGeometry())) << i;
        EXPECT_EQ(windows[i]->size(), QSize(1220, 920)) << i;
        if (i == 0) continue;
        const QPoint step = windows[i]->pos() - windows[i - 1]->pos();
        EXPECT_GT(step.x(), 0) << i;
        EXPECT_GT(step.y(), 0) << i;
        EXPECT_LE(step.manhattanLength(), 80) << i;
    }
}

TEST_P(CardImagesTest, FifoHidesTheAnswerPanel) {
    if (rz::testing::under_wine())
        GTEST_SKIP() << "Wine reports no attributes for a named pipe (GetFileAttributesW fails "
                        "with ERROR_BAD_DEV_TYPE), so the pipe reads as a missing image there";
    fs::create_directories(dir() / "images");
    WaitingPipe pipe(dir() / "images", "fifo.png");
    ASSERT_TRUE(pipe.ok());
    // Relative to the program directory where it can be (Windows: absolute).
    const fs::path relative = pipe.path().lexically_relative(dir());
    const std::string fifo = fileio::path_text(relative.empty() ? pipe.path() : relative);
    draw_image(dir() / "images" / "ok.png", 40, 40, Qt::red);
    open_deck({{"1", "問1", "答1", "images/ok.png", fifo}});
    ASSERT_TRUE(question_panel()->isVisible());
    press(Qt::Key_F1);  // the FIFO: returns at once, nothing shown
    EXPECT_FALSE(answer_panel()->isVisible());
    EXPECT_EQ(probe().correct_count() + probe().wrong_count(), 1);
    EXPECT_TRUE(boxes_->shown.empty());
}

TEST_P(CardImagesTest, DecompressionBombAndFolderHideThePanel) {
    fs::create_directories(dir() / "images");
    write_png_bomb(dir() / "images" / "bomb.png", 50000, 50000);
    draw_image(dir() / "images" / "ok.png", 40, 40, Qt::red);
    write_text(dir() / "images" / "junk.png", "not an image at all");
    open_deck({{"1", "問1", "答1", "images/ok.png", ""},
               {"2", "問2", "答2", "images/bomb.png", "images/junk.png"},
               {"3", "問3", "答3", "images", ""}});
    ASSERT_TRUE(question_panel()->isVisible());

    press(Qt::Key_F8);  // the bomb is refused like an undecodable file
    EXPECT_FALSE(question_panel()->isVisible());
    EXPECT_EQ(thumb(question_panel())->text().toStdString(), "(no image)");
    press(Qt::Key_F1);
    EXPECT_FALSE(answer_panel()->isVisible());

    press(Qt::Key_F8);  // a directory
    EXPECT_FALSE(question_panel()->isVisible());
    EXPECT_EQ(probe().index(), 2);
    EXPECT_TRUE(boxes_->shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Editions, CardImagesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "all_on" : "lite";
                         });

}  // namespace
}  // namespace rz::ui
