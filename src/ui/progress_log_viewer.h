// The window that lists a sheet's progress log: a header with the sheet, the
// log file and the column heading, and the log text read-only below it. It
// shows the text it was given and never reads the file again, so each viewer
// keeps the log as it was when it was opened.
#pragma once

#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

class QPlainTextEdit;

namespace rz::ui {

// A one-line label whose tabs stop at given positions (the columns of the text
// box below it), where a plain label would not expand them at all.
class ColumnHeading final : public QLabel {
    Q_OBJECT
  public:
    explicit ColumnHeading(const QString& text, QWidget* parent = nullptr);
    void set_tab_stops(QList<qreal> stops);
    const QList<qreal>& tab_stops() const { return stops_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QList<qreal> stops_;
};

class ProgressLogViewer final : public QWidget {
    Q_OBJECT
  public:
    // A top-level window owned by `owner` (destroyed with it, kept in front
    // of it) that deletes itself when closed. `body` is the viewer text: one
    // "timestamp \t number \t mark \t digest" line per entry, or a notice.
    ProgressLogViewer(QWidget* owner, const QString& sheet, const QString& log_path,
                      const QString& body);

    QLabel* sheet_line() const { return sheet_line_; }
    QLabel* file_line() const { return file_line_; }
    ColumnHeading* heading() const { return heading_; }
    QPlainTextEdit* text_box() const { return text_; }

  private:
    QLabel* sheet_line_ = nullptr;
    QLabel* file_line_ = nullptr;
    ColumnHeading* heading_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
};

}  // namespace rz::ui
