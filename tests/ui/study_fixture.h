// Shared fixture of the window tests: a study window over cards built in code,
// with a temporary program directory, recorded message boxes, a fixed clock and
// a fixed shuffle seed.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fileio/faulty_file_system.h"
#include "fileio/fileio.h"
#include "profile/profile.h"
#include "study/test_cards.h"
#include "ui/answer_area.h"
#include "ui/fitted_label.h"
#include "ui/lower_area.h"
#include "ui/message_boxes.h"
#include "ui/question_area.h"
#include "ui/rodevezore_app.h"
#include "ui/top_bar.h"
#include "workbook/card.h"

namespace rz::ui {

// Records every box; ask() answers from a queue (no when empty).
class RecordingBoxes final : public MessageBoxes {
  public:
    struct Shown {
        std::string kind;
        std::string title;
        std::string text;
    };
    std::vector<Shown> shown;
    std::deque<bool> next_answers;

    void error(const QString& title, const QString& text) override {
        shown.push_back({"error", title.toStdString(), text.toStdString()});
    }
    void info(const QString& title, const QString& text) override {
        shown.push_back({"info", title.toStdString(), text.toStdString()});
    }
    bool ask(const QString& title, const QString& text) override {
        shown.push_back({"ask", title.toStdString(), text.toStdString()});
        if (next_answers.empty()) return false;
        bool a = next_answers.front();
        next_answers.pop_front();
        return a;
    }
};

// The window's state through its session, and its widgets through its
// widget groups.
class StudyWindowProbe {
  public:
    explicit StudyWindowProbe(RodevezoreApp* w) : w_(w) {}
    RodevezoreApp* window() const { return w_; }
    const study::Session& session() const { return w_->session(); }
    int index() const { return session().index(); }
    int correct_count() const { return session().correct_count(); }
    int wrong_count() const { return session().wrong_count(); }
    bool checked() const { return session().checked_this_card(); }
    std::optional<bool> last_is_ok() const { return session().last_is_ok(); }
    std::string lower_mode() const {
        return session().lower_mode() == study::LowerMode::explain ? "explain" : "answer";
    }
    bool random_mode() const { return session().random_mode(); }
    bool reverse_mode() const { return session().reverse_mode(); }
    const workbook::CardList& cards() const { return session().cards(); }
    std::string current_no() const {
        return w_->current() ? std::string(w_->current()->question_no) : std::string();
    }
    const std::vector<std::string>& sheet_names() const { return w_->sheet_names_; }
    void self_grade(bool ok) { w_->self_grade(ok); }
    void set_answer_symbol(const QString& s) { w_->set_answer_symbol(s); }
    void tick_clock() { w_->_tick_clock(); }
    // The sheet read again with these cards, as after a save by the spreadsheet program.
    void reload(workbook::CardList cards) {
        study::WorkbookReread read;
        read.question_sheets = w_->sheet_names_;
        read.deck = study::prepare_reload(std::move(cards), session().sheet_list());
        w_->_apply_reload(std::move(read));
    }

    QPlainTextEdit* answer_box() const { return w_->answer_area_->answer_text; }
    QPlainTextEdit* question_box() const { return w_->question_area_->q_text; }
    QPlainTextEdit* lower_box() const { return w_->lower_area_->correct_text; }
    QLineEdit* jump_entry() const { return child<QLineEdit>("jump_entry"); }
    QLabel* top_info() const { return w_->top_bar_->top_info; }
    QLabel* result_label() const { return w_->lower_area_->result_label; }
    QLabel* badge() const { return w_->lower_area_->lower_mode_badge; }
    QLabel* mode_label() const { return w_->top_bar_->mode_label; }
    QLabel* clock_label() const { return w_->top_bar_->clock_label; }
    QLabel* topic_label() const { return child<QLabel>("topic_label"); }
    QLabel* help_label() const { return w_->help_label_; }
    QLabel* answer_label() const { return w_->answer_area_->answer_label; }
    QWidget* ox_frame() const { return w_->answer_area_->ox_frame; }
    QWidget* question_area() const { return w_->question_area_; }
    QWidget* middle_area() const { return w_->middle_area_; }
    QWidget* lower_area() const { return w_->lower_area_; }
    QWidget* action_frame() const { return child<QWidget>("action_frame"); }
    QPushButton* button(const char* name) const { return child<QPushButton>(name); }
    // A widget of the command rows, found by its object name.
    template <class T>
    T* child(const char* name) const {
        return w_->findChild<T*>(QString::fromLatin1(name));
    }

  private:
    RodevezoreApp* w_;
};

using study::make_card;
using study::numbered;
using study::order;
using study::tagged_cards;
using study::three_cards;

// The shipped profile, every switch off.
inline profile::Profile lite_profile() {
    profile::Profile p{{profile::DEFAULT_INI_FILENAME, "MorvexLite.ini"}};
    for (profile::Switch s : profile::kAllSwitches) p.set(s, false);
    return p;
}

// Every switch on (also what a profile lacking every entry means).
inline profile::Profile all_on_profile() {
    profile::Profile p = lite_profile();
    for (profile::Switch s : profile::kAllSwitches) p.set(s, true);
    return p;
}

inline std::optional<std::string> read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// 2025-01-31 08:05:09 UTC (the tests run with TZ=UTC).
inline std::chrono::system_clock::time_point fixed_time() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1738310709));
}

class StudyWindowTest : public ::testing::Test {
  protected:
    // The program directory as the system spells it ("C:\...\Temp\..." on
    // Windows, where the toolkit's own spelling has forward slashes).
    std::filesystem::path dir() const {
        return fileio::path_from_text(QDir::toNativeSeparators(tmp_.path()).toStdString());
    }
    // The workbook's absolute path as UTF-8 text, as the record files keep it.
    std::string book_text(const std::string& name = "RodevEzore.xlsx") const {
        return fileio::path_text(dir() / fileio::path_from_text(name));
    }
    std::filesystem::path log_path(const std::string& sheet = "基礎") const {
        return dir() / "logs" / fileio::path_from_text(sheet + ".log");
    }

    StudyArgs args_for(workbook::CardList cards) const {
        StudyArgs a;
        a.base_cards = cards;
        a.cards = std::move(cards);
        a.excel_path = book_text();
        a.source_sheet = "基礎";
        a.app_version = "Ver1.00";
        a.ini_path = fileio::path_text(dir() / "MorvexLite.ini");
        return a;
    }

    // Builds the window (and shows and activates it unless told otherwise).
    RodevezoreApp* open(StudyArgs a, bool show = true) {
        StudyEnvironment env;
        env.program_dir = dir();
        env.boxes = boxes_;
        env.now = [] { return fixed_time(); };
        env.random_seed = 7;
        env.image_cache = image_cache_;
        env.file_system = &files_;
        window_ = new RodevezoreApp(std::move(a), profile_, env);
        probe_.emplace(window_.data());
        if (show) {
            window_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
            window_->activateWindow();
            QApplication::setActiveWindow(window_);
        }
        return window_;
    }
    RodevezoreApp* open(workbook::CardList cards) { return open(args_for(std::move(cards))); }

    StudyWindowProbe& probe() { return *probe_; }

    // A file as the window leaves it: its record writes run behind it.
    std::optional<std::string> read_text(const std::filesystem::path& p) const {
        if (window_) window_->wait_for_record_writes();
        return ui::read_text(p);
    }

    // A key pressed where the keyboard focus is (the answer box after a render).
    void press(int key) {
        // Shortcuts act only while a window of the program is active; without a
        // window manager the X server may have moved the focus away (to the root
        // window, after an earlier test's window went), so take it back first.
        if (!QApplication::activeWindow() && window_) {
            window_->activateWindow();
            QApplication::setActiveWindow(window_);
            EXPECT_TRUE(QTest::qWaitForWindowActive(window_, 1000));
        }
        QWidget* target = QApplication::focusWidget();
        if (!target) target = window_;
        QTest::keyClick(target, static_cast<Qt::Key>(key));
    }
    void type_answer(const QString& reply) {
        probe().answer_box()->setFocus();
        probe().answer_box()->setPlainText(reply);
    }
    std::string status() const { return probe_->top_info()->text().toStdString(); }
    // What the window's record writes go through: the system's until told to fail.
    fileio::testing::FaultyFileSystem& files() { return files_; }
    std::string result() const { return probe_->result_label()->text().toStdString(); }
    std::string lower() const { return probe_->lower_box()->toPlainText().toStdString(); }

    void TearDown() override {
        delete window_.data();
        QApplication::processEvents();
    }

    QTemporaryDir tmp_;
    fileio::testing::FaultyFileSystem files_;  // outlives the window
    std::shared_ptr<RecordingBoxes> boxes_ = std::make_shared<RecordingBoxes>();
    std::shared_ptr<ImageCache> image_cache_;  // null: the window's own
    profile::Profile profile_ = lite_profile();
    QPointer<RodevezoreApp> window_;
    std::optional<StudyWindowProbe> probe_;
};

}  // namespace rz::ui
