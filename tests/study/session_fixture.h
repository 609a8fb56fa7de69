// Shared fixture of the session tests: a session over cards built in code,
// its records kept in memory, a fixed clock and a fixed shuffle seed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "memory_records.h"
#include "profile/profile.h"
#include "study/session.h"
#include "study/test_cards.h"
#include "workbook/card.h"

namespace rz::study {

// Every switch on or, as the shipped edition has it, off.
inline profile::Profile every_switch(bool on) {
    profile::Profile p{{profile::DEFAULT_INI_FILENAME, "MorvexLite.ini"}};
    for (profile::Switch s : profile::kAllSwitches) p.set(s, on);
    return p;
}

// The workbook the sessions study; never opened. Absolute as the system spells
// it ("Z:\decks\RodevEzore.xlsx" under wine), as the record files keep it.
inline const std::string kBook =
    fileio::path_text(std::filesystem::absolute("/decks/RodevEzore.xlsx"));

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Timestamps in the record files are local time.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    static SessionArgs args() {
        SessionArgs a;
        a.excel_path = kBook;
        a.source_sheet = "基礎";
        return a;
    }

    // Opens the deck and renders its first card, as the window does.
    Session& open(workbook::CardList cards, SessionArgs a = args(), workbook::CardList base = {}) {
        SessionEnvironment env;
        // 2025-01-31 08:05:09 UTC
        env.now = [] {
            return std::chrono::system_clock::time_point(std::chrono::seconds(1738310709));
        };
        env.random_seed = 7;
        session_.emplace(std::move(a), profile_, records_, env);
        session_->open_deck(std::move(cards), std::move(base));
        display_ = session_->render();
        return *session_;
    }

    Session& session() { return *session_; }
    const Display& display() const { return display_; }
    // A new display of the current card, as the window does after every move.
    const Display& render() { return display_ = session_->render(); }
    std::string status() { return session_->status_line().text; }
    std::string current_no() const {
        return session_->current() ? std::string(session_->current()->question_no) : "";
    }
    CheckResult check(std::string_view reply) {
        std::optional<CheckResult> r = session_->check_answer(reply);
        EXPECT_TRUE(r.has_value());
        return r.value_or(CheckResult{});
    }
    void next() {
        if (session_->next_card()) render();
    }
    void prev() {
        if (session_->prev_card()) render();
    }
    // Jumps to a position of a deck numbered 1 … in its order.
    void go_to(int position) {
        ASSERT_EQ(session_->jump_to_question(std::to_string(position + 1)).outcome,
                  JumpOutcome::moved);
        render();
        ASSERT_EQ(session_->index(), position);
    }
    std::string log(const std::string& sheet = "基礎") const {
        const auto it = records_.logs.find(sheet);
        return it == records_.logs.end() ? std::string() : it->second;
    }

    MemoryRecords records_;
    profile::Profile profile_ = every_switch(false);
    std::optional<Session> session_;
    Display display_;
};

}  // namespace rz::study
