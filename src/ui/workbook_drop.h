// Files dropped on the study window: an .xlsx workbook is opened as Ctrl+O
// opens one; any other file dropped is ignored, wherever in the window it
// lands (the text boxes would otherwise take its name as text). Dragged text
// goes its usual way.
#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <optional>

class QMimeData;
class QWidget;

namespace rz::ui {

// The first local .xlsx file (any letter case) among the dragged URLs.
std::optional<std::filesystem::path> dropped_workbook(const QMimeData& data);

class WorkbookDropFilter final : public QObject {
  public:
    // Watches the drags over `window` and its widgets; `open` runs on the
    // event loop after the drop has finished.
    WorkbookDropFilter(QWidget* window, std::function<void(const std::filesystem::path&)> open);
    ~WorkbookDropFilter() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_;
    std::function<void(const std::filesystem::path&)> open_;
};

}  // namespace rz::ui
