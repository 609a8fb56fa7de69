// Topic review (the deck view restricted to the cards that share the current
// card's first tag) and the bookmark commands. Bookmarks are positions of the
// deck view of the moment, kept per workbook and sheet in shiori_data and
// written to the bookmark file at every change.
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <string>
#include <string_view>

#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"

namespace rz::ui {

namespace {

bool has_tag(const workbook::Card& card, std::string_view tag) {
    for (const auto& t : card.tags) {
        if (std::string_view(t) == tag) return true;
    }
    return false;
}

}  // namespace

// ---- Topic review ----

void RodevezoreApp::_update_topic_button_state() {
    QString text = qs("論点復習");
    QString label;
    bool enabled = false;
    try {
        if (!_can_use_topic_review()) {
            // stays disabled, empty label
        } else if (topic_tag) {
            text = qs("復習解除");
            label = qs(*topic_tag);
            enabled = true;
        } else if (const workbook::CardPtr& card = current(); card && !card->tags.empty()) {
            label = qs(std::string_view(card->tags.front()));
            enabled = true;
        }
    } catch (...) {
        text = qs("論点復習");
        label.clear();
        enabled = false;
    }
    topic_button->setText(text);
    topic_button->setEnabled(enabled);
    topic_label->setText(label);
}

void RodevezoreApp::filter_by_current_topic() {
    if (!_can_use_topic_review()) return;
    if (topic_tag) {
        // Lifting the review keeps the card on screen, now at its place in the
        // whole sheet.
        filtered_cards = workbook::CardList();
        topic_tag.reset();
        _rebuild_cards_view(true, false);
        render();
        return;
    }
    const workbook::CardPtr card = current();
    if (!card || card->tags.empty()) return;
    std::string tag(std::string_view(card->tags.front()));
    workbook::CardList selection;
    for (const workbook::CardPtr& c : all_cards) {
        if (c && has_tag(*c, tag)) selection.push_back(c);
    }
    // The selection holds at least the card it was made from, unless that card
    // is not one of the sheet's (never so): then nothing changes.
    if (selection.empty()) return;
    topic_tag = std::move(tag);
    filtered_cards = std::move(selection);
    index = 0;
    _rebuild_cards_view(false, true);
    render();
}

// ---- Bookmarks ----

void RodevezoreApp::update_bookmark_ui() {
    guarded([this] {
        const bool any = !_current_bookmark_list().empty();
        bookmark_button->setEnabled(_can_toggle_bookmark());
        bookmark_clear_button->setEnabled(_can_clear_all_bookmarks() && any);
        next_bookmark_button->setEnabled(_can_goto_next_bookmark() && any);
    });
}

void RodevezoreApp::_after_bookmark_change() {
    guarded([this] { update_top_info(); });  // the "★しおり   " prefix follows at once
    _update_lower_mode_badge();
    update_bookmark_ui();
}

void RodevezoreApp::toggle_bookmark() {
    if (!_can_toggle_bookmark()) return;
    guarded([this] {
        std::vector<int>& marks = shiori_data.bookmarks[_shiori_key()];
        if (std::find(marks.begin(), marks.end(), index) != marks.end())
            marks.erase(std::remove(marks.begin(), marks.end(), index), marks.end());
        else
            marks.push_back(index);
        std::sort(marks.begin(), marks.end());
        marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
        _set_current_position(false);
        _save_shiori_data();
    });
    _after_bookmark_change();
}

void RodevezoreApp::clear_all_bookmarks() {
    if (!_can_clear_all_bookmarks()) return;
    guarded([this] {
        // Only this workbook and sheet lose their bookmarks; every other key
        // keeps its list and its place in the file.
        if (std::vector<int>* marks = shiori_data.bookmarks.find(_shiori_key())) marks->clear();
        _set_current_position(false);
        _save_shiori_data();
    });
    _after_bookmark_change();
}

void RodevezoreApp::goto_next_bookmark() {
    if (!_can_goto_next_bookmark()) return;
    guarded([this] {
        const std::vector<int> marks = _current_bookmark_list();
        if (marks.empty()) return;
        // The first bookmark after the current position, else the first one:
        // the search wraps around (and a lone bookmark here shows this card
        // again, unjudged).
        const auto after = std::upper_bound(marks.begin(), marks.end(), index);
        index = after != marks.end() ? *after : marks.front();
        _clear_judgement();
        _set_current_position(true);
        render();
    });
}

}  // namespace rz::ui
