// F4 and "期日復習" in the full edition's window: into due review and back,
// the count in the mode label, the next review in the result line, and the
// box when nothing is due.
#include <regex>

#include "study_fixture.h"

namespace rz::ui {
namespace {

class DueReviewWindowTest : public StudyWindowTest {
  protected:
    std::string mode_label() { return probe().mode_label()->text().toStdString(); }
    std::string due_text() { return probe().button("due_button")->text().toStdString(); }
};

TEST_F(DueReviewWindowTest, F4TakesTheDueCardsAndGivesBackTheDeckAsItWas) {
    profile_ = all_on_profile();
    open(three_cards());
    QPushButton* due = probe().button("due_button");
    ASSERT_NE(due, nullptr);
    EXPECT_TRUE(due->isVisible());
    EXPECT_EQ(due_text(), "期日復習");
    EXPECT_EQ(due->accessibleName().toStdString(), "期日復習(F4)");
    press(Qt::Key_F8);  // the deck's position to come back to
    press(Qt::Key_F8);
    ASSERT_EQ(probe().current_no(), "3");

    press(Qt::Key_F4);
    // Never reviewed: every card, in sheet order.
    EXPECT_EQ(mode_label(), "期日復習（残り3件）");
    EXPECT_EQ(due_text(), "期日復習解除");
    EXPECT_EQ(due->accessibleName().toStdString(), "期日復習解除(F4)");
    EXPECT_EQ(probe().current_no(), "1");
    type_answer("東京都");
    press(Qt::Key_F1);
    EXPECT_TRUE(std::regex_search(result(), std::regex("^✅ 正解！.*　次回：[0-9]+日後$")))
        << result();
    EXPECT_EQ(mode_label(), "期日復習（残り2件）");
    press(Qt::Key_F8);
    type_answer("違う");
    press(Qt::Key_F1);
    EXPECT_TRUE(result().ends_with("✖ 不正解　次回：今日")) << result();
    EXPECT_EQ(mode_label(), "期日復習（残り2件）");

    probe().button("due_button")->click();  // the button does what F4 does
    EXPECT_EQ(mode_label(), "通常出題");
    EXPECT_EQ(due_text(), "期日復習");
    EXPECT_EQ(order(probe().cards()), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(probe().current_no(), "3");
    type_answer("滋賀県");
    press(Qt::Key_F1);
    EXPECT_EQ(result(), "✅ 正解！");  // outside due review: no next review
    EXPECT_TRUE(boxes_->shown.empty());
}

TEST_F(DueReviewWindowTest, NothingDueShowsWhenTheNextReviewIsAndKeepsTheDeck) {
    profile_ = all_on_profile();
    open(three_cards());
    ASSERT_NE(probe().button("due_button"), nullptr);
    press(Qt::Key_F4);
    for (const char* reply : {"東京都", "3776m", "滋賀県"}) {
        type_answer(QString::fromUtf8(reply));
        press(Qt::Key_F1);
        press(Qt::Key_F8);
    }
    ASSERT_EQ(mode_label(), "期日復習（残り0件）");
    press(Qt::Key_F4);
    press(Qt::Key_F8);
    ASSERT_EQ(probe().current_no(), "2");

    press(Qt::Key_F4);  // every card remembered today: due on a later day
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].kind, "info");
    EXPECT_EQ(boxes_->shown[0].title, "情報");
    EXPECT_TRUE(std::regex_match(
        boxes_->shown[0].text,
        std::regex("今日の復習はありません。次の復習は2025年2月[0-9]+日（3件）です。")))
        << boxes_->shown[0].text;
    EXPECT_EQ(mode_label(), "通常出題");
    EXPECT_EQ(due_text(), "期日復習");
    EXPECT_EQ(order(probe().cards()), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(probe().current_no(), "2");
}

TEST_F(DueReviewWindowTest, ShippedEditionHasNoDueButton) {
    open(three_cards());
    ASSERT_NE(probe().button("due_button"), nullptr);
    EXPECT_FALSE(probe().button("due_button")->isVisible());
    press(Qt::Key_F4);
    EXPECT_EQ(mode_label(), "通常出題");
    EXPECT_TRUE(boxes_->shown.empty());
}

}  // namespace
}  // namespace rz::ui
