#include "ui/progress_log_viewer.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringView>
#include <QTextDocument>
#include <QTextOption>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "ui/fonts.h"
#include "ui/geometry.h"

namespace rz::ui {

namespace {

constexpr int kColumns = 3;  // the columns before the digest, which runs on
constexpr int kSamplesPerColumn = 16;

// The longest texts of each of the first three columns, the heading's words
// included. A field's width follows its length closely enough that measuring
// the longest few is enough; measuring every line would cost more than
// filling the box.
struct ColumnSamples {
    std::array<qsizetype, kColumns> longest{};
    std::array<std::vector<QStringView>, kColumns> texts;

    void add(int column, QStringView field) {
        qsizetype& max = longest[static_cast<std::size_t>(column)];
        std::vector<QStringView>& kept = texts[static_cast<std::size_t>(column)];
        if (field.size() > max) {
            max = field.size();
            kept.clear();
        }
        if (field.size() == max && kept.size() < kSamplesPerColumn) kept.push_back(field);
    }
    // A line without a tab (the notice) has no columns.
    void add_line(QStringView line) {
        if (!line.contains(u'\t')) return;
        int column = 0;
        for (QStringView field : line.tokenize(u'\t')) {
            if (column >= kColumns) break;
            add(column++, field);
        }
    }
};

// Tab positions that put every column of `body` under its heading word. A
// body without log lines gets the columns of a typical line, so the heading
// reads the same as over a log.
QList<qreal> column_stops(const QFont& font, const QString& heading, const QString& body) {
    ColumnSamples samples;
    samples.add_line(heading);
    const QStringView text(body);
    bool has_lines = false;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        const QStringView line = text.mid(start, end - start);
        has_lines = has_lines || line.contains(u'\t');
        samples.add_line(line);
        start = end + 1;
    }
    static const QString typical = QStringLiteral("0000-00-00 00:00:00\t0\t○\t");
    if (!has_lines) samples.add_line(typical);
    const QFontMetricsF fm(font);
    const qreal gap = std::ceil(fm.height());
    QList<qreal> stops;
    qreal x = 0;
    for (const auto& column : samples.texts) {
        qreal width = 0;
        for (QStringView t : column) width = std::max(width, fm.horizontalAdvance(t.toString()));
        x += std::ceil(width) + gap;
        stops.push_back(x);
    }
    return stops;
}

// The read-only log text: besides the arrows, Home and End (with or without
// Ctrl) go to the top and the bottom, as in any caret-less view. The page keys
// stay the study window's.
class LogText final : public QPlainTextEdit {
  public:
    using QPlainTextEdit::QPlainTextEdit;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        const bool plain = mods == Qt::NoModifier || mods == Qt::ControlModifier;
        if (plain && (event->key() == Qt::Key_Home || event->key() == Qt::Key_End)) {
            verticalScrollBar()->triggerAction(event->key() == Qt::Key_Home
                                                   ? QAbstractSlider::SliderToMinimum
                                                   : QAbstractSlider::SliderToMaximum);
            if (event->key() == Qt::Key_Home)
                horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
};

}  // namespace

ColumnHeading::ColumnHeading(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void ColumnHeading::set_tab_stops(QList<qreal> stops) {
    stops_ = std::move(stops);
    updateGeometry();
    update();
}

QSize ColumnHeading::sizeHint() const {
    const QFontMetricsF fm(font());
    const QString last = text().section(u'\t', -1);
    const qreal width = (stops_.isEmpty() ? 0 : stops_.back()) + fm.horizontalAdvance(last);
    const QMargins m = contentsMargins();
    return {static_cast<int>(std::ceil(width)) + m.left() + m.right(),
            static_cast<int>(std::ceil(fm.height())) + m.top() + m.bottom()};
}

QSize ColumnHeading::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void ColumnHeading::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabArray(stops_);
    painter.drawText(QRectF(contentsRect()), text(), option);
}

ProgressLogViewer::ProgressLogViewer(QWidget* owner, const QString& sheet, const QString& log_path,
                                     const QString& body)
    : QWidget(owner, Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
    // A window of its own, transient for its owner: the window manager keeps
    // it in front of the study window (only dialog-type windows are marked
    // transient on X11). Not modal, so several can be open.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("progress_log_viewer"));
    setWindowTitle(QStringLiteral("進捗ログ - ") + sheet);
    resize(900, 600);
    setMinimumSize(640, 360);

    const QFont font = ui_font(11);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(12, 12, 12, 4);
    header->setSpacing(0);
    sheet_line_ = new QLabel(QStringLiteral("シート: ") + sheet, this);
    sheet_line_->setObjectName(QStringLiteral("progress_sheet_line"));
    file_line_ = new QLabel(QStringLiteral("ファイル: ") + log_path, this);
    file_line_->setObjectName(QStringLiteral("progress_file_line"));
    file_line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    heading_ = new ColumnHeading(QStringLiteral("日時\t設問No\t結果\t設問先頭20文字"), this);
    heading_->setObjectName(QStringLiteral("progress_heading"));
    heading_->setFont(font);
    for (QLabel* line : {sheet_line_, file_line_, static_cast<QLabel*>(heading_)})
        line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->addWidget(sheet_line_);
    header->addSpacing(4);
    header->addWidget(file_line_);
    header->addSpacing(8);
    header->addWidget(heading_);
    root->addLayout(header);

    auto* area = new QVBoxLayout;
    area->setContentsMargins(12, 4, 12, 12);
    area->setSpacing(0);
    text_ = new LogText(this);
    text_->setObjectName(QStringLiteral("progress_log_text"));
    text_->setAccessibleName(QStringLiteral("進捗ログ"));
    text_->setFont(font);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const QList<qreal> stops = column_stops(font, heading_->text(), body);
    QTextOption option = text_->document()->defaultTextOption();
    option.setTabArray(stops);
    text_->document()->setDefaultTextOption(option);
    text_->setPlainText(body);
    text_->setReadOnly(true);
    area->addWidget(text_, 1);
    root->addLayout(area, 1);

    // The heading starts where the box's text does.
    const int indent =
        text_->frameWidth() + static_cast<int>(std::lround(text_->document()->documentMargin()));
    heading_->setContentsMargins(indent, 0, 0, 0);
    heading_->set_tab_stops(stops);

    text_->setFocus();
    if (owner) place_over_owner(*this, *owner);
}

}  // namespace rz::ui
