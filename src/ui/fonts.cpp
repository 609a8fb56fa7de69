#include "ui/fonts.h"

#include <QStringList>

namespace rz::ui {

void register_font_fallback() {
    static const bool done = [] {
        QFont::insertSubstitution(QString::fromUtf8(kUiFontFamily),
                                  QString::fromUtf8(kUiFontFallback));
        return true;
    }();
    (void)done;
}

QFont ui_font(int point_size, bool bold) {
    register_font_fallback();
    QFont f;
    f.setFamilies({QString::fromUtf8(kUiFontFamily), QString::fromUtf8(kUiFontFallback)});
    f.setPointSize(point_size);
    f.setBold(bold);
    return f;
}

}  // namespace rz::ui
