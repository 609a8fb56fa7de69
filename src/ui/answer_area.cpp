#include "ui/answer_area.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QVBoxLayout>
#include <utility>

#include "ui/fonts.h"
#include "ui/gap_flow_layout.h"
#include "ui/ui_text.h"

namespace rz::ui {

AnswerArea::AnswerArea(QWidget* parent, const QFont& font,
                       std::function<void(const QString&)> on_symbol)
    : QWidget(parent), label_row(new GapFlowLayout) {
    setObjectName(QStringLiteral("answer_area"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* row = bare_row();
    answer_label = new QLabel(qs("回答（入力）"), this);
    answer_label->setObjectName(QStringLiteral("answer_label"));
    ox_frame = new QWidget(this);
    ox_frame->setObjectName(QStringLiteral("ox_frame"));
    auto* ox = bare_row();
    ox_frame->setLayout(ox);
    const QFont f = ui_font(11, true);
    const int width = QFontMetrics(f).horizontalAdvance(QLatin1Char('0')) * 3 + 16;
    for (const auto& [mark, name] :
         {std::pair{"○", "ox_o_button"}, std::pair{"×", "ox_x_button"}}) {
        auto* b = make_button(mark, ox_frame, name);
        b->setFont(f);
        b->setFixedWidth(width);
        b->setFocusPolicy(Qt::NoFocus);  // kept out of the Tab order
        const QString symbol = qs(mark);
        connect(b, &QPushButton::clicked, this,
                [on_symbol, symbol] { guarded([&] { on_symbol(symbol); }); });
        if (ox->count() > 0) ox->addSpacing(4);
        ox->addWidget(b);
    }
    ox_frame->hide();  // placed by the function-button layout
    row->addWidget(answer_label);
    row->addLayout(label_row.layout());
    row->addStretch(1);
    col->addLayout(row);

    // Four lines high.
    answer_text = make_text_box(this, font, false, "answer_text");
    answer_text->setAccessibleName(answer_label->text());
    answer_label->setBuddy(answer_text);
    answer_text->setFixedHeight(lines_height(answer_text, 4));
    col->addSpacing(4);
    col->addWidget(answer_text);
}

QString AnswerArea::reply() {
    // A reply still being composed in an input method is not yet text of the
    // box; commit it so that the judgement sees what the user sees.
    QInputMethod* im = QGuiApplication::inputMethod();
    if (im && answer_text->hasFocus()) im->commit();
    const QTextLayout* layout = answer_text->textCursor().block().layout();
    const QString pending = layout ? layout->preeditAreaText() : QString();
    if (!pending.isEmpty()) {
        // Input methods differ on reset: some commit their composition
        // (fcitx5), others drop it. Commit it here only when the input method
        // dropped it, so that it is never entered twice.
        const QString before = answer_text->toPlainText();
        if (im) im->reset();
        if (answer_text->toPlainText() == before) {
            QInputMethodEvent commit;
            commit.setCommitString(pending);
            QCoreApplication::sendEvent(answer_text, &commit);
        }
    }
    return answer_text->toPlainText();
}

void AnswerArea::set_symbol(const QString& symbol) {
    answer_text->setPlainText(symbol);
    answer_text->moveCursor(QTextCursor::End);
    answer_text->setFocus();
}

void AnswerArea::clear() {
    answer_text->clear();
}

void AnswerArea::focus() {
    answer_text->setFocus();
}

void AnswerArea::place_ox_buttons(bool offered) {
    ManagedRow::Placement ox;
    if (offered) ox.emplace_back(ox_frame, 10);
    label_row.place(std::move(ox));
}

}  // namespace rz::ui
