/*
 * Runs one study session over a sheet's cards, holding the view being studied, the position in it,
 * the judgement of the card on screen and the card's memory states. The view, cards_, comes from
 * the source _view_source picks (a topic's selection, else the due deck, else the whole sheet) and
 * is shuffled in random mode. Opening or replacing a deck rebuilds the view, restores the last
 * position, then requests the states, which arrive through a future and are merged by
 * _take_states. Reviews made before that wait in kept_reviews_. render must come before judging a
 * new card, since it clears the old judgement.
 */
#include "study/session.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "diag/diag.h"
#include "fileio/fileio.h"
#include "records/deck_key.h"
#include "text/matching.h"
#include "text/text.h"
#include "workbook/answer_log.h"
#include "workbook/question_sheets.h"
#include "xlsx/xlsx.h"

namespace rz::study {

namespace {

using profile::Switch;

// check_answer compares its target with this text and the next one to tell that there is nothing
// to compare, so display_answer must go on returning these very constants for a blank cell. A cell
// that really holds one of these texts is treated as empty too.
constexpr const char* kEmptyAnswerCell = "（この問題は解答セルが空です）";
constexpr const char* kEmptyQuestionCell = "（この問題は設問セルが空です）";
constexpr const char* kNothingToCompare = "ℹ️ 正解（比較対象セルが空です）";
constexpr const char* kNoProgressContent = "(ログはありますが、表示できる内容がありません)";

// Handed to the record helpers as the way to get a number out of a card. A null card gives an
// empty view, and the view points into the card's text, so the card has to outlive it.
std::string_view question_no_of(const workbook::CardPtr& card) {
    return card ? card->question_no : std::string_view();
}

// How many of `cards` hold each question number.
std::unordered_map<std::string_view, std::uint32_t> count_numbers(const workbook::CardList& cards) {
    // The keys are views into the cards' own text, so the map must not outlive the cards it
    // counted; that is why due_.numbers is made again whenever due_.cards gets a new list. Numbers
    // 1, 2, 2 give a count of 1 for "1" and 2 for "2".
    std::unordered_map<std::string_view, std::uint32_t> counts;
    counts.reserve(cards.size());
    for (const workbook::CardPtr& c : cards)
        if (c) ++counts[std::string_view(c->question_no)];
    return counts;
}

bool has_tag(const workbook::Card& card, std::string_view tag) {
    for (const auto& t : card.tags) {
        if (std::string_view(t) == tag) return true;
    }
    return false;
}

// A rate as printed in the status line: exactly one digit after a decimal
// point, whatever the process locale (printf would write "2,5" under a
// decimal-comma locale).
std::string one_decimal(double v) {
    char buf[64];
    // to_chars writes no terminating zero, so the string is cut at r.ptr. Two right answers of
    // three, 66.666..., come out as "66.7", and a whole number keeps its digit, as in "75.0".
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

}  // namespace

Session::Session(SessionArgs args, const profile::Profile& profile, RecordKeeper& records,
                 SessionEnvironment env, ReviewKeeper* reviews)
    : profile_(profile),
      records_(records),
      now_(std::move(env.now)),
      rng_(env.random_seed ? *env.random_seed : std::random_device{}()),
      excel_path_(std::move(args.excel_path)),
      source_sheet_(std::move(args.source_sheet)),
      wrong_sheet_(std::move(args.wrong_sheet)),
      wrong_start_row_(args.wrong_start_row),
      reverse_label_normal_(std::move(args.reverse_label_normal)),
      reverse_label_reversed_(std::move(args.reverse_label_reversed)),
      random_mode_(args.random),
      reviews_(reviews),
      utc_offset_(std::move(env.utc_offset_minutes)),
      scheduling_(args.scheduling) {
    // Both records are loaded before a deck exists because open_deck looks up its starting card in
    // last_position_data_. Until open_deck runs, cards_ is empty and current() gives a null card.
    // A null `reviews` is allowed: due review then works on the states this run keeps in memory.
    shiori_data_ = records_.load_bookmarks();
    last_position_data_ = records_.load_last_positions();
}

// Timestamps, answer durations and the end of the learner day go through this one clock, so a test
// that supplies env.now controls them together.
std::chrono::system_clock::time_point Session::now() const {
    return now_ ? now_() : std::chrono::system_clock::now();
}

bool Session::_offers(Switch s) const {
    return profile::is_feature_enabled(profile_, s);
}

// ---- The deck ----

void Session::open_deck(workbook::CardList loaded, workbook::CardList base) {
    all_cards_ = std::move(loaded);
    filtered_cards_ = workbook::CardList();  // no topic: the whole sheet
    // The usual case holds the sheet's cards once.
    if (base.empty() || base == all_cards_.get()) {
        // An empty base_cards_ means that the sheet's cards are all_cards_ itself. A separate list
        // is held just when the base differs from what was loaded.
        base_cards_ = workbook::CardList();
    } else {
        base_cards_ = std::move(base);
    }
    // What was derived from the former cards goes before the view is built. The progress numbers
    // and the image index are made again on first need, and emptying due_ ends a due review
    // without bringing back the view it had saved.
    progress_numbers_built_ = false;
    image_index_.reset();
    due_ = {};
    // The view has to exist before the position is restored, because the search runs over cards_
    // and yields an index into it. When no record fits, the index 0 set by this call stands.
    _rebuild_cards_view(false, true);
    _restore_last_position();
    _request_card_states(false);
}

void Session::replace_deck(std::string sheet, workbook::CardList loaded) {
    // Checked ahead of the first change, so that an empty list throws while the deck on screen is
    // still whole.
    if (loaded.empty()) throw Error("カードが0件です。");
    reload_notice_.clear();
    sheet_gone_ = false;
    base_cards_ = workbook::CardList();  // the sheet's cards are all_cards_
    all_cards_ = std::move(loaded);
    filtered_cards_ = workbook::CardList();
    cards_ = all_cards_;
    progress_numbers_built_ = false;
    image_index_.reset();
    index_ = 0;
    topic_tag_.reset();
    due_ = {};
    correct_count_ = 0;
    wrong_count_ = 0;
    _clear_judgement();
    // Has to be set before the calls below: the last-position key and the deck key are both built
    // from source_sheet_, and with the former name they would restore the position and ask for the
    // states of the sheet just left. Kept reviews are not affected, since each carries its own
    // deck.
    source_sheet_ = std::move(sheet);
    _rebuild_cards_view(false, true);  // a new shuffle in random mode
    _restore_last_position();
    _request_card_states(false);
}

void Session::replace_workbook(std::string excel_path, std::string sheet,
                               workbook::CardList loaded) {
    // Repeats the check of replace_deck because excel_path_ changes in between: if the throw came
    // from there, the session would be left with the new path and the old cards.
    if (loaded.empty()) throw Error("カードが0件です。");
    excel_path_ = std::move(excel_path);
    replace_deck(std::move(sheet), std::move(loaded));
}

// Picks the sheet of this workbook that was studied last. With records for sheet A (older) and
// sheet C (newer) and question_sheets {A, B}, C is passed over because it is not among them, and A
// is returned. Without a usable record the first question sheet is taken; an empty list gives an
// empty string.
std::string Session::sheet_to_open(const std::string& excel_path,
                                   const std::vector<std::string>& question_sheets) const {
    if (question_sheets.empty()) return {};
    // The path is brought to the text form used for the comparison with rec.excel_path, since the
    // same file can be written in more than one way.
    const std::string book = records::workbook_path_text(fileio::path_from_text(excel_path));
    const records::LastPosition* latest = nullptr;
    for (const auto& [key, rec] : last_position_data_.records) {
        if (rec.excel_path != book) continue;
        if (std::find(question_sheets.begin(), question_sheets.end(), rec.sheet_name) ==
            question_sheets.end())
            continue;
        // Timestamp texts order as the times they stand for.
        if (!latest || rec.updated_at > latest->updated_at) latest = &rec;
    }
    return latest ? latest->sheet_name : question_sheets.front();
}

std::vector<std::string> Session::sheets_to_open(
    const std::string& excel_path, const std::vector<std::string>& question_sheets) const {
    std::vector<std::string> order;
    order.reserve(question_sheets.size());
    if (std::string first = sheet_to_open(excel_path, question_sheets); !first.empty())
        order.push_back(std::move(first));
    // order.front() is there whenever this loop runs, because a list with sheets in it gives a
    // first choice above, and an empty list ends the loop before its first step. {A, B, C} with B
    // studied last becomes {B, A, C}: the others keep their order.
    for (const std::string& sheet : question_sheets)
        if (sheet != order.front()) order.push_back(sheet);
    return order;
}

namespace {

// A card without an image path of its own shows that of the card standing for
// its question. The index only serves such a card, and only when some card
// has a path: most decks have images on every card or on none.
workbook::LastCardIndex image_fallback_index(const workbook::CardList& cards) {
    bool some_without = false;
    bool some_with = false;
    for (const workbook::CardPtr& c : cards) {
        if (!c) continue;
        const bool q = !text::is_blank(c->question_image_path);
        const bool a = !text::is_blank(c->answer_image_path);
        some_with = some_with || q || a;
        some_without = some_without || !q || !a;
        // One card can set both flags: with a question image but no answer image it has a path and
        // also a side to fill from elsewhere. The loop stops as soon as both are seen, so the
        // whole list is walked just for decks that need no index.
        if (some_with && some_without) return workbook::LastCardIndex(cards);
    }
    return {};
}

}  // namespace

// Does the list-wide work of a reload without touching a Session, so that it can run off the event
// loop and reload_deck is left mostly with moving results in.
ReloadedDeck prepare_reload(workbook::CardList cards, SharedCardList before) {
    ReloadedDeck deck;
    // Maps a card of the old list, by its address, to its index in the new list. The comparison
    // needs both lists whole, so it comes before either is moved. `before` travels along so that
    // reload_deck can tell which list was compared, and it keeps the cards behind those addresses
    // alive.
    if (!before.empty()) deck.same = same_cards(before, cards);
    deck.before = std::move(before);
    deck.numbers = records::QuestionNumberSet::of(cards, question_no_of);
    deck.image_index = image_fallback_index(cards);
    deck.cards = std::move(cards);
    return deck;
}

WorkbookReread read_workbook_again(const std::filesystem::path& book, const std::string& sheet,
                                   int data_start_row, std::string_view answer_log_sheet,
                                   SharedCardList before) {
    WorkbookReread r;
    // Opened first: a workbook that cannot be read tells nothing of its sheets.
    const xlsx::Workbook opened = xlsx::Workbook::open(book);
    const std::vector<std::string>& names = opened.sheet_names();
    r.question_sheets = workbook::question_sheets_among(names, answer_log_sheet);
    // The sheet is missing from a workbook that did open: the result keeps its list of question
    // sheets, while r.deck stays as it was constructed.
    if (std::find(names.begin(), names.end(), sheet) == names.end()) return r;
    r.deck = prepare_reload(workbook::load_cards(opened, sheet, data_start_row), std::move(before));
    return r;
}

ReloadResult Session::reload_deck(ReloadedDeck deck) {
    if (deck.cards.empty()) throw Error("カードが0件です。");
    // Taken by value, because current() returns a reference into cards_ and that list is moved
    // away below. The old card and its index are what the new position is worked out from.
    const workbook::CardPtr before = current();
    const int old_index = index_;
    ReloadResult r;
    r.cards = deck.cards.size();
    // Matched off the event loop when the read began from the sheet held now.
    if (!deck.before.is(sheet_list())) deck.same = same_cards(sheet_cards(), deck.cards);
    const SharedCardList old_view = std::move(cards_);
    // The replaced lists, numbers and index go to the caller instead of being destroyed here, so
    // the caller decides when the old cards are freed. They also have to live through this method:
    // `same` is keyed by their addresses, and old_view is still searched for neighbours of the
    // card on screen.
    r.retired.lists = {std::move(all_cards_), std::move(filtered_cards_), std::move(base_cards_),
                       std::move(deck.before)};
    r.retired.numbers = std::move(progress_numbers_);
    r.retired.image_index = std::move(image_index_);

    all_cards_ = std::move(deck.cards);
    progress_numbers_ = std::move(deck.numbers);
    progress_numbers_built_ = true;
    image_index_ = std::move(deck.image_index);
    // Same sheet, so states_ stays in use and the freshly read map is merged into it later.
    // Reviews still waiting for the first states are left waiting if those have not arrived.
    _request_card_states(true);
    r.retired.same = std::move(deck.same);
    const SameCards& same = r.retired.same;
    // Due review stays on the cards of its deck still there, in its order;
    // the deck it was entered from is made again from the sheet on leaving.
    std::vector<std::size_t> due_at;  // due deck position -> position in all_cards_
    if (due_.active) {
        // Two old cards can match the same new one, and `taken` keeps the due deck from listing it
        // twice. For an old due deck X, Y, Z where Y is gone, X is now at 4 and Z at 1, due_at
        // becomes {4, 1}.
        std::vector<bool> taken(all_cards_.size(), false);
        workbook::CardList due;
        for (const workbook::CardPtr& c : due_.cards) {
            const auto it = c ? same.find(c.get()) : same.end();
            if (it == same.end() || taken[it->second]) continue;
            taken[it->second] = true;
            due_at.push_back(it->second);
            due.push_back(all_cards_[it->second]);
        }
        r.retired.lists.insert(
            r.retired.lists.end(),
            {std::move(due_.cards), std::move(due_.saved_filtered), std::move(due_.saved_cards)});
        due_.saved_filtered = workbook::CardList();
        due_.saved_cards = workbook::CardList();
        due_.saved_stale = true;
        // No due card is left, so due review ends here. The topic chosen before it is put back,
        // and the topic block below then makes its selection from the whole sheet.
        if (due.empty()) {
            topic_tag_ = due_.saved_topic;
            due_ = {};
            due_at.clear();
        } else {
            due_.cards = std::move(due);
            // The old map's keys point into cards that are being retired, so it is counted anew
            // from the new cards. The remaining count is dropped as well, because the deck may
            // have shrunk.
            due_.numbers = count_numbers(due_.cards.get());
            due_.remaining.reset();
        }
    }
    // Position in all_cards_ -> position in the source of the view (-1: not
    // in it); empty while the source is the whole sheet.
    std::vector<int> in_selection;
    if (due_.active) {
        // Turns due_at round: {4, 1} gives 0 at index 4, 1 at index 1 and -1 elsewhere. A card
        // still on the sheet but outside the due deck is thus told apart from one that is gone.
        in_selection.assign(all_cards_.size(), -1);
        for (std::size_t k = 0; k < due_at.size(); ++k)
            in_selection[due_at[k]] = static_cast<int>(k);
    }
    if (topic_tag_) {
        workbook::CardList selection;
        std::vector<int> in_topic(all_cards_.size(), -1);
        // Within due review the topic is cut out of the due deck and walked in the due order, so k
        // runs over due positions and i is the position on the sheet. Outside it the two are the
        // same.
        const std::size_t count = due_.active ? due_at.size() : all_cards_.size();
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t i = due_.active ? due_at[k] : k;
            const workbook::CardPtr& c = all_cards_[i];
            if (!c || !has_tag(*c, *topic_tag_)) continue;
            in_topic[i] = static_cast<int>(selection.size());
            selection.push_back(c);
        }
        // A topic that no card carries any more is dropped. in_selection then keeps its former
        // meaning, and the empty filtered_cards_ lets _view_source fall back to the due deck or
        // the whole sheet, which is the source in_selection describes.
        if (selection.empty()) {
            topic_tag_.reset();
        } else {
            in_selection = std::move(in_topic);
        }
        filtered_cards_ = std::move(selection);
    }
    const bool whole_sheet = in_selection.empty();
    const SharedCardList& source = _view_source();
    // Takes a card of the old view to its position in the new source in two steps: `same` gives
    // the place on the sheet, in_selection the place in the due deck or topic. Nothing comes back
    // for a null card, a card that is gone, or one that is outside the source.
    const auto find_in_source = [&](const workbook::CardPtr& c) -> std::optional<std::size_t> {
        if (!c) return std::nullopt;
        const auto it = same.find(c.get());
        if (it == same.end()) return std::nullopt;
        if (whole_sheet) return it->second;
        const int at = in_selection[it->second];
        if (at < 0) return std::nullopt;
        return static_cast<std::size_t>(at);
    };

    const std::optional<std::size_t> still = find_in_source(before);
    r.same_card = still.has_value();
    if (!random_mode_) {
        cards_ = source;
        std::optional<std::size_t> at = still;
        if (!at) {
            // The card now standing where it was: the one after the last card
            // before it that is still there, else the first card after it
            // still there.
            std::optional<std::size_t> prev;
            // With A, B, C, D in the old view and C on screen but gone, the search backwards finds
            // B at 1, so the position becomes 2, where D or a card newly put in after B now
            // stands. The search forwards runs just when nothing before the old card is left.
            for (int i = old_index - 1; !prev && i >= 0; --i)
                prev = find_in_source(old_view[static_cast<std::size_t>(i)]);
            if (prev) at = *prev + 1;
            for (int i = old_index + 1; !at && i < static_cast<int>(old_view.size()); ++i)
                at = find_in_source(old_view[static_cast<std::size_t>(i)]);
        }
        // If the last card went, prev + 1 equals the size of the view and the clamp brings it back
        // to the last one. The upper bound cannot be -1: the new sheet has cards, and an empty due
        // deck or topic has already fallen back to a wider source.
        index_ = std::clamp(at ? static_cast<int>(*at) : old_index, 0,
                            static_cast<int>(cards_.size()) - 1);
    } else {
        // The cards passed so far keep their places; what is still to come is
        // shuffled again, new cards among it.
        std::vector<bool> taken(source.size(), false);
        workbook::CardList view;
        view.reserve(source.size());
        // The card on screen counts as passed when it is still there, so it ends the fixed part.
        // With the old view C, A, B, D at A and a new card E, the view starts C, A and shuffles B,
        // D, E; passed is 2 and the index 1. Were A gone, passed would be 1 and index 1 the first
        // card of the shuffle.
        const int passed_end = still ? old_index + 1 : old_index;
        for (int i = 0; i < passed_end && i < static_cast<int>(old_view.size()); ++i) {
            const auto at = find_in_source(old_view[static_cast<std::size_t>(i)]);
            if (!at || taken[*at]) continue;
            taken[*at] = true;
            view.push_back(source[*at]);
        }
        const std::size_t passed = view.size();
        for (std::size_t i = 0; i < source.size(); ++i)
            if (!taken[i]) view.push_back(source[i]);
        std::shuffle(view.begin() + static_cast<std::ptrdiff_t>(passed), view.end(), rng_);
        const int count = static_cast<int>(view.size());
        cards_ = std::move(view);
        index_ = std::clamp(still ? static_cast<int>(passed) - 1 : static_cast<int>(passed), 0,
                            count - 1);
    }
    r.retired.lists.push_back(old_view);
    // A judgement belongs to the card it was made on. When that card is still on screen, an answer
    // already judged stays judged and is not counted a second time.
    if (!r.same_card) _clear_judgement();
    sheet_gone_ = false;
    keep_reload_notice_ = true;
    reload_notice_ = "🔄 ブックを再読み込みしました（" + std::to_string(r.cards) + "件）   ";
    return r;
}

StatusLine Session::note_sheet_gone(bool gone) {
    sheet_gone_ = gone;
    // The notice of an earlier reload would tell of a read that this one undid.
    if (gone) reload_notice_.clear();
    return _with_notice();
}

// Returns a reference, either into cards_ or to one shared null pointer. A caller that goes on to
// replace cards_ needs a copy of the pointer, which is why reload_deck and filter_by_current_topic
// take one. An empty view or an index out of range gives the null card.
const workbook::CardPtr& Session::current() const {
    static const workbook::CardPtr none;
    if (index_ < 0 || static_cast<std::size_t>(index_) >= cards_.size()) return none;
    return cards_[static_cast<std::size_t>(index_)];
}

std::pair<std::string, std::string> Session::_current_card_key() const {
    const workbook::CardPtr& card = current();
    if (!card) return {};
    // Sheet and number together name a card across rebuilt views. A card without a sheet of its
    // own counts as one of source_sheet_; the search in _rebuild_cards_view applies the same rule,
    // and the two have to stay alike or the card is not found again.
    std::string sheet = text::trim(card->source_sheet);
    if (sheet.empty()) sheet = source_sheet_;
    return {sheet, text::trim(card->question_no)};
}

const SharedCardList& Session::_view_source() const {
    // The topic is asked for first because it can be chosen within due review, when both are set
    // and the narrower one has to win. An empty filtered_cards_ stands for no topic.
    if (!filtered_cards_.empty()) return filtered_cards_;
    return due_.active ? due_.cards : all_cards_;
}

void Session::_rebuild_cards_view(bool keep_current, bool reset_index) {
    const SharedCardList& source = _view_source();
    std::optional<std::pair<std::string, std::string>> key;
    // Taken before cards_ is replaced, since it is read from the view that is about to go.
    if (keep_current && !cards_.empty()) key = _current_card_key();

    if (random_mode_) {
        workbook::CardList view = source;
        std::shuffle(view.begin(), view.end(), rng_);
        cards_ = std::move(view);
    } else {
        cards_ = source;
    }

    // Handles the empty view before the clamp at the end, whose upper bound would then be -1,
    // below its lower bound, which std::clamp does not allow.
    if (cards_.empty() || reset_index) {
        index_ = 0;
        return;
    }
    if (key) {
        for (std::size_t i = 0; i < cards_.size(); ++i) {
            // Finds the card again by its key, so that switching the order moves the index and not
            // the card on screen: a card at 7 in the shuffle goes to, say, 3 in sheet order. Among
            // cards with the same key the first one is taken.
            const workbook::Card& c = *cards_[i];
            std::string sheet = text::trim(c.source_sheet);
            if (sheet.empty()) sheet = source_sheet_;
            if (sheet == key->first && text::trim(c.question_no) == key->second) {
                index_ = static_cast<int>(i);
                return;
            }
        }
    }
    // Reached when no key was asked for or its card is not in the new view: the position is kept
    // as far as the new length allows.
    index_ = std::clamp(index_, 0, static_cast<int>(cards_.size()) - 1);
}

int Session::_find_index_by_question_no(std::string_view question_no) const {
    return records::find_index_by_question_no(question_no, cards_.get(), question_no_of);
}

// index_ is written just once a card has been found, so a missing record, a number no longer in
// the view or an exception leaves the position set by the rebuild. The return value tells whether
// the position was restored.
bool Session::_restore_last_position() {
    try {
        const auto it = last_position_data_.records.find(_shiori_key());
        if (it == last_position_data_.records.end()) return false;
        const int found = _find_index_by_question_no(it->second.question_no);
        if (found < 0) return false;
        index_ = found;
        return true;
    } catch (...) {
        diag::swallowed(diag::Layer::study, "restoring the last position");
        return false;
    }
}

// ---- Position records ----

std::string Session::_shiori_key() const {
    return records::deck_key(fileio::path_from_text(excel_path_), source_sheet_);
}

records::CurrentRecord Session::_present_record() const {
    return records::current_record(fileio::path_from_text(excel_path_), source_sheet_, index_);
}

void Session::_set_current_position(bool save) {
    try {
        shiori_data_.current = _present_record();
        // Without `save` only the record in memory follows the position. toggle_bookmark and
        // clear_all_bookmarks use it that way because they write the bookmark file themselves
        // right after.
        if (save) {
            _save_shiori_data();
            _save_last_position();
        }
    } catch (...) {
        diag::swallowed(diag::Layer::study, "keeping the current position");
    }
}

void Session::_save_shiori_data() {
    try {
        records_.save_bookmarks(shiori_data_, _present_record());
    } catch (const std::exception& e) {
        // The in-memory content stays in force for the rest of the run.
        diag::swallowed(diag::Layer::study, "saving the bookmark file");
        // The line this returns is not needed here: a display and a bookmark change both draw the
        // status line after saving, so the failure shows up there.
        note_record_write(RecordKind::bookmarks, fileio::failure_reason(e));
    } catch (...) {
        diag::swallowed(diag::Layer::study, "saving the bookmark file");
    }
}

void Session::_save_last_position() {
    try {
        const workbook::CardPtr& card = current();
        if (!card) return;
        // The positions are written just when put_last_position returns true, which spares the
        // write when it reports nothing to save.
        if (records::put_last_position(last_position_data_, fileio::path_from_text(excel_path_),
                                       source_sheet_, card->question_no, now()))
            records_.save_last_positions(last_position_data_);
    } catch (const std::exception& e) {
        // The in-memory map stays in force for the run.
        diag::swallowed(diag::Layer::study, "saving the last-position file");
        note_record_write(RecordKind::last_position, fileio::failure_reason(e));
    } catch (...) {
        diag::swallowed(diag::Layer::study, "saving the last-position file");
    }
}

// ---- Display and navigation ----

Display Session::_display_head(bool for_reload) {
    _take_states(false);  // the reviews kept for the states go once they are there
    Display d;
    d.card = current();
    if (!d.card) return d;
    // The display a reload asks for keeps its notice; the next one drops it.
    if (!for_reload && !keep_reload_notice_) reload_notice_.clear();
    keep_reload_notice_ = false;
    // Cleared before status_line runs below, because that call may fetch a new history notice. The
    // notice therefore stays through the redisplay after a reload and goes with the next ordinary
    // display.
    if (!for_reload) history_notice_.clear();
    // The duration of the next review is measured from here. A redisplay after a reload starts it
    // afresh too.
    display_since_ = now();
    // Comes before the status line is drawn, so that a failure to save is already part of that
    // line.
    _set_current_position(true);
    d.question_no = std::string(d.card->question_no);
    d.question_text = display_question();
    d.question_image = question_image_path(*d.card);
    d.nav = nav_buttons();
    d.modes = mode_texts();
    d.topic = topic_button();
    d.due = due_button();
    d.status = status_line();
    return d;
}

// Kept apart from the head because the badge depends on the lower box's mode, which render resets
// and redisplay corrects between the two calls.
void Session::_display_tail(Display& d) {
    d.badge = badge();
    d.bookmarks = bookmark_buttons();
    d.f2_label = f2_label();
}

Display Session::render() {
    Display d = _display_head(false);
    if (!d.card) return d;
    clear_answer_area();
    _display_tail(d);
    return d;
}

// Leaves the judgement alone, unlike render, so a card answered before a reload stays answered.
// reload_deck has already cleared it if another card took its place.
Display Session::redisplay() {
    Display d = _display_head(true);
    if (!d.card) return d;
    // The card's text may have changed: an explanation that went keeps the
    // lower box on the answer.
    lower_modes_ = _build_lower_modes(*d.card);
    if (std::find(lower_modes_.begin(), lower_modes_.end(), lower_mode_) == lower_modes_.end())
        lower_mode_ = LowerMode::answer;
    _display_tail(d);
    return d;
}

// Moves the index and nothing else; the judgement of the card left behind stays until render or
// clear_answer_area drops it. The size is made an int before 1 is taken off, so an empty view
// gives -1 and the call returns false instead of wrapping round.
bool Session::next_card() {
    if (index_ >= static_cast<int>(cards_.size()) - 1) return false;
    ++index_;
    return true;
}

bool Session::prev_card() {
    if (index_ <= 0) return false;
    --index_;
    return true;
}

JumpResult Session::jump_to_question(std::string_view entry) {
    const std::string wanted = text::trim(entry);
    if (wanted.empty()) return {};
    // Searches the present view, so during a topic or due review a number outside it is reported
    // as not found although the sheet may hold it. A blank entry has returned above with neither a
    // move nor a message.
    const int found = _find_index_by_question_no(wanted);
    if (found < 0) return {JumpOutcome::not_found, "設問番号『" + wanted + "』は見つかりません。"};
    index_ = found;
    _clear_judgement();
    return {JumpOutcome::moved, {}};
}

// The order changes under the card on screen: the rebuild finds it again by its key, and its
// judgement is kept.
void Session::toggle_random_mode() {
    random_mode_ = !random_mode_;
    _rebuild_cards_view(true, false);
}

// The text to compare with switches sides, so a judgement made against the other side no longer
// holds. The next check counts as the first of a new display.
void Session::toggle_reverse_mode() {
    reverse_mode_ = !reverse_mode_;
    lower_mode_ = LowerMode::answer;
    _clear_judgement();
}

NavButtons Session::nav_buttons() const {
    return {index_ > 0, index_ < static_cast<int>(cards_.size()) - 1};
}

ModeTexts Session::mode_texts() const {
    const std::string& label = reverse_mode_ ? reverse_label_reversed_ : reverse_label_normal_;
    const char* fallback = reverse_mode_ ? "設問⇔解答" : "解答⇔設問";
    std::string mode = random_mode_ ? "ランダム出題" : "通常出題";
    if (due_.active) mode = "期日復習（残り" + std::to_string(_due_remaining()) + "件）";
    // The last text names the mode the button leads to, so it is the opposite of the present one.
    // Due review replaces the mode text but not this one, since the order can still be switched
    // during it.
    return {std::move(mode), label.empty() ? fallback : label,
            random_mode_ ? "通常出題" : "ランダム出題"};
}

bool Session::is_current_bookmarked() {
    try {
        const std::vector<int> marks = _current_bookmark_list();
        // Bookmarks are positions in the view, hence the comparison with index_ and not with a
        // question number.
        return std::find(marks.begin(), marks.end(), index_) != marks.end();
    } catch (...) {
        diag::swallowed(diag::Layer::study, "reading the bookmarks of the card");
        return false;
    }
}

records::ProgressStats Session::_get_progress_stats() {
    try {
        // The log is read afresh every time; only the sheet's numbers are kept.
        const workbook::CardList& sheet = sheet_cards();
        if (sheet.empty()) {
            if (cards_.empty()) return {};
            return records_.progress_stats(
                source_sheet_, records::QuestionNumberSet::of(cards_.get(), question_no_of),
                cards_.size());
        }
        if (!progress_numbers_built_) {
            // Without a log the figures are zero whatever the numbers are.
            if (!records_.has_progress_log(source_sheet_)) return {};
            progress_numbers_ = records::QuestionNumberSet::of(sheet, question_no_of);
            progress_numbers_built_ = true;
        }
        // Progress is measured against the whole sheet, also while a topic or the due deck is on
        // screen. The number set is kept between calls; replacing the deck marks it as not built,
        // and a reload brings one ready made.
        return records_.progress_stats(source_sheet_, progress_numbers_, sheet.size());
    } catch (...) {
        diag::swallowed(diag::Layer::study, "counting the progress");
        return {};
    }
}

StatusLine Session::status_line() {
    const int ok = correct_count_;
    const int ng = wrong_count_;
    // Guards the division before the first answer, when the rate is shown as 0.0. Three right and
    // one wrong give 3 / 4 * 100 = 75.0.
    const double rate = (ok + ng) > 0 ? static_cast<double>(ok) / (ok + ng) * 100.0 : 0.0;
    const records::ProgressStats stats = _get_progress_stats();
    // Two totals stand in one line: the position counts within the view, the progress over the
    // sheet. In a topic of 12 cards on a sheet of 40 the line can read "3 / 12" and further on
    // "/40".
    const std::size_t progress_total = sheet_cards().empty() ? cards_.size() : sheet_cards().size();
    const workbook::CardPtr& card = current();

    std::string line = is_current_bookmarked() ? "★しおり   " : "";
    line += "No:" + (card ? std::string(card->question_no) : std::string());
    line += "   " + std::to_string(index_ + 1) + " / " + std::to_string(cards_.size());
    line += "   ○:" + std::to_string(ok);
    line += "   ✕:" + std::to_string(ng);
    line += "   正答率:" + one_decimal(rate) + "%";
    line += "   回答進捗:" + std::to_string(stats.answered) + "/" + std::to_string(progress_total) +
            " (" + one_decimal(stats.answered_rate) + "%)";
    line += "   正解進捗:" + std::to_string(stats.correct) + "/" + std::to_string(progress_total) +
            " (" + one_decimal(stats.correct_rate) + "%)";
    // Kept without notices, so that _with_notice can put the present ones in front of it later
    // without reading the progress log again.
    last_status_ = {std::move(line), has_progress_log()};
    if (_keeps_reviews()) {
        if (std::optional<std::string> name = reviews_->take_set_aside_notice())
            history_notice_ =
                "⚠ 学習履歴を読めないため " + *name + " として残し、新しく始めました   ";
    }
    return _with_notice();
}

StatusLine Session::_with_notice() const {
    // Each step puts its notice in front of the text so far, so the one added last stands first:
    // history, failed save, missing sheet, reload, and then the plain line.
    std::string text = reload_notice_ + last_status_.text;
    if (sheet_gone_)
        text = "⚠ 表示中のシート「" + source_sheet_ + "」がブックにありません   " + text;
    if (!failed_records_.empty())
        text = "⚠ 記録を保存できません（" + failed_records_.back().second + "）   " + text;
    text = history_notice_ + text;
    return {std::move(text), last_status_.has_progress_log};
}

StatusLine Session::note_record_write(RecordKind kind, std::optional<std::string> failure) {
    // At most one entry is kept per kind, and a new failure goes to the back, which is the one
    // shown. If bookmarks fail and then last_position fails, the second is shown; once
    // last_position reports success, its entry goes and the bookmark failure shows again.
    std::erase_if(failed_records_, [kind](const auto& f) { return f.first == kind; });
    if (failure) failed_records_.emplace_back(kind, std::move(*failure));
    return _with_notice();
}

std::string Session::display_question() const {
    const workbook::CardPtr& card = current();
    if (!card) return {};
    return std::string(reverse_mode_ ? card->answer : card->question);
}

// ---- Answer checking ----

std::string Session::display_answer() const {
    const workbook::CardPtr& card = current();
    if (!card) return {};
    // In reverse mode the learner is shown the answer and has to give the question, so the
    // question is the expected text. check_answer takes its target from here, which keeps what is
    // revealed and what is compared the same.
    if (reverse_mode_) {
        std::string q = text::trim(card->question);
        return q.empty() ? std::string(kEmptyQuestionCell) : q;
    }
    std::string a = text::trim(card->answer);
    return a.empty() ? std::string(kEmptyAnswerCell) : a;
}

std::vector<LowerMode> Session::_build_lower_modes(const workbook::Card& card) const {
    std::vector<LowerMode> modes{LowerMode::answer};
    if (!text::is_blank(card.explanation)) modes.push_back(LowerMode::explain);
    return modes;
}

std::string Session::f2_label() const {
    const workbook::CardPtr& card = current();
    std::string label = reverse_mode_ ? "設問" : "正解";
    if (card && !text::is_blank(card->explanation)) label += "/解説";
    return label + "(F2)";
}

std::string Session::_build_result_message(bool is_ok, bool self_graded) const {
    std::string msg = is_ok ? "✅ 正解！" : "✖ 不正解";
    if (self_graded) msg += "（自己採点）";
    if (const workbook::CardPtr& card = current()) {
        const std::string mnemonic = text::trim(card->mnemonic);
        if (!mnemonic.empty()) msg += "    語呂：" + mnemonic;
    }
    return msg;
}

std::string Session::lower_text() const {
    const workbook::CardPtr& card = current();
    if (!card) return {};
    if (lower_mode_ == LowerMode::explain) {
        std::string body = text::trim(card->explanation);
        return body.empty() ? std::string("（解説なし）") : body;
    }
    return display_answer();
}

std::string Session::badge() const {
    return checked_this_card_ && lower_mode_ == LowerMode::explain ? "[解説]" : "";
}

void Session::_clear_judgement() {
    checked_this_card_ = false;
    last_is_ok_.reset();
    display_review_.reset();  // a new display is a new review
}

void Session::clear_answer_area() {
    if (const workbook::CardPtr& card = current()) {
        lower_modes_ = _build_lower_modes(*card);
        lower_mode_ = LowerMode::answer;
    }
    _clear_judgement();
}

std::optional<CheckResult> Session::check_answer(std::string_view reply_text) {
    // Held by value, so the card stays alive whatever the calls below do to the view.
    const workbook::CardPtr card = current();
    if (!card) return std::nullopt;
    CheckResult r;
    const std::string reply = text::trim(reply_text);
    const std::string target = text::trim(display_answer());
    // Just the first check of a display is counted, logged and recorded as a review. Pressing F1
    // again compares the reply afresh and renews the result line and the verdict, but leaves the
    // counts alone.
    r.first = !checked_this_card_;

    if (target.empty() || target == kEmptyAnswerCell || target == kEmptyQuestionCell) {
        // Nothing to compare with: any reply, also none, is accepted.
        r.is_ok = true;
        r.result_line = kNothingToCompare;
    } else {
        r.is_ok =
            reply == target || text::normalize_answer(reply) == text::normalize_answer(target);
        r.result_line = _build_result_message(r.is_ok);
    }
    if (r.first) {
        ++(r.is_ok ? correct_count_ : wrong_count_);
        checked_this_card_ = true;
        // The status line is drawn before the log line is handed over: its
        // progress figures take this judgement in from the next redraw on.
        r.status = status_line();
        records_.log_judgement(source_sheet_, {std::string(card->question_no),
                                               std::string(card->question), r.is_ok, now()});
        // A display already self-graded keeps that grade as its review.
        if (!display_review_) _record_review(r.is_ok, false);
    }
    // Has to follow _record_review, which works out the interval shown here. It is missing when no
    // review could be recorded.
    if (due_.active && display_review_) r.result_line += _next_review_suffix();
    // Also replaces the verdict of an earlier self-grade, so what save_answer_log writes is
    // whichever judgement came last.
    last_is_ok_ = r.is_ok;
    r.lower_text = lower_text();
    r.badge = badge();
    r.answer_image = answer_image_path(*card);
    r.modes = mode_texts();
    return r;
}

LowerUpdate Session::toggle_answer_explain() {
    const workbook::CardPtr& card = current();
    if (!card) return {badge(), std::nullopt};
    const std::vector<LowerMode> modes =
        lower_modes_.empty() ? _build_lower_modes(*card) : lower_modes_;
    const auto at = std::find(modes.begin(), modes.end(), lower_mode_);
    // Steps to the next mode and from the last back to the first: answer, explanation, answer.
    // With answer as the single mode it stays there, and a mode no longer in the list starts again
    // at the front.
    lower_mode_ = (at == modes.end() || at + 1 == modes.end()) ? modes.front() : *(at + 1);
    // Before a judgement the box stays empty; the mode chosen is what F1 reveals.
    LowerUpdate u{badge(), std::nullopt};
    if (checked_this_card_) u.lower_text = lower_text();
    return u;
}

std::pair<bool, std::string> Session::_can_self_grade(bool is_ok) const {
    return profile::can_self_grade(profile_, is_ok);
}

SelfGradeResult Session::self_grade(bool is_ok) {
    SelfGradeResult r;
    std::tie(r.allowed, r.reason) = _can_self_grade(is_ok);
    const workbook::CardPtr card = current();
    // When the profile refuses the grade, the result carries the reason and nothing in the session
    // has changed.
    if (!r.allowed || !card) return r;
    // Overrides the verdict a save writes; the counts and the progress log
    // keep what F1 decided.
    last_is_ok_ = is_ok;
    // checked_this_card_ is left as it is, so a later F1 on this display still counts as its first
    // check and saving still waits for it. That F1 finds display_review_ set and does not record a
    // second review.
    _record_review(is_ok, true);
    r.result_line = _build_result_message(is_ok, true);
    if (due_.active && display_review_) r.result_line += _next_review_suffix();
    r.lower_text = lower_text();
    r.badge = badge();
    r.answer_image = answer_image_path(*card);
    r.modes = mode_texts();
    return r;
}

SaveResult Session::save_answer_log() {
    if (!_offers(Switch::USE_SAVE_ANSWER)) return {};
    // Only a verdict that F1 has judged is saved (self-grading alone is not).
    if (!checked_this_card_ || !last_is_ok_)
        return {SaveOutcome::not_judged,
                "先に「回答(F1)」で判定してください（保存は判定後のみ）。"};
    const workbook::CardPtr card = current();
    if (!card) return {};
    // The verdict written is the latest of F1 and self-grade. There is no catch around the write
    // below: an exception from it goes to the caller, and the saved outcome is returned just when
    // it went through.
    const bool is_ok = *last_is_ok_;
    const std::string question_no(std::string_view(card->question_no));
    std::string card_sheet(std::string_view(card->source_sheet));
    if (text::is_blank(card_sheet)) card_sheet = source_sheet_;
    // The card's own fields, also in reverse mode.
    workbook::upsert_answer_log(fileio::path_from_text(excel_path_), wrong_sheet_, card_sheet,
                                question_no, std::string_view(card->question),
                                std::string_view(card->answer), std::string_view(card->subject),
                                is_ok, wrong_start_row_, now());
    return {SaveOutcome::saved,
            (is_ok ? "💾 正解保存：No." : "💾 不正解保存：No.") + text::trim(question_no)};
}

// ---- Card images ----

const workbook::Card* Session::_standing_card(const workbook::Card& card) const {
    // Built on first need, which is why a const method fills it. It covers the sheet's cards and
    // not the view, so a card shown in a topic review can borrow the image of a card outside that
    // topic.
    if (!image_index_) image_index_ = image_fallback_index(sheet_cards());
    return image_index_->find(card);
}

// The inequality below swaps the columns: the question side reads the question column normally
// (true != false) and the answer column in reverse mode (true != true). The same column is then
// used for the card itself and for the card standing in for it, so a fallback does not switch
// sides.
std::string Session::_image_path(const workbook::Card& card, bool question_side) const {
    try {
        // Reverse mode shows the answer image beside the question, and the
        // other way round.
        const bool question_column = question_side != reverse_mode_;
        const auto path_of = [question_column](const workbook::Card& c) {
            return text::trim(question_column ? c.question_image_path : c.answer_image_path);
        };
        std::string own = path_of(card);
        if (!own.empty()) return own;
        const workbook::Card* standing = _standing_card(card);
        return standing == nullptr ? std::string() : path_of(*standing);
    } catch (...) {
        diag::swallowed(diag::Layer::study, "choosing the card image");
        return {};
    }
}

std::string Session::question_image_path(const workbook::Card& card) const {
    return _image_path(card, true);
}

std::string Session::answer_image_path(const workbook::Card& card) const {
    return _image_path(card, false);
}

// ---- Topic review ----

TopicButton Session::topic_button() const {
    try {
        if (!_offers(Switch::USE_TOPIC_REVIEW)) return {};
        if (topic_tag_) return {"復習解除", true, *topic_tag_};
        // The topic offered is the first tag of the card, the same one filter_by_current_topic
        // uses, so the button names what it will do. A lifted or missing topic on an untagged card
        // leaves the button in its default state.
        if (const workbook::CardPtr& card = current(); card && !card->tags.empty())
            return {"論点復習", true, std::string(std::string_view(card->tags.front()))};
    } catch (...) {
        diag::swallowed(diag::Layer::study, "offering topic review");
    }
    return {};
}

bool Session::filter_by_current_topic() {
    if (!_offers(Switch::USE_TOPIC_REVIEW)) return false;
    if (topic_tag_) {
        // Lifting the review keeps the card on screen, now at its place in the
        // whole sheet.
        filtered_cards_ = workbook::CardList();
        topic_tag_.reset();
        // cards_ still holds the topic's view at this point, so the rebuild can read the key of
        // the card on screen from it and find that card in the wider source.
        _rebuild_cards_view(true, false);
        return true;
    }
    const workbook::CardPtr card = current();
    if (!card || card->tags.empty()) return false;
    std::string tag(std::string_view(card->tags.front()));
    workbook::CardList selection;
    // Within due review the topic is cut from the due deck. Lifting it later leads back to that
    // deck, since _view_source then falls through to due_.cards.
    for (const workbook::CardPtr& c : due_.active ? due_.cards : all_cards_) {
        if (c && has_tag(*c, tag)) selection.push_back(c);
    }
    // The selection holds at least the card it was made from, unless that card
    // is not one of the sheet's (never so): then nothing changes.
    if (selection.empty()) return false;
    topic_tag_ = std::move(tag);
    filtered_cards_ = std::move(selection);
    index_ = 0;
    _rebuild_cards_view(false, true);
    return true;
}

// ---- Bookmarks ----

std::vector<int> Session::_current_bookmark_list() {
    try {
        return records::current_bookmark_list(shiori_data_, _shiori_key(), cards_.size());
    } catch (...) {
        diag::swallowed(diag::Layer::study, "listing the bookmarks");
        return {};
    }
}

BookmarkButtons Session::bookmark_buttons() {
    const bool any = !_current_bookmark_list().empty();
    return {_offers(Switch::USE_BOOKMARK_TOGGLE), _offers(Switch::USE_BOOKMARK_CLEAR_ALL) && any,
            _offers(Switch::USE_BOOKMARK_NEXT) && any};
}

std::optional<BookmarkChange> Session::_after_bookmark_change() {
    // The "★しおり   " prefix follows at once.
    return BookmarkChange{status_line(), badge(), bookmark_buttons()};
}

std::optional<BookmarkChange> Session::toggle_bookmark() {
    if (!_offers(Switch::USE_BOOKMARK_TOGGLE)) return std::nullopt;
    try {
        std::vector<int>& marks = shiori_data_.bookmarks[_shiori_key()];
        if (std::find(marks.begin(), marks.end(), index_) != marks.end())
            std::erase(marks, index_);
        else
            marks.push_back(index_);
        // goto_next_bookmark searches with upper_bound, which needs the positions in ascending
        // order.
        std::sort(marks.begin(), marks.end());
        marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
        _set_current_position(false);
        _save_shiori_data();
    } catch (...) {
        diag::swallowed(diag::Layer::study, "toggling a bookmark");
    }
    return _after_bookmark_change();
}

std::optional<BookmarkChange> Session::clear_all_bookmarks() {
    if (!_offers(Switch::USE_BOOKMARK_CLEAR_ALL)) return std::nullopt;
    try {
        // Only this workbook and sheet lose their bookmarks; every other key
        // keeps its list and its place in the file.
        if (std::vector<int>* marks = shiori_data_.bookmarks.find(_shiori_key())) marks->clear();
        _set_current_position(false);
        _save_shiori_data();
    } catch (...) {
        diag::swallowed(diag::Layer::study, "clearing the bookmarks");
    }
    return _after_bookmark_change();
}

bool Session::goto_next_bookmark() {
    if (!_offers(Switch::USE_BOOKMARK_NEXT)) return false;
    const std::vector<int> marks = _current_bookmark_list();
    if (marks.empty()) return false;
    // The first bookmark after the current position, else the first one: the
    // search wraps around (and a lone bookmark here shows this card again,
    // unjudged).
    const auto after = std::upper_bound(marks.begin(), marks.end(), index_);
    // With marks 2, 5, 9 the step from 5 goes to 9 and the step from 9 wraps to 2. From 3, which
    // has no mark, it goes to 5.
    index_ = after != marks.end() ? *after : marks.front();
    _clear_judgement();
    _set_current_position(true);
    return true;
}

// ---- Review history ----

bool Session::_keeps_reviews() const {
    // Tells whether reviews go to the keeper. Without one, but with the feature switched on,
    // states are still worked out and kept in states_ for the run.
    return reviews_ != nullptr && _offers(Switch::USE_DUE_REVIEW);
}

// Built from the file name without its folder, so a workbook moved elsewhere keeps its review
// history, whereas the key for bookmarks and positions is made from the path.
DeckKey Session::_deck_key() const {
    return {fileio::path_text(fileio::path_from_text(excel_path_).filename()),
            text::sheet_key(source_sheet_)};
}

// After a deck is opened its states must be waited for, because states_ starts empty. A reload
// once they have arrived need not wait, as states_ is already complete for this run; a reload
// while the first read is still pending keeps the need to wait, since states_ still lacks the
// history.
void Session::_request_card_states(bool same_deck) {
    // The reviews kept so far belong to the deck the states now asked for
    // were of: handed over first (another deck waits for them).
    if (!kept_reviews_.empty()) _take_states(!same_deck);
    if (!same_deck) {
        states_.clear();
        seed_tried_ = false;
        pending_states_.reset();
    }
    // The map kept so far holds every review of this run: read again with the
    // sheet, the history is taken in once it is there, never waited for.
    states_must_wait_ = !same_deck || (pending_states_ && states_must_wait_);
    // Without a keeper no future is set for a new deck, and _take_states then treats the empty map
    // as known at once.
    if (!_keeps_reviews()) return;
    try {
        pending_states_ = reviews_->card_states(_deck_key());
    } catch (...) {
        diag::swallowed(diag::Layer::study, "asking for the memory states of the deck");
        pending_states_.reset();
    }
}

// Merges the history's map into states_ if it is there and tells whether states_ may be relied on.
// With `wait` it blocks for a first read; otherwise it takes the map just when it is ready. A read
// that fails drops the future, so the session goes on with the states it has instead of asking the
// same future again.
bool Session::_take_states(bool wait) {
    if (pending_states_) {
        try {
            if ((wait && states_must_wait_) ||
                pending_states_->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                // The history's map holds every review handed over before it
                // was asked for; a state this run made since (a review, a seed
                // not yet written) is as new or newer and stays.
                CardStates read = pending_states_->get();
                // A state from this run wins when its last review is as late or later: 1500 here
                // against 1000 in the history keeps the one here, while 1000 against 1500 takes
                // the history's.
                for (auto& [no, memory] : states_) {
                    const auto it = read.find(no);
                    if (it == read.end() || memory.last_review_ms >= it->second.last_review_ms)
                        read.insert_or_assign(no, memory);
                }
                states_ = std::move(read);
                // The count was made from the old states, so it is dropped and made again when
                // next shown.
                due_.remaining.reset();
                pending_states_.reset();
            }
        } catch (...) {
            diag::swallowed(diag::Layer::study, "reading the memory states of the deck");
            pending_states_.reset();
        }
    }
    const bool known = !pending_states_ || !states_must_wait_;
    // Comes after the merge, because a kept review is worked out from the card's state before it,
    // and that state may have just arrived.
    if (known && !kept_reviews_.empty()) _hand_over_kept_reviews();
    return known;
}

CardStates& Session::_card_states() {
    _take_states(true);
    return states_;
}

void Session::_hand_over_kept_reviews() {
    std::vector<ReviewRecord> kept = std::move(kept_reviews_);
    kept_reviews_.clear();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // Taken in the order they were made: two reviews of one number build on each other, the
        // second finding in states_ what the first left there. The try is inside the loop, so one
        // that fails does not hold back the rest.
        const ReviewRecord& rec = kept[i];
        try {
            std::optional<memory::CardMemory> before;
            if (const auto it = states_.find(rec.question_no); it != states_.end())
                before = it->second;
            const memory::ReviewOutcome o =
                memory::review(before, rec.at_ms, rec.utc_offset_minutes, rec.grade, scheduling_);
            // Must come before the state is replaced on the next line, since it compares the new
            // state with the one still in states_.
            _count_due_change(rec.question_no, o.after);
            states_.insert_or_assign(rec.question_no, o.after);
            const std::uint64_t ticket =
                _keeps_reviews() ? reviews_->record_review(rec, o.after) : 0;
            // The last kept review may be the display's, to be self-graded anew.
            if (i + 1 == kept.size() && display_review_ && display_review_->kept) {
                display_review_->kept = false;
                display_review_->before = before;
                display_review_->ticket = ticket;
                display_review_->interval_days = o.interval_days;
            }
        } catch (...) {
            diag::swallowed(diag::Layer::study, "recording a review kept for the memory states");
        }
    }
    // Covers the case where recording the display's review failed above. Left marked as kept, a
    // later self-grade would write to the last element of kept_reviews_, which is empty by now.
    if (display_review_) display_review_->kept = false;
}

void Session::wait_for_record_writes() {
    // A kept review has not been written anywhere yet, so the states it needs are waited for
    // first. With none kept this does not block.
    _take_states(!kept_reviews_.empty());
    records_.wait_for_writes();
}

std::int64_t Session::_now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

// Asked for at the given time and not for the present, since the offset can differ between two
// moments, as with daylight saving time.
int Session::_utc_offset(std::int64_t utc_ms) const {
    const std::chrono::system_clock::time_point at{std::chrono::milliseconds(utc_ms)};
    return utc_offset_ ? utc_offset_(at) : text::utc_offset_minutes(at);
}

// Gives the order first and then what else was on, as in "random,reverse,due" for a shuffled,
// reversed due review.
std::string Session::_review_mode() const {
    std::string mode = random_mode_ ? "random" : "sequential";
    if (reverse_mode_) mode += ",reverse";
    if (topic_tag_) mode += ",topic";
    if (due_.active) mode += ",due";
    return mode;
}

// Records one review per display. The first judgement makes it; a later self-grade of the same
// display amends it. If the states are not known yet the review is kept aside, and
// _hand_over_kept_reviews finishes it when they come.
void Session::_record_review(bool is_ok, bool self_graded) {
    if (!_offers(Switch::USE_DUE_REVIEW)) return;
    const workbook::CardPtr& card = current();
    if (!card) return;
    try {
        const memory::Grade grade = is_ok ? memory::Grade::good : memory::Grade::again;
        std::string no(std::string_view(card->question_no));
        const bool known = _take_states(false);
        if (display_review_) {
            // A self-grade of a display already judged: the same review,
            // graded anew from the state before it.
            DisplayReview& shown = *display_review_;
            shown.record.is_ok = is_ok;
            shown.record.grade = grade;
            shown.record.self_graded = true;
            // While the mark is set, the last kept review is this display's: another could be
            // added just after display_review_ was cleared. Changing the record is enough, because
            // its state is worked out from the new grade when it is handed over.
            if (shown.kept) {
                kept_reviews_.back() = shown.record;
                return;
            }
            const memory::ReviewOutcome o =
                memory::review(shown.before, shown.record.at_ms, shown.record.utc_offset_minutes,
                               grade, scheduling_);
            shown.interval_days = o.interval_days;
            // Compares with the state the first grade left, so the count follows the correction: a
            // card that F1 took off today's count comes back if the self-grade makes it due before
            // the day ends.
            _count_due_change(no, o.after);
            states_.insert_or_assign(std::move(no), o.after);
            if (_keeps_reviews()) reviews_->amend_review(shown.ticket, shown.record, o.after);
            return;
        }
        DisplayReview shown;
        ReviewRecord& rec = shown.record;
        rec.at_ms = _now_ms();
        rec.utc_offset_minutes = _utc_offset(rec.at_ms);
        rec.deck = _deck_key();
        rec.question_no = no;
        rec.is_ok = is_ok;
        rec.grade = grade;
        // The system clock can be set back between display and answer, and the difference would
        // then be negative; it is recorded as 0.
        rec.duration_ms = std::max<std::int64_t>(
            0,
            std::chrono::duration_cast<std::chrono::milliseconds>(now() - display_since_).count());
        rec.mode = _review_mode();
        rec.self_graded = self_graded;
        if (!known) {
            // Outside due review nothing shown needs the state (due review
            // waited for it): computed when the states come.
            shown.kept = true;
            kept_reviews_.push_back(rec);
            display_review_ = std::move(shown);
            return;
        }
        // A number without a state leaves `before` empty, which is how a card reviewed for the
        // first time is passed on. `before` is stored with the display so that a self-grade can
        // start again from it.
        if (const auto it = states_.find(no); it != states_.end()) shown.before = it->second;
        const memory::ReviewOutcome o =
            memory::review(shown.before, rec.at_ms, rec.utc_offset_minutes, grade, scheduling_);
        shown.interval_days = o.interval_days;
        _count_due_change(no, o.after);
        states_.insert_or_assign(std::move(no), o.after);
        if (_keeps_reviews()) shown.ticket = reviews_->record_review(rec, o.after);
        // Set last, so a failure on the way leaves the display without a review and no next date
        // is shown for it.
        display_review_ = std::move(shown);
    } catch (...) {
        diag::swallowed(diag::Layer::study, "recording the review");
    }
}

std::string Session::_next_review_suffix() const {
    if (!display_review_) return {};
    // An interval of 0 days reads as today, and 3 as three days from now.
    const int days = display_review_->interval_days;
    return days <= 0 ? "　次回：今日" : "　次回：" + std::to_string(days) + "日後";
}

// ---- Due review ----

namespace {

// "YYYY年M月D日" of a learner day.
std::string date_text(std::int64_t day) {
    const memory::CivilDate d = memory::civil_date(day);
    return std::to_string(d.year) + "年" + std::to_string(d.month) + "月" + std::to_string(d.day) +
           "日";
}

}  // namespace

DueButton Session::due_button() const {
    if (!_offers(Switch::USE_DUE_REVIEW)) return {};
    if (due_.active) return {"期日復習解除", true};
    // Offered but disabled on an empty sheet, where toggle_due_review would return without doing
    // anything.
    return {"期日復習", !sheet_cards().empty()};
}

std::int64_t Session::_today_end_ms() const {
    const std::int64_t now_ms = _now_ms();
    const int offset = _utc_offset(now_ms);
    const int hour = scheduling_.day_starts_at_hour;
    // The start of the learner day after the present one. A card counts as due today when its
    // due_ms is below this limit; one that is due exactly at it belongs to the next day.
    return memory::learner_day_start_ms(memory::learner_day(now_ms, offset, hour) + 1, offset,
                                        hour);
}

std::size_t Session::_due_remaining() const {
    // Counted once a learner day and then kept up to date review by review:
    // the label is drawn at every display of a deck that may be the whole sheet.
    const std::int64_t end = _today_end_ms();
    // The day's end serves as the key of the stored count, so the first display after the day
    // turns finds another value and counts again.
    if (due_.remaining && due_.remaining->first == end) return due_.remaining->second;
    std::size_t n = 0;
    for (const workbook::CardPtr& c : due_.cards) {
        if (!c) continue;
        const auto it = states_.find(std::string(std::string_view(c->question_no)));
        // A card without a state counts as due. Of three cards, one without a state, one due
        // before the limit and one after it, two remain.
        if (it == states_.end() || it->second.due_ms < end) ++n;
    }
    due_.remaining.emplace(end, n);
    return n;
}

void Session::_count_due_change(const std::string& no, const memory::CardMemory& after) {
    if (!due_.active || !due_.remaining) return;
    const std::int64_t end = _today_end_ms();
    // The learner day has turned since the count was made, so adjusting it would mix two limits.
    // It is dropped and counted again at the next display.
    if (due_.remaining->first != end) {
        due_.remaining.reset();
        return;
    }
    const auto it = states_.find(no);
    const bool was = it == states_.end() || it->second.due_ms < end;
    const bool is = after.due_ms < end;
    if (was == is) return;
    // Every card of the due deck with this number shares the state.
    const auto counted = due_.numbers.find(no);
    const std::size_t cards = counted == due_.numbers.end() ? 0 : counted->second;
    std::size_t& n = due_.remaining->second;
    // With 5 remaining and a number held by 2 cards, a review that moves it past today gives 3,
    // and a correction that brings it back gives 5. The min keeps the unsigned count from wrapping
    // below zero.
    n = is ? n + cards : n - std::min(n, cards);
}

void Session::_seed_from_answer_log() {
    // Set before the log is read, so a log that cannot be read is not tried again on each toggle.
    // Another deck clears the mark.
    seed_tried_ = true;
    workbook::WrongTable table;
    try {
        table = workbook::read_wrong_all(fileio::path_from_text(excel_path_), wrong_sheet_,
                                         wrong_start_row_);
    } catch (...) {
        // No log to learn from: every card starts new.
        diag::swallowed(diag::Layer::study, "reading the answer log for first memory states");
        return;
    }
    const std::string key = text::sheet_key(source_sheet_);
    const int offset = _utc_offset(_now_ms());
    const auto count = [](std::int64_t v) {
        // Brings the log's 64-bit counts into an int: a negative count becomes 0, and one too
        // large becomes the greatest int.
        return static_cast<int>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<int>::max()));
    };
    // A log names few sheets, each in many records: each spelling keyed once.
    std::unordered_map<std::string, bool> of_this_sheet;
    CardStates seeded;
    for (const workbook::WrongRecord& rec : table) {
        if (rec.question_no.empty()) continue;
        auto [at, added] = of_this_sheet.try_emplace(rec.source_sheet, false);
        // Worked out just for a spelling not met before. Comparing keys instead of names lets
        // different spellings of a sheet count as the same one when sheet_key makes them equal.
        if (added) at->second = text::sheet_key(rec.source_sheet) == key;
        if (!at->second) continue;
        memory::AnswerLogFacts facts;
        facts.last_ok_ms = text::parse_timestamp_ms(workbook::cell_text(rec.last_ok));
        facts.last_miss_ms = text::parse_timestamp_ms(workbook::cell_text(rec.last_miss));
        facts.consecutive_ok = count(rec.consecutive_ok);
        facts.mistakes = count(rec.mistakes);
        // Records from which no state can be made are left out, and if a number occurs more than
        // once for this sheet, its last usable record wins.
        if (std::optional<memory::CardMemory> m =
                memory::seed_from_answer_log(facts, offset, scheduling_))
            seeded.insert_or_assign(rec.question_no, *m);
    }
    if (seeded.empty()) return;
    if (_keeps_reviews()) reviews_->seed_states(_deck_key(), seeded);
    // emplace leaves a state that is already there untouched, the same rule seed_states follows
    // for the history.
    for (auto& [no, memory] : seeded) states_.emplace(no, memory);
}

DueToggle Session::toggle_due_review() {
    if (!_offers(Switch::USE_DUE_REVIEW)) return {};
    if (due_.active) {
        _leave_due_review();
        return {DueOutcome::left, {}};
    }
    const workbook::CardList& sheet = sheet_cards();
    if (sheet.empty()) return {};
    CardStates& states = _card_states();
    // The answer log is used just when there is no state for the deck at all, and once per deck.
    // After that each review adds states of its own.
    if (states.empty() && !seed_tried_) _seed_from_answer_log();
    // Runs parallel to the sheet, so the positions in plan.order are also positions in `sheet`.
    // Null cards and cards without a state keep an empty entry.
    std::vector<std::optional<memory::CardMemory>> memories(sheet.size());
    for (std::size_t i = 0; i < sheet.size(); ++i) {
        if (!sheet[i]) continue;
        const auto it = states_.find(std::string(std::string_view(sheet[i]->question_no)));
        if (it != states_.end()) memories[i] = it->second;
    }
    const std::int64_t now_ms = _now_ms();
    const memory::DuePlan plan =
        memory::plan_due_review(memories, now_ms, _utc_offset(now_ms), scheduling_);
    // Returns before the view is touched: with nothing due, the session stays on the card and in
    // the mode it was in.
    if (plan.order.empty()) {
        std::string message = "今日の復習はありません。";
        if (plan.next_day)
            message += "次の復習は" + date_text(*plan.next_day) + "（" +
                       std::to_string(plan.next_count) + "件）です。";
        return {DueOutcome::nothing_due, std::move(message)};
    }
    workbook::CardList due;
    due.reserve(plan.order.size());
    for (std::size_t i : plan.order) due.push_back(sheet[i]);
    // The present view is moved aside whole, shuffled order included, so that _leave_due_review
    // can put it back as it was. `sheet` is not affected, since it does not refer to either of the
    // moved lists.
    due_.saved_filtered = std::move(filtered_cards_);
    due_.saved_cards = std::move(cards_);
    due_.saved_index = index_;
    due_.saved_topic = std::move(topic_tag_);
    due_.saved_random = random_mode_;
    due_.cards = std::move(due);
    due_.numbers = count_numbers(due_.cards.get());
    due_.remaining.reset();
    due_.active = true;
    // A topic selection would take precedence in _view_source, so it has to be empty for the
    // rebuild to draw on due_.cards. In random mode the due deck is shuffled; otherwise the order
    // of the plan stands.
    filtered_cards_ = workbook::CardList();
    topic_tag_.reset();
    _rebuild_cards_view(false, true);
    return {DueOutcome::entered, {}};
}

void Session::_leave_due_review() {
    if (!due_.active) return;
    // due_ is emptied before a view is built, because _view_source would go on choosing the due
    // deck while it is active.
    DueState was = std::move(due_);
    due_ = {};
    if (was.saved_stale) {
        // The sheet was read again meanwhile: its topic's cards as they are
        // now, on the card on screen.
        topic_tag_ = std::move(was.saved_topic);
        filtered_cards_ = workbook::CardList();
        if (topic_tag_) {
            workbook::CardList selection;
            for (const workbook::CardPtr& c : all_cards_)
                if (c && has_tag(*c, *topic_tag_)) selection.push_back(c);
            if (selection.empty()) topic_tag_.reset();
            filtered_cards_ = std::move(selection);
        }
        // cards_ is still the due view here, which lets the rebuild find the card on screen again
        // in the new source.
        _rebuild_cards_view(true, false);
        return;
    }
    filtered_cards_ = std::move(was.saved_filtered);
    topic_tag_ = std::move(was.saved_topic);
    cards_ = std::move(was.saved_cards);
    // The inner max keeps the upper bound at 0 for an empty view, so the clamp stays valid.
    index_ = std::clamp(was.saved_index, 0, std::max(0, static_cast<int>(cards_.size()) - 1));
    // Random mode switched meanwhile: the deck in the present mode, on the
    // card it was left at.
    if (random_mode_ != was.saved_random) _rebuild_cards_view(true, false);
}

// ---- Progress log ----

bool Session::has_progress_log() {
    return records_.has_progress_log(source_sheet_);
}

std::optional<ProgressLogView> Session::progress_log_view() {
    if (!has_progress_log()) return std::nullopt;
    // has_progress_log waited for the log's queued writes: the text holds
    // every judgement made so far.
    ProgressLogView view{fileio::path_text(records_.progress_log_path(source_sheet_)),
                         records_.progress_log_text(source_sheet_)};
    if (text::is_blank(view.body)) view.body = kNoProgressContent;
    return view;
}

void Session::reset_progress_log() {
    // The session's own right and wrong counts are kept. The progress figures follow at the next
    // status line, because the log is read afresh for it.
    records_.reset_progress_log(source_sheet_);
}

// ---- Sheets ----

std::string sheet_name_in_workbook(const std::string& excel_path, const std::string& chosen) {
    try {
        const auto book = xlsx::Workbook::open(fileio::path_from_text(excel_path));
        const std::vector<std::string>& names = book.sheet_names();
        // An exact match anywhere in the workbook is preferred, so the whole list is searched for
        // it before names are trimmed. With sheets "Q " and "Q", the choice "Q" gives "Q"; with "Q
        // " alone it gives "Q ", the name the workbook really uses.
        for (const std::string& name : names)
            if (name == chosen) return chosen;
        for (const std::string& name : names)
            if (text::trim(name) == chosen) return name;
    } catch (...) {
        diag::swallowed(diag::Layer::study, "matching the sheet name in the workbook");
        // load_cards reports what is wrong with the workbook.
    }
    // No match, or a workbook that could not be opened: the choice is handed back unchanged.
    return chosen;
}

}  // namespace rz::study
