// What a screen reader hears: the window's accessibility tree read through
// AT-SPI by an independent client (pyatspi), on the test's own session bus.
#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include "study_fixture.h"
#include "ui/progress_log_viewer.h"

namespace rz::ui {
namespace {

struct Node {
    int depth;
    std::string role;
    std::string name;
};

class AccessibilityTest : public StudyWindowTest {
  protected:
    // The objects of this process as AT-SPI reports them. The process keeps
    // serving the bus while the client asks.
    std::vector<Node> atspi_tree() {
        QProcess client;
        // The system's python3, where Debian's pyatspi is installed.
        const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                                   ? QStringLiteral("/usr/bin/python3")
                                   : QStringLiteral("python3");
        client.start(python, {QStringLiteral(RZ_ATSPI_TREE_SCRIPT),
                              QString::number(QCoreApplication::applicationPid())});
        const bool done =
            QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 60000);
        EXPECT_TRUE(done);
        EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
        std::vector<Node> nodes;
        for (const QByteArray& line : client.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.split('\t');
            if (f.size() == 3)
                nodes.push_back({f[0].toInt(), f[1].toStdString(), f[2].toStdString()});
        }
        return nodes;
    }
    static std::vector<std::string> names_of(const std::vector<Node>& nodes,
                                             const std::string& role) {
        std::vector<std::string> out;
        for (const Node& n : nodes)
            if (n.role == role) out.push_back(n.name);
        return out;
    }
};

using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;

TEST_F(AccessibilityTest, TextBoxesAreNamedByTheirLabelsAndTheWindowByItsTitle) {
    std::filesystem::create_directories(log_path().parent_path());
    write_text(log_path(), "2025-01-30 10:00:00\t1\tOK\t日本の首都は？\n");
    // The lower box holds the explanation too only where the edition offers it.
    profile_ = lite_profile();
    open(three_cards());
    EXPECT_THAT(names_of(atspi_tree(), "text"), Contains("正解"));
    delete window_.data();

    profile_ = all_on_profile();
    open(three_cards());
    probe().button("progress_log_button")->click();
    const std::vector<Node> tree = atspi_tree();
    ASSERT_FALSE(tree.empty());

    // The top-level windows: frames named by their titles.
    std::vector<std::string> windows;
    for (const Node& n : tree)
        if (n.depth == 1) windows.push_back(n.role + " " + n.name);
    EXPECT_THAT(windows, IsSupersetOf({"frame 暗記カード Ver1.00 - RodevEzore.xlsx [基礎]",
                                       "frame 進捗ログ - 基礎"}));
    EXPECT_THAT(windows, Not(Contains(::testing::StartsWith("filler"))));

    const std::vector<std::string> texts = names_of(tree, "text");
    EXPECT_THAT(texts, IsSupersetOf({"問題", "回答（入力）", "正解/解説", "ジャンプ先の設問No",
                                     "進捗ログ"}));
    EXPECT_THAT(texts, Not(Contains(""))) << "a text box without a name";
    // Buttons keep their texts.
    EXPECT_THAT(names_of(tree, "push button"),
                IsSupersetOf({"回答(F1)", "次問題(F8)", "終了(ESC)", "ジャンプ", "進捗ログ"}));
}

}  // namespace
}  // namespace rz::ui
